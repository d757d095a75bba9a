// The overview of Pelkor's raw stream recordings, in every build (the Windows
// one has no libsndfile): a recording made by the stream recorder, one flagged
// incomplete or cut short, and one whose header is broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "measurement/recording_overview.h"
#include "measurement/stream_recorder.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
constexpr double kPi = 3.14159265358979323846;

class RawOverviewTest : public ScratchDirTest {
  protected:
    RawOverviewTest() : ScratchDirTest("pelkor-raw-overview-") {}

    // A 10-bit recording at 6000 samples/s of a 1 kHz tone (period 6 samples)
    // with the counting signal's low bits on top, as the stream recorder writes it.
    std::string Record(const std::string& name, long long samples) {
        StreamFileHeader h;
        h.format.rateSelection = 12;
        h.format.sampleRate = 6000;
        h.format.sampleCount = 4096;
        h.format.resolution = 1;
        h.format.channel = 1;
        h.format.overlap = 75;
        h.format.hop = StreamHop(4096, 75);
        h.start = "2026-12-13T12:00:00.000Z";
        const std::string path = (dir / name).string();
        CStreamRecorder recorder;
        std::string error;
        EXPECT_TRUE(recorder.Open(path, h, &error)) << error;
        std::vector<unsigned char> bytes;
        for (long long at = 0; at < samples; at += 5000) {
            bytes.clear();
            for (long long j = at; j < std::min(samples, at + 5000); ++j) {
                const int c = 500 +
                              static_cast<int>(std::lround(
                                  300 * std::sin(2 * kPi * static_cast<double>(j % 6) / 6))) +
                              static_cast<int>(j % 4);
                bytes.push_back(static_cast<unsigned char>(c >> 8));
                bytes.push_back(static_cast<unsigned char>(c & 0xFF));
            }
            recorder.OnStreamBytes(bytes.data(), static_cast<int>(bytes.size()));
        }
        EXPECT_TRUE(recorder.Finish(StreamEnd::Stopped, &error)) << error;
        return path;
    }

    // Entry of the loudest level in column c.
    static int Peak(const RecordingOverview& o, int c) {
        const float* col = o.levels.data() + static_cast<size_t>(c) * o.bins;
        return static_cast<int>(std::max_element(col, col + o.bins) - col);
    }

};

TEST_F(RawOverviewTest, ARecordedStreamGivesItsWholeOverviewOnEitherThreadCount) {
    constexpr long long kSamples = 5ll * 60 * 6000 + 777;
    const std::string path = Record("five.raw", kSamples);
    OverviewSettings one;
    one.maxColumns = 200;
    one.threads = 1;
    OverviewSettings two = one;
    two.threads = 2;
    RecordingOverview a, b;
    std::string error;
    ASSERT_EQ(ComputeRecordingOverview(path, one, &a, nullptr, &error), OverviewEnd::Done) << error;
    ASSERT_EQ(ComputeRecordingOverview(path, two, &b, nullptr, &error), OverviewEnd::Done) << error;
    EXPECT_EQ(a.sampleRate, 6000);
    EXPECT_EQ(a.frames, kSamples);
    EXPECT_EQ(a.blocks, 1 + (kSamples - 8192) / 7168);
    EXPECT_EQ(a.columns, 200);
    EXPECT_FALSE(a.truncated);
    EXPECT_EQ(a.levels, b.levels);
    // The tone at 1000 Hz: entry 1000 x 8192 / 6000 = 1365.3, in every line.
    for (int c = 0; c < a.columns; ++c) ASSERT_NEAR(Peak(a, c), 1365, 1) << "column " << c;
}

TEST_F(RawOverviewTest, IncompleteAndCutShortRecordingsShowWhatTheyHold) {
    const std::string whole = Record("whole.raw", 2ll * 60 * 6000);
    // Flagged incomplete (a recording still running, its header as first
    // written), and one cut to a third, mid-sample, under a header that counts it all.
    const std::string open = (dir / "open.raw").string();
    fs::copy_file(whole, open);
    {
        std::fstream f(open, std::ios::in | std::ios::out | std::ios::binary);
        std::string head(kStreamHeaderLength, '\0');
        f.read(head.data(), kStreamHeaderLength);
        StreamFileHeader h;
        std::string why;
        ASSERT_TRUE(ParseStreamHeader(head.substr(0, head.find('\n')), &h, &why)) << why;
        h.complete = false;
        h.end = "open";
        h.bytes = 0;
        f.seekp(0);
        f << FormatStreamHeader(h);
    }
    const std::string cut = (dir / "cut.raw").string();
    fs::copy_file(whole, cut);
    const long long cutBytes = (fs::file_size(whole) - kStreamHeaderLength) / 3 | 1;
    fs::resize_file(cut, kStreamHeaderLength + cutBytes);

    OverviewSettings settings;
    settings.maxColumns = 60;
    RecordingOverview o;
    std::string error;
    ASSERT_EQ(ComputeRecordingOverview(open, settings, &o, nullptr, &error), OverviewEnd::Done)
        << error;
    EXPECT_EQ(o.frames, 2ll * 60 * 6000);
    EXPECT_FALSE(o.truncated);
    EXPECT_EQ(Peak(o, o.columns - 1), 1365);

    ASSERT_EQ(ComputeRecordingOverview(cut, settings, &o, nullptr, &error), OverviewEnd::Done)
        << error;
    EXPECT_EQ(o.frames, cutBytes / 2);
    EXPECT_TRUE(o.truncated);
    EXPECT_EQ(o.blocks, 1 + (cutBytes / 2 - 8192) / 7168);
    ASSERT_EQ(o.columns, o.blocks);  // fewer blocks than the 60 lines allowed
    for (int c = 0; c < o.columns; ++c) ASSERT_NEAR(Peak(o, c), 1365, 1) << "column " << c;
}

TEST_F(RawOverviewTest, ABrokenHeaderFailsNamingTheFileAndTheField) {
    const std::string path = Record("broken.raw", 20000);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        std::string head(kStreamHeaderLength, '\0');
        f.read(head.data(), kStreamHeaderLength);
        head.replace(head.find("channel=1"), 9, "channel=9");
        f.seekp(0);
        f << head;
    }
    RecordingOverview o;
    std::string error;
    EXPECT_EQ(ComputeRecordingOverview(path, OverviewSettings{}, &o, nullptr, &error),
              OverviewEnd::Failed);
    EXPECT_EQ(error, path + ": channel '9' is not 0..6");
}

}  // namespace
