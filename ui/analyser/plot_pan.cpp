/*
 * Turns a middle-button drag, or a left-button drag with Ctrl held, over a zoomed plot into view
 * moves, and Home into a zoom reset, by filtering the dialog's events. A press records the pointer
 * and the analyser's view at that moment. Each move recomputes the view from that start and hands
 * it to the analyser's SetView, so rounding never builds up over a long drag. The pan ends only
 * when no middle or left button is still held. PanView does the arithmetic: both spans are kept
 * and the edges are clamped to the full scale.
 */
#include "ui/analyser/plot_pan.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>

#include "ui/analyser/plot_analyser.h"

PlotView PanView(const PlotView& view, const PlotRect& r, int dx, int dy) {
    // A frame with no width or height would divide by zero, so the view is returned unchanged.
    if (r.Width() <= 0 || r.Height() <= 0) return view;
    PlotView v = view;
    const double span = view.toFraction - view.fromFraction;
    // The pixel shift becomes a fraction of the visible span, with its sign chosen so the picture
    // follows the pointer. For example, span 0.25, width 400 and dx +100 move fromFraction down by
    // 0.0625, which shows lower frequencies.
    const double from = std::clamp(view.fromFraction - static_cast<double>(dx) / r.Width() * span,
                                   0.0, 1.0 - span);
    v.fromFraction = from;
    v.toFraction = from + span;
    const double range = view.topDb - view.bottomDb;
    // A downward drag (dy > 0) raises topDb. The clamp keeps the whole range between kFullBottomDb
    // and kFullTopDb.
    const double top = std::clamp(view.topDb + static_cast<double>(dy) / r.Height() * range,
                                  kFullBottomDb + range, kFullTopDb);
    v.topDb = top;
    v.bottomDb = top - range;
    return v;
}

CPlotPan::CPlotPan(QWidget& dialog, CPlotAnalyser& analyser, const PlotArea& area)
    : QObject(&dialog), dialog_(dialog), analyser_(analyser), area_(area) {
    // The filter has the dialog as its parent, so it lives and is removed with the dialog.
    dialog_.installEventFilter(this);
}

bool CPlotPan::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &dialog_) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint p = e->position().toPoint();
            const bool panButton =
                e->button() == Qt::MiddleButton ||
                (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ControlModifier) != 0);
            // An unzoomed view or a press outside the plot is passed on, so the dialog's own
            // Ctrl-click marker keeps working.
            if (!panButton || analyser_.View().IsDefault() ||
                !InsidePlot(area_.plotRect, p.x(), p.y())) {
                return false;
            }
            panning_ = true;
            from_ = p;
            start_ = analyser_.View();
            dialog_.setCursor(Qt::ClosedHandCursor);
            return true;
        }
        case QEvent::MouseMove: {
            if (!panning_) return false;
            const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
            analyser_.SetView(PanView(start_, area_.plotRect, p.x() - from_.x(), p.y() - from_.y()));
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (!panning_) return false;
            auto* e = static_cast<QMouseEvent*>(event);
            // Releasing one button while the other is still down continues the pan.
            if (e->buttons() & (Qt::MiddleButton | Qt::LeftButton)) return true;
            panning_ = false;
            dialog_.unsetCursor();
            return true;
        }
        case QEvent::KeyPress: {
            auto* e = static_cast<QKeyEvent*>(event);
            // Home is consumed only without modifiers, and it resets even when the view is already
            // the default.
            if (e->key() != Qt::Key_Home || e->modifiers() != Qt::NoModifier) return false;
            analyser_.ResetZoom();
            return true;
        }
        default:
            return false;
    }
}
