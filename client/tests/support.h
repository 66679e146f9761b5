// Test helpers: answering the modal dialogs a step opens, and a scratch program state.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Runs step; every dialog it opens modally is answered by answer(box), which clicks a button; a
// dialog that stays open after its answer is offered again. The texts of the message boxes seen are
// returned in order.
QStringList answeringDialogs(const std::function<void()>& step,
                             const std::function<void(QWidget*)>& answer);
// Clicks the box's button with this caption ("OK", "&Yes", ...), or types text into an input box
// and presses OK.
void pressButton(QWidget* box, const QString& caption);
// The default answer: OK / the first button, and the empty input.
void pressDefault(QWidget* box);
// Fresh program state whose end is recorded instead of ending the process.
void resetProgram();
int endedWith(); // -1 while the program has not ended
