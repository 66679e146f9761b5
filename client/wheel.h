// The wheel's eight pictures: a disc of eight coloured sectors, each frame turned one sector on.
#pragma once
#include <QPixmap>

constexpr int WHEEL_FRAMES = 8;
constexpr int WHEEL_SIZE_PX = 64;

// Frame 0 to 7 (other numbers wrap).
QPixmap WheelPicture(int frame);
