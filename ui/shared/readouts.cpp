/*
 * Maps mouse pixels in the plot frame onto the spectrum's scales and formats them. x runs linearly
 * from 0 Hz at the left edge to half the sample rate across the frame's width; y runs from 20 at
 * the top down by 200 across its height. ReadCursor combines both and adds the marker delta when a
 * marker is set.
 */
#include "ui/shared/readouts.h"

#include <cmath>

#include "files/number_text.h"

double FrequencyAt(const PlotRect& r, int sampleRate, int x) {
    // Example: with left 10, width 400 and rate 48000, x 210 gives 200/400 × 24000 = 12000 Hz.
    return static_cast<double>(x - r.left) / r.Width() * (sampleRate * 0.5);
}

double LevelAt(const PlotRect& r, int y) {
    // Example: with top 0 and height 200, y 100 reads 20 − 0.5 × 200 = −80.
    return 20.0 - static_cast<double>(y - r.top) / r.Height() * 200.0;
}

std::string FormatCursorFrequency(double frequency) {
    // Exactly 1000 Hz still reads in Hz; only values above it switch to KHz with two decimals.
    return frequency > 1000.0 ? FixedText(frequency * 0.001, 2) + "KHz"
                              : FixedText(frequency, 0) + "Hz";
}

std::string FormatCursorText(double frequency, double level) {
    return FormatCursorFrequency(frequency) + "  " + FixedText(level, 1) + "dBm";
}

std::string FormatMarkerDelta(double frequency, double level, double markerFrequency,
                              double markerLevel) {
    return FixedText(std::fabs(frequency - markerFrequency), 1) + "Hz  " +
           FixedText(level - markerLevel, 1) + "dB";
}

std::optional<CursorReading> ReadCursor(const PlotArea& area, int sampleRate, int x, int y) {
    const PlotRect& r = area.plotRect;
    if (x < r.left || x > r.right) return std::nullopt;
    // Before the first paint the frame is empty and the scales would divide by zero.
    if (r.Width() == 0 || r.Height() == 0) return std::nullopt;
    const double f = FrequencyAt(r, sampleRate, x);
    const double v = LevelAt(r, y);
    CursorReading reading;
    reading.cursorText = FormatCursorText(f, v);
    // A markerX of 0 or below counts as no marker, and markerText stays empty.
    if (area.markerX > 0) {
        reading.markerText = FormatMarkerDelta(f, v, FrequencyAt(r, sampleRate, area.markerX),
                                               LevelAt(r, area.markerY));
    }
    return reading;
}

bool InsidePlot(const PlotRect& r, int x, int y) {
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

bool IsBelowMinimumSize(int clientWidth, int clientHeight) {
    return clientWidth < kMinClientWidth || clientHeight < kMinClientHeight;
}
