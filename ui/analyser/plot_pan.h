// Panning a zoomed plot as desktop programs do: a drag with the middle button,
// or with the left one while Ctrl is held, moves the view over the fixed scale
// (its spans kept, its edges within the scale); Home shows the whole scale
// again. Over the default view nothing is taken: a Ctrl-click is the plain
// click that sets the dialog's marker.
#pragma once

#include <QObject>
#include <QPoint>

#include "ui/analyser/plot_zoom.h"

class CPlotAnalyser;
class QWidget;
struct PlotArea;

// view moved by (dx, dy) pixels of frame r, the picture following the pointer.
PlotView PanView(const PlotView& view, const PlotRect& r, int dx, int dy);

class CPlotPan final : public QObject {
  public:
    // Watches dialog's mouse and keys; lives as long as the dialog.
    CPlotPan(QWidget& dialog, CPlotAnalyser& analyser, const PlotArea& area);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget& dialog_;
    CPlotAnalyser& analyser_;
    const PlotArea& area_;
    bool panning_ = false;
    QPoint from_;
    PlotView start_;
};
