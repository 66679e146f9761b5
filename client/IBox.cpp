// The input box and its placement.
#include "IBox.h"

#include "forms.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

// Asks for one line of text in a modal box and hands it back as a string. The OK handler copies
// the text box into answer_, and Cancel empties it; InputDialog places the box, runs it and
// returns that answer.
IBox::IBox(const QString& prompt, const QString& title, const QString& text, int maxLength,
           QWidget* parent)
    : QDialog(parent), prompt_(new QLabel(prompt, this)), response_(new QLineEdit(text, this)),
      okbut_(new QPushButton(tr("OK"), this)), cancbut_(new QPushButton(tr("Cancel"), this)) {
    setWindowTitle(title);
    prompt_->setObjectName(QStringLiteral("prompt"));
    response_->setObjectName(QStringLiteral("response"));
    okbut_->setObjectName(QStringLiteral("okbut"));
    cancbut_->setObjectName(QStringLiteral("cancbut"));
    // Zero or a negative length keeps QLineEdit's own limit.
    if (maxLength > 0) response_->setMaxLength(maxLength);
    response_->selectAll();
    okbut_->setDefault(true);
    QObject::connect(okbut_, &QPushButton::clicked, this, [this] {
        answer_ = response_->text();
        accept();
    });
    QObject::connect(cancbut_, &QPushButton::clicked, this, [this] {
        answer_.clear();
        reject();
    });
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(okbut_);
    buttons->addWidget(cancbut_);
    buttons->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(prompt_, 1, Qt::AlignTop);
    top->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(response_);
    setMinimumWidth(360);
    TrimSystemMenu(this, 1);
    setModal(true);
}

// An empty result can mean Cancel or OK on an empty box; the caller cannot tell them apart.
QString InputDialog(const QString& prompt, const QString& title, const QString& text, int maxLength,
                    std::optional<QPoint> position) {
    IBox box(prompt, title, text, maxLength, QApplication::activeWindow());
    // The box gets its size first, since the centring below works from it.
    box.adjustSize();
    if (position) {
        box.move(*position);
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        const QSize size = box.frameGeometry().size();
        // On a 1920 by 1080 screen, a box of 360 by 150 goes to x 780 and y 310.
        box.move(s.left() + (s.width() - size.width()) / 2,
                 s.top() + (s.height() - size.height()) / 3);
    }
    box.exec();
    // Esc skips both button handlers, so answer_ is still empty as constructed.
    return box.answer();
}
