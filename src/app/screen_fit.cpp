/*
 * Works out where a top-level window must go to lie on a screen that exists now, and how tall its
 * client area may be. PositionOnScreens is plain rectangle arithmetic; KeepOnScreen feeds it the
 * window's outer rectangle and the current screens, then moves the window to the answer.
 * UsableClientHeight shares OuterSize with that path, so both count the title bar and borders.
 */
#include "app/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace k2 {

namespace {

// Room for the window system's title bar and borders before it has drawn them.
constexpr int kTitleAllowance = 32;
constexpr int kBorderAllowance = 4;

long long Area(const QRect& r) { return r.isValid() ? static_cast<long long>(r.width()) * r.height() : 0; }

// Distance between two rectangles (0 when they overlap or touch).
int Gap(const QRect& a, const QRect& b) {
    const int dx = std::max({0, b.left() - a.right(), a.left() - b.right()});
    const int dy = std::max({0, b.top() - a.bottom(), a.top() - b.bottom()});
    return dx + dy;
}

int ShiftInto(int start, int length, int areaStart, int areaLength) {
    // This case must come first: a longer window would put clamp's upper bound below its lower
    // one.
    if (length >= areaLength) return areaStart;
    // On an area from 0 of length 1920, a start of 1800 with length 400 becomes 1520.
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}

}  // namespace

QPoint PositionOnScreens(const QRect& frame, const QList<QRect>& screens) {
    if (screens.isEmpty()) return frame.topLeft();
    for (const QRect& s : screens)
        if (s.contains(frame)) return frame.topLeft();
    const QRect* best = &screens.first();
    for (const QRect& s : screens) {
        const long long overlap = Area(s.intersected(frame)), bestOverlap = Area(best->intersected(frame));
        // The gap decides only between screens that the frame misses altogether; on equal overlaps
        // the earlier screen stays.
        if (overlap > bestOverlap || (overlap == bestOverlap && overlap == 0 && Gap(s, frame) < Gap(*best, frame)))
            best = &s;
    }
    return {ShiftInto(frame.x(), frame.width(), best->x(), best->width()),
            ShiftInto(frame.y(), frame.height(), best->y(), best->height())};
}

QList<QRect> AvailableScreenRects() {
    QList<QRect> rects;
    for (const QScreen* s : QGuiApplication::screens()) rects << s->availableGeometry();
    return rects;
}

QSize OuterSize(const QWidget* w) {
    const QSize frame = w->frameGeometry().size();
    // A frame equal to the widget's own size means no decoration is known yet, so the estimate
    // below applies: 400x300 gives 408x336.
    if (w->isVisible() && frame != w->size()) return frame;
    return w->size() + QSize(2 * kBorderAllowance, kTitleAllowance + kBorderAllowance);
}

void KeepOnScreen(QWidget* w, QPoint wanted) {
    w->move(PositionOnScreens(QRect(wanted, OuterSize(w)), AvailableScreenRects()));
}

int UsableClientHeight(const QWidget* w) {
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return QWIDGETSIZE_MAX;
    const int decoration = OuterSize(w).height() - w->height();
    return screen->availableGeometry().height() - decoration;
}

}  // namespace k2
