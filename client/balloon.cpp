// The placement table of the balloon tip.
#include "balloon.h"

// Turns a placement number into the tip's top-left corner and searches the placements for one that
// fits the screen. Placements 1 to 3 lie above the control, 4 and 5 beside it and 6 to 8 below;
// the search asks BalloonPosition for the corner of each try.
QPoint BalloonPosition(int placement, const QRect& control, const QSize& tip, int gap) {
    const QPoint c = control.center();
    const int above = control.top() - gap - tip.height();
    // QRect's bottom() is the last row inside the control, hence the 1 before the gap.
    const int below = control.bottom() + 1 + gap;
    const int middleY = c.y() - tip.height() / 2;
    switch ((placement - 1 + 8) % 8 + 1) {
    case 1: return {c.x() - tip.width(), above};
    case 2: return {c.x() - tip.width() / 2, above};
    case 3: return {c.x(), above};
    case 4: return {control.left() - gap - tip.width(), middleY};
    case 5: return {control.right() + 1 + gap, middleY};
    case 6: return {c.x() - tip.width(), below};
    case 7: return {c.x() - tip.width() / 2, below};
    default: return {c.x(), below};
    }
}

int ChooseBalloonPlacement(int placement, const QRect& control, const QSize& tip,
                           const QRect& screen, int gap) {
    const int first = (placement - 1 + 8) % 8 + 1;
    for (int i = 0; i < 8; ++i) {
        // Starting from 7, the tries run 7, 8, 1, 2 and so on up to 6.
        const int p = (first - 1 + i) % 8 + 1;
        if (screen.contains(QRect(BalloonPosition(p, control, tip, gap), tip))) return p;
    }
    return first;
}
