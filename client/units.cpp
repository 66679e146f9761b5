// Unit conversion from the primary screen's logical resolution.
#include "units.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace {

// An inch has 1440 units: 96 dots per inch give 15 units to the pixel, 120 give 12. No screen or a
// resolution of zero counts as 96, so the callers never divide by zero.
double unitsPerPixel(bool horizontal) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi =
        screen ? (horizontal ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY())
               : 96.0;
    return dpi > 0 ? 1440.0 / dpi : 15.0;
}

} // namespace

double TwipsPerPixelX() {
    return unitsPerPixel(true);
}
double TwipsPerPixelY() {
    return unitsPerPixel(false);
}
int PxToUnitsX(int px) {
    return int(std::lround(px * TwipsPerPixelX()));
}
int PxToUnitsY(int px) {
    return int(std::lround(px * TwipsPerPixelY()));
}
// Rounds to the nearest pixel: at 15 units, 100 units (6.67) become 7.
int UnitsToPxX(int units) {
    return int(std::lround(units / TwipsPerPixelX()));
}
int UnitsToPxY(int units) {
    return int(std::lround(units / TwipsPerPixelY()));
}
