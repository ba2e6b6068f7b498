// Keeping windows on the screens that exist now: a position saved under
// another screen set-up or scale factor, and dialogs taller than the screen.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace k2 {

// Where a window whose outer rectangle (frame included) is `frame` goes so
// that it lies wholly on one of `screens`: unchanged when it already does;
// otherwise shifted onto the screen it overlaps most, or the nearest one when
// it overlaps none. Along an axis where the window is larger than that
// screen, it starts at the screen's edge (its title bar stays reachable).
QPoint PositionOnScreens(const QRect& frame, const QList<QRect>& screens);

// The available rectangles (without panels and task bars) of the screens.
QList<QRect> AvailableScreenRects();

// The outer size of a top-level window: its frame when the window system has
// given it one, otherwise its size and an allowance for a title bar and borders.
QSize OuterSize(const QWidget* w);

// Moves a top-level window so that it lies wholly on a screen.
void KeepOnScreen(QWidget* w, QPoint wanted);

// The tallest client area of a top-level window on the screen it is on.
int UsableClientHeight(const QWidget* w);

}  // namespace k2
