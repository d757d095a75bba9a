/*
 * Decides where a top-level window goes. Candidate frame rectangles are tested against the
 * available areas of the desktop's screens and against the frames to keep clear of. The chosen
 * frame is then moved, and shrunk if need be, to lie on one screen. PlaceBeside and FitOnScreens
 * work on frame rectangles alone. PlaceWindowBeside and PlaceWindowAt turn a widget's client size
 * into a frame size by adding the margins from Decorations, call those two, and apply the result
 * with resize() and move().
 */
#include "ui/shared/window_place.h"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

// Frame width beside the client area when the window is not shown yet: that of
// the anchor, which has the same decorations.
QMargins Decorations(const QWidget& window, const QWidget* like) {
    // Left and top are the client's edge minus the frame's, right and bottom the frame's edge
    // minus the client's, so each margin comes out as 0 or more.
    auto margins = [](const QWidget& w) {
        const QRect f = w.frameGeometry();
        const QRect g = w.geometry();
        return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(),
                        f.bottom() - g.bottom());
    };
    if (window.isVisible() || like == nullptr) return margins(window);
    return margins(*like);
}

// The area in common is multiplied as long long so a large product cannot overflow int; rectangles
// that do not meet give 0.
long long Overlap(const QRect& a, const QRect& b) {
    const QRect i = a.intersected(b);
    return i.isEmpty() ? 0 : static_cast<long long>(i.width()) * i.height();
}

// Containment, not overlap: a frame that straddles two screens counts as on neither.
bool OnAScreen(const QRect& r, const QList<QRect>& screens) {
    return std::any_of(screens.begin(), screens.end(),
                       [&](const QRect& s) { return s.contains(r); });
}

}  // namespace

QRect FitOnScreens(const QRect& frame, const QList<QRect>& screens) {
    if (screens.isEmpty()) return frame;
    QRect screen = screens.front();
    // best starts at 0, so a frame touching no screen keeps the first screen, and on a tie the
    // earlier screen wins.
    long long best = 0;
    for (const QRect& s : screens) {
        const long long o = Overlap(frame, s);
        if (o > best) best = o, screen = s;
    }
    // The size is capped by the screen and kept at least 1 by 1, so the low bound of each clamp
    // below never exceeds its high bound. Example: a screen at left 0 and 1920 wide (right() 1919)
    // with a frame 800 wide at x 1500 gives a high bound of 1919 + 1 - 800 = 1120, so the frame
    // moves to x 1120 and ends on pixel 1919.
    QRect r(frame.topLeft(), frame.size().boundedTo(screen.size()).expandedTo(QSize(1, 1)));
    r.moveLeft(std::clamp(r.left(), screen.left(), screen.right() + 1 - r.width()));
    r.moveTop(std::clamp(r.top(), screen.top(), screen.bottom() + 1 - r.height()));
    return r;
}

QPoint PlaceBeside(QSize frame, const QRect& anchor, const QList<QRect>& taken,
                   const QList<QRect>& screens) {
    constexpr int kGap = 8;
    // QRect's right() and bottom() are the last pixel inside, hence the +1 before the gap on those
    // sides.
    const QPoint candidates[] = {
        anchor.topRight() + QPoint(1 + kGap, 0),
        QPoint(anchor.left() - kGap - frame.width(), anchor.top()),
        anchor.bottomLeft() + QPoint(0, 1 + kGap),
        QPoint(anchor.right() + 1 - frame.width(), anchor.bottom() + 1 + kGap),
        QPoint(anchor.left(), anchor.top() - kGap - frame.height()),
        // Beside the anchor, level with its bottom edge (below a window on its right).
        QPoint(anchor.right() + 1 + kGap, anchor.bottom() + 1 - frame.height()),
        QPoint(anchor.left() - kGap - frame.width(), anchor.bottom() + 1 - frame.height()),
    };
    for (const QPoint& p : candidates) {
        const QRect r(p, frame);
        const bool free = std::none_of(taken.begin(), taken.end(),
                                       [&](const QRect& t) { return t.intersects(r); });
        if (free && OnAScreen(r, screens)) return p;
    }
    // Second pass: any candidate wholly on a screen, even one over a taken frame.
    for (const QPoint& p : candidates) {
        if (OnAScreen(QRect(p, frame), screens)) return p;
    }
    // On the anchor's screen, as near its right as the screen allows.
    QList<QRect> own;
    for (const QRect& s : screens) {
        if (s.intersects(anchor)) own.push_back(s);
    }
    return FitOnScreens(QRect(candidates[0], frame), own.isEmpty() ? screens : own).topLeft();
}

QList<QRect> AvailableScreens() {
    QList<QRect> screens;
    for (const QScreen* s : QGuiApplication::screens()) screens.push_back(s->availableGeometry());
    return screens;
}

void PlaceWindowBeside(QWidget& window, const QWidget& anchor, const QList<QRect>& taken) {
    const QMargins m = Decorations(window, &anchor);
    const QSize frame = window.size().grownBy(m);
    const QList<QRect> screens = AvailableScreens();
    const QPoint at = PlaceBeside(frame, anchor.frameGeometry(), taken, screens);
    // Larger than the screen: as large as it allows (the window's least size kept).
    const QRect fitted = FitOnScreens(QRect(at, frame), screens);
    // The window is resized only when fitting shrank the frame. The client keeps at least its
    // minimum size hint, so it can still end up larger than the screen.
    if (fitted.size() != frame) {
        window.resize(fitted.size().shrunkBy(m).expandedTo(window.minimumSizeHint()));
    }
    // move() places the frame's top left.
    window.move(fitted.topLeft());
}

void PlaceWindowAt(QWidget& window, const QRect& place, bool resize) {
    const QWidget* parent = window.parentWidget();
    // A window not yet shown borrows the margins of its parent's top-level window.
    const QMargins m = Decorations(window, parent != nullptr ? parent->window() : nullptr);
    // Without resize, the current client size is kept and only the position is brought onto a
    // screen.
    const QSize client = resize ? place.size() : window.size();
    const QRect frame = FitOnScreens(QRect(place.topLeft(), client.grownBy(m)), AvailableScreens());
    if (resize) window.resize(frame.size().shrunkBy(m).expandedTo(window.minimumSize()));
    window.move(frame.topLeft());
}
