/*
 * Turns one cycle's figures into a line of limit verdicts and a run's statistics into a
 * fixed-width table. FormatLimitVerdicts reads each limit's figure from the metrics, passing NaN
 * when they are invalid, and judges it with the limit's own Passes. It can only set the caller's
 * failed flag, never clear it. FormatStatsTable prints the heading and column names, then one row
 * for each figure once any run was counted.
 */
#include "cli/limits.h"

#include <cmath>
#include <cstdio>

namespace {

// %.6g keeps six significant digits at most: 0.012345678 prints as "0.0123457" and 47.7 stays
// "47.7".
std::string Short(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

}  // namespace

std::string FormatLimitVerdicts(const std::vector<FigureLimit>& limits, const DistortionMetrics& m,
                                bool* failed) {
    // No limits give an empty string, so the caller prints no "limits:" line at all.
    if (limits.empty()) return {};
    std::string line = "  limits:";
    for (const FigureLimit& l : limits) {
        const double v = m.valid ? RunFigureValue(m, l.figure) : std::nan("");
        const bool pass = l.Passes(v);
        // The flag is only ever set here, so the caller must start it at false; one failed limit
        // is enough to set it.
        if (!pass) *failed = true;
        line += " " + l.text + " " + (pass ? "PASS" : "FAIL") + " (" +
                (std::isfinite(v) ? Short(v) : std::string("no figure")) + ")";
    }
    return line + "\n";
}

std::string FormatStatsTable(const CMetricsStats& stats, const char* over) {
    char row[160];
    std::string table = "Statistics over " + std::to_string(stats.Runs()) + " " + over;
    if (stats.Skipped() > 0)
        table += " (" + std::to_string(stats.Skipped()) + " without figures left out)";
    table += ":\n";
    std::snprintf(row, sizeof row, "  %-15s %14s %14s %14s %14s\n", "figure", "mean", "min", "max",
                  "stddev");
    table += row;
    // With no runs counted, only the heading and the column names are returned, and no row is
    // printed for a mean or minimum over nothing.
    if (stats.Runs() == 0) return table;
    for (int f = 0; f < kRunFigureCount; ++f) {
        const CRunningStats& s = stats.Of(static_cast<RunFigure>(f));
        std::snprintf(row, sizeof row, "  %-15s %14.6g %14.6g %14.6g %14.6g\n",
                      RunFigureName(static_cast<RunFigure>(f)), s.Mean(), s.Min(), s.Max(),
                      s.StdDev());
        table += row;
    }
    return table;
}
