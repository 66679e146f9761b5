// Window helpers shared by every form: centring, the trimmed window menu, selection on Tab and
// the wait state with its hourglass.
#pragma once
#include <QPoint>
#include <QRect>

class QLineEdit;
class QWidget;

// Where a window of frame geometry window goes when centred in area on screen: a negative
// place becomes 0, and a window reaching past the screen's right or bottom edge moves back by
// the excess when that leaves it at a positive place.
QPoint CenteredPosition(const QRect& window, const QRect& area, const QRect& screen);
// Centres a window in normal state over its owner (when given and not minimised) or the screen,
// shrinking it to the screen first.
void CenterForm(QWidget* window, QWidget* owner = nullptr);
// Style 1: the window menu keeps Move and Close; style 0: only Move (no close button).
void TrimSystemMenu(QWidget* window, int style);
// From now on the box's whole text is selected when it gets the focus by Tab, and nothing is
// selected when it gets it otherwise.
void SelectOnTab(QLineEdit* box);
// BeginWait disables the active window and shows the hourglass (once, however often called);
// EndWait enables it again and gives the focus back to the control that had it.
void BeginWait();
void EndWait();
bool Waiting();
