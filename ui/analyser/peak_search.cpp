#include "ui/analyser/peak_search.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

int Count(const std::vector<double>& levels) {
    return static_cast<int>(levels.size());
}

// The lowest level between k and the first entry higher than levels[k] in
// direction step, or up to the trace's end (entry 1 or count-1).
double Valley(const std::vector<double>& levels, int k, int step) {
    double lowest = levels[static_cast<size_t>(k)];
    for (int i = k + step; i >= 1 && i < Count(levels); i += step) {
        const double v = levels[static_cast<size_t>(i)];
        if (v > levels[static_cast<size_t>(k)]) break;
        lowest = std::min(lowest, v);
    }
    return lowest;
}

}  // namespace

namespace {

// The trace's floor: the median of entries 1..count-1. Half of any trace lies
// at or below it, which for a spectrum is its noise.
double Floor(const std::vector<double>& levels) {
    if (levels.size() < 2) return 0.0;
    std::vector<double> rest(levels.begin() + 1, levels.end());
    std::nth_element(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(rest.size() / 2),
                     rest.end());
    return rest[rest.size() / 2];
}

bool PeakAbove(const std::vector<double>& levels, int k, double excursionDb, double floor) {
    const int count = Count(levels);
    if (k < 1 || k >= count) return false;
    const double v = levels[static_cast<size_t>(k)];
    if (v < floor + kPeakThresholdDb) return false;
    // The left neighbour strictly lower, the right one not higher: a flat top
    // counts once, at its left end. Entry 0 (DC) takes part as a neighbour.
    if (levels[static_cast<size_t>(k - 1)] >= v) return false;
    if (k + 1 < count && levels[static_cast<size_t>(k + 1)] > v) return false;
    const double base = std::max(Valley(levels, k, -1), Valley(levels, k, +1));
    return v - base >= excursionDb;
}

}  // namespace

bool IsPeak(const std::vector<double>& levels, int k, double excursionDb) {
    return PeakAbove(levels, k, excursionDb, Floor(levels));
}

std::optional<int> SnapToPeak(const std::vector<double>& levels, int near, int radius,
                              double excursionDb) {
    const int count = Count(levels);
    if (count < 2) return std::nullopt;
    const double floor = Floor(levels);
    near = std::clamp(near, 1, count - 1);
    radius = std::max(radius, 0);
    std::optional<int> peak;
    int peakDistance = 0;
    for (int k = 1; k < count; ++k) {
        if (!PeakAbove(levels, k, excursionDb, floor)) continue;
        // Inside the radius every peak is as near as the next: the higher wins.
        const int distance = std::max(std::abs(k - near), radius);
        const double v = levels[static_cast<size_t>(k)];
        if (!peak || distance < peakDistance ||
            (distance == peakDistance && v > levels[static_cast<size_t>(*peak)])) {
            peak = k;
            peakDistance = distance;
        }
    }
    return peak;
}

std::optional<int> NextPeakLeft(const std::vector<double>& levels, int from, double excursionDb) {
    const double floor = Floor(levels);
    for (int k = std::min(from, Count(levels)) - 1; k >= 1; --k) {
        if (PeakAbove(levels, k, excursionDb, floor)) return k;
    }
    return std::nullopt;
}

std::optional<int> NextPeakRight(const std::vector<double>& levels, int from, double excursionDb) {
    const double floor = Floor(levels);
    for (int k = std::max(from, 0) + 1; k < Count(levels); ++k) {
        if (PeakAbove(levels, k, excursionDb, floor)) return k;
    }
    return std::nullopt;
}

std::optional<int> HighestPeak(const std::vector<double>& levels) {
    if (Count(levels) < 2) return std::nullopt;
    const auto it = std::max_element(levels.begin() + 1, levels.end());
    return static_cast<int>(it - levels.begin());
}

std::vector<MarkerRow> MarkerTable(const std::vector<int>& entries,
                                   const std::vector<double>& levels, int sampleRate, int n) {
    std::vector<MarkerRow> rows;
    for (int entry : entries) {
        if (entry < 0 || entry >= Count(levels) || n <= 0) continue;
        MarkerRow row;
        row.entry = entry;
        row.hz = static_cast<double>(entry) * sampleRate / n;
        row.db = levels[static_cast<size_t>(entry)];
        if (!rows.empty()) {
            row.deltaHz = row.hz - rows.front().hz;
            row.deltaDb = row.db - rows.front().db;
        }
        rows.push_back(row);
    }
    return rows;
}
