// Dialog answering for tests: a short timer looks for the modal box on top and answers it.
#include "support.h"

#include "IBox.h"
#include "frmMBox.h"
#include "hostclient/hostlink.h"
#include "program.h"
#include "sounds.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTimer>

namespace {
int endCode = -1;
}

QStringList answeringDialogs(const std::function<void()>& step,
                             const std::function<void(QWidget*)>& answer) {
    QStringList seen;
    QSet<QWidget*> busy; // dialogs whose answer is under way (it may open further dialogs)
    QObject context;     // pending answers end with this call
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || busy.contains(modal) || !modal->isVisible()) return;
        if (!qobject_cast<QDialog*>(modal)) return;
        busy.insert(modal);
        if (auto* box = qobject_cast<frmMBox*>(modal)) seen.append(box->lines().join(' '));
        // Answered from a timer of its own, so that this one keeps watching meanwhile.
        QTimer::singleShot(0, &context, [&, modal] {
            answer(modal);
            busy.remove(modal);
        });
    });
    timer.start();
    step();
    timer.stop();
    QCoreApplication::processEvents();
    return seen;
}

void pressButton(QWidget* box, const QString& caption) {
    if (auto* input = qobject_cast<IBox*>(box)) {
        input->response()->setText(caption);
        input->okButton()->click();
        return;
    }
    for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text() == caption) {
            b->click();
            return;
        }
}

void pressDefault(QWidget* box) {
    if (auto* input = qobject_cast<IBox*>(box)) {
        input->cancelButton()->click();
        return;
    }
    if (auto* m = qobject_cast<frmMBox*>(box)) m->defaultButton()->click();
}

void resetProgram() {
    Program& p = program();
    p.StartingUp = false;
    p.LastReply.clear();
    p.PuzzleTotal = 0;
    p.Ended = false;
    p.LossReported = false;
    endCode = -1;
    p.endProgram = [](int code) { endCode = code; };
    delete p.link; // every test starts with a link of its own
    p.link = nullptr;
    Sounds::instance().setSilent(true);
}

int endedWith() {
    return endCode;
}
