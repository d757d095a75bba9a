// The trend the recording overview keeps: every block's figures from its own
// distortion analysis, checked against a tone of known THD, and its samples at
// the rails, checked against a stretch clipped on purpose.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "measurement/recording_overview.h"
#include "measurement/stream_recorder.h"
#include "tests/scratch_dir.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 6000;
constexpr double kTopRail = 5.0;  // volts that read as the 10-bit converter's top count

// A stream recording at kRate of 10-bit samples in blocks of 1024, sample j the
// converter's count of volts(j) (-5 V to 5 V over 0 to 1023, 0 V at mid-scale).
void RecordStream(const std::string& path, long long frames,
                  const std::function<double(long long j)>& volts) {
    std::vector<unsigned char> bytes;
    for (long long j = 0; j < frames; ++j) {
        const int count = static_cast<int>(std::lround((volts(j) / 2 + 2.5) * 1023 / 5));
        bytes.push_back(static_cast<unsigned char>(count >> 8));
        bytes.push_back(static_cast<unsigned char>(count & 0xFF));
    }
    StreamFileHeader h;
    h.format.rateSelection = 12;
    h.format.sampleRate = kRate;
    h.format.sampleCount = 1024;
    h.format.resolution = 1;
    h.format.channel = 1;
    h.format.hop = 1024;
    CStreamRecorder rec;
    std::string error;
    ASSERT_TRUE(rec.Open(path, h, &error)) << error;
    rec.OnStreamBytes(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_TRUE(rec.Finish(StreamEnd::Stopped, &error)) << error;
}

class OverviewTrend : public ScratchDirTest {
  protected:
    OverviewTrend() : ScratchDirTest("pelkor-overview-trend-") {}
};

TEST_F(OverviewTrend, EveryBlockHasItsFiguresAndItsSamplesAtTheRails) {
    // 1 V at 437 Hz with 50 mV of its 2nd harmonic: THD 5 %. Samples
    // 100000 .. 100999 are held at the top rail.
    const long long frames = 40LL * kRate, clipFrom = 100000, clipTo = 101000;
    ASSERT_NO_FATAL_FAILURE(RecordStream(Path("tone.raw"), frames, [&](long long j) {
        if (j >= clipFrom && j < clipTo) return kTopRail;
        const double t = static_cast<double>(j) / kRate;
        return std::sin(2 * kPi * 437 * t) + 0.05 * std::sin(2 * kPi * 874 * t);
    }));
    std::string error;

    OverviewSettings s;
    s.n = 4096;
    s.hop = 3584;
    s.maxColumns = 16;  // fewer columns than blocks: every block is still one entry
    s.figures = true;
    RecordingOverview o;
    ASSERT_EQ(ComputeRecordingOverview(Path("tone.raw"), s, &o, nullptr, &error), OverviewEnd::Done)
        << error;
    ASSERT_EQ(o.figures.size(), static_cast<size_t>(o.blocks));
    ASSERT_GT(o.blocks, 60);
    int clipped = 0;
    for (long long b = 0; b < o.blocks; ++b) {
        const OverviewBlockFigures& f = o.figures[static_cast<size_t>(b)];
        const long long first = b * o.hop, end = first + o.n;
        const long long atRails =
            std::max(0LL, std::min(end, clipTo) - std::max(first, clipFrom));
        EXPECT_EQ(f.overRange, atRails) << "block " << b;
        EXPECT_NEAR(o.BlockTime(b), (first + o.n / 2.0) / kRate, 1e-9);
        ASSERT_TRUE(f.valid) << "block " << b;
        if (atRails > 0) {
            ++clipped;
            continue;  // clipping adds harmonics of its own
        }
        EXPECT_NEAR(f.value[static_cast<int>(RunFigure::ThdPercent)], 5.0, 0.1) << "block " << b;
        EXPECT_NEAR(f.value[static_cast<int>(RunFigure::Frequency)], 437.0, 0.05) << "block " << b;
    }
    EXPECT_GE(clipped, 1);
    EXPECT_LE(clipped, 2);

    // Without asking, the overview keeps no figures.
    s.figures = false;
    ASSERT_EQ(ComputeRecordingOverview(Path("tone.raw"), s, &o, nullptr, &error), OverviewEnd::Done);
    EXPECT_TRUE(o.figures.empty());
}

// A sine of known RMS: every block's level reads it in the unit asked for,
// through the channel's gain where the unit takes it.
TEST_F(OverviewTrend, TheLevelIsTheTonesRmsInTheUnit) {
    // 1.5 V peak at 437 Hz (not on a bin): 1.06066 V RMS at the converter input.
    const double peak = 1.5, rms = peak / std::sqrt(2.0);
    const long long frames = 10LL * kRate;
    ASSERT_NO_FATAL_FAILURE(RecordStream(Path("sine.raw"), frames, [&](long long j) {
        return peak * std::sin(2 * kPi * 437 * static_cast<double>(j) / kRate);
    }));
    std::string error;

    struct Case {
        LevelUnit unit;
        double gain;
        double expected;   // the tone's level in the unit
        double tolerance;  // the 10-bit quantisation's share of the lobe, with room
    };
    const double dbv = 20 * std::log10(rms);
    const Case cases[] = {
        {LevelUnit::Dbv, 1.0, dbv, 0.01},
        {LevelUnit::Dbv, 10.0, dbv + 20.0, 0.01},  // a x10 probe
        {LevelUnit::Dbu, 1.0, 20 * std::log10(rms / 0.7746), 0.01},
        {LevelUnit::Dbfs, 10.0, 20 * std::log10(peak / 5.0), 0.01},  // the converter's, no gain
        {LevelUnit::Vrms, 2.0, 2.0 * rms, 0.001 * 2.0 * rms},
    };
    for (const Case& c : cases) {
        OverviewSettings s;
        s.n = 2048;
        s.hop = 2048;
        s.figures = true;
        s.levels.unit = c.unit;
        s.levels.calibration.gain = c.gain;
        RecordingOverview o;
        ASSERT_EQ(ComputeRecordingOverview(Path("sine.raw"), s, &o, nullptr, &error),
                  OverviewEnd::Done)
            << error;
        EXPECT_EQ(o.levelUnit, c.unit);
        ASSERT_GE(o.blocks, 29);
        for (long long b = 0; b < o.blocks; ++b) {
            const OverviewBlockFigures& f = o.figures[static_cast<size_t>(b)];
            ASSERT_TRUE(f.valid) << "block " << b;
            EXPECT_NEAR(f.value[static_cast<int>(RunFigure::Level)], c.expected, c.tolerance)
                << UnitName(c.unit) << " x" << c.gain << ", block " << b;
        }
    }

    // A gain no level can carry is refused, naming it.
    OverviewSettings bad;
    bad.figures = true;
    bad.levels.calibration.gain = 0.0;
    RecordingOverview o;
    EXPECT_EQ(ComputeRecordingOverview(Path("sine.raw"), bad, &o, nullptr, &error),
              OverviewEnd::Failed);
    EXPECT_NE(error.find("gain"), std::string::npos) << error;
}

}  // namespace
