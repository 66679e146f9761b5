// Drawing the wheel frames with QPainter.
#include "wheel.h"

#include <QPainter>
#include <QPainterPath>

namespace {

const QColor SECTOR_COLOURS[WHEEL_FRAMES] = {
    QColor(220, 30, 30),  QColor(250, 160, 20), QColor(240, 230, 40), QColor(40, 170, 60),
    QColor(30, 150, 220), QColor(40, 60, 200),  QColor(150, 50, 190), QColor(20, 20, 20),
};

} // namespace

QPixmap WheelPicture(int frame, int sizePx, qreal pixelRatio) {
    const int step = ((frame % WHEEL_FRAMES) + WHEEL_FRAMES) % WHEEL_FRAMES;
    const int device = qMax(1, qRound(sizePx * pixelRatio));
    QPixmap picture(device, device);
    picture.setDevicePixelRatio(pixelRatio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn in the coordinates of the smallest wheel, so every size is the same picture.
    painter.scale(sizePx / double(WHEEL_SIZE_PX), sizePx / double(WHEEL_SIZE_PX));
    const QRectF disc(2, 2, WHEEL_SIZE_PX - 4, WHEEL_SIZE_PX - 4);
    constexpr int sectorSpan = 360 * 16 / WHEEL_FRAMES; // QPainter angles are in 1/16 degree
    for (int i = 0; i < WHEEL_FRAMES; ++i) {
        painter.setBrush(SECTOR_COLOURS[i]);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawPie(disc, (i + step) * sectorSpan, sectorSpan);
    }
    painter.setBrush(Qt::white);
    painter.drawEllipse(disc.center(), 5, 5);
    // The fixed pointer at the top shows which sector is under it.
    QPainterPath pointer;
    pointer.moveTo(WHEEL_SIZE_PX / 2.0 - 5, 0);
    pointer.lineTo(WHEEL_SIZE_PX / 2.0 + 5, 0);
    pointer.lineTo(WHEEL_SIZE_PX / 2.0, 9);
    pointer.closeSubpath();
    painter.fillPath(pointer, Qt::white);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(pointer);
    return picture;
}
