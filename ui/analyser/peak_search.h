// Peaks of a spectrum trace for the analyser's markers, and the markers' table.
// Plain code over levels in dB, entry k for bin k; entry 0 (DC) is never a peak.
//
// A peak is a local maximum that stands at least an excursion above the lower
// of the two valleys that part it from higher ground on either side (its
// prominence), and at least a threshold above the trace's floor (its median):
// without these every wiggle of the noise would be a peak and a "next peak"
// key would creep through the noise.
#pragma once

#include <optional>
#include <vector>

inline constexpr double kPeakExcursionDb = 6.0;
inline constexpr double kPeakThresholdDb = 10.0;
inline constexpr int kMaxMarkers = 4;

// Whether entry k of levels[0..count-1] is a peak (1 <= k < count).
bool IsPeak(const std::vector<double>& levels, int k, double excursionDb = kPeakExcursionDb);

// The highest peak within radius entries of `near`; with none there, the peak
// nearest to it (the higher of two as near): always one of the peaks that
// NextPeakLeft and NextPeakRight visit. near is clamped into 1..count-1.
// Nothing for a trace without peaks.
std::optional<int> SnapToPeak(const std::vector<double>& levels, int near, int radius,
                              double excursionDb = kPeakExcursionDb);
// The nearest peak strictly left or right of entry `from`, if any.
std::optional<int> NextPeakLeft(const std::vector<double>& levels, int from,
                                double excursionDb = kPeakExcursionDb);
std::optional<int> NextPeakRight(const std::vector<double>& levels, int from,
                                 double excursionDb = kPeakExcursionDb);
// The highest entry of 1..count-1 (the first of equals).
std::optional<int> HighestPeak(const std::vector<double>& levels);

struct MarkerRow {
    int entry = 0;
    double hz = 0.0;       // entry x sampleRate / n
    double db = 0.0;       // the trace's level there
    double deltaHz = 0.0;  // to the first marker
    double deltaDb = 0.0;
};

// The table of markers at entries (each inside levels) over a trace of an
// n-sample block at sampleRate; differences to the first marker.
std::vector<MarkerRow> MarkerTable(const std::vector<int>& entries,
                                   const std::vector<double>& levels, int sampleRate, int n);
