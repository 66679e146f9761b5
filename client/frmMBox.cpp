// Message box layout in window units, its keys and its result codes.
#include "frmMBox.h"

#include "forms.h"
#include "messagelayout.h"
#include "units.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {

// Shows a modal message box and hands back the code of the button that ended it. The constructor
// makes the buttons from the flags; layOut then wraps the text, places everything and fixes the
// window size, and paintEvent draws from the lines and positions stored there. Button clicks, also
// those triggered by keys, end in press(), while reject() handles cancelling. The layout is worked
// out in window units and converted to pixels for Qt.
constexpr int MARGIN = 240;
constexpr int ICON_GAP = 360;
constexpr int ICON_PX = 32;
constexpr int BUTTON_W = 900;
constexpr int BUTTON_H = 420;
constexpr int BELOW = 120;

// An "&" in the caption marks the letter that keyPressEvent accepts for the button.
struct ButtonSpec {
    const char* caption;
    int result;
};

// The order must follow the button set numbers in MessageFlags, because flags & 15 is used as the
// index: MB_YESNO is 4 and picks Yes and No.
const QVector<QVector<ButtonSpec>>& buttonSets() {
    static const QVector<QVector<ButtonSpec>> sets = {
        {{"OK", MB_OK}},
        {{"OK", MB_OK}, {"Cancel", MB_CANCEL}},
        {{"&Abort", MB_ABORT}, {"&Retry", MB_RETRY}, {"&Ignore", MB_IGNORE}},
        {{"&Yes", MB_YES}, {"&No", MB_NO}, {"Cancel", MB_CANCEL}},
        {{"&Yes", MB_YES}, {"&No", MB_NO}},
        {{"&Retry", MB_RETRY}, {"Cancel", MB_CANCEL}},
    };
    return sets;
}

QStyle::StandardPixmap iconOf(int flags) {
    // The icon is one number in these bits, not a bit per icon: 0x30 is the exclamation icon, not
    // stop and question together. Hence the whole value is compared.
    switch (flags & 0x70) {
    case MB_ICONSTOP: return QStyle::SP_MessageBoxCritical;
    case MB_ICONQUESTION: return QStyle::SP_MessageBoxQuestion;
    case MB_ICONEXCLAMATION: return QStyle::SP_MessageBoxWarning;
    default: return QStyle::SP_MessageBoxInformation;
    }
}

int minimumOneLineWidth(qsizetype buttons) {
    return buttons >= 3 ? 3780 : buttons == 2 ? 2640 : 2040;
}

} // namespace

frmMBox::frmMBox(const QString& text, int flags, const QString& title, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title.isEmpty() ? QStringLiteral("Zinnow!") : title);
    // Numbers 6 to 15 have no set and fall back to the single OK button.
    const int setIndex = (flags & 15) < buttonSets().size() ? (flags & 15) : 0;
    for (const ButtonSpec& spec : buttonSets()[setIndex]) {
        auto* button = new QPushButton(tr(spec.caption), this);
        // An auto-default button would become the default when it gets the focus; this keeps that
        // role with default_.
        button->setAutoDefault(false);
        const int result = spec.result;
        QObject::connect(button, &QPushButton::clicked, this, [this, result] { press(result); });
        buttons_.append(button);
        results_.append(result);
    }
    // A default past the end of the row falls back to the first button: MB_DEFBUTTON3 with
    // MB_YESNO asks for index 2 of two buttons and gets Yes.
    const int wanted = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;
    default_ = buttons_[wanted < buttons_.size() ? wanted : 0];
    default_->setDefault(true);
    // Needs the buttons and default_ in place, as it measures the row and sets the focus. The
    // hasCancel() test after it likewise relies on a filled results_.
    layOut(flags, CutMessage(text));
    TrimSystemMenu(this, hasCancel() ? 1 : 0);
    setModal(true);
}

void frmMBox::layOut(int flags, const QString& text) {
    const bool withIcon = (flags & 0x70) != 0;
    const int textLeft = withIcon ? MARGIN + PxToUnitsX(ICON_PX) + ICON_GAP : MARGIN;
    const int rightMargin = withIcon ? ICON_GAP : MARGIN;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenUnits = screen ? PxToUnitsX(screen->geometry().width()) : 14400;
    // The width left for a line when the window spans the whole screen.
    const int screenLine = screenUnits - textLeft - rightMargin;
    const QFontMetrics metrics = fontMetrics();
    auto width = [&metrics](const QString& s) { return PxToUnitsX(metrics.horizontalAdvance(s)); };
    lines_ = WrapMessage(text, width, screenLine);

    int textWidth = 0;
    for (const QString& line : lines_)
        textWidth = qMax(textWidth, width(line));
    const int lineHeight = PxToUnitsY(fontMetrics().height());
    const int textHeight = lineHeight * int(lines_.size());
    int windowWidth = textLeft + textWidth + rightMargin;
    // The minimum width applies to one-line messages only; longer ones are held just by their text
    // and the button row.
    if (lines_.size() == 1) windowWidth = qMax(windowWidth, minimumOneLineWidth(buttons_.size()));
    const int gap = buttons_.size() >= 3 ? 270 : 300;
    // Two buttons take 2 * 900 + 300 = 2100 units, so with both margins the window is at least
    // 2580 wide.
    const int rowWidth = int(buttons_.size()) * BUTTON_W + int(buttons_.size() - 1) * gap;
    windowWidth = qMax(windowWidth, rowWidth + 2 * MARGIN);

    const int iconHeight = withIcon ? PxToUnitsY(ICON_PX) : 0;
    const int blockHeight = qMax(textHeight, iconHeight);
    // The shorter of text and icon is centred against the taller; the icon gets the same treatment
    // below.
    const int textTop = MARGIN + (blockHeight - textHeight) / 2;
    const int buttonsTop = MARGIN + blockHeight + BELOW;
    if (withIcon) {
        icon_ = style()->standardIcon(iconOf(flags)).pixmap(ICON_PX, ICON_PX);
        iconRect_ = QRect(UnitsToPxX(MARGIN), UnitsToPxY(MARGIN + (blockHeight - iconHeight) / 2),
                          ICON_PX, ICON_PX);
    }
    textOrigin_ = QPoint(UnitsToPxX(textLeft), UnitsToPxY(textTop));
    int left = (windowWidth - rowWidth) / 2;
    for (QPushButton* button : buttons_) {
        button->setGeometry(UnitsToPxX(left), UnitsToPxY(buttonsTop), UnitsToPxX(BUTTON_W),
                            UnitsToPxY(BUTTON_H));
        left += BUTTON_W + gap;
    }
    setFixedSize(UnitsToPxX(windowWidth), UnitsToPxY(buttonsTop + BUTTON_H + BELOW));
    // The default button comes first in the tab order.
    QWidget* previous = default_;
    for (QPushButton* button : buttons_) {
        if (button == default_) continue;
        setTabOrder(previous, button);
        previous = button;
    }
    default_->setFocus();
}

// Works because buttons_ and results_ are filled in step, so one index serves both. Null means
// that the set has no such button.
QPushButton* frmMBox::buttonFor(int result) const {
    const qsizetype i = results_.indexOf(result);
    return i < 0 ? nullptr : buttons_[i];
}

// The code is stored before accept() ends exec(), after which MessageDialog reads it. Accepting
// also sets the result that closeEvent tests.
void frmMBox::press(int result) {
    code_ = result;
    accept();
}

void frmMBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!icon_.isNull()) painter.drawPixmap(iconRect_, icon_);
    const QFontMetrics metrics = fontMetrics();
    // drawText places the baseline at y, so the ascent is added to the top of the first line.
    int y = textOrigin_.y() + metrics.ascent();
    for (const QString& line : lines_) {
        painter.drawText(textOrigin_.x(), y, line);
        y += metrics.height();
    }
}

void frmMBox::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        default_->click();
        return;
    }
    // Escape stops here even without a Cancel button, so it then has no effect.
    if (key == Qt::Key_Escape) {
        if (QPushButton* cancel = buttonFor(MB_CANCEL)) cancel->click();
        return;
    }
    const QString typed = event->text().toUpper();
    // OK and Cancel are left out because their captions mark no letter. Typing "y" is raised to
    // "Y" and matches "&Yes".
    for (int result : {MB_ABORT, MB_RETRY, MB_IGNORE, MB_YES, MB_NO}) {
        QPushButton* button = buttonFor(result);
        if (!button || !button->isVisible() || !button->isEnabled()) continue;
        const qsizetype amp = button->text().indexOf(QLatin1Char('&'));
        if (amp >= 0 && !typed.isEmpty() && button->text().mid(amp + 1, 1).toUpper() == typed) {
            button->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void frmMBox::closeEvent(QCloseEvent* event) {
    // Without a Cancel button the box is closed only by its buttons.
    if (!hasCancel() && result() != QDialog::Accepted) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// QDialog's closeEvent comes through here as well, so closing by the title bar also returns
// MB_CANCEL.
void frmMBox::reject() {
    if (!hasCancel()) return;
    code_ = MB_CANCEL;
    QDialog::reject();
}

int MessageDialog(const QString& text, int flags, const QString& title) {
    frmMBox box(text, flags, title, QApplication::activeWindow());
    CenterForm(&box);
    // Beeps before exec(), which doesn't return until the box is finished.
    if (flags & 0x70) QApplication::beep();
    box.exec();
    return box.code();
}
