// The client's own message box: a text, an optional icon and one of six button sets, laid out
// in window units; MessageDialog is how every question and message of the program is shown.
#pragma once
#include <QDialog>
#include <QPixmap>
#include <QStringList>
#include <QVector>

class QPushButton;

// Results, one per button.
enum MessageResult { MB_OK = 1, MB_CANCEL, MB_ABORT, MB_RETRY, MB_IGNORE, MB_YES, MB_NO };
// Flags: the button set (and 15), the icon (and 0x70), the default button.
enum MessageFlags {
    MB_OKONLY = 0,
    MB_OKCANCEL = 1,
    MB_ABORTRETRYIGNORE = 2,
    MB_YESNOCANCEL = 3,
    MB_YESNO = 4,
    MB_RETRYCANCEL = 5,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
};

class frmMBox : public QDialog {
    Q_OBJECT
  public:
    frmMBox(const QString& text, int flags, const QString& title, QWidget* parent = nullptr);

    int code() const { return code_; }
    const QStringList& lines() const { return lines_; }
    // The buttons of the set in their row order, and the default one.
    const QVector<QPushButton*>& buttons() const { return buttons_; }
    QPushButton* defaultButton() const { return default_; }
    QPushButton* buttonFor(int result) const;
    bool hasCancel() const { return buttonFor(MB_CANCEL) != nullptr; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void layOut(int flags, const QString& text);
    void press(int result);

    QStringList lines_;
    QPixmap icon_;
    QRect iconRect_;
    QPoint textOrigin_; // px: left of the text and top of its first line
    QVector<QPushButton*> buttons_;
    QVector<int> results_;
    QPushButton* default_ = nullptr;
    int code_ = MB_CANCEL;
};

// Shows the box modally and returns the code of the pressed button (2 when none).
int MessageDialog(const QString& text, int flags, const QString& title);
