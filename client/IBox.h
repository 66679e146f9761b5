// The client's input box: a prompt, one text box, OK and Cancel; InputDialog asks through it.
#pragma once
#include <QDialog>
#include <QPoint>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

class IBox : public QDialog {
    Q_OBJECT
  public:
    IBox(const QString& prompt, const QString& title, const QString& text, int maxLength,
         QWidget* parent = nullptr);
    QString answer() const { return answer_; }
    QLineEdit* response() const { return response_; }
    QPushButton* okButton() const { return okbut_; }
    QPushButton* cancelButton() const { return cancbut_; }

  private:
    QLabel* prompt_;
    QLineEdit* response_;
    QPushButton* okbut_;
    QPushButton* cancbut_;
    QString answer_;
};

// The text entered, or the empty text for Cancel, Esc or the window menu's Close. Without a
// position the box is centred horizontally with its top at a third of the free height.
QString InputDialog(const QString& prompt, const QString& title, const QString& text, int maxLength,
                    std::optional<QPoint> position = std::nullopt);
