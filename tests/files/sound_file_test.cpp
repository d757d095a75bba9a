// WAV and FLAC recordings (libsndfile, libFLAC): round trips of the stand-in's
// counting signal, foreign files made by sox, a full disk, Python's readers.
#include "files/sample_source.h"
#include "files/sound_file.h"
#include "tests/scratch_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The counting channel of the stand-in: sample j is j counts, modulo the range.
std::vector<int> Counting(long long count, int bits) {
    // E.g. with 8 bits the counts run 0..255 and start again at 0.
    std::vector<int> counts(static_cast<size_t>(count));
    for (long long j = 0; j < count; ++j) counts[j] = static_cast<int>(j % (1 << bits));
    return counts;
}

// 6000 Hz, 1024 samples a block, 75 overlap and a fixed start time, which the round trip expects
// back unchanged.
SoundSettings Settings(int bits) {
    SoundSettings s;
    s.channel = 1;
    s.bits = bits;
    s.sampleRate = 6000;
    s.sampleCount = 1024;
    s.overlap = 75;
    s.start = "2026-12-13T11:00:00.000Z";
    return s;
}

class SoundFileTest : public ScratchDirTest {
  protected:
    SoundFileTest() : ScratchDirTest("pelkor-sound-") {}
    // Names are in directory order, unsorted; the callers check only for one name or for none.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }
    // Writes counts in uneven pieces, as a stream hands them over.
    static void Record(const std::string& path, const std::vector<int>& counts, int bits) {
        CSoundWriter writer;
        std::string error;
        // The format follows the path's extension.
        ASSERT_TRUE(writer.Open(path, RecordingFormatOf(path), Settings(bits), &error)) << error;
        size_t at = 0;
        // Piece sizes run 1, 8, 57, 400, 2801, 3212, … (times 7, modulo 4099, plus 1), so writes
        // never line up with blocks; the last piece is cut to what remains.
        for (int piece = 1; at < counts.size(); piece = piece * 7 % 4099 + 1) {
            const int n = static_cast<int>(std::min<size_t>(piece, counts.size() - at));
            ASSERT_TRUE(writer.WriteCounts(counts.data() + at, n)) << writer.Error();
            at += static_cast<size_t>(n);
        }
        ASSERT_TRUE(writer.Finish("stopped", &error)) << error;
    }
    static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
};

struct RoundTrip {
    const char* name;
    int bits;
    // Printed by gtest in messages about a failing parameter.
    friend std::ostream& operator<<(std::ostream& out, const RoundTrip& c) {
        return out << c.name << " at " << c.bits << " bits";
    }
};

class SoundRoundTrip : public SoundFileTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(SoundRoundTrip, EveryCountComesBackInOrderWithTheSettings) {
    const RoundTrip c = GetParam();
    // 70001 samples, an odd number that is no multiple of 1024 or of the pieces, so a short last
    // block must survive.
    const std::vector<int> counts = Counting(70001, c.bits);
    const std::string path = Path(c.name);
    Record(path, counts, c.bits);
    EXPECT_EQ(Entries(), std::vector<std::string>{c.name});  // no temporary left

    CSoundReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    const SoundInfo& info = reader.Info();
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.sampleRate, 6000);
    EXPECT_EQ(info.frames, 70001);
    EXPECT_FALSE(info.truncated);
    EXPECT_EQ(info.format, RecordingFormatOf(path) == RecordingFormat::Wav ? "WAV" : "FLAC");
    const SoundSettings& s = info.settings;
    EXPECT_TRUE(s.pelkor);
    EXPECT_EQ(s.bits, c.bits);
    EXPECT_EQ(s.channel, 1);
    EXPECT_EQ(s.sampleCount, 1024);
    EXPECT_EQ(s.overlap, 75);
    EXPECT_EQ(s.start, "2026-12-13T11:00:00.000Z");
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.end, "stopped");
    // The buffer is 10 longer and filled with -1: the read must stop at 70001 and say so.
    std::vector<int> back(counts.size() + 10, -1);
    ASSERT_EQ(reader.ReadCounts(back.data(), static_cast<long long>(back.size()), &error), 70001)
        << error;
    back.resize(counts.size());
    EXPECT_EQ(back, counts);

    // The volts are the cycle's decode of the same counts, to the bit.
    ASSERT_TRUE(reader.Seek(1000, &error)) << error;
    std::vector<double> volts(3000);
    ASSERT_EQ(reader.ReadVolts(volts.data(), 3000, &error), 3000) << error;
    for (int j = 0; j < 3000; ++j) {
        // Volts are counts times 5/(2^bits − 1), less 2.5, doubled: with 10 bits, 0 gives -5.0 V
        // and 1023 gives +5.0 V, and the decode must match exactly.
        const double expected = (counts[1000 + j] * (5.0 / ((1 << c.bits) - 1)) - 2.5) * 2.0;
        ASSERT_EQ(volts[j], expected) << "sample " << 1000 + j;
    }
}

// rec8.FLAC in capitals checks that the extension is matched regardless of case; the name
// generator swaps '.' for '_' because gtest names take only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, SoundRoundTrip,
                         ::testing::Values(RoundTrip{"rec10.wav", 10}, RoundTrip{"rec10.flac", 10},
                                           RoundTrip{"rec8.wav", 8}, RoundTrip{"rec8.FLAC", 8}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == '.') ch = '_';
                             return n;
                         });

// A FLAC shorter than a frame or two (a few blocks recorded at a slow rate),
// or one whose last frame is short: every sample comes back, and its length is
// known at once (the recording window does not count it again).
TEST_F(SoundFileTest, AShortFlacComesBackWhole) {
    for (const int rate : {100, 6000}) {
        // Lengths around 50 and several thousand, at a slow and a normal rate, cover a stream
        // shorter than one encoder frame and streams with a short last frame.
        for (const int length : {1, 49, 50, 51, 2048, 3001, 6001}) {
            const std::string path =
                Path("short-" + std::to_string(rate) + "-" + std::to_string(length) + ".flac");
            const std::vector<int> counts = Counting(length, 10);
            CSoundWriter writer;
            SoundSettings settings = Settings(10);
            settings.sampleRate = rate;
            std::string error;
            ASSERT_TRUE(writer.Open(path, RecordingFormat::Flac, settings, &error)) << error;
            ASSERT_TRUE(writer.WriteCounts(counts.data(), length));
            ASSERT_TRUE(writer.Finish("stopped", &error)) << error;
            SampleSourceHints quick;
            // countLater asks not to count at open; a FLAC this short must still have its length
            // known at once.
            quick.countLater = true;
            const std::unique_ptr<CSampleSource> source = OpenSampleSource(path, &error, quick);
            ASSERT_TRUE(source) << error;
            EXPECT_TRUE(source->Info().lengthKnown) << path;
            EXPECT_EQ(source->Info().frames, length) << path;
            std::vector<int> back(static_cast<size_t>(length) + 5);
            // Asking for 5 more than the recording holds must return exactly its length.
            ASSERT_EQ(source->ReadCounts(back.data(), length + 5, &error), length) << error;
            back.resize(static_cast<size_t>(length));
            EXPECT_EQ(back, counts) << path;
        }
    }
}

TEST_F(SoundFileTest, PythonSoundfileAndScipyReadTheCountsAndTheSettings) {
    // Debian's modules belong to the system's interpreter, whatever PATH finds first.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    if (!Run(python + " -c 'import soundfile, scipy.io.wavfile' 2>/dev/null")) {
        GTEST_SKIP() << "python3 with soundfile and scipy is not installed (scripts/setup installs "
                        "python3-soundfile and python3-scipy)";
    }
    for (const int bits : {8, 10}) {
        const std::vector<int> counts = Counting(20000, bits);
        Record(Path("py.wav"), counts, bits);
        Record(Path("py.flac"), counts, bits);
        // PELKOR_TEST_SOURCE_DIR is a string literal joined at compile time with the script's
        // name.
        const std::string command = python + " " PELKOR_TEST_SOURCE_DIR "/read_recordings.py " +
                                    Path("py.wav") + " " + Path("py.flac") + " " +
                                    std::to_string(bits) + " 20000";
        EXPECT_TRUE(Run(command)) << command;
    }
}

TEST_F(SoundFileTest, ForeignFilesFromSoxReadAtTheirOwnRate) {
    if (!Run("command -v sox >/dev/null")) GTEST_SKIP() << "sox is not installed (scripts/setup)";
    struct Case {
        const char* name;
        const char* options;  // sox's output options
        const char* format;
        int rate;
    };
    // Each file is foreign: no Pelkor comment, with its own rate and sample size, one of them
    // AIFF.
    const Case cases[] = {
        {"mono48k.wav", "-r 48000 -c 1 -b 16", "WAV", 48000},
        {"mono24.flac", "-r 44100 -c 1 -b 24", "FLAC", 44100},
        {"mono.aiff", "-r 8000 -c 1 -b 16", "AIFF", 8000},
    };
    for (const Case& c : cases) {
        const std::string path = Path(c.name);
        // A 1 kHz sine at half of full scale: +-2.5 V at the input.
        ASSERT_TRUE(Run(std::string("sox -D -n ") + c.options + " " + path +
                        " synth 0.5 sine 1000 vol 0.5"));
        SoundRecording rec;
        std::string error;
        ASSERT_TRUE(ReadSoundFile(path, &rec, &error)) << error;
        EXPECT_EQ(rec.info.format, c.format) << c.name;
        EXPECT_EQ(rec.info.sampleRate, c.rate) << c.name;
        EXPECT_FALSE(rec.info.settings.pelkor);
        // sox makes half a second, so the sample count is half the rate, e.g. 24000 at 48000 Hz.
        ASSERT_EQ(static_cast<long long>(rec.volts.size()), c.rate / 2) << c.name;
        double peak = 0;
        for (double v : rec.volts) peak = std::max(peak, std::fabs(v));
        EXPECT_NEAR(peak, 2.5, 0.03) << c.name;
        // A quarter period after a rising zero crossing is the crest.
        const int quarter = c.rate / 4000;
        EXPECT_NEAR(rec.volts[quarter], 2.5, 0.05) << c.name;
    }
}

TEST_F(SoundFileTest, MoreThanOneChannelIsRefusedNamingTheCount) {
    if (!Run("command -v sox >/dev/null")) GTEST_SKIP() << "sox is not installed (scripts/setup)";
    for (const int channels : {2, 6}) {
        const std::string path = Path("multi" + std::to_string(channels) + ".wav");
        // Stereo and a 6-channel file must both be refused, with the path, the count and the word
        // mono in the message.
        ASSERT_TRUE(Run("sox -D -n -r 48000 -c " + std::to_string(channels) + " " + path +
                        " synth 0.1 sine 440"));
        SoundRecording rec;
        std::string error;
        EXPECT_FALSE(ReadSoundFile(path, &rec, &error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(std::to_string(channels) + " channels"), std::string::npos) << error;
        EXPECT_NE(error.find("mono"), std::string::npos) << error;
    }
}

TEST_F(SoundFileTest, ATruncatedFileGivesTheSamplesThereAndSaysSo) {
    if (!Run("command -v sox >/dev/null")) GTEST_SKIP() << "sox is not installed (scripts/setup)";
    for (const char* name : {"cut.wav", "cut.flac"}) {
        const std::string whole = Path(std::string("whole-") + name);
        ASSERT_TRUE(Run("sox -D -n -r 48000 -c 1 -b 16 " + whole + " synth 1 sine 1000 vol 0.5"));
        const auto size = fs::file_size(whole);
        fs::copy_file(whole, Path(name));
        // A third of a one-second 48000 Hz file keeps roughly 16000 samples, between the bounds of
        // 9600 and 24000 checked below.
        fs::resize_file(Path(name), size / 3);
        SoundRecording rec;
        std::string error;
        ASSERT_TRUE(ReadSoundFile(Path(name), &rec, &error)) << error;
        EXPECT_TRUE(rec.info.truncated) << name;
        EXPECT_GT(rec.volts.size(), 48000u / 5) << name;
        EXPECT_LT(rec.volts.size(), 48000u / 2) << name;
        SoundRecording full;
        ASSERT_TRUE(ReadSoundFile(whole, &full, &error)) << error;
        EXPECT_FALSE(full.info.truncated);
        // What is there is the start of the whole file, sample for sample.
        for (size_t j = 0; j < rec.volts.size(); ++j) ASSERT_EQ(rec.volts[j], full.volts[j]) << j;
    }
}

TEST_F(SoundFileTest, RawAndTextAreNotSoundFiles) {
    // Volts text and a raw block header are not sound files, nor is a missing file, whatever its
    // extension.
    std::ofstream(Path("volts.txt")) << "0.5\n-0.5\n";
    std::ofstream(Path("block.raw")) << "pelkor-raw 1 rate=1800 samples=128\n";
    EXPECT_FALSE(LooksLikeSoundFile(Path("volts.txt")));
    EXPECT_FALSE(LooksLikeSoundFile(Path("block.raw")));
    EXPECT_FALSE(LooksLikeSoundFile(Path("missing.wav")));
    Record(Path("a.flac"), Counting(10, 8), 8);
    Record(Path("a.wav"), Counting(10, 8), 8);
    EXPECT_TRUE(LooksLikeSoundFile(Path("a.flac")));
    EXPECT_TRUE(LooksLikeSoundFile(Path("a.wav")));
    // The format comes from the extension, matched regardless of case; a name that is only "wav",
    // without a dot, counts as raw.
    EXPECT_EQ(RecordingFormatOf("x.Wav"), RecordingFormat::Wav);
    EXPECT_EQ(RecordingFormatOf("x.flac"), RecordingFormat::Flac);
    EXPECT_EQ(RecordingFormatOf("x.pelkor"), RecordingFormat::Raw);
    EXPECT_EQ(RecordingFormatOf("wav"), RecordingFormat::Raw);
}

TEST(SoundComment, ABrokenFieldIsNamedAndAForeignCommentIsNotOurs) {
    SoundSettings s = Settings(10);
    s.gain = 10;
    s.unit = "mV";
    // An awkward double that must come back bit for bit through the comment text.
    s.scale = 5.0048875855327466;
    s.offset = 0.0048875855327466;
    SoundSettings back;
    std::string why;
    ASSERT_TRUE(ParseSoundComment(FormatSoundComment(s), &back, &why)) << why;
    EXPECT_EQ(back.gain, 10);
    EXPECT_EQ(back.unit, "mV");
    EXPECT_EQ(back.scale, s.scale);
    EXPECT_EQ(back.offset, s.offset);
    EXPECT_FALSE(back.complete);  // until the writer finishes
    EXPECT_EQ(back.end, "open");

    struct Case {
        std::string key, value, named;  // value "" drops the field
    };
    // Each case breaks one field; an empty value removes the field, which is then named as
    // missing.
    const Case cases[] = {
        {"bits", "12", "bits '12'"},           {"channel", "9", "channel '9'"},
        {"rate", "fast", "rate 'fast'"},       {"scale", "-1", "scale '-1'"},
        {"complete", "yes", "complete 'yes'"}, {"offset", "", "offset '(missing)'"}};
    for (const Case& c : cases) {
        std::string line = FormatSoundComment(s);
        const size_t at = line.find(" " + c.key + "=");
        ASSERT_NE(at, std::string::npos) << c.key;
        // The field runs to the next space; for the last field find gives npos and replace cuts to
        // the end of the line.
        const size_t end = line.find(' ', at + 1);
        line.replace(at, end - at, c.value.empty() ? "" : " " + c.key + "=" + c.value);
        why.clear();
        EXPECT_FALSE(ParseSoundComment(line, &back, &why)) << line;
        EXPECT_NE(why.find(c.named), std::string::npos) << why;
    }
    why.clear();
    // A comment that is not ours fails without a reason, which tells it apart from a broken
    // comment of ours.
    EXPECT_FALSE(ParseSoundComment("recorded with sox", &back, &why));
    EXPECT_TRUE(why.empty());
}

class SoundFullDisk : public SoundFileTest, public ::testing::WithParamInterface<const char*> {};

// A disk that fills up: the file-size limit makes every write past it fail as a
// full disk would (EFBIG in place of ENOSPC), in a child process.
TEST_P(SoundFullDisk, WhatWasWrittenStaysReadableAndIsFlaggedIncomplete) {
    const std::string path = Path(GetParam());
    // Noise, which no encoder packs much below its 10 bits a sample.
    std::vector<int> counts(400000);
    unsigned state = 12345;
    // A 32-bit linear congruential step; its top 10 bits give counts from 0 to 1023.
    for (int& c : counts) c = static_cast<int>((state = state * 1103515245u + 12345u) >> 22);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // 200000 bytes against 400000 samples of 10-bit noise, so the limit is reached well before
        // the end in either format.
        rlimit limit{200000, 200000};
        setrlimit(RLIMIT_FSIZE, &limit);
        CSoundWriter writer;
        std::string error;
        // Each distinct exit code marks the step that failed, for the parent's check on the exit
        // status.
        if (!writer.Open(path, RecordingFormatOf(path), Settings(10), &error)) _exit(2);
        bool failed = false;
        for (size_t at = 0; at < counts.size() && !failed; at += 1000)
            failed = !writer.WriteCounts(counts.data() + at, 1000);
        if (!failed) _exit(3);
        // The write error must name the path, and Finish must fail and say the file is incomplete.
        if (writer.Error().find(path) == std::string::npos) _exit(4);
        const bool finished = writer.Finish("stopped", &error);
        if (finished || error.find("incomplete") == std::string::npos) _exit(5);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The file stays within the limit, and what it holds must read back as the first samples
    // written.
    EXPECT_LE(fs::file_size(path), 200000u);
    CSoundReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    EXPECT_FALSE(reader.Info().settings.complete);
    std::vector<int> back(counts.size());
    const long long got =
        reader.ReadCounts(back.data(), static_cast<long long>(back.size()), &error);
    ASSERT_GT(got, 10000) << error;
    EXPECT_EQ(got, reader.Info().frames);  // the header says what is there
    back.resize(static_cast<size_t>(got));
    EXPECT_EQ(back, std::vector<int>(counts.begin(), counts.begin() + got));
}

// Drops "full." so the test names are wav and flac.
INSTANTIATE_TEST_SUITE_P(Formats, SoundFullDisk, ::testing::Values("full.wav", "full.flac"),
                         [](const auto& info) { return std::string(info.param).substr(5); });

// Returns the interpreter to use, or an empty string when soundfile cannot be imported.
std::string PythonWithSoundfile() {
    // Debian's modules belong to the system's interpreter, whatever PATH finds first.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    return std::system((python + " -c 'import soundfile' 2>/dev/null").c_str()) == 0 ? python
                                                                                      : "";
}

struct KilledCase {
    const char* name;
    int rate;
    // E.g. 21000 samples at 6000 Hz is 3.5 seconds; 250 at 100 Hz is 2.5 seconds.
    int written;  // samples written before the kill
};

class SoundKilled : public SoundFileTest, public ::testing::WithParamInterface<KilledCase> {};

// A writer killed mid-recording (kill -9: no Finish, no destructor) leaves its
// temporary file; every reader opens it with all but the last second, at any
// rate (a slow one too, where a FLAC encoder's usual frame of 4096 samples
// would hold seconds).
TEST_P(SoundKilled, AKilledWriterLeavesAFileEveryReaderOpens) {
    const KilledCase& c = GetParam();
    const std::string path = Path(c.name);
    const int kWritten = c.written;
    const std::vector<int> counts = Counting(kWritten, 10);
    SoundSettings settings = Settings(10);
    settings.sampleRate = c.rate;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CSoundWriter writer;
        std::string error;
        if (!writer.Open(path, RecordingFormatOf(path), settings, &error)) _exit(2);
        // 500 samples at a time, then one byte on the pipe tells the parent that all were handed
        // to the writer before it is killed.
        for (int at = 0; at < kWritten; at += 500)
            if (!writer.WriteCounts(counts.data() + at, std::min(500, kWritten - at))) _exit(3);
        if (write(ready[1], "w", 1) != 1) _exit(4);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    const ssize_t got = read(ready[0], &byte, 1);
    close(ready[0]);
    // The kill comes only after the read, so no sample is lost in flight; got is checked after
    // waitpid so the child is always reaped.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the writer did not get its samples out";
    const std::vector<std::string> left = Entries();
    // The single entry is the temporary file; the final name was never made.
    ASSERT_EQ(left.size(), 1u);
    const std::string cut = Path(left[0]);

    CSoundReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(cut, &error)) << error;
    EXPECT_FALSE(reader.Info().settings.complete);
    // At most one second may be lost: at least 15000 of 21000 samples at 6000 Hz, 150 of 250 at
    // 100 Hz.
    EXPECT_GE(reader.Info().frames, kWritten - c.rate);
    std::vector<int> back(kWritten + 10);
    const long long n = reader.ReadCounts(back.data(), kWritten + 10, &error);
    ASSERT_EQ(n, reader.Info().frames) << error;
    back.resize(static_cast<size_t>(n));
    EXPECT_EQ(back, std::vector<int>(counts.begin(), counts.begin() + n));

    const std::string python = PythonWithSoundfile();
    if (python.empty()) GTEST_SKIP() << "python3-soundfile is not installed (scripts/setup)";
    // The script gets the file, the bits and the least number of samples it must find.
    const std::string command = python + " " PELKOR_TEST_SOURCE_DIR "/read_cut_recording.py " +
                                cut + " 10 " + std::to_string(kWritten - c.rate);
    EXPECT_TRUE(Run(command)) << command;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SoundKilled,
    ::testing::Values(KilledCase{"killed.wav", 6000, 21000}, KilledCase{"killed.flac", 6000, 21000},
                      KilledCase{"slow.wav", 1000, 2500}, KilledCase{"slow.flac", 1000, 2500},
                      KilledCase{"slowest.flac", 100, 250}),
    [](const auto& info) {
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), '.', '_');
        return n;
    });

// FLAC headers that do not say how long the file is: an encoder writing to a
// pipe cannot go back to fill the total in, and a header may claim more than
// the file holds. Either is read to its end; the length then is the real one.
TEST_F(SoundFileTest, AFlacOfUnknownOrOverClaimedLengthIsReadToItsEnd) {
    if (!Run("command -v sox >/dev/null && command -v flac >/dev/null"))
        GTEST_SKIP() << "sox or flac is not installed (scripts/setup)";
    const std::string piped = Path("piped.flac");
    // flac writes to standard output and cannot seek back, so its header gives no total.
    ASSERT_TRUE(Run("sox -D -n -r 48000 -c 1 -b 16 -e signed -t raw - synth 1.5 sine 1000 vol 0.5 "
                    "| flac -s -c --force-raw-format --endian=little --sign=signed --channels=1 "
                    "--bps=16 --sample-rate=48000 - > " + piped));
    // The same samples with a header that claims 60 million of them.
    const std::string claims = Path("claims.flac");
    ASSERT_TRUE(Run("sox -D -n -r 48000 -c 1 -b 16 " + claims + " synth 1.5 sine 1000 vol 0.5"));
    {
        std::fstream f(claims, std::ios::in | std::ios::out | std::ios::binary);
        char info[34];
        // STREAMINFO's 34 bytes start after the 4-byte "fLaC" marker and the 4-byte block header;
        // its 36-bit total-samples field is the low nibble of byte 13 and bytes 14 to 17,
        // big-endian.
        f.seekg(8);
        f.read(info, sizeof info);
        const unsigned long long total = 60000000;
        // 60,000,000 is below 2^32, so the nibble's part is 0 and the four bytes hold the whole
        // count.
        info[13] = static_cast<char>((info[13] & 0xF0) | ((total >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i) info[14 + i] = static_cast<char>(total >> (24 - 8 * i));
        f.seekp(8);
        f.write(info, sizeof info);
        ASSERT_TRUE(f.good());
    }
    struct Case {
        std::string path;
        long long claimed;
        bool truncated;
    };
    // The piped file claims nothing (-1) and is not truncated; the other claims 60 million but
    // holds 72000, so it is truncated.
    for (const Case& c : {Case{piped, -1, false}, Case{claims, 60000000, true}}) {
        CSoundReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(c.path, &error)) << error;
        // 1.5 seconds at 48000 Hz is 72000 samples, counted by reading to the end.
        EXPECT_EQ(reader.Info().frames, 72000) << c.path;
        EXPECT_EQ(reader.Info().claimed, c.claimed) << c.path;
        EXPECT_EQ(reader.Info().truncated, c.truncated) << c.path;
        // Every part of it can be reached, and the last moment is there.
        ASSERT_TRUE(reader.Seek(72000 - 4800, &error)) << error;
        std::vector<double> volts(9600);
        EXPECT_EQ(reader.ReadVolts(volts.data(), 9600, &error), 4800) << error;
        EXPECT_FALSE(reader.Seek(72001, &error));
        SoundRecording rec;
        ASSERT_TRUE(ReadSoundFile(c.path, &rec, &error)) << error;
        ASSERT_EQ(rec.volts.size(), 72000u) << c.path;
        // A 1 kHz sine of 2.5 V, 48 samples a period: its crest a quarter
        // period after the start, its trough a quarter period before the end.
        EXPECT_NEAR(rec.volts[12], 2.5, 0.05) << c.path;
        EXPECT_NEAR(rec.volts[72000 - 12], -2.5, 0.05) << c.path;

        // The count can be left for later, taken from an earlier one, or cancelled.
        SampleSourceHints later;
        later.countLater = true;
        ASSERT_TRUE(reader.Open(c.path, &error, later)) << error;
        EXPECT_FALSE(reader.Info().lengthKnown);
        EXPECT_EQ(reader.Info().frames, 0);
        // An earlier count and truncation flag are passed in, so the length is known without
        // reading through the file again.
        SampleSourceHints known;
        known.knownFrames = 72000;
        known.knownTruncated = c.truncated;
        ASSERT_TRUE(reader.Open(c.path, &error, known)) << error;
        EXPECT_TRUE(reader.Info().lengthKnown);
        EXPECT_EQ(reader.Info().frames, 72000);
        ASSERT_TRUE(reader.Seek(72000 - 4800, &error)) << error;
        EXPECT_EQ(reader.ReadVolts(volts.data(), 9600, &error), 4800) << error;
        EXPECT_NEAR(volts[4800 - 12], -2.5, 0.05) << c.path;
        int asked = 0;
        SampleSourceHints cancel;
        // The callback says no on its first call and yes from the second on, so Open stops once it
        // asks again and names the cancellation.
        cancel.cancelled = [&asked] { return ++asked > 1; };
        EXPECT_FALSE(reader.Open(c.path, &error, cancel));
        EXPECT_EQ(error, c.path + ": cancelled");
    }
}

// Values beyond full scale in a Pelkor WAV stay on the rail they are beyond;
// a value that is no number is refused, naming the sample.
TEST_F(SoundFileTest, ValuesBeyondFullScaleLandOnTheirRailAndNaNIsRefused) {
    const std::string path = Path("rails.wav");
    Record(path, Counting(64, 10), 10);
    // The data chunk holds the floats: overwrite a few of them.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The first "data" tag is taken as the chunk; samples start 8 bytes on, past the tag and its
    // 4-byte size, 4 bytes a float.
    const size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    struct Case {
        int sample;
        float value;
        int count;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Floats beyond ±1, up to infinity, land on 1023 or 0.
    const Case cases[] = {{3, inf, 1023}, {4, 3e38f, 1023}, {5, 1.5f, 1023},
                          {6, -inf, 0},   {7, -3e38f, 0},   {8, -1.5f, 0}};
    for (const Case& c : cases) {
        f.seekp(static_cast<std::streamoff>(data + 8 + 4 * c.sample));
        f.write(reinterpret_cast<const char*>(&c.value), 4);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN at sample 40 is just past the first read of 40 samples, which therefore succeeds.
    f.seekp(static_cast<std::streamoff>(data + 8 + 4 * 40));
    f.write(reinterpret_cast<const char*>(&nan), 4);
    f.close();
    CSoundReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    std::vector<int> counts(40);
    ASSERT_EQ(reader.ReadCounts(counts.data(), 40, &error), 40) << error;
    for (const Case& c : cases) EXPECT_EQ(counts[c.sample], c.count) << "sample " << c.sample;
    // The next read starts at sample 40 and returns -1 with the sample named.
    EXPECT_EQ(reader.ReadCounts(counts.data(), 10, &error), -1);
    EXPECT_NE(error.find("sample 40 is not a number"), std::string::npos) << error;
}

// Counts out of range (garbage on the line) are written on their rail, in both
// formats, never wrapped into the range.
TEST_F(SoundFileTest, CountsOutOfRangeAreWrittenOnTheirRail) {
    // Counts above 1023 land on 1023 and negatives on 0; 1023, 0 and 512 are kept as they are.
    const std::vector<int> in = {1024, 2000, 65535, -1, -700, 1023, 0, 512};
    const std::vector<int> rail = {1023, 1023, 1023, 0, 0, 1023, 0, 512};
    for (const char* name : {"rail.wav", "rail.flac"}) {
        CSoundWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(Path(name), RecordingFormatOf(name), Settings(10), &error)) << error;
        ASSERT_TRUE(writer.WriteCounts(in.data(), static_cast<int>(in.size())));
        ASSERT_TRUE(writer.Finish("stopped", &error)) << error;
        CSoundReader reader;
        ASSERT_TRUE(reader.Open(Path(name), &error)) << error;
        std::vector<int> back(in.size());
        ASSERT_EQ(reader.ReadCounts(back.data(), static_cast<long long>(back.size()), &error),
                  static_cast<long long>(in.size()));
        EXPECT_EQ(back, rail) << name;
    }
}

TEST_F(SoundFileTest, AFailedOpenNamesThePathAndLeavesNothing) {
    CSoundWriter writer;
    std::string error;
    EXPECT_FALSE(writer.Open(Path("missing/x.wav"), RecordingFormat::Wav, Settings(10), &error));
    EXPECT_NE(error.find("missing/x.wav"), std::string::npos) << error;
    // The same writer is reused after each failed Open; 12 bits is refused, naming the value.
    EXPECT_FALSE(writer.Open(Path("x.wav"), RecordingFormat::Wav, Settings(12), &error));
    EXPECT_NE(error.find("bits 12"), std::string::npos) << error;
    // Both formats go back to their header: a FIFO cannot take them.
    ASSERT_EQ(mkfifo(Path("fifo.flac").c_str(), 0600), 0);
    EXPECT_FALSE(writer.Open(Path("fifo.flac"), RecordingFormat::Flac, Settings(10), &error));
    EXPECT_NE(error.find("not a FIFO"), std::string::npos) << error;
    fs::remove(Path("fifo.flac"));
    {
        // Destroyed without Finish, the writer leaves no file, not even its temporary one, unlike
        // a writer that is killed.
        CSoundWriter dropped;
        ASSERT_TRUE(dropped.Open(Path("dropped.flac"), RecordingFormat::Flac, Settings(8), &error));
        const std::vector<int> counts = Counting(5000, 8);
        ASSERT_TRUE(dropped.WriteCounts(counts.data(), 5000));
    }  // never finished: nothing stays
    EXPECT_TRUE(Entries().empty());
}

}  // namespace
