// Where the balloon tip goes: eight placements around a control, tried in turn until one lies
// wholly on the screen.
#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>

constexpr int BALLOON_GAP_PX = 4;

// The tip's top-left corner for placement 1 to 8 (numbers outside wrap into that range).
QPoint BalloonPosition(int placement, const QRect& control, const QSize& tip, int gap);
// The first placement from the one asked for (8 followed by 1) at which the tip fits the screen;
// when none fits, the one asked for.
int ChooseBalloonPlacement(int placement, const QRect& control, const QSize& tip,
                           const QRect& screen, int gap = BALLOON_GAP_PX);
