// Painting and mouse handling of the 3-D panel.
#include "Panel.h"

#include <QMouseEvent>
#include <QPainter>

// Draws a captioned box with bevels and turns mouse events into signals. The setters store a value
// and cause a repaint, and paintEvent works inwards from the outer bevel to the caption. Mouse
// tracking is on so that mouseMoved is also emitted with no button held down.
Panel::Panel(QWidget* parent)
    : QWidget(parent), fontPoints_(font().pointSizeF()), back_(palette().color(QPalette::Window)) {
    setMouseTracking(true);
}

void Panel::setCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void Panel::setOuterBevel(Bevel bevel) {
    outer_ = bevel;
    update();
}

void Panel::setInnerBevel(Bevel bevel) {
    inner_ = bevel;
    update();
}

void Panel::setBevelWidth(int px) {
    bevelWidth_ = px;
    update();
}

void Panel::setBorderWidth(int px) {
    borderWidth_ = px;
    update();
}

void Panel::setForeColor(const QColor& color) {
    fore_ = color;
    update();
}

void Panel::setBackColor(const QColor& color) {
    back_ = color;
    update();
}

// The unscaled size is kept apart from the font, so a later change of scale starts from it and
// rounding does not build up.
void Panel::setFontSize(int points, bool bold) {
    fontPoints_ = points;
    QFont f = font();
    f.setPointSizeF(fontPoints_ * fontScale_);
    f.setBold(bold);
    setFont(f);
}

void Panel::setFontScale(double scale) {
    if (scale == fontScale_) return;
    fontScale_ = scale;
    QFont f = font();
    // 12 points at scale 1.5 give 18; going back to 1.0 gives exactly 12 again.
    f.setPointSizeF(fontPoints_ * fontScale_);
    setFont(f);
}

void Panel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void Panel::setCaptionRoom(int px) {
    captionRoom_ = px;
    update();
}

// Each pass draws a one-pixel ring and shrinks the caller's rectangle by it, so on return rect is
// what lies inside the bevel. Bevel::None leaves it unchanged.
void Panel::drawBevel(QPainter& painter, QRect& rect, Bevel bevel) const {
    if (bevel == Bevel::None) return;
    const QColor light = bevel == Bevel::Raised ? QColor(Qt::white) : QColor(Qt::darkGray);
    const QColor dark = bevel == Bevel::Raised ? QColor(Qt::darkGray) : QColor(Qt::white);
    for (int i = 0; i < bevelWidth_; ++i) {
        painter.setPen(light);
        painter.drawLine(rect.topLeft(), rect.topRight());
        painter.drawLine(rect.topLeft(), rect.bottomLeft());
        painter.setPen(dark);
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        painter.drawLine(rect.topRight(), rect.bottomRight());
        rect.adjust(1, 1, -1, -1);
    }
}

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect rect = this->rect();
    painter.fillRect(rect, back_);
    drawBevel(painter, rect, outer_);
    // With bevels of 1 on both sides and a border of 3, a panel 100 wide leaves 90 for the
    // caption.
    rect.adjust(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
    drawBevel(painter, rect, inner_);
    painter.setPen(isEnabled() ? fore_ : QColor(Qt::gray));
    painter.setFont(font());
    if (captionRoom_ > 0) {
        // A caption room of 20 at scale 1.5 takes 30 pixels at the top.
        const int room = int(captionRoom_ * fontScale_);
        QRect captionRect(rect.left() + 4, rect.top(), rect.width() - 8, room);
        painter.drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter, caption_);
    } else {
        painter.drawText(rect, int(alignment_), caption_);
    }
}

void Panel::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the panel cancels the click, as with a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void Panel::mouseMoveEvent(QMouseEvent* event) {
    emit mouseMoved();
    QWidget::mouseMoveEvent(event);
}
