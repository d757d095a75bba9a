/*
 * Tests FindPeaks and ComputeThd on a MeasurementState whose spectrum each test sets up by hand,
 * except one test that fills it from an all-zero block through ComputeSpectrum. The fixture gives
 * each test a fresh state. Spectrum writes the sample count, a flat floor and then the chosen
 * peaks, so it must run before FindPeaks. FindPeaks fills the fundamental, five further peak bins,
 * thdLevels[0..5] and the blanked searchSpectrum, and ComputeThd reads only thdLevels. That is why
 * the THD cases write the levels directly and skip the search.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "measurement/state.h"

namespace {

class PeaksTest : public ::testing::Test {
  protected:
    // A new state for every test, so values left by one case never reach the next.
    void SetUp() override { state = std::make_unique<MeasurementState>(); }

    // A flat floor over entries 0..n/2 with the given peaks on top.
    void Spectrum(int n, double floor, const std::vector<std::pair<int, double>>& peaks) {
        state->sampleCount = n;
        // The floor covers entries 0 to n/2 inclusive, because the fundamental search reads entry
        // n/2 too (see FundamentalSearchIncludesEntryHalf).
        for (int i = 0; i <= n / 2; ++i) state->spectrum[i] = floor;
        for (const auto& [bin, level] : peaks) state->spectrum[bin] = level;
    }

    std::unique_ptr<MeasurementState> state;
};

struct PeakCase {
    std::string name;
    int n;
    double floor;
    std::vector<std::pair<int, double>> peaks;
    int fundamentalBin;
    std::vector<std::pair<int, double>> harmonics;  // bin and level, in the order found
};
void PrintTo(const PeakCase& c, std::ostream* os) {
    *os << c.name;
}

// What FindPeaks leaves for each of the five further peaks when no harmonic search runs or none
// finds anything: bin 1 and level -179.0.
const std::vector<std::pair<int, double>> kNone(5, {1, -179.0});

class FindPeaksTest : public PeaksTest, public ::testing::WithParamInterface<PeakCase> {};

TEST_P(FindPeaksTest, FindsFundamentalAndFurtherPeaksInOrder) {
    const PeakCase& c = GetParam();
    Spectrum(c.n, c.floor, c.peaks);
    FindPeaks(*state);
    EXPECT_EQ(state->fundamentalBin, c.fundamentalBin);
    // Exact equality is intended: the level is the spectrum entry itself, and thdLevels[0] is a
    // copy of it until ComputeThd converts it.
    EXPECT_EQ(state->fundamentalLevel, state->spectrum[c.fundamentalBin]);
    EXPECT_EQ(state->thdLevels[0], state->fundamentalLevel);
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(state->harmonicBins[p], c.harmonics[p].first) << "peak " << p;
        EXPECT_EQ(state->thdLevels[p + 1], c.harmonics[p].second) << "peak " << p;
    }
}

// The cases fit two rules. The harmonic search starts ten entries above the fundamental: 60 for
// 50, 20 for 10, and 130 for 120, which is past entry 128 of n = 256. The blanking half width w is
// n / 100 in integer division: 10, 81 and 1 for n = 1024, 8192 and 128. In the ties case, -140
// beats the -150 blanks, so 21, 22, 23 and 24 each come back as the lowest unblanked entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindPeaksTest,
    ::testing::Values(
        // w = 10: after 200 the span 190..209 is blanked, so 210 (= m + w) is
        // found and 190 (= m - w) is not.
        PeakCase{"BlankedSpanIsAsymmetric",
                 1024,
                 -140.0,
                 {{50, 0.0},
                  {200, -20.0},
                  {210, -30.0},
                  {190, -25.0},
                  {300, -40.0},
                  {400, -50.0},
                  {450, -60.0}},
                 50,
                 {{200, -20.0}, {210, -30.0}, {300, -40.0}, {400, -50.0}, {450, -60.0}}},
        // Below -150 the blanked entries are the highest: the lowest one at or
        // above the start comes back; entries below the start never count.
        PeakCase{"BlankedEntriesWinOverALowFloor",
                 1024,
                 -160.0,
                 {{2, 10.0}, {50, 0.0}, {55, -1.0}, {59, -2.0}, {65, -70.0}},
                 50,
                 {{65, -70.0}, {60, -150.0}, {60, -150.0}, {60, -150.0}, {60, -150.0}}},
        PeakCase{"FundamentalSearchIncludesEntryHalf", 256, -140.0, {{128, 0.0}}, 128, kNone},
        PeakCase{
            "NoSearchWhenStartReachesHalf", 256, -140.0, {{120, 0.0}, {127, -10.0}}, 120, kNone},
        PeakCase{"TiesGoToTheLowestEntry",
                 128,
                 -140.0,
                 {{10, -3.0}, {20, -3.0}},
                 10,
                 {{20, -3.0}, {21, -140.0}, {22, -140.0}, {23, -140.0}, {24, -140.0}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(PeaksTest, NothingFoundKeepsHarmonicLevelsAndClipsTheBlankingAtZero) {
    // Fundamental at 100, nothing above -179.0 from 110 up: every search gives
    // m = 1, and with w = 81 its span -80..81 starts below entry 0.
    Spectrum(8192, -179.9, {{100, 0.0}});
    // 42.0 marks levels that a failed search must leave alone; only thdLevels gets the -179.0
    // placeholder.
    for (double& level : state->harmonicLevels) level = 42.0;
    // These 7.0 entries would change if the span from -80 were written from its unclipped start
    // rather than from 0.
    for (int i = kBufferSize - 100; i < kBufferSize; ++i) state->spectrum[i] = 7.0;
    FindPeaks(*state);
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(state->harmonicBins[p], 1);
        EXPECT_EQ(state->harmonicLevels[p], 42.0);
        EXPECT_EQ(state->thdLevels[p + 1], -179.0);
    }
    // The last search's span, clipped to 0..81 (m = 1, w = 81), holds the -150 blank, and entry 82
    // keeps the floor.
    for (int i = 0; i <= 81; ++i) ASSERT_EQ(state->searchSpectrum[i], -150.0) << i;
    EXPECT_EQ(state->searchSpectrum[82], -179.9);
    // spectrum's tail sits just below searchSpectrum in the record
    for (int i = kBufferSize - 100; i < kBufferSize; ++i) ASSERT_EQ(state->spectrum[i], 7.0) << i;
}

TEST_F(PeaksTest, CountOutsideTheTableChangesNothing) {
    Spectrum(128, -100.0, {{30, 0.0}});
    // 100 is not a sample count FindPeaks handles, so it returns before writing: the preset 77 and
    // the untouched searchSpectrum[0] show this.
    state->sampleCount = 100;
    state->fundamentalBin = 77;
    FindPeaks(*state);
    EXPECT_EQ(state->fundamentalBin, 77);
    EXPECT_EQ(state->searchSpectrum[0], 0.0);
}

// Zeros give a flat -179.9 spectrum. With every entry tied, the fundamental lands on entry 4, the
// lowest one searched for n = 128. No harmonic search finds a level above -179.0, so each leaves
// bin 1 and blanks 0..1 (w = 1).
TEST_F(PeaksTest, AllZeroBlockThroughTheChain) {
    ResetAnalysisState();
    state->sampleCount = 128;
    ComputeSpectrum(state->samples, state->spectrum, 128, 0, false);
    FindPeaks(*state);
    EXPECT_EQ(state->fundamentalBin, 4);
    EXPECT_EQ(state->fundamentalLevel, -179.9);
    for (int p = 0; p < 5; ++p) EXPECT_EQ(state->harmonicBins[p], 1);
    EXPECT_EQ(state->searchSpectrum[0], -150.0);
    EXPECT_EQ(state->searchSpectrum[1], -150.0);
    EXPECT_EQ(state->searchSpectrum[2], -179.9);
    // Traced: five -179.0 peaks over a -179.9 fundamental give sqrt(5 × 10^(0.9/10)) = sqrt(6.15)
    // = 2.480, which is 248.0 as a percent.
    EXPECT_NEAR(ComputeThd(*state), 248.02, 0.005);
}

struct ThdCase {
    std::string name;
    // Six dB levels, the fundamental first and then five further peaks, copied straight into
    // thdLevels.
    double levels[6];
    double expected;
    double tolerance;
};
void PrintTo(const ThdCase& c, std::ostream* os) {
    *os << c.name;
}

class ThdTest : public PeaksTest, public ::testing::WithParamInterface<ThdCase> {};

TEST_P(ThdTest, PercentFromLevels) {
    const ThdCase& c = GetParam();
    std::copy(std::begin(c.levels), std::end(c.levels), state->thdLevels);
    EXPECT_NEAR(ComputeThd(*state), c.expected, c.tolerance);
    // ComputeThd replaces thdLevels[0] with the fundamental's linear amplitude, 10^(L/20).
    EXPECT_NEAR(state->thdLevels[0], std::pow(10.0, 0.05 * c.levels[0]), 1e-15);
}

// The expected values fit 100 × sqrt(sum over p = 1..5 of 10^((Lp - L0)/10)). TwoPeaks gives
// sqrt(0.251 + 0.063) = 0.5606, so 56.06. NoPeakFound gives sqrt(5 × 10^-17.9) = 2.51e-9, so
// 2.51e-7. OffsetCancels works because adding the same offset to every level leaves each
// difference unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThdTest,
    ::testing::Values(
        ThdCase{"OnePeakTwentyDbDown", {0, -20, -179, -179, -179, -179}, 10.000, 0.0005},
        ThdCase{"TwoPeaks", {0, -6, -12, -179, -179, -179}, 56.06, 0.005},
        ThdCase{"NoPeakFound", {0, -179, -179, -179, -179, -179}, 2.51e-7, 0.005e-7},
        ThdCase{
            "OffsetCancels", {11, -9, -179 + 11, -179 + 11, -179 + 11, -179 + 11}, 10.000, 0.0005}),
    [](const auto& info) { return info.param.name; });

}  // namespace
