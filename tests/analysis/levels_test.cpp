/*
 * Tests the level readings: CLevels takes windowed blocks, a chain's transform or a power
 * spectrum, averages the power by mode, and turns each bin into a reading in one of six units or a
 * band power, with CLevelScale holding the settings, window figures and resolution bandwidth. The
 * helpers build signals (Sine, Noise, Plus), configure a CLevels (Settings, Configured), window
 * and feed a copy (Add) and write out each unit's formula (Expected) for comparison. Several tests
 * run the chain's free ComputeSpectrum beside CLevels and compare bit for bit; these call
 * ResetAnalysisState first, because that function keeps averaging state between calls. The rail
 * counters TakeCensus and CountOverRange and the distortion metrics with their calibration are
 * also checked.
 */
#include "analysis/levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/chain.h"
#include "analysis/metrics.h"

namespace {

// Bins are kRate / kN = 5.86 Hz apart, so bin 100 sits at 585.9 Hz and the top bin, kN / 2, at
// 3000 Hz.
constexpr int kN = 1024;
constexpr double kRate = 6000.0;
constexpr double kFullScaleRms = 3.5355339059327378;  // 5 V peak

// The frequency is in bins of an n-sample block: a whole number lands on a bin centre, a fraction
// between bins. The peak is rms times sqrt(2), worked in long double and rounded to double once
// per sample.
std::vector<double> Sine(double rms, double bins, int n = kN, double phase = 0.3) {
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<double> x(n);
    for (int t = 0; t < n; ++t) {
        x[t] = static_cast<double>(rms * std::sqrt(2.0L) * std::sin(2 * pi * bins * t / n + phase));
    }
    return x;
}

// A fixed seed gives the same samples on every run, which the bit-for-bit comparisons between two
// objects fed the same blocks depend on.
std::vector<double> Noise(double sigma, unsigned seed, int n = kN) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, sigma);
    std::vector<double> x(n);
    for (double& v : x) v = gauss(random);
    return x;
}

// Adds b into a element by element; b must hold at least a.size() samples, and the result has a's
// length.
std::vector<double> Plus(std::vector<double> a, const std::vector<double>& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
}

LevelSettings Settings(LevelUnit unit, WindowKind window, ChannelCalibration cal = {}) {
    LevelSettings s;
    s.unit = unit;
    s.window = window;
    s.calibration = cal;
    return s;
}

// Windows a copy of the block, as the chain would, and adds it.
void Add(CLevels& levels, std::vector<double> block, int mode = 0) {
    // The window comes from the object's own settings, so the block matches what it was configured
    // for. An ASSERT failing in this void helper returns only from the helper; the calling test
    // goes on.
    ApplyWindow(levels.Scale().Settings().window, block.data(), static_cast<int>(block.size()));
    ASSERT_TRUE(levels.AddBlock(block.data(), mode));
}

// EXPECT rather than ASSERT, so a refused configuration still returns the (unconfigured) object
// and prints the error text.
CLevels Configured(const LevelSettings& s, int n = kN) {
    CLevels levels;
    std::string error;
    EXPECT_TRUE(levels.Configure(s, n, kRate, &error)) << error;
    return levels;
}

// What a tone of this RMS at the converter input must read, written out per unit.
double Expected(LevelUnit unit, double rms, const CLevelScale& scale) {
    // g is used only by the calibrated units; Dbm and Dbfs below leave it out.
    const double g = scale.Settings().calibration.gain;
    const double cg = scale.Window().coherentGain;
    switch (unit) {
        // dBm reading keeps the window's coherent gain and ignores the calibration, so it matches
        // the chain's own level.
        case LevelUnit::Dbm:
            return 20.0 * std::log10(rms * cg) + 11.0;
        case LevelUnit::Dbv:
            // fabs makes an inverting probe (negative gain) read the same as a positive one.
            return 20.0 * std::log10(std::fabs(g) * rms);
        case LevelUnit::Dbu:
            return 20.0 * std::log10(std::fabs(g) * rms / 0.7746);
        case LevelUnit::Dbfs:
            return 20.0 * std::log10(rms / kFullScaleRms);
        case LevelUnit::Vrms:
            return std::fabs(g) * rms;
        case LevelUnit::VoltsPerRootHz:
            // A tone in V/rtHz is its RMS over the square root of the resolution bandwidth.
            return std::fabs(g) * rms / std::sqrt(scale.RbwHz());
    }
    return 0.0;
}

// The error in dB of a reading against the expected one.
double ErrorDb(LevelUnit unit, double read, double expected) {
    // Decibel units compare by difference, linear units by the dB of the ratio: a Vrms reading of
    // 0.99 against 1.0 gives -0.087 dB.
    return IsDecibelUnit(unit) ? read - expected : 20.0 * std::log10(read / expected);
}

// The reading of the highest bin near a tone.
double PeakReading(const CLevels& levels, int near) {
    // Picks the bin by ProbePower, not by reading, so the same bin wins in every unit; near must
    // leave three bins on each side inside the spectrum.
    int best = near - 3;
    for (int k = near - 3; k <= near + 3; ++k)
        if (levels.ProbePower()[k] > levels.ProbePower()[best]) best = k;
    return levels.Levels()[best];
}

TEST(LevelUnits, NamesParseAndPrint) {
    // The names are in the order of kLevelUnits, so index i pairs each with its unit.
    const char* names[] = {"dBm", "dBV", "dBu", "dBFS", "Vrms", "V/rtHz"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(UnitName(kLevelUnits[i]), names[i]);
        LevelUnit u = LevelUnit::Dbm;
        ASSERT_TRUE(ParseUnit(names[i], &u, nullptr));
        EXPECT_EQ(u, kLevelUnits[i]);
    }
    LevelUnit u = LevelUnit::Dbm;
    // Lower case parses as well.
    ASSERT_TRUE(ParseUnit("dbfs", &u, nullptr));
    EXPECT_EQ(u, LevelUnit::Dbfs);
    std::string error;
    u = LevelUnit::Vrms;
    // A refused name leaves the output untouched; the error must quote the bad text and list the
    // valid names up to V/rtHz.
    EXPECT_FALSE(ParseUnit("dBW", &u, &error));
    EXPECT_EQ(u, LevelUnit::Vrms);
    EXPECT_NE(error.find("'dBW'"), std::string::npos) << error;
    EXPECT_NE(error.find("V/rtHz"), std::string::npos) << error;
    // Surrounding spaces are not trimmed, so this is refused.
    EXPECT_FALSE(ParseUnit("V/rtHz ", &u, nullptr));
}

// Every unit x window: a sine on a bin centre reads its RMS, with gain 1 and 10.
TEST(Levels, BinCentreSineReadsItsRmsInEveryUnitAndWindow) {
    // The negative gain checks that the sign drops out of every unit.
    for (const double gain : {1.0, 10.0, -10.0}) {
        for (const WindowKind w : kWindowKinds) {
            for (const LevelUnit u : kLevelUnits) {
                SCOPED_TRACE(std::string(WindowName(w)) + " " + UnitName(u) + " gain " +
                             std::to_string(gain));
                CLevels levels = Configured(Settings(u, w, {gain, 0.0, "ch1"}));
                // A tone exactly on bin 100 has no scalloping loss, so every window must hit the
                // formula within 1e-9 dB.
                Add(levels, Sine(1.234, 100));
                const double expected = Expected(u, 1.234, levels.Scale());
                EXPECT_NEAR(ErrorDb(u, levels.Levels()[100], expected), 0.0, 1e-9);
            }
        }
    }
}

// The nominal scale is the chain's: the same power bits, the same level bits.
TEST(Levels, DbmIsTheChainsLevelBitForBit) {
    for (const WindowKind w : {WindowKind::BlackmanHarris, WindowKind::Rect, WindowKind::FlatTop}) {
        // Clears the chain's averages so each window starts with none.
        ResetAnalysisState();
        // A tone between bins plus noise puts non-trivial power in every bin for the comparison.
        std::vector<double> block = Plus(Sine(0.8, 37.25), Noise(0.01, 7));
        CLevels levels = Configured(Settings(LevelUnit::Dbm, w));
        Add(levels, block);
        // Add windowed only its own copy, so the block is windowed here again for the chain.
        ApplyWindow(w, block.data(), kN);
        std::vector<double> spectrum(kBufferSize, 0.0);
        ComputeSpectrum(block.data(), spectrum.data(), kN, 0, false);
        // The chain's last power holds kN / 2 + 1 bins, bins 0 to kN / 2.
        ASSERT_EQ(LastPowerSpectrumSize(), kN / 2 + 1);
        // memcmp compares bits: any rounding difference in the power or the dBm levels fails.
        EXPECT_EQ(std::memcmp(LastPowerSpectrum(), levels.InputPower().data(),
                              sizeof(double) * (kN / 2 + 1)),
                  0);
        EXPECT_EQ(
            std::memcmp(spectrum.data(), levels.Levels().data(), sizeof(double) * (kN / 2 + 1)), 0);
    }
}

// CLevels keeps its own state: running it between the chain's calls changes
// none of the chain's averaged levels.
TEST(Levels, LeavesTheChainsAveragesAlone) {
    // Runs the same 25 blocks through the chain, with or without CLevels interleaved, and returns
    // the chain's final spectrum.
    auto run = [](bool withLevels) {
        ResetAnalysisState();
        CLevels levels = Configured(Settings(LevelUnit::Dbv, WindowKind::BlackmanHarris));
        std::vector<double> spectrum(kBufferSize, 0.0);
        for (int i = 0; i < 25; ++i) {
            std::vector<double> block = Noise(0.3, 100 + i);
            ApplyHarrisWindow(block.data(), kN);
            if (withLevels) {
                // The same mode switch as the chain, plus a Clear at block 7, so both averaging
                // paths and a reset happen beside the chain.
                levels.AddBlock(block.data(), i < 12 ? 2 : 1);
                if (i == 7) levels.Clear();
            }
            ComputeSpectrum(block.data(), spectrum.data(), kN, i < 12 ? 2 : 1, false);
        }
        return spectrum;
    };
    const std::vector<double> alone = run(false);
    const std::vector<double> beside = run(true);
    EXPECT_EQ(std::memcmp(alone.data(), beside.data(), sizeof(double) * kBufferSize), 0);
}

// The level error of each window x unit, at a bin centre and at the worst point
// between two bins; the bounds are each window's scalloping loss.
TEST(Levels, ErrorBetweenBinsIsTheWindowsScallopingAndFlattopStaysWithin002Db) {
    // One row per window: the worst loss allowed between bins.
    struct Bound {
        WindowKind window;
        double worstDb;  // the scalloping loss, from the window's transform at half a bin
    };
    const Bound bounds[] = {{WindowKind::BlackmanHarris, 0.83},
                            {WindowKind::Hann, 1.43},
                            {WindowKind::Hamming, 1.76},
                            {WindowKind::FlatTop, 0.02},
                            {WindowKind::Rect, 3.93}};
    // Prints a table on stdout for reading; the checks below do not use it.
    std::printf("%-16s %-7s %12s %12s\n", "window", "unit", "centre dB", "worst dB");
    for (const Bound& b : bounds) {
        for (const LevelUnit u : kLevelUnits) {
            SCOPED_TRACE(std::string(WindowName(b.window)) + " " + UnitName(u));
            CLevels levels = Configured(Settings(u, b.window, {10.0, 0.0, ""}));
            // Bin 200 exactly, for the centre error.
            Add(levels, Sine(0.7, 200));
            const double expected = Expected(u, 0.7, levels.Scale());
            const double centre = ErrorDb(u, levels.Levels()[200], expected);
            double worst = 0.0;
            // Steps the tone by 0.01 bin up to half a bin, 200.01 to 200.50; with the default mode
            // 0 each Add replaces the last reading.
            for (int step = 1; step <= 50; ++step) {
                Add(levels, Sine(0.7, 200 + step / 100.0));
                // The tone moves, so the reading is taken at the highest bin near 200.
                const double e = ErrorDb(u, PeakReading(levels, 200), expected);
                if (std::fabs(e) > std::fabs(worst)) worst = e;
            }
            std::printf("%-16s %-7s %12.2e %12.4f\n", WindowName(b.window), UnitName(u), centre,
                        worst);
            EXPECT_NEAR(centre, 0.0, 1e-9);
            EXPECT_LE(worst, 0.0);  // a window only ever loses between bins
            EXPECT_GT(worst, -b.worstDb);
            // Except for the flat top, whose loss is too small to bound this way, the worst error
            // must reach 90 % of the loss: for Hann, between -1.43 and -1.287 dB.
            if (b.window != WindowKind::FlatTop) {
                EXPECT_LT(worst, -0.9 * b.worstDb);
            }
        }
    }
}

TEST(Levels, GainAndOffsetApplyToCalibratedUnitsOnly) {
    // 0.3 V RMS at the input on a DC of 0.2 V, through x10 with 0.5 V offset:
    // 3 V RMS, and 2.5 V DC at the probe.
    const std::vector<double> block = Plus(Sine(0.3, 64), std::vector<double>(kN, 0.2));
    // Gain 10 and a 0.5 V offset, named so the name can be ignored.
    const ChannelCalibration cal{10.0, 0.5, "probe"};
    for (const WindowKind w : kWindowKinds) {
        SCOPED_TRACE(WindowName(w));
        CLevels vrms = Configured(Settings(LevelUnit::Vrms, w, cal));
        Add(vrms, block);
        // 0.3 V times 10 is 3 V at bin 64 in every window.
        EXPECT_NEAR(vrms.Levels()[64], 3.0, 1e-12);
        // Bin 0 reads the DC value itself: 0.2 V times 10 plus 0.5 V is 2.5 V.
        EXPECT_NEAR(vrms.Levels()[0], 2.5, 1e-12);

        CLevels dbfs = Configured(Settings(LevelUnit::Dbfs, w, cal));
        Add(dbfs, block);
        // dBFS is taken at the converter: 0.3 V and 0.2 V against full scale, with no gain or
        // offset.
        EXPECT_NEAR(dbfs.Levels()[64], 20.0 * std::log10(0.3 / kFullScaleRms), 1e-9);
        EXPECT_NEAR(dbfs.Levels()[0], 20.0 * std::log10(0.2 / kFullScaleRms), 1e-9);

        CLevels dbm = Configured(Settings(LevelUnit::Dbm, w, cal));
        CLevels plain = Configured(Settings(LevelUnit::Dbm, w));
        Add(dbm, block);
        Add(plain, block);
        // dBm ignores the calibration, so the two vectors must be equal exactly.
        EXPECT_EQ(dbm.Levels(), plain.Levels());
    }
    // The offset is signed: it can cancel the input's DC at the probe.
    CLevels cancel = Configured(Settings(LevelUnit::Vrms, WindowKind::Hann, {10.0, 0.5, ""}));
    // -0.05 V times 10 plus 0.5 V is 0 V of DC at the probe, while the tone still reads 3 V.
    Add(cancel, Plus(Sine(0.3, 64), std::vector<double>(kN, -0.05)));
    EXPECT_LT(cancel.Levels()[0], 1e-12);
    EXPECT_NEAR(cancel.Levels()[64], 3.0, 1e-12);
}

TEST(Levels, BadSettingsAreRefusedAndChangeNothing) {
    // Starts with gain 2 and length kN, so a refused Configure can be seen to have changed
    // nothing.
    CLevels levels = Configured(Settings(LevelUnit::Dbv, WindowKind::Hann, {2.0, 0.0, "a"}));
    struct Case {
        LevelSettings settings;
        int n;
        double rate;
        const char* named;
    };
    // Each case's named text must appear in the error message.
    const Case cases[] = {
        {Settings(LevelUnit::Dbv, WindowKind::Hann, {0.0, 0.0, ""}), kN, kRate, "gain 0"},
        {Settings(LevelUnit::Dbv, WindowKind::Hann, {NAN, 0.0, ""}), kN, kRate, "gain nan"},
        {Settings(LevelUnit::Dbv, WindowKind::Hann, {1.0, INFINITY, ""}), kN, kRate, "offset inf"},
        {Settings(LevelUnit::Dbv, WindowKind::Hann), 1000, kRate, "length 1000"},
        {Settings(LevelUnit::Dbv, WindowKind::Hann), 4, kRate, "length 4"},
        {Settings(LevelUnit::Dbv, WindowKind::Hann), kN, 0.0, "rate 0"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(levels.Configure(c.settings, c.n, c.rate, &error)) << c.named;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        // After each refusal the earlier gain and length are still in place.
        EXPECT_EQ(levels.Scale().Settings().calibration.gain, 2.0);
        EXPECT_EQ(levels.Scale().Length(), kN);
    }
    // An object never configured refuses blocks.
    CLevels unset;
    std::vector<double> block(kN, 0.0);
    EXPECT_FALSE(unset.AddBlock(block.data(), 0));
    // Mode 3 is outside the modes 0 to 2 the tests use, and is refused without counting a block.
    EXPECT_FALSE(levels.AddBlock(block.data(), 3));
    EXPECT_EQ(levels.Blocks(), 0);
}

// Seeded white noise of sigma V: density sigma^2 / (rate/2) V^2/Hz. The band's
// mean square has a relative spread of about sqrt(ENBW / (bins x blocks)).
TEST(Levels, BandPowerOfNoiseIsItsRmsWithinTheStatisticalError) {
    const double sigma = 0.4;
    const double from = 600.0, to = 2400.0;
    for (const WindowKind w : kWindowKinds) {
        SCOPED_TRACE(WindowName(w));
        // 2048 points at 6000 Hz put bins 2.93 Hz apart; the gain of 5 scales the mean square by
        // 25.
        CLevels levels = Configured(Settings(LevelUnit::Vrms, w, {5.0, 0.0, ""}), 2048);
        const int blocks = 8;
        for (int i = 0; i < blocks; ++i) {
            std::vector<double> x = Noise(sigma, 1000 + i, 2048);
            ApplyWindow(w, x.data(), 2048);
            // Mode 1 averages all eight blocks.
            ASSERT_TRUE(levels.AddBlock(x.data(), 1));
        }
        BandPower band;
        std::string error;
        ASSERT_TRUE(levels.Band(from, to, &band, &error)) << error;
        const int bins = band.lastBin - band.firstBin + 1;
        // A band takes the bins whose frequencies lie inside it: 2400 Hz is 819.2 bins, so the
        // last is 819.
        EXPECT_EQ(band.firstBin, 205);  // 600 Hz is 204.8 bins
        EXPECT_EQ(band.lastBin, 819);
        // 615 bins of 2.93 Hz is 1801.8 Hz.
        EXPECT_DOUBLE_EQ(band.bandwidthHz, bins * kRate / 2048);
        // Gain squared times the noise density times the bandwidth.
        const double expectedMs = 25.0 * sigma * sigma * band.bandwidthHz / (kRate / 2);
        // The relative spread of the mean square from the window's noise bandwidth in bins over
        // the bins and blocks summed; the check allows four times it.
        const double spread = std::sqrt(levels.Scale().Window().enbwBins / (bins * blocks));
        EXPECT_NEAR(band.meanSquare / expectedMs, 1.0, 4 * spread);
        EXPECT_DOUBLE_EQ(band.power, std::sqrt(band.meanSquare));

        // Only the unit changes, so the running average survives the reconfigure.
        LevelSettings density = levels.Scale().Settings();
        density.unit = LevelUnit::VoltsPerRootHz;
        ASSERT_TRUE(levels.Configure(density, 2048, kRate, &error)) << error;
        EXPECT_EQ(levels.Blocks(), blocks);  // a new unit keeps the averages
        ASSERT_TRUE(levels.Band(from, to, &band, &error)) << error;
        // The density reads 5 x 0.4 / sqrt(3000) = 0.0365 V/rtHz.
        EXPECT_NEAR(band.power / (5.0 * sigma / std::sqrt(kRate / 2)), 1.0, 2 * spread);
    }
}

TEST(Levels, BandPowerOfASineIsItsRmsInTheUnit) {
    for (const WindowKind w : kWindowKinds) {
        for (const LevelUnit u : kLevelUnits) {
            // A tone has no single reading in V/rtHz for a band, so that unit is skipped.
            if (u == LevelUnit::VoltsPerRootHz) continue;
            SCOPED_TRACE(std::string(WindowName(w)) + " " + UnitName(u));
            CLevels levels = Configured(Settings(u, w, {10.0, 0.0, ""}));
            // 300 bins is 1757.8 Hz, well inside the 1700 to 1800 Hz band.
            Add(levels, Sine(0.25, 300));
            BandPower band;
            std::string error;
            ASSERT_TRUE(levels.Band(1700.0, 1800.0, &band, &error)) << error;
            EXPECT_NEAR(ErrorDb(u, band.power, Expected(u, 0.25, levels.Scale())), 0.0, 1e-9);
            if (w == WindowKind::Rect) continue;  // its leakage reaches far beyond the band
            // Between bins the band still gathers the whole lobe, so the band power stays within
            // 0.01 dB where a single bin would lose its scalloping.
            Add(levels, Sine(0.25, 300.43));
            ASSERT_TRUE(levels.Band(1700.0, 1800.0, &band, &error)) << error;
            EXPECT_NEAR(ErrorDb(u, band.power, Expected(u, 0.25, levels.Scale())), 0.0, 0.01);
        }
    }
}

TEST(Levels, BandEdgesAreChecked) {
    CLevels levels = Configured(Settings(LevelUnit::Dbv, WindowKind::Hann));
    BandPower band;
    // A sentinel: a refused band must leave the result untouched.
    band.power = 42.0;
    std::string error;
    // No block has been added yet.
    EXPECT_FALSE(levels.Band(10.0, 20.0, &band, &error));
    EXPECT_NE(error.find("no spectrum"), std::string::npos) << error;
    Add(levels, Sine(0.1, 10));
    // Reversed, negative, above 3000 Hz, NaN and infinite edges; each error must name the 3000 Hz
    // limit.
    const double bad[][2] = {
        {20.0, 10.0}, {-1.0, 10.0}, {10.0, 3000.5}, {NAN, 10.0}, {0, INFINITY}};
    for (const auto& b : bad) {
        EXPECT_FALSE(levels.Band(b[0], b[1], &band, &error)) << b[0] << ":" << b[1];
        EXPECT_NE(error.find("3000 Hz"), std::string::npos) << error;
    }
    // 100.1 to 102 Hz lies between bins 17 (99.6 Hz) and 18 (105.5 Hz), so the band holds no bin.
    EXPECT_FALSE(levels.Band(100.1, 102.0, &band, &error));  // bins are 5.86 Hz apart
    EXPECT_NE(error.find("no bin"), std::string::npos) << error;
    EXPECT_EQ(band.power, 42.0);
    // Edges on bin frequencies take those bins; the whole band holds every bin.
    ASSERT_TRUE(levels.Band(kRate * 10 / kN, kRate * 20 / kN, &band, &error)) << error;
    EXPECT_EQ(band.firstBin, 10);
    EXPECT_EQ(band.lastBin, 20);
    // The full band reports exactly 3000 Hz, not 513 bin widths (3005.9 Hz).
    ASSERT_TRUE(levels.Band(0.0, kRate / 2, &band, &error)) << error;
    EXPECT_EQ(band.firstBin, 0);
    EXPECT_EQ(band.lastBin, kN / 2);
    EXPECT_DOUBLE_EQ(band.bandwidthHz, kRate / 2);
}

// Averaged in dB, noise reads 2.5 dB low (the mean of 10 log10 of an exponential
// variable); averaged in power, it reads its density.
TEST(Levels, PowerAveragedNoiseReadsRightWhereDbAveragedReadsLow) {
    // Clears the chain's averages, which the chain's dB average below would otherwise carry over.
    ResetAnalysisState();
    const double sigma = 0.5;
    CLevels levels = Configured(Settings(LevelUnit::Dbv, WindowKind::BlackmanHarris));
    std::vector<double> spectrum(kBufferSize, 0.0);
    for (int i = 0; i < 20; ++i) {
        std::vector<double> x = Noise(sigma, 2000 + i);
        ApplyHarrisWindow(x.data(), kN);
        // Mode 2 on both CLevels and the chain: 20 blocks.
        ASSERT_TRUE(levels.AddBlock(x.data(), 2));
        ComputeSpectrum(x.data(), spectrum.data(), kN, 2, false);
    }
    EXPECT_EQ(levels.Blocks(), 20);
    const WindowFigures w = levels.Scale().Window();
    // Each bin's expected noise power in dBV: sigma squared times 2 times the window's noise
    // bandwidth in bins over kN.
    const double truth = 10.0 * std::log10(sigma * sigma * 2.0 * w.enbwBins / kN);
    double power = 0.0, db = 0.0;
    int count = 0;
    // Bins 8 to kN / 2 - 9, away from both ends of the spectrum.
    for (int k = 8; k < kN / 2 - 8; ++k, ++count) {
        power += levels.Levels()[k];
        // Undoes Expected's dBm formula (the 11 and the coherent gain) to bring the chain's
        // reading to dBV.
        db += spectrum[k] - 11.0 - 20.0 * std::log10(w.coherentGain);
    }
    power /= count;
    db /= count;
    EXPECT_NEAR(power - truth, 0.0, 0.3);
    // 10 log10(e) times Euler's constant is 2.507 dB.
    EXPECT_NEAR(db - truth, -2.507, 0.3);
}

TEST(Levels, AveragingModesAverageThePower) {
    CLevels levels = Configured(Settings(LevelUnit::Vrms, WindowKind::Hann));
    // Mode 1 averages the power: (1 + 4) / 2 = 2.5, read as sqrt(2.5) Vrms.
    Add(levels, Sine(1.0, 50), 1);
    Add(levels, Sine(2.0, 50), 1);
    EXPECT_NEAR(levels.Levels()[50], std::sqrt(2.5), 1e-12);
    EXPECT_EQ(levels.Blocks(), 2);
    Add(levels, Sine(3.0, 50), 0);  // "Off" shows the block alone and leaves "On" alone
    EXPECT_NEAR(levels.Levels()[50], 3.0, 1e-12);
    Add(levels, Sine(3.0, 50), 1);
    // The mode 0 block was not averaged in: (1 + 4 + 9) / 3 = 14 / 3.
    EXPECT_NEAR(levels.Levels()[50], std::sqrt(14.0 / 3), 1e-12);

    // "10": 20 slots; the 21st block replaces the first.
    levels.Clear();
    // A cleared object has no readings at all.
    EXPECT_TRUE(levels.Levels().empty());
    Add(levels, Sine(4.0, 50), 2);
    for (int i = 0; i < 19; ++i) Add(levels, Sine(1.0, 50), 2);
    // (16 + 19 x 1) / 20 in mean square.
    EXPECT_NEAR(levels.Levels()[50], std::sqrt((16.0 + 19.0) / 20), 1e-12);
    Add(levels, Sine(1.0, 50), 2);
    // The 16 has been dropped, leaving twenty blocks of 1.
    EXPECT_NEAR(levels.Levels()[50], 1.0, 1e-12);
    // The block count stays at the twenty slots.
    EXPECT_EQ(levels.Blocks(), 20);

    // Same settings keep the average; a new gain restarts it.
    std::string error;
    LevelSettings s = levels.Scale().Settings();
    ASSERT_TRUE(levels.Configure(s, kN, kRate, &error));
    EXPECT_EQ(levels.Blocks(), 20);
    s.calibration.name = "renamed";
    // The calibration name alone does not restart the average.
    ASSERT_TRUE(levels.Configure(s, kN, kRate, &error));
    EXPECT_EQ(levels.Blocks(), 20);
    s.calibration.gain = 2.0;
    // A new gain makes the averaged power mean something else, so everything is dropped.
    ASSERT_TRUE(levels.Configure(s, kN, kRate, &error));
    EXPECT_EQ(levels.Blocks(), 0);
    EXPECT_TRUE(levels.Levels().empty());
}

// A consumer that has the chain's transform or power hands it over instead of
// transforming the block again: the averages come out as AddBlock's, bit for bit
// from the transform, and within rounding from the power (which holds no offset).
TEST(Levels, AddTransformAndAddPowerAreAddBlockWithoutASecondTransform) {
    const ChannelCalibration probe{10.0, 0.0, ""};
    const ChannelCalibration withOffset{10.0, 0.5, ""};
    // No calibration, a probe, and a probe with an offset.
    for (const ChannelCalibration& cal : {ChannelCalibration{}, probe, withOffset}) {
        for (const LevelUnit unit : {LevelUnit::Dbv, LevelUnit::VoltsPerRootHz}) {
            const LevelSettings s = Settings(unit, WindowKind::Hann, cal);
            CLevels byBlock = Configured(s);
            CLevels byTransform = Configured(s);
            CLevels byPower = Configured(s);
            CAnalysisChain chain;
            std::vector<double> spectrum(kBufferSize, 0.0);
            for (int i = 0; i < 23; ++i) {
                // Three blocks in mode 0, six in mode 1, then fourteen in mode 2.
                const int mode = i < 3 ? 0 : (i < 9 ? 1 : 2);
                // The amplitude rises with each block, so any difference in averaging shows.
                std::vector<double> block = Plus(Sine(0.5 + 0.1 * i, 40.5), Noise(0.02, 50 + i));
                ApplyWindow(WindowKind::Hann, block.data(), kN);
                ASSERT_TRUE(byBlock.AddBlock(block.data(), mode));
                chain.ComputeSpectrum(block.data(), spectrum.data(), kN, mode, false);
                const double* re = nullptr;
                const double* im = nullptr;
                // LastTransform hands out the chain's real and imaginary parts and returns their
                // length.
                ASSERT_EQ(chain.LastTransform(&re, &im), kN);
                ASSERT_TRUE(byTransform.AddTransform(re, im, mode));
                // AddPower is taken only without an offset, since the power it is given holds
                // none.
                EXPECT_EQ(byPower.AddPower(chain.LastPowerSpectrum(), mode), cal.offset == 0.0);
            }
            EXPECT_EQ(byTransform.Levels(), byBlock.Levels());
            EXPECT_EQ(byTransform.ProbePower(), byBlock.ProbePower());
            if (cal.offset != 0.0) {
                EXPECT_TRUE(byPower.Levels().empty());  // refused, nothing changed
                continue;
            }
            EXPECT_EQ(byPower.InputPower(), byBlock.InputPower());
            // Within 1e-14 of each bin's own power.
            for (int k = 0; k <= kN / 2; ++k)
                ASSERT_NEAR(byPower.ProbePower()[k], byBlock.ProbePower()[k],
                            1e-14 * byBlock.ProbePower()[k])
                    << k;
        }
    }
    // A block through the streaming path leaves no transform to hand on.
    CAnalysisChain chain;
    std::vector<double> block = Sine(1.0, 12), spectrum(kBufferSize, 0.0);
    const double* re = nullptr;
    const double* im = nullptr;
    // A new chain has no transform yet.
    EXPECT_EQ(chain.LastTransform(&re, &im), 0);
    chain.ComputeSpectrum(block.data(), spectrum.data(), kN, 0, false);
    EXPECT_EQ(chain.LastTransform(&re, &im), kN);
    chain.ComputeSpectrumFast(block.data(), spectrum.data(), kN, 0, false);
    // After the fast path the transform is gone and the pointers are set to null.
    EXPECT_EQ(chain.LastTransform(&re, &im), 0);
    EXPECT_EQ(re, nullptr);
}

// The decibel units through the fast logarithm: 10 log10 of each entry's mean
// square within 3e-12 dB over the whole range of doubles a spectrum holds, the
// floor where the power is 0, and a NaN or an infinity kept as such.
TEST(Levels, DecibelUnitsAreTheMeanSquaresLogarithmOverTheirWholeRange) {
    constexpr int n = 64;
    std::vector<double> power(n / 2 + 1);
    // The powers fall 1.3 decades per bin, from 1e8 at bin 0 to about 1e-33 at bin 32, to cover
    // the range of doubles a spectrum holds.
    for (int k = 0; k <= n / 2; ++k) power[k] = std::pow(10.0, 8.0 - 1.3 * k) * (1.0 + 0.37 * k);
    // Bin 3 holds zero power, for the floor.
    power[3] = 0.0;
    const double g = 3.0;
    for (const LevelUnit unit : {LevelUnit::Dbv, LevelUnit::Dbu, LevelUnit::Dbfs}) {
        SCOPED_TRACE(UnitName(unit));
        CLevels levels = Configured(Settings(unit, WindowKind::Hann, {g, 0.0, ""}), n);
        ASSERT_TRUE(levels.AddPower(power.data(), 0));
        const double cg = levels.Scale().Window().coherentGain;
        // References in V squared: 1, 0.7746 squared for dBu, and 12.5, which is kFullScaleRms
        // squared.
        const double reference = unit == LevelUnit::Dbv   ? 1.0
                                 : unit == LevelUnit::Dbu ? 0.7746 * 0.7746
                                                          : 12.5;
        // dBFS leaves out the gain.
        const double gain2 = unit == LevelUnit::Dbfs ? 1.0 : g * g;
        for (int k = 0; k <= n / 2; ++k) {
            // The DC and top bins are expected to carry half the factor of the others.
            const double tone = (k == 0 || k == n / 2) ? 0.5 : 1.0;
            const double ms = power[k] * gain2 * tone / (cg * cg) / reference;
            // A floor of 1e-28 in mean square reads -280 dB.
            const double expected = 10.0 * std::log10(std::max(ms, 1e-28));
            ASSERT_NEAR(levels.Levels()[k], expected, 3e-12) << "entry " << k;
        }
        EXPECT_NEAR(levels.Levels()[3], -280.0, 3e-12);

        // Only bins 5 and 6 change; bin 7 is checked to be unaffected.
        std::vector<double> odd(power);
        odd[5] = std::nan("");
        odd[6] = std::numeric_limits<double>::infinity();
        ASSERT_TRUE(levels.AddPower(odd.data(), 0));
        EXPECT_TRUE(std::isnan(levels.Levels()[5]));
        EXPECT_EQ(levels.Levels()[6], std::numeric_limits<double>::infinity());
        EXPECT_NEAR(levels.Levels()[7], 10.0 * std::log10(power[7] * gain2 / (cg * cg) / reference),
                    3e-12);
    }
    // Vrms keeps a NaN too (its square root of max(ms, 0)).
    CLevels vrms = Configured(Settings(LevelUnit::Vrms, WindowKind::Hann), n);
    power[5] = std::nan("");
    ASSERT_TRUE(vrms.AddPower(power.data(), 0));
    EXPECT_TRUE(std::isnan(vrms.Levels()[5]));
}

// A clear between blocks leaves nothing of the blocks before it: whatever came
// before, the same blocks after a clear read as on a new object, bit for bit.
TEST(Levels, AClearLeavesNothingOfTheBlocksBefore) {
    // Mode sequences before and after the Clear, mixing 0, 1 and 2.
    const int before[][3] = {{1, 1, 1}, {0, 1, 2}, {2, 2, 0}, {0, 0, 0}};
    const int after[][3] = {{1, 1, 1}, {1, 0, 2}, {2, 1, 0}, {0, 1, 1}};
    for (const LevelUnit unit : {LevelUnit::Dbv, LevelUnit::Vrms, LevelUnit::Dbm}) {
        for (const auto& first : before) {
            for (const auto& then : after) {
                CLevels reused = Configured(Settings(unit, WindowKind::BlackmanHarris));
                CLevels fresh = Configured(Settings(unit, WindowKind::BlackmanHarris));
                // A loud tone at another frequency, so any remainder after the Clear would show.
                for (int i = 0; i < 3; ++i) Add(reused, Plus(Sine(2.0, 30.5), Noise(0.1, i)), first[i]);
                reused.Clear();
                for (int i = 0; i < 3; ++i) {
                    const std::vector<double> block = Plus(Sine(0.5, 12.25), Noise(0.01, 10 + i));
                    Add(reused, block, then[i]);
                    Add(fresh, block, then[i]);
                }
                ASSERT_EQ(reused.Blocks(), fresh.Blocks());
                ASSERT_EQ(reused.Levels(), fresh.Levels()) << UnitName(unit);
                ASSERT_EQ(reused.ProbePower(), fresh.ProbePower());
            }
        }
    }
}

TEST(SampleCensus, CountsTheRailsAndFindsWhatIsNotFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> volts;
        int low, high;
        bool finite;
    };
    // Rails at plus and minus 5 V count inclusively: in the second case -5 and -5 are low, 5, 7
    // and 1e300 high, and -4 neither. A NaN counts on neither rail, infinities count on their
    // rails, and any non-finite sample clears finite.
    const Case cases[] = {
        {"clean", {0.0, 4.99, -4.99, 1e-300}, 0, 0, true},
        {"on and past both rails", {5.0, -5.0, 7.0, -5.0, 0.0, 1e300, -4.0}, 2, 3, true},
        {"nan", {0.0, 1.0, std::nan(""), 2.0, 3.0}, 0, 0, false},
        {"infinities", {inf, 0.0, -inf}, 1, 1, false},
        {"nothing", {}, 0, 0, true},
    };
    for (const Case& c : cases) {
        // Past a vector's width too: the same samples 37 times over.
        for (const int copies : {1, 37}) {
            std::vector<double> volts;
            for (int k = 0; k < copies; ++k) volts.insert(volts.end(), c.volts.begin(), c.volts.end());
            const SampleCensus census = TakeCensus(volts.data(), static_cast<int>(volts.size()), 5.0);
            EXPECT_EQ(census.low, c.low * copies) << c.name;
            EXPECT_EQ(census.high, c.high * copies) << c.name;
            EXPECT_EQ(census.finite, c.finite) << c.name;
        }
    }
}

TEST(OverRange, CountsBothRailsAt8And10Bits) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool tenBits;
        int low, high;
    };
    const Case cases[] = {
        {"8-bit clean", {1, 128, 254, 2}, false, 0, 0},
        {"8-bit both rails", {0, 255, 128, 0, 254, 1, 255, 255}, false, 2, 3},
        {"10-bit clean", {0, 1, 3, 254, 2, 0}, true, 0, 0},
        // 0, 1023, 1024, 65535, 1022, 1
        {"10-bit both rails", {0, 0, 3, 255, 4, 0, 255, 255, 3, 254, 0, 1}, true, 1, 3},
        // 255 is mid-scale at 10 bits
        {"10-bit 255 is no rail", {0, 255, 0, 255}, true, 0, 0},
    };
    for (const Case& c : cases) {
        // At 10 bits two bytes make a sample, the first byte the high one: {3, 255} is 1023.
        const int n = static_cast<int>(c.bytes.size()) / (c.tenBits ? 2 : 1);
        const OverRange r = CountOverRange(c.bytes.data(), n, c.tenBits);
        EXPECT_EQ(r.low, c.low) << c.name;
        EXPECT_EQ(r.high, c.high) << c.name;
        // samples is low plus high, total the number of samples read.
        EXPECT_EQ(r.samples, c.low + c.high) << c.name;
        EXPECT_EQ(r.total, n) << c.name;
    }
    const unsigned char zero = 0;
    EXPECT_EQ(CountOverRange(&zero, 0, false).samples, 0);
    // A null buffer is expected to read no samples.
    EXPECT_EQ(CountOverRange(nullptr, 4, true).total, 0);
}

TEST(MetricLevels, FundamentalAndHarmonicsReadTheirRmsRatiosStay) {
    // 0.5 V RMS between bins with 1 % second harmonic, through x10.
    const int n = 4096;
    // 150.3 bins is between bins; the harmonic at twice that has 1 % of the amplitude.
    std::vector<double> x =
        Plus(Plus(Sine(0.5, 150.3, n), Sine(0.005, 300.6, n, 1.1)), Noise(1e-4, 5, n));
    CLevels levels = Configured(Settings(LevelUnit::Dbv, WindowKind::FlatTop, {10.0, 0.0, ""}), n);
    Add(levels, x);
    // The metrics are taken on the input power, before the gain, with the fundamental looked for
    // near bin 150.
    const DistortionMetrics m = ComputeDistortionMetrics(
        levels.InputPower().data(), n, kRate, WindowLobeHalfWidth(WindowKind::FlatTop), 150);
    ASSERT_TRUE(m.valid);
    EXPECT_NEAR(m.thdPercent, 1.0, 0.01);  // a ratio: the gain does not enter
    const MetricLevels dbv = CalibrateMetrics(m, levels.Scale());
    // 0.5 V times 10 is 5 V, 13.98 dBV.
    EXPECT_NEAR(dbv.fundamental, 20.0 * std::log10(5.0), 0.01);
    // 0.005 V times 10 is 0.05 V, -26.02 dBV.
    EXPECT_NEAR(dbv.harmonics[0], 20.0 * std::log10(0.05), 0.05);
    EXPECT_NEAR(dbv.harmonicTotal, 20.0 * std::log10(0.05), 0.05);

    CLevelScale fs;
    // Make builds a scale alone, with no CLevels around it.
    ASSERT_TRUE(CLevelScale::Make(Settings(LevelUnit::Dbfs, WindowKind::FlatTop, {10.0, 0.0, ""}),
                                  n, kRate, &fs, nullptr));
    // dBFS ignores the x10 and reads 0.5 V against full scale.
    EXPECT_NEAR(CalibrateMetrics(m, fs).fundamental, 20.0 * std::log10(0.5 / kFullScaleRms), 0.01);

    // Noise of known density, read through the figures in V/rtHz.
    const double sigma = 0.02;
    std::vector<double> noisy = Plus(Sine(0.5, 150, n), Noise(sigma, 9, n));
    CLevels density =
        Configured(Settings(LevelUnit::VoltsPerRootHz, WindowKind::Hann, {10.0, 0.0, ""}), n);
    Add(density, noisy);
    const DistortionMetrics mn = ComputeDistortionMetrics(
        density.InputPower().data(), n, kRate, WindowLobeHalfWidth(WindowKind::Hann), 150);
    ASSERT_TRUE(mn.valid);
    // Nearly all of the 2048 bins must count as noise, apart from the lobes around the fundamental
    // and harmonics.
    EXPECT_GT(mn.noiseBins, n / 2 - 60);
    const MetricLevels dn = CalibrateMetrics(mn, density.Scale());
    // 10 x 0.02 / sqrt(3000) V/rtHz.
    EXPECT_NEAR(dn.noise / (10.0 * sigma / std::sqrt(kRate / 2)), 1.0, 0.05);
    // The noise inside the tone's lobe moves it by some 0.1 %.
    EXPECT_NEAR(dn.fundamental / (5.0 / std::sqrt(density.Scale().RbwHz())), 1.0, 5e-3);

    // Default-constructed metrics calibrate to a fundamental of 0.
    EXPECT_EQ(CalibrateMetrics(DistortionMetrics{}, density.Scale()).fundamental, 0.0);
}

TEST(MetricLevels, TheLobeWidthOverloadIsTheOriginalFor3And1) {
    std::vector<double> x = Plus(Sine(1.0, 40.2), Noise(0.01, 3));
    ApplyHarrisWindow(x.data(), kN);
    ResetAnalysisState();
    std::vector<double> spectrum(kBufferSize, 0.0);
    ComputeSpectrum(x.data(), spectrum.data(), kN, 0, false);
    // The bool overload is expected to match a lobe half width of 3 when windowed and 1 when not,
    // field by field.
    for (const bool windowed : {true, false}) {
        const DistortionMetrics a =
            ComputeDistortionMetrics(LastPowerSpectrum(), kN, kRate, windowed, 40);
        const DistortionMetrics b =
            ComputeDistortionMetrics(LastPowerSpectrum(), kN, kRate, windowed ? 3 : 1, 40);
        EXPECT_EQ(a.lobeHalfWidth, b.lobeHalfWidth);
        EXPECT_EQ(a.fundamentalPower, b.fundamentalPower);
        EXPECT_EQ(a.noisePower, b.noisePower);
        EXPECT_EQ(a.sinadDb, b.sinadDb);
        EXPECT_EQ(a.sfdrDb, b.sfdrDb);
    }
    // Half widths of 0 and 17 give invalid metrics.
    EXPECT_FALSE(ComputeDistortionMetrics(LastPowerSpectrum(), kN, kRate, 0, 40).valid);
    EXPECT_FALSE(ComputeDistortionMetrics(LastPowerSpectrum(), kN, kRate, 17, 40).valid);
}

}  // namespace
