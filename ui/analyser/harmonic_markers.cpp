/*
 * Writes each harmonic's order, 2 for the first, beside its bin on the spectrum plot, in
 * kHarmonicNumberColor on white.
 */
#include "ui/analyser/harmonic_markers.h"

#include <algorithm>
#include <string>

void DrawHarmonicNumbers(CPlotCanvas& canvas, const CPlotMapping& mapping,
                         const DistortionMetrics& m, const double* levels) {
    if (!m.valid || levels == nullptr) return;
    const PlotRect& r = mapping.Frame();
    canvas.SetBkColor(kWhite);
    canvas.SetTextColor(kHarmonicNumberColor);
    for (int h = 0; h < kHarmonicCount; ++h) {
        // Harmonics with no positive power, NaN included, get no number.
        if (!(m.harmonicPowers[h] > 0)) continue;
        const int bin = m.harmonicBins[h];
        const int x = mapping.XOfEntry(bin);
        // The number goes right of x; keep it inside the frame.
        if (x <= r.left + 10 || x > r.right - 15) continue;
        // Clamped so the text, drawn 20 pixels above y, starts no higher than the frame's top.
        const int y = std::clamp(mapping.Y(levels[bin]), r.top + 20, r.bottom);
        canvas.TextOut(x + 5, y - 20, std::to_string(h + 2));
    }
}
