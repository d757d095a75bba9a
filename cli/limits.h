// Limits for a production test (--limit thd_percent<0.1) and the statistics of
// the figures over the cycles or blocks of a run, as pelkor-measure prints them.
#pragma once

#include <string>
#include <vector>

#include "analysis/run_stats.h"

struct FigureLimit {
    enum class Op { Less, LessOrEqual, Greater, GreaterOrEqual };
    RunFigure figure = RunFigure::ThdPercent;
    Op op = Op::Less;
    double bound = 0.0;
    std::string text;  // as given, "thd_percent<0.1"

    // True when value keeps the limit; a value that is no number never does.
    bool Passes(double value) const;
};

// "NAME<V", "NAME<=V", "NAME>V" or "NAME>=V", NAME a figure as the JSON's
// "stats" names it. False with *error "'TEXT': what was expected".
bool ParseFigureLimit(const std::string& text, FigureLimit* limit, std::string* error);

// The verdicts of one cycle or block: "  limits: thd_percent<0.1 PASS (0.0123)
// snr_db>50 FAIL (47.7)\n"; *failed is set when any limit failed. Invalid
// metrics fail every limit: a figure that could not be measured passes nothing.
std::string FormatLimitVerdicts(const std::vector<FigureLimit>& limits, const DistortionMetrics& m,
                                bool* failed);

// The statistics as a short table: a heading line, then one line a figure with
// mean, min, max and standard deviation.
std::string FormatStatsTable(const CMetricsStats& stats, const char* over);

// The "stats" object's members in JSON, without the braces:
// "runs":N,"skipped":M,"thd_percent":{"mean":..,"min":..,"max":..,"stddev":..},...
// Figures are null before the first valid run.
std::string StatsJsonMembers(const CMetricsStats& stats);
