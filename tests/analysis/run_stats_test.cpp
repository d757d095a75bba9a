// Statistics over runs against a hand computation.
#include "analysis/run_stats.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// SNR of eight blocks, dB. By hand: sum 424.0, mean 53.0; differences from
// the mean -5.3, 1.8, 5.5, -0.1, 3.1, -1.2, 0.8, -4.6, squared 28.09 + 3.24 +
// 30.25 + 0.01 + 9.61 + 1.44 + 0.64 + 21.16 = 94.44; sample variance
// 94.44 / 7 = 13.491428..., standard deviation 3.673068...
constexpr double kSnr[] = {47.7, 54.8, 58.5, 52.9, 56.1, 51.8, 53.8, 48.4};

TEST(RunningStats, MatchesAHandComputation) {
    CRunningStats s;
    for (double x : kSnr) s.Add(x);
    EXPECT_EQ(s.Count(), 8);
    EXPECT_NEAR(s.Mean(), 53.0, 1e-12);
    EXPECT_EQ(s.Min(), 47.7);
    EXPECT_EQ(s.Max(), 58.5);
    EXPECT_NEAR(s.StdDev(), std::sqrt(94.44 / 7), 1e-12);
    EXPECT_NEAR(s.StdDev(), 3.6730680, 1e-6);
}

TEST(RunningStats, FewRunsAndClear) {
    CRunningStats s;
    EXPECT_EQ(s.Count(), 0);
    EXPECT_EQ(s.StdDev(), 0.0);
    s.Add(-3.5);
    EXPECT_EQ(s.Mean(), -3.5);
    EXPECT_EQ(s.Min(), -3.5);  // not the 0 it started from
    EXPECT_EQ(s.Max(), -3.5);
    EXPECT_EQ(s.StdDev(), 0.0);
    s.Clear();
    EXPECT_EQ(s.Count(), 0);
    s.Add(2.0);
    s.Add(4.0);
    EXPECT_EQ(s.Mean(), 3.0);
    EXPECT_NEAR(s.StdDev(), std::sqrt(2.0), 1e-15);
}

TEST(RunningStats, SmallSpreadOnALargeMeanIsKept) {
    // 1e9 + {1, 2, 3}: a sum of squares would lose the spread to cancellation.
    CRunningStats s;
    for (double x : {1e9 + 1, 1e9 + 2, 1e9 + 3}) s.Add(x);
    EXPECT_NEAR(s.StdDev(), 1.0, 1e-6);
}

TEST(MetricsStats, EveryFigureOverValidRunsOnly) {
    CMetricsStats stats;
    DistortionMetrics m;
    m.valid = true;
    for (double snr : kSnr) {
        m.snrDb = snr;
        m.thdPercent = snr / 100;
        m.fundamentalFrequency = 150.0;
        stats.Add(m);
    }
    DistortionMetrics invalid;
    invalid.snrDb = 1000;  // an invalid block's figures are not used
    stats.Add(invalid);
    EXPECT_EQ(stats.Runs(), 8);
    EXPECT_EQ(stats.Skipped(), 1);
    EXPECT_NEAR(stats.Of(RunFigure::SnrDb).Mean(), 53.0, 1e-12);
    EXPECT_EQ(stats.Of(RunFigure::SnrDb).Max(), 58.5);
    EXPECT_NEAR(stats.Of(RunFigure::ThdPercent).Mean(), 0.53, 1e-12);
    EXPECT_EQ(stats.Of(RunFigure::Frequency).StdDev(), 0.0);
    EXPECT_STREQ(RunFigureName(RunFigure::SnrDb), "snr_db");
    stats.Clear();
    EXPECT_EQ(stats.Runs(), 0);
    EXPECT_EQ(stats.Skipped(), 0);
}

}  // namespace
