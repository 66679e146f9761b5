// The sign-in dialog that asks for the password when the profile holds none.
#pragma once
#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;

class SignInDialog : public QDialog {
    Q_OBJECT
  public:
    SignInDialog(const QString& host, const QString& user, const QString& problem,
                 QWidget* parent = nullptr);
    QString password() const;

  private:
    QLineEdit* password_;
};

// Asks for the password of user on host; problem (may be empty) is the host's answer to the
// last try. No value when the user cancels.
std::optional<QString> askPassword(const QString& host, const QString& user,
                                   const QString& problem);
