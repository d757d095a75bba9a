// Where a window opens: wholly on a screen, beside the window it belongs to
// where there is room, and never over another of its windows when that can be
// helped. A place kept from an earlier session is brought onto a screen too.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The top left of a frame of size `frame` beside `anchor` (its right, left,
// below, above, in that order), the first place that lies wholly on one of
// `screens` and meets none of `taken`; else the first wholly on a screen; else
// the right of the anchor brought onto the anchor's screen.
QPoint PlaceBeside(QSize frame, const QRect& anchor, const QList<QRect>& taken,
                   const QList<QRect>& screens);

// `frame` moved (and, when larger than the screen, shrunk) to lie wholly on the
// screen it overlaps most, or on the first screen when it overlaps none.
QRect FitOnScreens(const QRect& frame, const QList<QRect>& screens);

// The screens' available areas, as the desktop gives them.
QList<QRect> AvailableScreens();

// Places window (not yet shown, or shown) beside anchor's frame, away from the
// other frames given, on the desktop's screens.
void PlaceWindowBeside(QWidget& window, const QWidget& anchor, const QList<QRect>& taken = {});
// Puts window's frame at place.topLeft() (as pos() and move() take it) with a
// client area of place.size(), brought wholly onto a screen with the frame;
// shrunk to the screen when larger and resizing is allowed, else only moved.
// (The frame's corner, not the client's: a window manager that adds its frame
// after the move leaves the same place at every start.)
void PlaceWindowAt(QWidget& window, const QRect& place, bool resize = true);
