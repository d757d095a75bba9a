// A run recorded in segments, through a split and a gap, found beside one of
// its files and read back in the order of its first samples, in every format.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "files/sample_source.h"
#include "files/segment_set.h"
#include "files/sound_file.h"
#include "measurement/segmented_recorder.h"
#include "tests/scratch_dir.h"

namespace {

// One parameter of the segment test: the file name asked for and how the set's files are named.
struct SetCase {
    const char* name;     // the name asked for
    bool numbered;        // NAME-0001.EXT on (the command line), else NAME.EXT first (the window)
};

// Fixture for recording a segmented run and reading it back as a set.
class SegmentSet : public ScratchDirTest, public ::testing::WithParamInterface<SetCase> {
  protected:
    SegmentSet() : ScratchDirTest("pelkor-segment-set-") {}
};

// 8-bit counts j mod 256 from `from` on.
std::vector<unsigned char> Counts(int from, int count) {
    // Counts wrap at 256, so Counts(250, 10) gives 250..255 and then 0..3.
    std::vector<unsigned char> b;
    for (int j = 0; j < count; ++j) b.push_back(static_cast<unsigned char>((from + j) % 256));
    return b;
}

// Records a run with a split and a gap, then finds the whole set from one of its files and orders
// it after shuffling. The parts' first samples, lengths and gap flags are checked, and reading
// every part back in order must give the bytes written.
TEST_P(SegmentSet, IsFoundBesideAnyOfItsFilesAndReadInTheOrderOfItsSamples) {
    const SetCase& c = GetParam();
    const RecordingFormat format = RecordingFormatOf(c.name);
    // Only the raw format works without the sound-file library; WAV and FLAC cases are skipped
    // without it.
    if (format != RecordingFormat::Raw && !SoundFilesSupported()) GTEST_SKIP() << "no libsndfile";
    StreamFileHeader h;
    h.format.rateSelection = 6;
    h.format.sampleRate = 1800;
    h.format.sampleCount = 256;
    h.format.channel = 1;
    h.format.overlap = 50;
    h.format.hop = StreamHop(256, 50);
    h.start = "2026-12-13T02:00:00.000Z";
    SegmentPlan plan;
    // Numbered runs split every 700 samples. Named runs do not split and start a numbered file
    // only after a gap.
    plan.numbered = c.numbered;
    plan.numberAfterGap = !c.numbered;
    plan.splitSamples = c.numbered ? 700 : 0;
    CSegmentedRecorder rec;
    std::string error;
    ASSERT_TRUE(rec.Open(Path(c.name), format, h, plan, &error)) << error;
    // 1000 samples, a gap, then 500 more counting afresh.
    const std::vector<unsigned char> a = Counts(0, 1000), b = Counts(0, 500);
    rec.OnStreamBytes(a.data(), static_cast<int>(a.size()));
    // Marks the stream as lost and starts the next segment with the new start time.
    ASSERT_TRUE(rec.NextAfterGap(StreamEnd::Lost, "2026-12-13T02:00:09.000Z", &error)) << error;
    rec.OnStreamBytes(b.data(), static_cast<int>(b.size()));
    ASSERT_TRUE(rec.Finish(StreamEnd::Stopped, &error)) << error;
    // Numbered: 1000 samples split at 700 give 700 and 300, then the gap starts a third file of
    // 500. Named: 1000, then 500 after the gap.
    const int files = c.numbered ? 3 : 2;  // split at 700 only when numbered
    ASSERT_EQ(rec.Segment(), files);

    // Any one file names the whole set; given in any order, it comes in order.
    const std::string any = c.numbered ? SegmentPath(Path(c.name), 2) : Path(c.name);
    std::vector<std::string> set = SegmentSiblings(any);
    ASSERT_EQ(set.size(), static_cast<size_t>(files));
    // A fixed seed keeps the shuffle the same on every run, while OrderSegmentSet still has to
    // undo it.
    std::shuffle(set.begin(), set.end(), std::mt19937(7));
    std::vector<SegmentPart> parts;
    ASSERT_TRUE(OrderSegmentSet(set, &parts, &error)) << error;
    ASSERT_EQ(parts.size(), static_cast<size_t>(files));
    std::vector<long long> firsts, frames;
    std::vector<bool> gaps;
    std::vector<unsigned char> all;
    for (const SegmentPart& p : parts) {
        firsts.push_back(p.firstSample);
        frames.push_back(p.frames);
        gaps.push_back(p.gapBefore);
        EXPECT_EQ(p.sampleRate, 1800);
        std::unique_ptr<CSampleSource> s = OpenSampleSource(p.path, &error);
        ASSERT_TRUE(s) << error;
        std::vector<int> counts(static_cast<size_t>(p.frames));
        // ReadCounts returns the number of counts read, which must equal the part's whole frame
        // count.
        ASSERT_EQ(s->ReadCounts(counts.data(), p.frames, &error), p.frames) << error;
        // The counts are 8-bit, so narrowing them back to bytes loses nothing.
        for (int v : counts) all.push_back(static_cast<unsigned char>(v));
    }
    if (c.numbered) {
        // First samples count only the samples recorded, so the gap adds none: the third part
        // starts at 1000.
        EXPECT_EQ(firsts, (std::vector<long long>{0, 700, 1000}));
        EXPECT_EQ(frames, (std::vector<long long>{700, 300, 500}));
        // Only the part after the gap is flagged. The split at 700 is not a gap.
        EXPECT_EQ(gaps, (std::vector<bool>{false, false, true}));
    } else {
        EXPECT_EQ(parts.front().path, Path(c.name));  // the name asked for comes first
        EXPECT_EQ(firsts, (std::vector<long long>{0, 1000}));
        EXPECT_EQ(frames, (std::vector<long long>{1000, 500}));
        EXPECT_EQ(gaps, (std::vector<bool>{false, true}));
    }
    std::vector<unsigned char> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(all, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SegmentSet,
    ::testing::Values(SetCase{"run.raw", true}, SetCase{"run.raw", false},
                      SetCase{"run.wav", true}, SetCase{"run.flac", true},
                      SetCase{"run.flac", false}),
    [](const auto& info) {
        // gtest names allow only letters, digits and underscores, so the dot becomes an
        // underscore.
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), '.', '_');
        return n + (info.param.numbered ? "_numbered" : "_named");
    });

// Fixture writing single raw segments with a chosen rate and first sample.
class SegmentSetErrors : public ScratchDirTest {
  protected:
    SegmentSetErrors() : ScratchDirTest("pelkor-segment-set-") {}
    // Each file holds 300 samples starting at firstSample, as segment 1, and the function returns
    // the file's path.
    std::string Record(const std::string& name, int rate, long long firstSample) {
        StreamFileHeader h;
        h.format.rateSelection = 6;
        h.format.sampleRate = rate;
        h.format.sampleCount = 256;
        h.format.channel = 1;
        h.format.overlap = 0;
        h.format.hop = 256;
        h.segment = 1;
        h.firstSample = firstSample;
        CStreamRecorder rec;
        std::string error;
        EXPECT_TRUE(rec.Open(Path(name), h, &error)) << error;
        const std::vector<unsigned char> s = Counts(0, 300);
        rec.OnStreamBytes(s.data(), static_cast<int>(s.size()));
        EXPECT_TRUE(rec.Finish(StreamEnd::Stopped, &error)) << error;
        return Path(name);
    }
};

TEST_F(SegmentSetErrors, OtherSettingsOverlapsAndMissingFilesAreNamed) {
    // Covers samples 0..299 at 1800/s.
    const std::string a = Record("a.raw", 1800, 0);
    // Would follow a at sample 300, but its rate of 2000 differs, so it must be rejected as other
    // settings.
    const std::string other = Record("b.raw", 2000, 300);
    // Starts at 100, inside a's 0..299, so it must be named as overlapping a.
    const std::string again = Record("c.raw", 1800, 100);
    std::vector<SegmentPart> parts;
    std::string error;
    EXPECT_FALSE(OrderSegmentSet({a, other}, &parts, &error));
    EXPECT_NE(error.find(other + ": recorded with other settings"), std::string::npos) << error;
    EXPECT_FALSE(OrderSegmentSet({again, a}, &parts, &error));
    EXPECT_NE(error.find(again + ": holds samples of " + a), std::string::npos) << error;
    EXPECT_FALSE(OrderSegmentSet({a, Path("gone.raw")}, &parts, &error));
    EXPECT_NE(error.find("gone.raw"), std::string::npos) << error;
    // A file with no numbered siblings is a set of itself alone.
    EXPECT_EQ(SegmentSiblings(Path("alone.flac")), std::vector<std::string>{Path("alone.flac")});
}

}  // namespace
