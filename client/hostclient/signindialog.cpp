// A small modal dialog with the user ID shown and a password box that echoes nothing.
#include "hostclient/signindialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

SignInDialog::SignInDialog(const QString& host, const QString& user, const QString& problem,
                           QWidget* parent)
    : QDialog(parent), password_(new QLineEdit(this)) {
    setWindowTitle(tr("Sign in to %1").arg(host));
    password_->setEchoMode(QLineEdit::Password);
    password_->setMaxLength(128);
    auto* form = new QFormLayout;
    form->addRow(tr("User-ID:"), new QLabel(user, this));
    form->addRow(tr("&Password:"), password_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    if (!problem.isEmpty()) layout->addWidget(new QLabel(problem, this));
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Wide enough for the title bar to show the whole title beside its buttons.
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 160);
}

QString SignInDialog::password() const {
    return password_->text();
}

std::optional<QString> askPassword(const QString& host, const QString& user,
                                   const QString& problem) {
    SignInDialog dialog(host, user, problem);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.password();
}
