// The balloon tip window and its mouse watch.
#include "BHelp.h"

#include "balloon.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

// Shows one shared tip beside a control and takes it down when the mouse moves off. ShowBalloon
// sizes the window to its label, places it and starts a 5 ms timer; each tick compares the widget
// under the cursor with the remembered control. The free functions at the end forward to this
// single object.
BHelp& BHelp::instance() {
    static BHelp* tip = new BHelp; // lives as long as the program
    return *tip;
}

BHelp::BHelp()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      Blabel_(new QLabel(this)), Timer1_(new QTimer(this)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    Blabel_->setStyleSheet(QStringLiteral("background: #ffffe1; color: black;"
                                          " border: 1px solid black;"));
    Timer1_->setInterval(5);
    QObject::connect(Timer1_, &QTimer::timeout, this, &BHelp::tick);
}

QString BHelp::text() const {
    return Blabel_->text();
}

void BHelp::ShowBalloon(int placement, QWidget* control, const QString& text) {
    // A tip that is already up for this control is left as it is, so repeated calls neither move
    // it nor change its text.
    if (!control || (control_ == control && isVisible())) return;
    HideBalloon();
    control_ = control;
    QString shown = QStringLiteral(" ") + text + QStringLiteral(" ");
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Blabel_->setText(shown);
    Blabel_->adjustSize();
    Blabel_->move(0, 0);
    resize(Blabel_->size());
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 640 by 480 area stands in for the placement.
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 640, 480);
    const QRect controlRect(control->mapToGlobal(QPoint(0, 0)), control->size());
    const int chosen = ChooseBalloonPlacement(placement, controlRect, size(), screenRect);
    move(BalloonPosition(chosen, controlRect, size(), BALLOON_GAP_PX));
    raise();
    show();
    Timer1_->start();
}

void BHelp::HideBalloon() {
    hide();
}

void BHelp::tick() {
    // The QPointer turns null when the control is destroyed, so the tip then goes down too.
    if (control_ && QApplication::widgetAt(QCursor::pos()) == control_) return;
    HideBalloon();
    Timer1_->stop();
    control_.clear();
}

void ShowBalloon(int placement, QWidget* control, const QString& text) {
    BHelp::instance().ShowBalloon(placement, control, text);
}

void HideBalloon() {
    BHelp::instance().HideBalloon();
}
