/*
 * Paints the spectrum plot onto a CPlotCanvas: frame, grid and labels, the trace, a crosshair
 * marker, harmonic "*" marks and an over-range note. PaintPlot derives the frame from the client
 * rectangle and its margins, then draws in a fixed order, letting each PlotLayers entry replace or
 * add a step. LevelToY and EntryToX put dB levels and spectrum entries on the frame's scales, and
 * both trace and marks use them. The PlotArea carries state between paints: traceReady is set only
 * at the end, so the first paint shows frame and scales without a trace.
 */
#include "plot/plot.h"

#include <algorithm>

#include "files/number_text.h"

PlotArea plotArea;

namespace {

// Four vertical and four horizontal lines at fifths of the frame, each inset one pixel from the
// frame's edges.
void DrawGrid(CPlotCanvas& canvas, const PlotRect& r) {
    CPenScope pen(canvas, kGridColor);
    const int w = r.Width();
    const int hgt = r.Height();
    // Stepped in single precision as the scale always was: the fifth sum is
    // 1.0000000149, so no line lands on the right or bottom edge.
    const float step = 0.2f;
    for (float f = step; f < 1.0f; f += step) {
        // Added in float, then truncated: with left 40 and width 500, the first line is at x =
        // 140.
        const int x = static_cast<int>(static_cast<float>(r.left) + f * static_cast<float>(w));
        canvas.MoveTo(x, r.top + 1);
        canvas.LineTo(x, r.bottom - 1);
    }
    for (float f = step; f < 1.0f; f += step) {
        const int y = r.top + static_cast<int>(f * static_cast<float>(hgt));
        canvas.MoveTo(r.left + 1, y);
        canvas.LineTo(r.right - 1, y);
    }
}

void DrawLabels(CPlotCanvas& canvas, const PlotRect& r, int sampleRate) {
    canvas.SetBkColor(kLabelBackground);
    canvas.SetTextColor(kBlack);

    const FrequencyLabels labels = FormatFrequencyLabels(sampleRate);
    const int w = r.Width();
    const int hgt = r.Height();
    const int y = r.bottom + 2;
    canvas.TextOut(r.left - 5, y, "0Hz");
    canvas.TextOut(r.right - 45, y, labels.rightEnd);
    const double fractions[4] = {0.2, 0.4, 0.6, 0.8};
    for (int i = 0; i < 4; ++i) {
        // With left 40 and width 500, the 0.4 label belongs at x = 240 and its text starts at 215.
        const int xf = static_cast<int>(r.left + fractions[i] * w);
        canvas.TextOut(xf - 25, y, labels.fraction[i]);
    }

    // The vertical scale runs from +20 dB at the top to -180 dB at the bottom, 40 dB per fifth, as
    // in LevelToY. The double negation gives r.top + (int)(f * hgt).
    auto gridY = [&](double f) { return r.top - static_cast<int>(-f * hgt); };
    canvas.TextOut(r.left - 30, r.top - 7, "+20");
    canvas.TextOut(r.left - 36, r.bottom - 10, "-180");
    canvas.TextOut(r.left - 27, gridY(0.2) - 8, "-20");
    canvas.TextOut(r.left - 27, gridY(0.4) - 8, "-60");
    canvas.TextOut(r.left - 35, gridY(0.6) - 8, "-100");
    canvas.TextOut(r.left - 35, gridY(0.8) - 8, "-140");
}

void DrawTrace(CPlotCanvas& canvas, const PlotRect& r, const MeasurementState& state) {
    // Entry 0 is skipped; entries 1 to h-1 are joined.
    const int h = state.sampleCount / 2;
    // Levels below the scale are held at bottom-2, so the trace stays inside the frame.
    auto clampedY = [&](int k) { return std::min(LevelToY(r, state.spectrum[k]), r.bottom - 2); };
    canvas.MoveTo(r.left, clampedY(1));
    for (int k = 2; k < h; ++k) canvas.LineTo(EntryToX(r, k, h), clampedY(k));
}

void DrawMarker(CPlotCanvas& canvas, const PlotArea& area) {
    if (area.markerX <= 0) return;
    // The cross is 15 pixels each way around the marker point; LineTo stops one pixel short of its
    // end.
    CPenScope pen(canvas, kMarkerColor);
    canvas.MoveTo(area.markerX - 15, area.markerY);
    canvas.LineTo(area.markerX + 15, area.markerY);
    canvas.MoveTo(area.markerX, area.markerY - 15);
    canvas.LineTo(area.markerX, area.markerY + 15);
}

void DrawHarmonicMarks(CPlotCanvas& canvas, const PlotRect& r, const MeasurementState& state) {
    if (state.thdEnabled != 1) return;
    const int h = state.sampleCount / 2;
    // Without a sample count there is no scale to put the marks on.
    if (h <= 0) return;
    canvas.SetBkColor(kWhite);
    canvas.SetTextColor(kHarmonicColor);
    // Five harmonic marks, each drawn 20 pixels above its level. Marks within 10 pixels of the
    // left edge are skipped.
    for (int i = 0; i < 5; ++i) {
        const int x = EntryToX(r, state.harmonicBins[i], h);
        const int y = LevelToY(r, state.harmonicLevels[i]);
        if (x > r.left + 10) canvas.TextOut(x - 2, y - 20, "*");
    }
}

constexpr PlotColor kOverRangeColor{208, 0, 0};

// Red on white, inside the frame's top right corner, clear of the "+20" label.
void DrawOverRangeMark(CPlotCanvas& canvas, const PlotRect& r) {
    canvas.SetBkColor(kWhite);
    canvas.SetTextColor(kOverRangeColor);
    canvas.TextOut(r.right - 75, r.top + 3, "Over range");
}

}  // namespace

PlotRect PlotFrameFor(PlotRect client) {
    // Swapped corners are put in order first: a client of left 800, right 0 becomes 0..800, giving
    // a frame of 40..790.
    if (client.left > client.right) std::swap(client.left, client.right);
    if (client.top > client.bottom) std::swap(client.top, client.bottom);
    return {client.left + kPlotMarginLeft, client.top + kPlotMarginTop,
            client.right - kPlotMarginRight, client.bottom - kPlotMarginBottom};
}

int LevelToY(const PlotRect& r, double level) {
    // 200 dB span the height (0.005 = 1/200). With top 165 and height 400, -80 dB lands at y = 165
    // + 200 = 365.
    return r.top - static_cast<int>(r.Height() * (level - 20.0) * 0.005);
}

int EntryToX(const PlotRect& r, int k, int h) {
    // k = h lands on the right edge. With k 256, h 512, width 500 and left 40, x = 290.
    return static_cast<int>(static_cast<double>(k) / h * r.Width() + r.left);
}

FrequencyLabels FormatFrequencyLabels(int sampleRate) {
    FrequencyLabels labels;
    const double r = sampleRate;
    // Up to 1800 Hz the labels are in Hz with one decimal; above that they are in kHz with two. At
    // 48000 the right end is from 24 and the fractions are from 4.8, 9.6, 14.4 and 19.2 kHz.
    if (sampleRate <= 1800) {
        labels.rightEnd = FixedText(r * 0.5, 1) + "Hz";
        const double factors[4] = {0.1, 0.2, 0.3, 0.4};
        for (int i = 0; i < 4; ++i) labels.fraction[i] = FixedText(r * factors[i], 1) + "Hz";
    } else {
        labels.rightEnd = FixedText(r * 0.0005, 2) + "KHz";
        const double factors[4] = {0.0001, 0.0002, 0.0003, 0.0004};
        for (int i = 0; i < 4; ++i) labels.fraction[i] = FixedText(r * factors[i], 2) + "KHz";
    }
    return labels;
}

void PaintPlot(CPlotCanvas& canvas, const PlotRect& client, const MeasurementState& state,
               PlotArea& area, const std::function<void()>& refreshSettings,
               const PlotLayers* layers) {
    // An empty set of layers stands in for a null pointer, so each step below takes the default
    // path.
    const PlotLayers none;
    const PlotLayers& extra = layers ? *layers : none;
    area.plotRect = PlotFrameFor(client);
    canvas.Rectangle(area.plotRect);
    if (extra.scales) {
        extra.scales(canvas, area.plotRect);
    } else {
        DrawGrid(canvas, area.plotRect);
        DrawLabels(canvas, area.plotRect, state.sampleRate);
    }
    {
        CPenScope pen(canvas, kTraceColor);
        if (area.traceReady) {
            // The frame moves one pixel right for the trace. It stays moved in area.plotRect for
            // the marks and overlay that follow.
            area.plotRect.left += 1;
            if (extra.underTrace) {
                extra.underTrace(canvas, area.plotRect);
                // underTrace may change the pen, so the trace pen is selected again before the
                // trace is drawn.
                canvas.SelectPen(kTraceColor);
            }
            if (extra.trace) {
                extra.trace(canvas, area.plotRect);
            } else {
                DrawTrace(canvas, area.plotRect, state);
            }
        }
    }
    DrawMarker(canvas, area);
    if (refreshSettings) refreshSettings();
    if (extra.marks) {
        extra.marks(canvas, area.plotRect);
    } else {
        DrawHarmonicMarks(canvas, area.plotRect, state);
    }
    if (extra.overlay) extra.overlay(canvas, area.plotRect);
    // Drawn after every layer, so no overlay covers it.
    if (extra.overRangeSamples > 0) DrawOverRangeMark(canvas, area.plotRect);
    // Set at the end of each paint, so the trace appears from the second paint on.
    area.traceReady = true;
}
