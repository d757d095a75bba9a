// The trend the recording overview keeps: every block's figures from its own
// distortion analysis, checked against a tone of known THD, and its samples at
// the rails, checked against a stretch clipped on purpose.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "measurement/recording_overview.h"
#include "measurement/stream_recorder.h"
#include "tests/scratch_dir.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 6000;

class OverviewTrend : public ScratchDirTest {
  protected:
    OverviewTrend() : ScratchDirTest("pelkor-overview-trend-") {}
};

TEST_F(OverviewTrend, EveryBlockHasItsFiguresAndItsSamplesAtTheRails) {
    // 1 V at 437 Hz with 50 mV of its 2nd harmonic: THD 5 %. Samples
    // 100000 .. 100999 are held at the top rail.
    const long long frames = 40LL * kRate, clipFrom = 100000, clipTo = 101000;
    std::vector<unsigned char> bytes;
    for (long long j = 0; j < frames; ++j) {
        const double t = static_cast<double>(j) / kRate;
        const double volts = std::sin(2 * kPi * 437 * t) + 0.05 * std::sin(2 * kPi * 874 * t);
        int count = static_cast<int>(std::lround((volts / 2 + 2.5) * 1023 / 5));
        if (j >= clipFrom && j < clipTo) count = 1023;
        bytes.push_back(static_cast<unsigned char>(count >> 8));
        bytes.push_back(static_cast<unsigned char>(count & 0xFF));
    }
    StreamFileHeader h;
    h.format.rateSelection = 12;
    h.format.sampleRate = kRate;
    h.format.sampleCount = 1024;
    h.format.resolution = 1;
    h.format.channel = 1;
    h.format.overlap = 0;
    h.format.hop = 1024;
    CStreamRecorder rec;
    std::string error;
    ASSERT_TRUE(rec.Open(Path("tone.raw"), h, &error)) << error;
    rec.OnStreamBytes(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_TRUE(rec.Finish(StreamEnd::Stopped, &error)) << error;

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

}  // namespace
