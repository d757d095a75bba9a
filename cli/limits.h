// Limits for a production test (--limit thd_percent<0.1) and the statistics of
// the figures over the cycles or blocks of a run, as pelkor-measure prints them.
#pragma once

#include <string>
#include <vector>

#include "analysis/run_stats.h"
#include "measurement/figure_limit.h"

// The verdicts of one cycle or block: "  limits: thd_percent<0.1 PASS (0.0123)
// snr_db>50 FAIL (47.7)\n"; *failed is set when any limit failed. Invalid
// metrics fail every limit: a figure that could not be measured passes nothing.
std::string FormatLimitVerdicts(const std::vector<FigureLimit>& limits, const DistortionMetrics& m,
                                bool* failed);

// The statistics as a short table: a heading line, then one line a figure with
// mean, min, max and standard deviation.
std::string FormatStatsTable(const CMetricsStats& stats, const char* over);
