// A replay analyses its blocks on several threads: every output (the JSON,
// the trend, the CSV, the text lines, the messages, the exit status) is the
// one-thread run's, byte for byte, for every kind of recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "cli/measure.h"
#include "cli/stream_run.h"
#include "measurement/sound_recorder.h"
#include "measurement/stream.h"
#include "tests/cli/text_helpers.h"

namespace fs = std::filesystem;

namespace {

// Counts overlapping matches, since each search resumes one character past the last hit: "aa" in
// "aaa" counts 2. The tests use it to count block records in JSON and lines in text.
long long Count(const std::string& text, const std::string& what) {
    long long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// True only when the shell ran and the command exited with 0; any other status, a missing shell
// included, gives false.
bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Everything a run leaves.
struct Outputs {
    int code = -1;
    std::string out, err, json, trend, csv;
};

class ReplayThreads : public ::testing::Test {
  protected:
    // Each test gets a directory of its own from mkdtemp, so recordings and outputs of concurrent
    // test processes never meet.
    void SetUp() override {
        char name[] = "/tmp/pelkor-replay-threads-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        // Puts the replay thread setting back to 0, so tests after this one do not inherit the
        // count the last Run chose.
        SetReplayThreads(0);
        fs::remove_all(dir);
    }

    Outputs Run(const std::string& args, int threads) {
        SetReplayThreads(threads);
        // Removes the previous run's files first, so a run that writes none of them reads back
        // empty text rather than another thread count's stale bytes.
        for (const char* f : {"r.json", "r.csv", "t.csv"}) fs::remove(dir / f);
        std::ostringstream out, err;
        Outputs o;
        o.code = RunMeasure(Split(args + " --json " + (dir / "r.json").string() + " --csv " +
                                  (dir / "r.csv").string() + " --trend " +
                                  (dir / "t.csv").string()),
                            out, err, false);
        o.out = out.str();
        o.err = err.str();
        o.json = ReadAll(dir / "r.json");
        o.trend = ReadAll(dir / "t.csv");
        o.csv = ReadAll(dir / "r.csv");
        return o;
    }

    // The same run on one thread and on two and three: the same bytes everywhere.
    Outputs Same(const std::string& args) {
        // The one-thread run is the reference that runs on two and three threads must match; it is
        // returned so callers can check its exit code and counts.
        const Outputs one = Run(args, 1);
        for (const int threads : {2, 3}) {
            const Outputs many = Run(args, threads);
            const std::string what = args + " on " + std::to_string(threads) + " threads";
            EXPECT_EQ(many.code, one.code) << what;
            EXPECT_EQ(many.out, one.out) << what;
            EXPECT_EQ(many.err, one.err) << what;
            // Compared with EXPECT_TRUE, so a mismatch reports only `what` and not whole files of
            // output.
            EXPECT_TRUE(many.json == one.json) << what;
            EXPECT_TRUE(many.trend == one.trend) << what;
            EXPECT_TRUE(many.csv == one.csv) << what;
        }
        return one;
    }

    // A recording of 10-bit counts, 6000 samples/s, blocks of 256 at 50 %: a
    // 750 Hz tone with a harmonic and noise, clipped at both rails now and then
    // (the over-range warnings name the first clipped block).
    void Record(const std::string& name, long long from, long long to, int averaging) {
        StreamFileHeader header;
        header.format.rateSelection = 12;
        header.format.sampleRate = 6000;
        header.format.sampleCount = 256;
        header.format.resolution = 1;
        header.format.channel = 2;
        header.format.overlap = 50;
        // The hop is the block size less the overlap: 256 at 50 % gives 128.
        header.format.hop = 128;
        header.averagingMode = averaging;
        header.start = "2026-12-13T12:00:00.000Z";
        std::vector<unsigned char> bytes;
        for (long long j = from; j < to; ++j) {
            const double v = 400 * std::sin(2 * M_PI * 750.0 * j / 6000.0) +
                             30 * std::sin(2 * M_PI * 1500.0 * j / 6000.0 + 0.4);
            // Centred on 512 of the 10-bit range, the tone peaks at 400 + 30 and the noise term j
            // * 7919 % 5 - 2 adds -2 to +2, so samples stay within 80 to 944 and only the forced
            // samples below reach a rail.
            int c = 512 + static_cast<int>(std::lround(v)) + static_cast<int>(j * 7919 % 5) - 2;
            // Every 3001st sample is forced to 1023 and every 4999th to 0; j = 0 meets both and
            // ends at 0, so a recording starting at sample 0 clips in its first block.
            if (j % 3001 == 0) c = 1023;
            if (j % 4999 == 0) c = 0;
            // Two bytes per sample, high byte first: 1023 is written as 0x03, 0xFF.
            bytes.push_back(static_cast<unsigned char>(c >> 8));
            bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        }
        CFormatRecorder recorder;
        std::string error;
        const fs::path path = dir / name;
        // The recording's format is chosen from the name's extension; a failed ASSERT returns from
        // Record, leaving the file unwritten.
        ASSERT_TRUE(recorder.Open(path.string(), RecordingFormatOf(name), header, &error)) << error;
        recorder.OnStreamBytes(bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_TRUE(recorder.Finish(StreamEnd::Stopped, &error)) << error;
    }

    fs::path dir;
};

constexpr long long kSamples = 40000;

TEST_F(ReplayThreads, EveryRecordingOfCountsGivesTheOneThreadOutputs) {
    // Averaging Off splits the blocks across the threads; "On" and "10" keep the
    // averages on one thread with the transforms on another.
    for (const int averaging : {0, 1, 2}) {
        const std::string tag = std::to_string(averaging);
        Record("s" + tag + ".pelkor", 0, kSamples, averaging);
        Record("s" + tag + ".flac", 0, kSamples, averaging);
        Record("s" + tag + ".wav", 0, kSamples, averaging);
        // The two halves meet at sample 20000 and keep the running sample index, so together they
        // hold the same samples as the single file; the test expects a replay given both to match
        // its block count.
        Record("a" + tag + ".pelkor", 0, kSamples / 2, averaging);
        Record("b" + tag + ".pelkor", kSamples / 2, kSamples, averaging);
        const std::string inputs[] = {
            (dir / ("s" + tag + ".pelkor")).string(),
            (dir / ("s" + tag + ".flac")).string(),
            (dir / ("s" + tag + ".wav")).string(),
            (dir / ("a" + tag + ".pelkor")).string() + " " +
                (dir / ("b" + tag + ".pelkor")).string(),
        };
        for (const std::string& input : inputs) {
            // Without averages the limit fails some clipped blocks: their
            // verdicts stay in place.
            for (const std::string more : {"", " --metrics --unit dBV --limit thd_percent<8"}) {
                SCOPED_TRACE(input + more);
                const Outputs o = Same("--input " + input + more);
                if (more.empty()) {
                    EXPECT_EQ(o.code, kExitMeasured) << o.err;
                } else if (averaging == 0) {
                    EXPECT_EQ(o.code, kExitLimitFailed) << o.err;
                    EXPECT_NE(o.out.find("FAIL"), std::string::npos);
                }
                // Every block has its line, each reading the tone.
                const long long blocks = StreamBlocksIn(kSamples, 256, 128);
                EXPECT_EQ(Count(o.json, "{\"block\":"), blocks);
                EXPECT_EQ(Count(o.json, "\"fundamental\":\"750 Hz\""), blocks);
                EXPECT_EQ(Count(o.out, "Fundamental: 750 Hz"), blocks);
                // Every recording clips, since each one starts at a sample index of 0 or carries
                // multiples of 3001 and 4999.
                EXPECT_NE(o.err.find("over range"), std::string::npos) << o.err;
                EXPECT_FALSE(o.csv.empty());
            }
        }
    }
}

TEST_F(ReplayThreads, AForeignFileGivesTheOneThreadOutputsWithItsFailedBlocksInPlace) {
    if (!Shell("command -v sox >/dev/null")) GTEST_SKIP() << "sox is not installed (scripts/setup)";
    const std::string wav = (dir / "f.wav").string();
    const std::string flac = (dir / "f.flac").string();
    const std::string bad = (dir / "bad.wav").string();
    // -D turns off dither, so the same command makes the same samples in each run.
    ASSERT_TRUE(Shell("sox -D -n -r 8000 -c 1 -b 16 " + wav + " synth 6 sine 1000 vol 0.5"));
    ASSERT_TRUE(Shell("sox -D -n -r 8000 -c 1 -b 16 " + flac + " synth 6 sine 1000 vol 1.2"));
    ASSERT_TRUE(Shell("sox -D -n -r 8000 -c 1 -b 32 -e floating-point " + bad +
                      " synth 6 sine 1000 vol 0.5"));
    {
        // Samples that are no number: their blocks fail in place, the rest is measured.
        std::fstream f(bad, std::ios::in | std::ios::out | std::ios::binary);
        std::string head(4096, '\0');
        f.read(head.data(), static_cast<std::streamsize>(head.size()));
        // Resets the stream state before seeking, so a read that stopped short cannot leave the
        // later writes failing.
        f.clear();
        const size_t data = head.find("data");
        ASSERT_NE(data, std::string::npos);
        for (const auto& [index, value] :
             {std::pair<long long, float>{20000, std::nanf("")},
              {30000, std::numeric_limits<float>::infinity()}}) {
            // Samples start 8 bytes past the "data" chunk's id (its id and size), 4 bytes per
            // float: sample 20000 sits 80008 bytes past it.
            f.seekp(static_cast<std::streamoff>(data + 8 + 4 * index));
            f.write(reinterpret_cast<const char*>(&value), 4);
        }
        ASSERT_TRUE(f.good());
    }
    struct Case {
        std::string args;
        int code;
        long long blocks, valid;
    };
    // Six seconds at 8000 samples/s is 48000 samples: 512-sample blocks give 93 whole blocks; a 75
    // % overlap hops 128, so (48000 - 512) / 128 + 1 = 372; 256 gives 187 and 1024 gives 46. In
    // bad.wav, sample 20000 falls in block 39 and sample 30000 in block 58, so 91 of 93 read the
    // tone and the run exits with kExitBadArguments.
    const Case cases[] = {
        {"--input " + wav + " --samples 512", kExitMeasured, 93, 93},
        {"--input " + wav + " --samples 512 --overlap 75 --metrics", kExitMeasured, 372, 372},
        {"--input " + flac + " --samples 256 --average on", kExitMeasured, 187, 187},
        {"--input " + flac + " --samples 1024 --unit dBFS --metrics", kExitMeasured, 46, 46},
        {"--input " + bad + " --samples 512", kExitBadArguments, 93, 91},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outputs o = Same(c.args);
        EXPECT_EQ(o.code, c.code) << o.err;
        EXPECT_EQ(Count(o.json, "{\"block\":"), c.blocks);
        EXPECT_EQ(Count(o.json, "\"fundamental\":\"1000 Hz\""), c.valid);
    }
}

}  // namespace
