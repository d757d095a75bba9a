// pelkor-measure --input of WAV, FLAC and AIFF files: Pelkor's own recordings
// replay to the raw recording's blocks; foreign files at their own rate; files
// of more than one channel refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>

#include "cli/measure.h"
#include "files/sound_file.h"
#include "measurement/sound_recorder.h"
#include "measurement/stream_recorder.h"
#include "tests/cli/text_helpers.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own directory made by mkdtemp and removed with everything in it by TearDown,
// so files written by sox, metaflac or the program under test never outlive the test. Run resets
// both captured streams before calling RunMeasure, so each check sees only that run's output.
class SoundInput : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing six X characters in place, so the template must be a
        // writable char array and not a string literal.
        char name[] = "/tmp/pelkor-sound-input-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Returns RunMeasure's exit code; the text the run printed stays in out and err until the next
    // Run.
    int Run(const std::string& line) {
        out.str("");
        err.str("");
        return RunMeasure(Split(line), out, err, false);
    }
    // Succeeds only when the shell reports status zero, so it serves both to probe for a tool and
    // to make a test file.
    static bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

    fs::path dir;
    std::ostringstream out, err;
};

TEST_F(SoundInput, WavAndFlacRecordingsReplayToTheRawRecordingsBlocks) {
    // One stream of a 10-bit tone with a harmonic, recorded in all three formats.
    StreamFileHeader header;
    // These header fields are what each replay must report back: 512 samples per block, channel 3,
    // and 50 % overlap with a hop of 256, half of 512.
    header.format.rateSelection = 12;
    header.format.sampleRate = 6000;
    header.format.sampleCount = 512;
    header.format.resolution = 1;
    header.format.channel = 3;
    header.format.overlap = 50;
    header.format.hop = 256;
    header.averagingMode = 1;
    header.start = "2026-12-13T12:00:00.000Z";
    std::vector<unsigned char> bytes;
    // 20000 samples, each stored high byte first. The tone swings at most 430 counts around 512,
    // and the term (j * 7919 % 5) - 2 adds -2 to +2, so every count stays within 0..1023, the
    // 10-bit range. For example, j = 0 gives v = 30 sin 0.4, about 11.7, rounded to 12, so c = 512
    // + 12 + 0 - 2 = 522.
    for (int j = 0; j < 20000; ++j) {
        const double v = 400 * std::sin(2 * M_PI * 750.0 * j / 6000.0) +
                         30 * std::sin(2 * M_PI * 1500.0 * j / 6000.0 + 0.4);
        const int c = 512 + static_cast<int>(std::lround(v)) + (j * 7919 % 5) - 2;
        bytes.push_back(static_cast<unsigned char>(c >> 8));
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
    }
    const std::string names[] = {"s.pelkor", "s.wav", "s.flac"};
    for (const std::string& name : names) {
        CFormatRecorder recorder;
        std::string error;
        const fs::path path = dir / name;
        ASSERT_TRUE(recorder.Open(path.string(), RecordingFormatOf(name), header, &error)) << error;
        // Feeds 666 bytes (333 samples) at a time, a size that is not a multiple of the block, so
        // each recorder must carry partial blocks across calls. 40000 bytes make 60 full chunks of
        // 666 and a last chunk of 40.
        for (size_t at = 0; at < bytes.size(); at += 2 * 333) {
            recorder.OnStreamBytes(bytes.data() + at,
                                   static_cast<int>(std::min<size_t>(2 * 333, bytes.size() - at)));
        }
        ASSERT_TRUE(recorder.Finish(StreamEnd::Stopped, &error)) << error;
    }
    // The raw .pelkor file comes first in names, so raw holds its block lines and the WAV and FLAC
    // replays must match them line for line.
    std::vector<std::string> raw;
    for (const std::string& name : names) {
        ASSERT_EQ(Run("--input " + (dir / name).string() + " --json -"), kExitMeasured)
            << name << ": " << err.str();
        // The settings came from the file: N 512, 50 % overlap, channel 3, 10 bits.
        EXPECT_NE(out.str().find("\"samples\":512,\"channel\":3,\"bits\":10"), std::string::npos)
            << out.str().substr(0, 300);
        EXPECT_NE(out.str().find("\"averaging\":\"on\",\"overlap\":50"), std::string::npos);
        const std::vector<std::string> blocks = BlockLines(out.str());
        EXPECT_EQ(static_cast<long long>(blocks.size()), StreamBlocksIn(20000, 512, 256)) << name;
        if (raw.empty())
            raw = blocks;
        else
            EXPECT_EQ(blocks, raw) << name;
    }
    // 750 Hz is the main tone written above; the 1500 Hz harmonic is 30 against 400.
    EXPECT_NE(raw.front().find("\"fundamental\":\"750 Hz\""), std::string::npos) << raw.front();
}

TEST_F(SoundInput, ForeignFilesAreAnalysedAtTheirOwnRate) {
    if (!Shell("command -v sox >/dev/null")) GTEST_SKIP() << "sox is not installed (scripts/setup)";
    struct Case {
        const char* name;
        const char* options;
        int rate;
    };
    const Case cases[] = {{"tone48k.wav", "-r 48000 -b 16", 48000},
                          {"tone.aiff", "-r 44100 -b 24", 44100},
                          {"tone.flac", "-r 8000 -b 16", 8000}};
    // Reads the number after "level_dbm": ; 12 is the length of that key with its quotes and
    // colon, and atof stops at the first character that is not part of the number.
    auto level = [](const std::string& block) {
        return std::atof(block.c_str() + block.find("\"level_dbm\":") + 12);
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string();
        const std::string quiet = (dir / (std::string("quiet-") + c.name)).string();
        // sox -n makes the tone with no input file, and -D turns dither off, so the quiet file is
        // the same sine at exactly half the amplitude.
        ASSERT_TRUE(Shell(std::string("sox -D -n -c 1 ") + c.options + " " + path +
                          " synth 1 sine 1000 vol 0.5"));
        ASSERT_TRUE(Shell(std::string("sox -D -n -c 1 ") + c.options + " " + quiet +
                          " synth 1 sine 1000 vol 0.25"));
        ASSERT_EQ(Run("--input " + path + " --samples 4096 --json -"), kExitMeasured)
            << c.name << ": " << err.str();
        EXPECT_NE(out.str().find("\"sample_rate\":" + std::to_string(c.rate)), std::string::npos)
            << out.str().substr(0, 300);
        const std::vector<std::string> blocks = BlockLines(out.str());
        // Each file is one second, so it holds rate samples, and whole blocks of 4096 number rate
        // / 4096: 11 at 48000, 10 at 44100 and 1 at 8000.
        ASSERT_EQ(static_cast<int>(blocks.size()), c.rate / 4096) << c.name;
        // 1000 Hz within the entry width.
        const std::string& b = blocks.front();
        // 15 is the length of "frequency_hz": with its quotes and colon.
        const double hz = std::atof(b.c_str() + b.find("\"frequency_hz\":") + 15);
        // The allowed error is one entry width: 48000 / 4096 is about 11.7 Hz, and 8000 / 4096 is
        // about 1.95 Hz.
        EXPECT_NEAR(hz, 1000.0, static_cast<double>(c.rate) / 4096) << b;
        // Half the amplitude is 6.02 dB less: the file's values are taken linearly.
        ASSERT_EQ(Run("--input " + quiet + " --samples 4096 --json -"), kExitMeasured);
        const std::vector<std::string> quietBlocks = BlockLines(out.str());
        ASSERT_FALSE(quietBlocks.empty());
        // 20 log10 2 is about 6.02 dB, the drop for half the amplitude, checked to within 0.01 dB.
        EXPECT_NEAR(level(b) - level(quietBlocks.front()), 20 * std::log10(2.0), 0.01) << c.name;
    }
}

TEST_F(SoundInput, MoreThanOneChannelOrLessThanABlockExitsTwoSayingSo) {
    if (!Shell("command -v sox >/dev/null")) GTEST_SKIP() << "sox is not installed (scripts/setup)";
    const std::string path = (dir / "stereo.wav").string();
    // A two-channel file of 0.2 s; the run must refuse it and print nothing on out.
    ASSERT_TRUE(Shell("sox -D -n -r 48000 -c 2 " + path + " synth 0.2 sine 440"));
    EXPECT_EQ(Run("--input " + path), kExitBadArguments);
    EXPECT_NE(err.str().find(path + ": 2 channels"), std::string::npos) << err.str();
    EXPECT_TRUE(out.str().empty()) << out.str();

    // Through a FIFO libsndfile cannot go back in the file: said, not tried.
    const std::string fifo = (dir / "fifo").string();
    // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
    // thread and is joined only after Run has returned. It sends a FLAC marker and 60 zero bytes.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer(
        [&] { std::ofstream(fifo, std::ios::binary) << "fLaC" << std::string(60, '\0'); });
    EXPECT_EQ(Run("--input " + fifo), kExitBadArguments);
    writer.join();
    EXPECT_NE(err.str().find(fifo + ": a WAV, FLAC or AIFF input must be a named file"),
              std::string::npos)
        << err.str();

    // Shorter than one block: said, not a run without results.
    const std::string shortFile = (dir / "short.wav").string();
    // In sox, 1000s means 1000 samples, fewer than the 2048 asked for with --samples.
    ASSERT_TRUE(Shell("sox -D -n -r 48000 -c 1 " + shortFile + " synth 1000s sine 440"));
    EXPECT_EQ(Run("--input " + shortFile + " --samples 2048"), kExitBadArguments);
    EXPECT_NE(err.str().find("1000 samples, fewer than one block of 2048"), std::string::npos)
        << err.str();
}

TEST_F(SoundInput, ACutFileReplaysWhatIsThereAndSaysSo) {
    if (!Shell("command -v sox >/dev/null")) GTEST_SKIP() << "sox is not installed (scripts/setup)";
    const std::string path = (dir / "cut.wav").string();
    ASSERT_TRUE(Shell("sox -D -n -r 8000 -c 1 -b 16 " + path + " synth 2 sine 1000 vol 0.5"));
    // Halving the file leaves the header's length unchanged but cuts the sample data, so the
    // reader meets the end early; 7999 samples hold 7 whole blocks of 1024 (7168) and not 8
    // (8192).
    fs::resize_file(path, fs::file_size(path) / 2);
    ASSERT_EQ(Run("--input " + path + " --samples 1024 --json -"), kExitMeasured) << err.str();
    EXPECT_NE(err.str().find("cut short"), std::string::npos) << err.str();
    EXPECT_NE(out.str().find("\"incomplete\":true"), std::string::npos);
    EXPECT_EQ(BlockLines(out.str()).size(), 7u);  // 7999 samples: 7 blocks of 1024
}

// Writes value as the 32-bit float sample `index` of a float WAV's data.
void PutFloatSample(const std::string& path, long long index, float value) {
    // Opened for both reading and writing, so the file is not truncated. The first 4096 bytes are
    // searched for the "data" chunk, and clear() resets the stream flags in case the read stopped
    // short.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string head(4096, '\0');
    f.read(head.data(), static_cast<std::streamsize>(head.size()));
    f.clear();
    const size_t data = head.find("data");
    ASSERT_NE(data, std::string::npos) << path;
    // Skips the four-byte chunk name and the four-byte size, then four bytes per float sample;
    // index 40000 lands 160008 bytes past the start of "data".
    f.seekp(static_cast<std::streamoff>(data + 8 + 4 * index));
    f.write(reinterpret_cast<const char*>(&value), 4);
    ASSERT_TRUE(f.good());
}

TEST_F(SoundInput, ASampleThatIsNoNumberFailsItsBlockAndTheRestIsWritten) {
    if (!Shell("command -v sox >/dev/null")) GTEST_SKIP() << "sox is not installed (scripts/setup)";
    const std::string path = (dir / "nan.wav").string();
    const std::string json = (dir / "nan.json").string();
    ASSERT_TRUE(Shell("sox -D -n -r 8000 -c 1 -b 32 -e floating-point " + path +
                      " synth 6 sine 1000 vol 0.5"));
    // Sample 40000 falls in zero-based block 39 (40000 / 1024 = 39.06), reported as block 40;
    // sample 45000 falls in zero-based block 43 (43.9), reported as block 44.
    PutFloatSample(path, 40000, std::nanf(""));
    PutFloatSample(path, 45000, std::numeric_limits<float>::infinity());
    // The JSON file already holds text, so the run has to write over an existing file.
    std::ofstream(json) << "an older file\n";
    // The run ends with the bad-arguments code, yet it still writes every block it measured to the
    // JSON file.
    EXPECT_EQ(Run("--input " + path + " --samples 1024 --json " + json), kExitBadArguments);
    EXPECT_NE(err.str().find("block 40: sample 40000 is not a number"), std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("block 44: sample 45000 is infinite"), std::string::npos)
        << err.str();
    std::ifstream in(json);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    const std::vector<std::string> blocks = BlockLines(written);
    // Six seconds at 8000 Hz is 48000 samples, and 48000 / 1024 = 46.875 gives 46 whole blocks.
    ASSERT_EQ(blocks.size(), 46u);  // 48000 samples in blocks of 1024: every one has its line
    for (size_t b = 0; b < blocks.size(); ++b) {
        // Zero-based indices of the two blocks that hold the NaN and the infinite sample; each
        // other block must still find the 1000 Hz tone.
        const bool bad = b == 39 || b == 43;
        EXPECT_EQ(blocks[b].find("\"valid\":false") != std::string::npos, bad) << blocks[b];
        if (!bad) {
            EXPECT_NE(blocks[b].find("\"fundamental\":\"1000 Hz\""), std::string::npos);
        }
    }
    EXPECT_NE(blocks[39].find("\"error\":\"sample 40000 is not a number\""), std::string::npos);
    EXPECT_NE(written.find("\"invalid_blocks\":2"), std::string::npos) << written;
}

TEST_F(SoundInput, AForeignFileClippedAtFullScaleIsOverRange) {
    if (!Shell("command -v sox >/dev/null")) GTEST_SKIP() << "sox is not installed (scripts/setup)";
    // A 997 Hz sine of twice full scale, as 32-bit floats; sox converts it
    // clipped to the integer codes, or to +-1.0 in a float file.
    const std::string raw = (dir / "sine.f32").string();
    // Samples of the first block whose size reaches full scale; the over-range count of every
    // converted file is compared with it.
    int clipped = 0;  // of the first block's 1024 samples
    {
        std::ofstream f(raw, std::ios::binary);
        for (int j = 0; j < 8000; ++j) {
            // Amplitude 2.0 is twice full scale, so a large share of the samples clip.
            const float v = static_cast<float>(2.0 * std::sin(2 * M_PI * 997.0 * j / 8000.0));
            if (j < 1024 && std::fabs(v) >= 1.0f) ++clipped;
            f.write(reinterpret_cast<const char*>(&v), 4);
        }
    }
    struct Case {
        const char* name;
        const char* options;
    };
    for (const Case& c : {Case{"clip16.wav", "-b 16"}, Case{"clip.flac", "-b 24"},
                          Case{"clipf.wav", "-b 32 -e floating-point"}}) {
        const std::string path = (dir / c.name).string();
        // -t f32 tells sox how to read the headerless input; its stderr is dropped because sox
        // reports the clipping there.
        ASSERT_TRUE(Shell("sox -D -t f32 -r 8000 -c 1 " + raw + " " + c.options + " " + path +
                          " 2>/dev/null"));
        ASSERT_EQ(Run("--input " + path + " --samples 1024 --unit dBV --json -"), kExitMeasured)
            << c.name << ": " << err.str();
        EXPECT_NE(err.str().find("over range"), std::string::npos) << c.name << ": " << err.str();
        const std::string b = BlockLines(out.str()).front();
        const size_t at = b.find("\"over_range\":{\"samples\":");
        ASSERT_NE(at, std::string::npos) << b;
        // 24 is the length of "over_range":{"samples": , and the count may differ from clipped by
        // 2 to allow for samples close to full scale.
        EXPECT_NEAR(std::atoi(b.c_str() + at + 24), clipped, 2) << c.name << ": " << b;
    }
}

TEST_F(SoundInput, ARecordingsEndCannotRewriteTheJson) {
    if (!Shell("command -v metaflac >/dev/null")) GTEST_SKIP() << "metaflac is not installed";
    const std::string path = (dir / "hostile.flac").string();
    {
        // A 10-bit, 6000 Hz setting with blocks of 1024; the 8192 counts written below make 8
        // blocks.
        SoundSettings s;
        s.channel = 1;
        s.bits = 10;
        s.sampleRate = 6000;
        s.sampleCount = 1024;
        CSoundWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(path, RecordingFormat::Flac, s, &error)) << error;
        std::vector<int> counts(8192);
        for (int j = 0; j < 8192; ++j)
            counts[j] = 512 + static_cast<int>(300 * std::sin(2 * M_PI * 750.0 * j / 6000.0));
        ASSERT_TRUE(writer.WriteCounts(counts.data(), 8192));
        ASSERT_TRUE(writer.Finish("stopped", &error)) << error;
    }
    // Its settings as anyone may rewrite them: an end that closes the JSON
    // string and adds a field, and a line break.
    const std::string tag = (dir / "tag").string();
    // The end= value holds a quote, a comma, a status field and a line break; the replay must
    // escape all of them rather than let them split or add JSON fields.
    std::ofstream(tag) << "pelkor-recording 1 channel=1 bits=10 rate=6000 samples=1024 window=on "
                          "average=off overlap=0 start=unknown gain=1 unit=V "
                          "scale=5.004887585532747 offset=0.004887585532747 complete=1 "
                          "end=stopped\",\"status\":\"failed\n\"x\":1";
    // The old COMMENT tag is removed first, so the file keeps only the rewritten settings.
    ASSERT_TRUE(Shell("metaflac --remove-tag=COMMENT --set-tag-from-file=COMMENT=" + tag + " " +
                      path));
    ASSERT_EQ(Run("--input " + path + " --json -"), kExitMeasured) << err.str();
    std::istringstream lines(out.str());
    std::string line, last;
    int count = 0;
    while (std::getline(lines, line)) {
        last = line;
        ++count;
    }
    EXPECT_EQ(count, 1 + 8 + 1) << out.str();  // settings, 8 blocks, summary: no line split
    // rfind with position 0 checks that the last line begins with this text.
    EXPECT_EQ(last.rfind("{\"status\":\"measured\"", 0), 0u) << last;
    // The raw string is the text as it must appear in the JSON: each quote escaped as \" and the
    // line break as \n.
    EXPECT_NE(last.find(R"("end":"stopped\",\"status\":\"failed\n\"x\":1")"), std::string::npos)
        << last;
}

// A disk that fills up under --json: the file-size limit makes a write past it
// fail as a full disk would (EFBIG in place of ENOSPC), in a child process.
TEST_F(SoundInput, AFullDiskKeepsTheJsonWithEveryLineThatFitFlaggedCutShort) {
    if (!Shell("command -v sox >/dev/null")) GTEST_SKIP() << "sox is not installed (scripts/setup)";
    const std::string wav = (dir / "long.wav").string();
    const std::string json = (dir / "run.json").string();
    ASSERT_TRUE(Shell("sox -D -n -r 8000 -c 1 -b 16 " + wav + " synth 10 sine 1000 vol 0.5"));
    // The file-size limit in bytes, set only in the child; the JSON file must end up no larger
    // than this.
    constexpr rlim_t kRoom = 30000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error and not kill the
        // process.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{kRoom, kRoom};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::ostringstream o, e;
        const int code = RunMeasure(Split("--input " + wav + " --samples 1024 --json " + json), o,
                                    e, false);
        // The child reports through its exit status alone: 0 only for the output-failed code with
        // --json named on err. _exit skips the rest of the test framework in the child, so the
        // parent alone goes on to check the file and clean up.
        _exit(code == kExitOutputFailed && e.str().find("--json") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not exit 1 naming --json";
    ASSERT_TRUE(fs::exists(json));
    EXPECT_LE(fs::file_size(json), kRoom);
    std::ifstream in(json);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // At least the opening line, some block lines and the final status line.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front().rfind("{\"program\":\"pelkor-measure\"", 0), 0u) << lines.front();
    // Every block line whole and in order, then the line that says it was cut.
    for (size_t k = 1; k + 1 < lines.size(); ++k) {
        EXPECT_EQ(lines[k].rfind("{\"block\":" + std::to_string(k) + ",", 0), 0u) << lines[k];
        EXPECT_EQ(lines[k].back(), '}') << k;
    }
    EXPECT_EQ(lines.back().rfind("{\"status\":\"failed\",\"error\":\"cut short: cannot write", 0),
              0u)
        << lines.back();
    EXPECT_NE(lines.back().find("\"incomplete\":true}"), std::string::npos) << lines.back();
}

// --profile gives the dialog's calibrated view ([Calibration]); the command
// line stands over it.
TEST_F(SoundInput, TheProfilesCalibrationIsTakenAndTheCommandLineOverridesIt) {
    if (!Shell("command -v sox >/dev/null")) GTEST_SKIP() << "sox is not installed (scripts/setup)";
    const std::string wav = (dir / "tone.wav").string();
    // 2.5 V peak at the input, on an exact entry (1000 Hz of 8000 in 4096).
    ASSERT_TRUE(Shell("sox -D -n -r 8000 -c 1 -b 24 " + wav + " synth 1 sine 1000 vol 0.5"));
    const std::string profile = (dir / "p.INI").string();
    // The profile sets the unit, the window and a gain of 10 for channel 1; the cases below
    // override the gain or the unit on the command line.
    std::ofstream(profile) << "[Calibration]\nUnit=dBV\nWindow=flattop\nGain1=10\n";
    // The record's unit member, and the fundamental's level in it.
    auto fundamental = [&] {
        const std::string b = BlockLines(out.str()).front();
        const size_t unit = b.find("\"unit\":");
        const size_t level = b.find("\"level\":", b.find("\"fundamental\":"));
        return std::make_pair(b.substr(unit, b.find(',', unit) - unit),
                              std::atof(b.c_str() + level + 8));
    };
    struct Case {
        const char* options;
        const char* unit;
        double level;  // of a 2.5 V peak sine times the gain, in the unit
    };
    // A 2.5 V peak sine has an RMS of about 1.768 V. With the profile's gain of 10 that is about
    // 24.95 dBV; with --gain 1, about 4.95 dBV; and in Vrms, about 17.68.
    const double rms = 2.5 / std::sqrt(2.0);
    const Case cases[] = {
        {"", "\"unit\":\"dBV\"", 20 * std::log10(10 * rms)},
        {"--gain 1", "\"unit\":\"dBV\"", 20 * std::log10(rms)},
        {"--unit Vrms", "\"unit\":\"Vrms\"", 10 * rms},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run("--input " + wav + " --samples 4096 --profile " + profile + " " + c.options +
                      " --json -"),
                  kExitMeasured)
            << c.options << ": " << err.str();
        const auto [unit, level] = fundamental();
        EXPECT_EQ(unit, c.unit) << c.options;
        // Allows 0.5 % of the expected size, about 0.12 dB on the first case.
        EXPECT_NEAR(level, c.level, std::fabs(c.level) * 0.005) << c.options;
        // No case changes the window, so the profile's flattop holds in every run.
        EXPECT_NE(out.str().find("\"name\":\"flattop\""), std::string::npos) << c.options;
    }
}

TEST_F(SoundInput, RecordWritesTheStreamAsWavOrFlacBesideTheRawFile) {
    // Each pass writes the same raw file again beside a new recording, and the two are compared
    // sample by sample.
    for (const char* ext : {"wav", "flac"}) {
        const std::string raw = (dir / "live.pelkor").string();
        const std::string rec = (dir / (std::string("live.") + ext)).string();
        // The counting channel: sample j of the stream is j counts modulo 1024.
        ASSERT_EQ(Run("--demo --signal 1:count --rate 6000 --bits 10 --samples 256 --overlap 50 "
                      "--stream 1 --save-raw " +
                      raw + " --record " + rec),
                  kExitMeasured)
            << ext << ": " << err.str();
        std::ifstream in(raw, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // The raw file must hold its header and at least one block of 256 two-byte samples.
        ASSERT_GT(data.size(), static_cast<size_t>(kStreamHeaderLength + 2 * 256));
        const long long samples = static_cast<long long>(data.size() - kStreamHeaderLength) / 2;

        CSoundReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(rec, &error)) << error;
        EXPECT_EQ(reader.Info().frames, samples) << ext;
        EXPECT_EQ(reader.Info().sampleRate, 6000);
        EXPECT_TRUE(reader.Info().settings.complete);
        EXPECT_EQ(reader.Info().settings.end, "stopped");
        std::vector<int> counts(static_cast<size_t>(samples));
        ASSERT_EQ(reader.ReadCounts(counts.data(), samples, &error), samples) << error;
        const long long first = counts[0];
        for (long long j = 0; j < samples; ++j) {
            const auto* b =
                reinterpret_cast<const unsigned char*>(data.data()) + kStreamHeaderLength;
            // Each recorded count must equal the raw file's sample read high byte first, and must
            // follow the counting pattern from wherever the stream started, wrapping at 1024.
            ASSERT_EQ(counts[j], b[2 * j] * 256 + b[2 * j + 1]) << ext << " sample " << j;
            ASSERT_EQ(counts[j], (first + j) % 1024) << ext << " sample " << j;
        }

        ASSERT_EQ(Run("--input " + raw + " --json -"), kExitMeasured) << err.str();
        const std::vector<std::string> rawBlocks = BlockLines(out.str());
        ASSERT_EQ(Run("--input " + rec + " --json -"), kExitMeasured) << err.str();
        // Replays of the raw file and of the recording must give identical block lines.
        EXPECT_EQ(BlockLines(out.str()), rawBlocks) << ext;
        EXPECT_FALSE(rawBlocks.empty());
    }
}

// A recording keeps the levels its run asked for, and its replay takes them
// again: the same records as a replay of the raw recording told them by hand.
TEST_F(SoundInput, ARecordingKeepsItsCalibrationAndItsReplayRestoresIt) {
    const std::string levels = "--unit dBV --window flattop --gain 10 --offset 0.25";
    for (const char* ext : {"wav", "flac"}) {
        const std::string raw = (dir / "cal.pelkor").string();
        const std::string rec = (dir / (std::string("cal.") + ext)).string();
        ASSERT_EQ(Run("--demo --rate 6000 --bits 10 --samples 1024 --stream 1 " + levels +
                      " --save-raw " + raw + " --record " + rec),
                  kExitMeasured)
            << ext << ": " << err.str();
        CSoundReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(rec, &error)) << error;
        const SoundSettings& s = reader.Info().settings;
        EXPECT_EQ(s.gain, 10);
        EXPECT_EQ(s.unit, "dBV");
        EXPECT_EQ(s.levelsWindow, "flattop");
        // 0.25 is exact in binary, so the exact comparison holds.
        EXPECT_EQ(s.inputOffset, 0.25);
        reader.Close();

        // The raw file is replayed with the level options given by hand; the recording is replayed
        // with none and must restore the same records.
        ASSERT_EQ(Run("--input " + raw + " " + levels + " --json -"), kExitMeasured) << err.str();
        const std::vector<std::string> told = BlockLines(out.str());
        ASSERT_EQ(Run("--input " + rec + " --json -"), kExitMeasured) << err.str();
        const std::vector<std::string> restored = BlockLines(out.str());
        ASSERT_FALSE(told.empty());
        EXPECT_NE(told.front().find("\"unit\":\"dBV\""), std::string::npos) << told.front();
        EXPECT_NE(told.front().find("\"name\":\"flattop\""), std::string::npos) << told.front();
        EXPECT_EQ(restored, told) << ext;
        // The command line still has the last word.
        ASSERT_EQ(Run("--input " + rec + " --unit Vrms --json -"), kExitMeasured) << err.str();
        EXPECT_NE(BlockLines(out.str()).front().find("\"unit\":\"Vrms\""), std::string::npos);
    }
}

// The raw format keeps the run's levels and the channel's name too: a replay
// with no options reads what was recorded, and says where the command line
// stands over the recording.
TEST_F(SoundInput, EveryFormatKeepsTheLevelsAndTheChannelsName) {
    const std::string profile = (dir / "named.INI").string();
    // Name1 gives channel 1 a name with a space, bytes outside ASCII and a percent sign, so the
    // name must pass through every format intact.
    std::ofstream(profile) << "[Calibration]\nName1=probe x10 \xc3\xbc%\n";
    const std::string levels = "--unit dBV --window flattop --gain 10 --offset 0.25";
    const std::string raw = (dir / "cal.pelkor").string();
    const std::string rec = (dir / "cal.raw").string();
    const std::string flac = (dir / "cal.flac").string();
    ASSERT_EQ(Run("--demo --rate 6000 --bits 10 --samples 1024 --stream 1 " + levels +
                  " --profile " + profile + " --save-raw " + raw + " --record " + rec),
              kExitMeasured)
        << err.str();
    // A second run writes only the FLAC recording, which is read below for the channel name alone.
    ASSERT_EQ(Run("--demo --rate 6000 --bits 10 --samples 1024 --stream 1 " + levels +
                  " --profile " + profile + " --record " + flac),
              kExitMeasured)
        << err.str();
    CSoundReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(flac, &error)) << error;
    EXPECT_EQ(reader.Info().settings.channelName, "probe x10 \xc3\xbc%");
    reader.Close();
    // Both the raw file and the recording named cal.raw are opened through OpenSampleSource, which
    // reports the recorded settings.
    for (const std::string& path : {raw, rec}) {
        SCOPED_TRACE(path);
        std::string why;
        const std::unique_ptr<CSampleSource> source = OpenSampleSource(path, &why);
        ASSERT_TRUE(source) << why;
        const SoundSettings& s = source->Info().settings;
        EXPECT_EQ(s.gain, 10);
        EXPECT_EQ(s.unit, "dBV");
        EXPECT_EQ(s.levelsWindow, "flattop");
        EXPECT_EQ(s.inputOffset, 0.25);
        EXPECT_EQ(s.channelName, "probe x10 \xc3\xbc%");

        ASSERT_EQ(Run("--input " + path + " " + levels + " --json -"), kExitMeasured) << err.str();
        const std::vector<std::string> told = BlockLines(out.str());
        // When the command line gives the same values as the recording, no note about overriding
        // is printed.
        EXPECT_EQ(err.str().find("stands over"), std::string::npos) << err.str();
        ASSERT_EQ(Run("--input " + path + " --json -"), kExitMeasured) << err.str();
        ASSERT_FALSE(told.empty());
        EXPECT_NE(told.front().find("\"unit\":\"dBV\""), std::string::npos) << told.front();
        EXPECT_NE(told.front().find("\"name\":\"flattop\""), std::string::npos) << told.front();
        EXPECT_EQ(BlockLines(out.str()), told);
        EXPECT_NE(out.str().find("\"channel_name\":\"probe x10 \xc3\xbc%\""), std::string::npos)
            << out.str().substr(0, 400);
        // A replay with no options takes everything from the file and prints nothing on err.
        EXPECT_EQ(err.str(), "");
        // The command line has the last word, and says so.
        ASSERT_EQ(Run("--input " + path + " --unit Vrms --gain 2 --json -"), kExitMeasured)
            << err.str();
        EXPECT_NE(BlockLines(out.str()).front().find("\"unit\":\"Vrms\""), std::string::npos);
        // The note names only the recorded values of the options the command line changed, here
        // the unit and the gain.
        EXPECT_NE(err.str().find(": recorded with --unit dBV, --gain 10; the command line's "
                                 "stands over it"),
                  std::string::npos)
            << err.str();
    }
    // Several segments take the first one's levels.
    ASSERT_EQ(Run("--input " + raw + " " + rec + " --json -"), kExitMeasured) << err.str();
    EXPECT_NE(BlockLines(out.str()).front().find("\"unit\":\"dBV\""), std::string::npos);
}

TEST_F(SoundInput, RecordIsRefusedWhereItCannotApply) {
    // Each line pairs with text its refusal must contain: --record without --stream, --record on a
    // replay, and - as the file name.
    const std::pair<std::string, const char*> cases[] = {
        {"--demo --record x.wav", "--record applies to --stream"},
        {"--input x.wav --record y.wav", "--record applies to an instrument"},
        {"--demo --stream 1 --record -", "--record: give a file name"},
    };
    for (const auto& [line, mentions] : cases) {
        EXPECT_EQ(Run(line), kExitBadArguments) << line;
        EXPECT_NE(err.str().find(mentions), std::string::npos) << line << ": " << err.str();
    }
    // The directory "missing" does not exist, so the recording cannot be opened and the run ends
    // with the output-failed code, naming --record.
    EXPECT_EQ(Run("--demo --stream 1 --record " + (dir / "missing" / "x.flac").string()),
              kExitOutputFailed);
    EXPECT_NE(err.str().find("--record"), std::string::npos) << err.str();
}

}  // namespace
