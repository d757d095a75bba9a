// The spectrum plot: its process-wide area record and the painter that draws frame, grid, scales, trace, marker and harmonic marks.
// Nothing here depends on a window, so tests paint onto a recording canvas.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "measurement/state.h"
#include "plot/canvas.h"

// The plot frame of the last paint, the marker point and the trace-ready flag.
struct PlotArea {
    PlotRect plotRect;
    int markerX = 0;  // <= 0: no marker
    int markerY = 0;
    bool traceReady = false;
};

// The application's instance; tests make their own.
extern PlotArea plotArea;

// Distance of the frame from the client edges.
inline constexpr int kPlotMarginLeft = 40;
inline constexpr int kPlotMarginTop = 165;
inline constexpr int kPlotMarginRight = 10;
inline constexpr int kPlotMarginBottom = 20;

// The frame for a client rectangle (normalised first).
PlotRect PlotFrameFor(PlotRect client);

// Level in dB to y, and spectrum entry k to x, on the scales of frame r
// (h = N / 2 entries across the width).
int LevelToY(const PlotRect& r, double level);
int EntryToX(const PlotRect& r, int k, int h);

// The label texts below the frame: [0] right end, [1..4] fractions 0.2..0.8
// of half the sample rate.
struct FrequencyLabels {
    std::string rightEnd;
    std::string fraction[4];
};
FrequencyLabels FormatFrequencyLabels(int sampleRate);

// Additions painted with the plot, each optional and given the frame of this
// paint. Without any of them the plot is the fixed-scale plot, unchanged.
struct PlotLayers {
    using Layer = std::function<void(CPlotCanvas&, const PlotRect&)>;
    Layer scales;      // instead of grid and labels
    Layer underTrace;  // before the trace, only when it is drawn
    Layer trace;       // instead of the trace, with the trace pen selected
    Layer marks;       // instead of the harmonic marks ("*"), after refreshSettings
    Layer overlay;     // last
    // Samples of the block shown at the converter's rails: any at all puts a red
    // "Over range" in the frame's top right corner, after everything else.
    int overRangeSamples = 0;
};

// One paint of the plot onto canvas for the given client rectangle. Sets
// area.plotRect (left one further once the trace is drawn) and area.traceReady.
// refreshSettings runs once, before the harmonic marks, to take the THD check
// box into state.
void PaintPlot(CPlotCanvas& canvas, const PlotRect& client, const MeasurementState& state,
               PlotArea& area, const std::function<void()>& refreshSettings,
               const PlotLayers* layers = nullptr);
