// Window units (1/1440 inch) and their conversion to and from screen pixels.
#pragma once

// Units per pixel of the primary screen (15 at 96 dots per inch).
double TwipsPerPixelX();
double TwipsPerPixelY();
// The same distance in window units.
int PxToUnitsX(int px);
int PxToUnitsY(int px);
// The same distance in whole pixels, rounded.
int UnitsToPxX(int units);
int UnitsToPxY(int units);
