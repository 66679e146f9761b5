// The wheel's eight pictures: a disc of eight coloured sectors, each frame turned one sector on.
#pragma once
#include <QPixmap>

constexpr int WHEEL_FRAMES = 8;
constexpr int WHEEL_SIZE_PX = 64;

// Frame 0 to 7 (other numbers wrap), sizePx logical pixels square for a screen of this pixel
// ratio.
QPixmap WheelPicture(int frame, int sizePx = WHEEL_SIZE_PX, qreal pixelRatio = 1.0);
