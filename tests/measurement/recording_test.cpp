// Recording a stream as WAV and FLAC beside the raw format, replaying each, and
// the overview of a whole recording: bounded memory, both cores, a cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "files/sound_file.h"
#include "measurement/recording_overview.h"
#include "measurement/sound_recorder.h"
#include "measurement/stream_recorder.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

// What one analysed block gave: the figures every output is made from.
struct BlockResult {
    // The second argument OnStreamBlock receives, kept as is, so a replay matches only if it
    // reports each block at the same position as the raw analysis.
    long long first;
    int fundamentalBin;
    double fundamentalLevel;
    std::vector<int> bins;
    std::vector<double> levels;
    std::string texts;
    // The defaulted comparison checks every field exactly, doubles and joined texts included, so
    // the replays must give bit-identical figures, not near ones.
    bool operator==(const BlockResult&) const = default;
};

// A listener that copies figures from the shared MeasurementState each time a block is reported.
// It holds a reference, so the state must outlive it, and it sees whatever the analyser left there
// at the moment of the call.
struct Collect : StreamListener {
    explicit Collect(const MeasurementState& s) : state(s) {}
    void OnStreamBlock(long long, long long first) override {
        BlockResult r{first, state.fundamentalBin, state.fundamentalLevel, {}, {}, {}};
        // Only the first five harmonic entries are copied, so the state's arrays must hold at
        // least five.
        for (int p = 0; p < 5; ++p) {
            r.bins.push_back(state.harmonicBins[p]);
            r.levels.push_back(state.harmonicLevels[p]);
        }
        // The three texts are joined with "|" so that one string comparison covers all of them.
        r.texts = state.fundamentalText + "|" + state.amplitudeText + "|" + state.thdText;
        results.push_back(r);
    }
    const MeasurementState& state;
    std::vector<BlockResult> results;
};

// Samples of the stand-in's counting channel (sample j is j counts, modulo the
// range) with a sine on top, so the blocks have a fundamental and harmonics.
Bytes StreamBytes(long long count, int resolution) {
    Bytes bytes;
    // Resolution 1 is 10-bit counts (0..1023), anything else 8-bit (0..255).
    const int range = resolution == 1 ? 1024 : 256;
    for (long long j = 0; j < count; ++j) {
        const double sine = 0.3 * range * std::sin(2 * M_PI * 437.0 * j / 6000.0);
        // Counts are a 64-step ramp plus half the range plus the sine, wrapped into the range. For
        // 8 bits, j = 0 gives (0 + 128 + 0) % 256 = 128. For j = 1 the sine is 76.8 × sin(0.4576)
        // ≈ 33.9, rounded to 34, so the count is (1 + 128 + 34) % 256 = 163.
        const int c = static_cast<int>((j % 64 + range / 2 + std::lround(sine)) % range);
        // For 10 bits each sample takes two bytes, high byte first. For 8 bits it takes one.
        if (resolution == 1) bytes.push_back(static_cast<unsigned char>(c >> 8));
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
    }
    return bytes;
}

// Fixture for the recording tests; every file is named through Path, so all of them land under the
// fixture's scratch prefix.
class RecordingTest : public ScratchDirTest {
  protected:
    RecordingTest() : ScratchDirTest("pelkor-recording-") {}

    // The stream format shared by the recorders and the analyses: 6000 samples/s, 1024-sample
    // blocks, 75% overlap. The block counts below take that overlap as a hop of 256.
    static StreamFileHeader Header(int resolution) {
        StreamFileHeader h;
        h.format.rateSelection = 12;
        h.format.sampleRate = 6000;
        h.format.sampleCount = 1024;
        h.format.resolution = resolution;
        h.format.channel = 2;
        h.format.overlap = 75;
        h.format.hop = StreamHop(1024, 75);
        h.windowMode = 0;
        h.averagingMode = 2;  // "10": the replay must carry the averages across blocks
        h.start = "2026-12-13T11:00:00.000Z";
        return h;
    }

    // Runs a fresh analysis and returns the blocks it reported. The analyser is declared after the
    // state and the listener, so it is destroyed first while both still exist. The results are
    // copied out before either goes away.
    std::vector<BlockResult> Analyse(const StreamFormat& f,
                                     const std::function<void(CStreamAnalyser&)>& feed) {
        auto state = std::make_unique<MeasurementState>();
        // Reset before every analysis so that the reference and each replay start alike. With
        // averaging carried across blocks, anything left over would make their figures differ.
        ResetAnalysisState();
        state->thdEnabled = 1;
        state->windowMode = 0;
        state->averagingMode = 2;
        // The state's settings must match the header's window and averaging modes, or the replays
        // could not equal the raw analysis.
        Collect collect(*state);
        CStreamAnalyser analyser(*state, &collect);
        analyser.Begin(f);
        // The feed runs after Begin, so it only has to push samples.
        feed(analyser);
        return collect.results;
    }

};

// Parameterised on the resolution: 0 for 8 bits, 1 for 10 bits.
class RecordingReplay : public RecordingTest, public ::testing::WithParamInterface<int> {};

// Records one stream three ways at once and takes the raw file's analysis as the reference.
// Replaying the WAV and the FLAC must give the same blocks, bit for bit. A replay stopped early
// must give exactly the blocks up to where it stopped.
TEST_P(RecordingReplay, WavAndFlacReplayToTheRawRecordingsBlocks) {
    const int resolution = GetParam();
    const StreamFileHeader header = Header(resolution);
    // 30011 samples is a multiple neither of the block nor of the hop, so a trailing part belongs
    // to no block. StreamBlocksIn(30011, 1024, 256) is 1 + 28987 / 256 = 114.
    const Bytes stream = StreamBytes(30011, resolution);
    CStreamRecorder raw;
    CSoundRecorder wav, flac;
    std::string error;
    ASSERT_TRUE(raw.Open(Path("s.pelkor"), header, &error)) << error;
    ASSERT_TRUE(wav.Open(Path("s.wav"), RecordingFormat::Wav, header, &error)) << error;
    ASSERT_TRUE(flac.Open(Path("s.flac"), RecordingFormat::Flac, header, &error)) << error;
    // Bytes per sample: 1 for 8 bits, 2 for 10 bits.
    const int bps = resolution + 1;
    // Piece sizes run 1, 6, 31, 156, 781, 915, 588… samples, so the recorders get uneven writes.
    // Each piece is a whole number of samples, so no sample is split across calls.
    for (size_t at = 0, piece = 1; at < stream.size();
         at += piece * bps, piece = piece * 5 % 997 + 1) {
        // The last piece is cut to what remains. It is still a whole number of samples, because
        // the stream is.
        const int count = static_cast<int>(std::min(piece * bps, stream.size() - at));
        // The same bytes go in the same order to all three recorders, through the listener
        // interface alone.
        for (StreamListener* l : std::initializer_list<StreamListener*>{&raw, &wav, &flac})
            l->OnStreamBytes(stream.data() + at, count);
    }
    ASSERT_TRUE(raw.Finish(StreamEnd::Stopped, &error)) << error;
    // The WAV alone ends with Timeout, so each file's stored end reason can be told apart below.
    ASSERT_TRUE(wav.Finish(StreamEnd::Timeout, &error)) << error;
    ASSERT_TRUE(flac.Finish(StreamEnd::Stopped, &error)) << error;
    // Samples counts samples, not bytes, so it is 30011 at either resolution.
    EXPECT_EQ(wav.Samples(), 30011);
    EXPECT_EQ(flac.Samples(), 30011);

    std::ifstream in(Path("s.pelkor"), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The raw file is its fixed-length header followed by the stream bytes unchanged.
    ASSERT_EQ(file.size(), kStreamHeaderLength + stream.size());
    // The reference is analysed from the bytes read back from the raw file, not from the stream in
    // memory, so the raw recording is checked as well.
    const std::vector<BlockResult> expected = Analyse(header.format, [&](CStreamAnalyser& a) {
        a.Consume(reinterpret_cast<const unsigned char*>(file.data()) + kStreamHeaderLength,
                  static_cast<int>(stream.size()));
    });
    ASSERT_EQ(expected.size(), static_cast<size_t>(StreamBlocksIn(30011, 1024, 256)));

    for (const char* name : {"s.wav", "s.flac"}) {
        CSoundReader reader;
        ASSERT_TRUE(reader.Open(Path(name), &error)) << error;
        // The settings the sound recorders stored in the file. The bits come from the resolution:
        // 10 for resolution 1, 8 otherwise.
        const SoundSettings& s = reader.Info().settings;
        EXPECT_EQ(s.channel, 2);
        EXPECT_EQ(s.bits, resolution == 1 ? 10 : 8);
        EXPECT_EQ(s.sampleCount, 1024);
        EXPECT_EQ(s.overlap, 75);
        EXPECT_EQ(s.averagingMode, 2);
        EXPECT_TRUE(s.complete);
        EXPECT_EQ(s.end, std::string(name) == "s.wav" ? "timeout" : "stopped");
        // An ASSERT inside this lambda ends only the lambda. A failed replay still shows up in the
        // size check that follows.
        const std::vector<BlockResult> got = Analyse(header.format, [&](CStreamAnalyser& a) {
            ASSERT_TRUE(ReplaySoundRecording(reader, a, &error)) << error;
        });
        ASSERT_EQ(got.size(), expected.size()) << name;
        for (size_t b = 0; b < got.size(); ++b)
            ASSERT_EQ(got[b], expected[b]) << name << " block " << b;
    }

    // A stop asked for after the first piece (Ctrl-C): its blocks, complete, and no more.
    CSoundReader reader;
    // A fresh reader, so the stopped replay starts from the file's beginning.
    ASSERT_TRUE(reader.Open(Path("s.flac"), &error)) << error;
    // The stop callback answers false on its first call and true from the second on, so the replay
    // stops after its first piece. Samples() shows that piece to be 16384 samples.
    int asked = 0;
    const std::vector<BlockResult> stopped = Analyse(header.format, [&](CStreamAnalyser& a) {
        // The stopped replay runs with the worker on, and its blocks must still equal the
        // reference analysed without it.
        a.UseWorker(true);
        a.Begin(header.format);
        ASSERT_TRUE(ReplaySoundRecording(reader, a, &error, [&] { return ++asked > 1; })) << error;
        EXPECT_EQ(a.Samples(), 16384);
    });
    // The first piece gives 1 + (16384 − 1024) / 256 = 61 whole blocks. They must equal the
    // reference's first 61, and no partial block may follow.
    ASSERT_EQ(stopped.size(), static_cast<size_t>(StreamBlocksIn(16384, 1024, 256)));
    for (size_t b = 0; b < stopped.size(); ++b) ASSERT_EQ(stopped[b], expected[b]) << "block " << b;
}

// gtest names must be letters, digits and underscores, hence Bits8 and Bits10.
INSTANTIATE_TEST_SUITE_P(Bits, RecordingReplay, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 1 ? "Bits10" : "Bits8"; });

// Peak resident memory of this process so far, in bytes.
long long PeakMemory() {
    // Reads the Linux process status file. VmHWM is the peak resident size in kB.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind at position 0 is a starts-with test. stoll skips the spaces and stops at " kB",
        // and the result is scaled to bytes. Without such a line, for example off Linux, the
        // function returns −1.
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}

// Fixture adding a writer of synthetic FLAC files for the overview tests.
class OverviewTest : public RecordingTest {
  protected:
    // A FLAC of minutes of a 1 kHz sine at 6000 samples/s, 10 bits, written in pieces.
    std::string SineFlac(const std::string& name, long long samples) {
        const std::string path = Path(name);
        SoundSettings s;
        s.channel = 1;
        s.bits = 10;
        s.sampleRate = 6000;
        CSoundWriter writer;
        std::string error;
        EXPECT_TRUE(writer.Open(path, RecordingFormat::Flac, s, &error)) << error;
        // One 65536-sample buffer is reused for every chunk. On the last chunk only the first n
        // entries are filled and written.
        std::vector<int> counts(65536);
        for (long long at = 0; at < samples; at += 65536) {
            const int n = static_cast<int>(std::min<long long>(65536, samples - at));
            for (int i = 0; i < n; ++i) {
                const long long j = at + i;
                // A period of 6 samples at 6000/s is 1000 Hz. The counts stay within 212..812
                // inside the 10-bit range; for example, j % 6 = 1 gives 512 + round(300 × 0.866) =
                // 772.
                counts[i] =
                    512 + static_cast<int>(std::lround(300 * std::sin(2 * M_PI * (j % 6) / 6.0)));
            }
            EXPECT_TRUE(writer.WriteCounts(counts.data(), n));
        }
        EXPECT_TRUE(writer.Finish("stopped", &error)) << error;
        return path;
    }
};

// Builds a 40-minute FLAC and computes its overview. Memory growth must stay far below what
// reading the whole file would take, and every column must peak at the tone.
TEST_F(OverviewTest, ALongFileStaysWithinItsMemoryAndEveryColumnShowsTheTone) {
    // 40 minutes: 14.4 million samples, 115 MB as volts if it were read whole.
    constexpr long long kSamples = 40ll * 60 * 6000;
    const std::string path = SineFlac("long.flac", kSamples);
    // Taken after the file is written, so the writer's own peak is already part of the high-water
    // mark.
    const long long before = PeakMemory();
    ASSERT_GT(before, 0);
    RecordingOverview o;
    std::string error;
    OverviewSettings settings;
    settings.maxColumns = 300;
    ASSERT_EQ(ComputeRecordingOverview(path, settings, &o, nullptr, &error), OverviewEnd::Done)
        << error;
    const long long grown = PeakMemory() - before;
    EXPECT_EQ(o.frames, kSamples);
    // The defaults give 8192-sample blocks and a hop of 7168. That is 1 + 14,391,808 / 7168 = 1 +
    // 2007 = 2008 blocks.
    EXPECT_EQ(o.blocks, 1 + (kSamples - 8192) / 7168);
    EXPECT_EQ(o.columns, 300);
    // 8192 / 2 + 1 = 4097 entries, from 0 Hz to half the rate.
    EXPECT_EQ(o.bins, 4097);
    // Levels are stored column by column, each column's 4097 entries contiguous.
    ASSERT_EQ(o.levels.size(), 300u * 4097);
    // The overview (4.9 MB) and two workers' buffers, nowhere near the file's 115 MB.
    EXPECT_LT(grown, 40ll << 20) << "peak memory grew by " << grown << " bytes";
    // The tone is at 1000 Hz: entry 1000 x 8192 / 6000 = 1365.3, in every column.
    for (int c = 0; c < o.columns; ++c) {
        const float* col = o.levels.data() + static_cast<size_t>(c) * o.bins;
        const int peak = static_cast<int>(std::max_element(col, col + o.bins) - col);
        ASSERT_NEAR(peak, 1365, 1) << "column " << c;
        // o.levels[peak] is column 0's entry at that index, so the tone's level must hold within
        // 0.01 dB of column 0 in every column.
        ASSERT_NEAR(col[peak], o.levels[static_cast<size_t>(peak)], 0.01) << "column " << c;
    }
    // Column 0 spans sample 0 to the end of its last block, FirstBlock(1) − 1, which ends at
    // (FirstBlock(1) − 1) × 7168 + 8192. Half that span, divided by the rate, is the time of the
    // column's middle in seconds.
    EXPECT_NEAR(o.ColumnTime(0), ((o.FirstBlock(1) - 1) * 7168.0 + 8192.0) / 2 / 6000, 1e-9);
}

// The same file on one thread and on two must give identical levels. The columns must share out
// every block between them.
TEST_F(OverviewTest, TheThreadsSplitTheWorkWithoutChangingABit) {
    const std::string path = SineFlac("short.flac", 3 * 60 * 6000 + 1234);
    OverviewSettings one;
    one.threads = 1;
    // With the default 8192 block and hop 2048, 1,081,234 samples give 1 + 1,073,042 / 2048 = 524
    // blocks, about 14.2 per column.
    one.maxColumns = 37;  // blocks do not divide evenly into the columns
    one.hop = 2048;
    OverviewSettings two = one;
    two.threads = 2;
    RecordingOverview a, b;
    std::string error;
    ASSERT_EQ(ComputeRecordingOverview(path, one, &a, nullptr, &error), OverviewEnd::Done) << error;
    ASSERT_EQ(ComputeRecordingOverview(path, two, &b, nullptr, &error), OverviewEnd::Done) << error;
    EXPECT_EQ(a.columns, 37);
    // Exact equality of the float vectors: the split between threads must not change a single bit.
    EXPECT_EQ(a.levels, b.levels);
    long long blocks = 0;
    // The differences telescope to FirstBlock(37) − FirstBlock(0). This equals blocks only if the
    // boundaries start at 0 and end at the last block.
    for (int c = 0; c < a.columns; ++c) blocks += a.FirstBlock(c + 1) - a.FirstBlock(c);
    EXPECT_EQ(blocks, a.blocks);
}

// Cancels an overview while it runs. The compute must report Cancelled, keep the finished lines
// exactly as a whole run has them, and mark the rest.
TEST_F(OverviewTest, ACancelStopsTheWorkersMidway) {
    const std::string path = SineFlac("cancel.flac", 30ll * 60 * 6000);
    COverviewProgress progress;
    RecordingOverview o;
    // Stays 99 only if the cancelled run never sets its columns. The comparison with the whole
    // run's columns below would show that.
    o.columns = 99;
    std::string error;
    // Written by the worker thread and read only after join, which orders the write before the
    // read.
    OverviewEnd end = OverviewEnd::Failed;
    OverviewSettings settings;
    settings.hop = 512;  // many blocks, so the cancel lands mid-way on any machine
    // The compute runs on its own thread so that this one can watch its progress and cancel it.
    std::thread worker(
        [&] { end = ComputeRecordingOverview(path, settings, &o, &progress, &error); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Enough blocks that each worker has finished a line or more (about ten blocks a line).
    while (progress.Done() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Cancelled whether or not the deadline passed. The assertion after the join tells the two
    // apart.
    progress.Cancel();
    // Joined before anything the worker wrote is read.
    worker.join();
    ASSERT_GE(progress.Done(), 100) << "no progress within 120 s";
    EXPECT_EQ(end, OverviewEnd::Cancelled) << error;
    EXPECT_LT(progress.Done(), progress.Total());
    // 30 minutes is 10,800,000 samples. With 8192-sample blocks and a hop of 512 that is 1 +
    // 10,791,808 / 512 = 1 + 21,077 = 21,078 blocks.
    EXPECT_EQ(progress.Total(), 1 + (30ll * 60 * 6000 - 8192) / 512);
    // What was finished before the cancel is kept, line for line as a whole
    // overview has it; the rest is marked as not computed.
    ASSERT_EQ(o.columnDone.size(), static_cast<size_t>(o.columns));
    // Lines finished before the cancel must be kept. Not all can have been finished.
    EXPECT_GT(o.ColumnsDone(), 0);
    EXPECT_LT(o.ColumnsDone(), o.columns);
    RecordingOverview whole;
    ASSERT_EQ(ComputeRecordingOverview(path, settings, &whole, nullptr, &error), OverviewEnd::Done)
        << error;
    EXPECT_EQ(whole.ColumnsDone(), whole.columns);
    ASSERT_EQ(whole.columns, o.columns);
    // Copies column c's entries from a result.
    const auto line = [](const RecordingOverview& r, int c) {
        const auto from = r.levels.begin() + static_cast<std::ptrdiff_t>(c) * r.bins;
        return std::vector<float>(from, from + r.bins);
    };
    for (int c = 0; c < o.columns; ++c) {
        // Only the lines marked as computed are compared with the whole run's.
        if (!o.ColumnComputed(c)) continue;
        ASSERT_EQ(line(o, c), line(whole, c)) << "line " << c;
    }
}

// A FLAC cut to a third of its bytes must still give an overview. It spans only the samples that
// can be read, is flagged as truncated, and reads alike on one thread and on two.
TEST_F(OverviewTest, AFileCutShortShowsWhatIsThereAndSaysSo) {
    const std::string whole = SineFlac("whole.flac", 10 * 60 * 6000);
    const std::string cut = Path("cut.flac");
    fs::copy_file(whole, cut);
    // The file's header still describes the full 3,600,000 samples; only the data behind it is
    // cut.
    fs::resize_file(cut, fs::file_size(whole) / 3);
    for (const int threads : {1, 2}) {
        OverviewSettings settings;
        settings.maxColumns = 60;
        settings.threads = threads;
        RecordingOverview o;
        std::string error;
        ASSERT_EQ(ComputeRecordingOverview(cut, settings, &o, nullptr, &error), OverviewEnd::Done)
            << error;
        EXPECT_TRUE(o.truncated);
        ASSERT_EQ(o.columns, 60);
        // It spans the samples that are there, not the header's claim: about a
        // third of them, the tone from the first column to the last.
        EXPECT_GT(o.frames, 10ll * 60 * 6000 / 5);
        EXPECT_LT(o.frames, 10ll * 60 * 6000 / 2);
        CSoundReader reader;
        ASSERT_TRUE(reader.Open(cut, &error)) << error;
        // The frame count must agree with what the sound reader reports for the same cut file.
        EXPECT_EQ(o.frames, reader.Info().frames);
        const float* first = o.levels.data();
        const float* last = o.levels.data() + static_cast<size_t>(59) * o.bins;
        // Entry 1365 is the 1000 Hz tone at the default 8192-sample block. It must show in the
        // first and the last column, so the columns cover only audio that is there.
        EXPECT_GT(first[1365], -20.0f);
        EXPECT_GT(last[1365], -20.0f);
    }
}

// Records one 10-bit stream as raw and as FLAC, then computes both overviews. They must agree
// exactly, and each line must peak at the 437 Hz tone.
TEST_F(OverviewTest, ARawStreamAndAFlacOfTheSameCountsGiveTheSameOverview) {
    // The raw recording's counts are read as they are; the FLAC's come back
    // exactly too: both go through the same volts, so not a bit differs.
    const int resolution = 1;
    // 540,011 samples at two bytes each is 1,080,022 bytes.
    const Bytes stream = StreamBytes(6000ll * 90 + 11, resolution);
    CStreamRecorder raw;
    CSoundRecorder flac;
    std::string error;
    const StreamFileHeader header = Header(resolution);
    ASSERT_TRUE(raw.Open(Path("s.raw"), header, &error)) << error;
    ASSERT_TRUE(flac.Open(Path("s.flac"), RecordingFormat::Flac, header, &error)) << error;
    // 4000-byte pieces are 2000 whole samples each. The last piece is 22 bytes, or 11 samples.
    for (size_t at = 0; at < stream.size(); at += 4000) {
        const int count = static_cast<int>(std::min<size_t>(4000, stream.size() - at));
        raw.OnStreamBytes(stream.data() + at, count);
        flac.OnStreamBytes(stream.data() + at, count);
    }
    ASSERT_TRUE(raw.Finish(StreamEnd::Stopped, &error)) << error;
    ASSERT_TRUE(flac.Finish(StreamEnd::Stopped, &error)) << error;
    OverviewSettings settings;
    // 1 + (540,011 − 2048) / 1000 = 1 + 537 = 538 blocks.
    settings.n = 2048;
    settings.hop = 1000;
    settings.maxColumns = 150;
    RecordingOverview fromRaw, fromFlac;
    ASSERT_EQ(ComputeRecordingOverview(Path("s.raw"), settings, &fromRaw, nullptr, &error),
              OverviewEnd::Done)
        << error;
    ASSERT_EQ(ComputeRecordingOverview(Path("s.flac"), settings, &fromFlac, nullptr, &error),
              OverviewEnd::Done)
        << error;
    EXPECT_EQ(fromRaw.frames, 6000ll * 90 + 11);
    EXPECT_EQ(fromRaw.blocks, 1 + (6000ll * 90 + 11 - 2048) / 1000);
    EXPECT_EQ(fromRaw.columns, 150);
    EXPECT_EQ(fromRaw.frames, fromFlac.frames);
    EXPECT_EQ(fromRaw.levels, fromFlac.levels);
    // The tone at 437 Hz is every line's loudest entry (437 x 2048 / 6000 = 149.2).
    for (int c = 0; c < fromRaw.columns; ++c) {
        const float* col = fromRaw.levels.data() + static_cast<size_t>(c) * fromRaw.bins;
        // The search starts at entry 4, leaving out the entries near 0 Hz where the counts' offset
        // of half the range lands.
        ASSERT_NEAR(std::max_element(col + 4, col + fromRaw.bins) - col, 149, 1) << c;
    }
}

// Each setting case holds one value the error must name. A file shorter than a block gives one
// block, and a missing file's error names its path.
TEST_F(OverviewTest, BadSettingsAndFilesAreNamed) {
    struct Case {
        int n, hop, columns, threads;
        const char* named;
    };
    // 100 samples, fewer than the default block of 8192.
    const std::string path = SineFlac("tiny.flac", 100);
    const Case cases[] = {{1000, 0, 10, 2, "block size 1000"},
                          {1024, 2048, 10, 2, "hop 2048"},
                          {1024, 0, 0, 2, "columns 0"},
                          {1024, 0, 10, 0, "threads 0"}};
    for (const Case& c : cases) {
        // Positional initialisation, so the case's fields must keep the settings' order: n, hop,
        // maxColumns, threads.
        OverviewSettings s{c.n, c.hop, c.columns, c.threads};
        RecordingOverview o;
        std::string error;
        EXPECT_EQ(ComputeRecordingOverview(path, s, &o, nullptr, &error), OverviewEnd::Failed);
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
    // A file shorter than one block is one block, padded.
    RecordingOverview o;
    std::string error;
    ASSERT_EQ(ComputeRecordingOverview(path, OverviewSettings{}, &o, nullptr, &error),
              OverviewEnd::Done)
        << error;
    EXPECT_EQ(o.blocks, 1);
    EXPECT_EQ(o.columns, 1);
    // The result from the earlier call is reused. What the failed call leaves in it is not
    // checked, only the return value and the error text.
    EXPECT_EQ(ComputeRecordingOverview(Path("none.wav"), OverviewSettings{}, &o, nullptr, &error),
              OverviewEnd::Failed);
    EXPECT_NE(error.find("none.wav"), std::string::npos) << error;
}

}  // namespace
