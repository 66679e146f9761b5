// The balloon tip: a borderless window with one label, shown beside a control without taking
// the focus, and hidden again once the mouse leaves that control.
#pragma once
#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;

class BHelp : public QWidget {
    Q_OBJECT
  public:
    static BHelp& instance();

    // Nothing happens when the tip is already shown for control, or control is null.
    void ShowBalloon(int placement, QWidget* control, const QString& text);
    void HideBalloon();
    QWidget* control() const { return control_; }
    QString text() const;

  private:
    BHelp();
    void tick();

    QLabel* Blabel_;
    QTimer* Timer1_;
    QPointer<QWidget> control_;
};

void ShowBalloon(int placement, QWidget* control, const QString& text);
void HideBalloon();
