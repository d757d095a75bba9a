// Unattended streams against the stand-in's counting signal: through its
// dropouts (--reconnect), in segments (--split, --keep), and a full disk seen
// coming. Sample j of each acquisition is j mod 256, so a file whose counts run
// on without a jump lost and repeated nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>

#include "cli/measure.h"
#include "files/sound_file.h"
#include "files/stream_file.h"
#include "instrument/instrument.h"
#include "measurement/segmented_recorder.h"
#include "tests/cli/text_helpers.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

double Number(const std::string& line, const std::string& key) {
    const size_t k = line.find("\"" + key + "\":");
    return k == std::string::npos ? -1.0 : std::atof(line.c_str() + k + key.size() + 3);
}

// The text of a member's value in a JSON line ("" when it is not there).
std::string Raw(const std::string& line, const std::string& key) {
    const size_t k = line.find("\"" + key + "\":");
    if (k == std::string::npos) return "";
    const size_t from = k + key.size() + 3;
    return line.substr(from, line.find_first_of(",}", from) - from);
}

// One recorded segment: its header and its counts.
struct Segment {
    StreamFileHeader header;
    std::string samples;
};

Segment ReadSegment(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(f)), {});
    Segment s;
    std::string why;
    EXPECT_GE(data.size(), static_cast<size_t>(kStreamHeaderLength)) << p;
    if (data.size() < kStreamHeaderLength) return s;
    EXPECT_TRUE(ParseStreamHeader(data.substr(0, kStreamHeaderLength - 1), &s.header, &why))
        << p << ": " << why;
    s.samples = data.substr(kStreamHeaderLength);
    return s;
}

// Index of the first sample whose count does not follow from `from`, or -1.
long long FirstJump(const std::string& samples, int from) {
    for (size_t j = 0; j < samples.size(); ++j) {
        if (static_cast<unsigned char>(samples[j]) != (from + j) % 256) return static_cast<long long>(j);
    }
    return -1;
}

class Unattended : public ScratchDirTest {
  protected:
    Unattended() : ScratchDirTest("pelkor-unattended-") {}
    void TearDown() override {
        SetFreeSpaceProbe(nullptr);
        if (host) host->Stop();
        ScratchDirTest::TearDown();
    }

    // The paced stand-in at 1800 samples/s counting on channel 1, reached
    // through a link that goes with the device when it is unplugged.
    // counting false: the demo signal, a tone with harmonics and noise.
    void Start(instrument::Fault fault, int faultSamples, double seconds, bool counting = true) {
        instrument::Options options;
        if (counting) {
            options.channels[1] = instrument::ChannelSignal{};
            options.channels[1].counting = true;
        }
        options.fault = fault;
        options.faultSamples = faultSamples;
        options.unplugSeconds = seconds;
        host = std::make_unique<instrument::PtyHost>(options);
        std::string error;
        ASSERT_TRUE(host->Start(&error)) << error;
        ASSERT_TRUE(host->Link(Path("tty"), &error)) << error;
    }

    int Run(const std::string& line) {
        out.str("");
        err.str("");
        return RunMeasure(Split("--device " + Path("tty") + " " + line), out, err, false);
    }

    std::ostringstream out, err;
    std::unique_ptr<instrument::PtyHost> host;
};

struct DropoutCase {
    const char* name;
    instrument::Fault fault;
    int faultSamples;
    double away;  // seconds unplugged or silent
};

class Dropout : public Unattended, public ::testing::WithParamInterface<DropoutCase> {};

// The run goes through the dropout: each segment is whole in itself, the gap
// names the last sample before it, and the run lasts its time with exit 0.
TEST_P(Dropout, TheRunGoesOnInANewSegment) {
    const DropoutCase& c = GetParam();
    Start(c.fault, c.faultSamples, c.away);
    const int streamSeconds = 7;
    ASSERT_EQ(Run("--stream " + std::to_string(streamSeconds) + " --reconnect --json - --record " +
                  Path("run.raw")),
              kExitMeasured)
        << err.str() << out.str().substr(0, 2000);
    const std::vector<std::string> gaps = LinesStarting(out.str(), "{\"gap\":");
    const std::vector<std::string> summary = LinesStarting(out.str(), "{\"status\":");
    ASSERT_EQ(summary.size(), 1u) << out.str();
    ASSERT_GE(gaps.size(), 1u) << err.str();
    EXPECT_EQ(Number(summary[0], "gaps"), static_cast<double>(gaps.size())) << summary[0];
    EXPECT_GE(Number(summary[0], "seconds"), streamSeconds) << summary[0];
    double gapSeconds = 0;
    for (const std::string& g : gaps) gapSeconds += Number(g, "seconds");
    EXPECT_NEAR(Number(summary[0], "gap_seconds"), gapSeconds, 1e-6) << summary[0];

    long long first = 0;
    size_t k = 0;
    for (int number = 1; fs::exists(dir / SegmentPath("run.raw", number)); ++number, ++k) {
        const Segment s = ReadSegment(dir / SegmentPath("run.raw", number));
        EXPECT_TRUE(s.header.complete) << number;
        EXPECT_EQ(s.header.segment, number);
        EXPECT_EQ(s.header.firstSample, first) << number;
        EXPECT_EQ(s.header.gapBefore, number > 1) << number;
        EXPECT_EQ(FirstJump(s.samples, 0), -1) << "segment " << number;
        first += static_cast<long long>(s.samples.size());
        if (number == 1) {
            // Paused, every sample before the silence came; unplugged, at most those.
            if (c.fault == instrument::Fault::Pause) {
                EXPECT_EQ(s.samples.size(), static_cast<size_t>(c.faultSamples));
            } else {
                EXPECT_LE(s.samples.size(), static_cast<size_t>(c.faultSamples));
            }
        }
        if (k < gaps.size()) {
            EXPECT_EQ(Number(gaps[k], "last_sample"), static_cast<double>(first - 1)) << gaps[k];
            EXPECT_GE(Number(gaps[k], "seconds"), 0.0) << gaps[k];
        }
    }
    EXPECT_GE(k, 2u) << "segments on either side of the gap";
    EXPECT_EQ(Number(summary[0], "samples"), static_cast<double>(first)) << summary[0];

    // The segments, given in any order, replay as the one run: the same blocks
    // (their time aside, which live is the clock's), the gaps where they fell.
    auto untimed = [](std::vector<std::string> lines) {
        for (std::string& l : lines) {
            const size_t at = l.find("\"time_s\":");
            l.erase(at, l.find(',', at) + 1 - at);
        }
        return lines;
    };
    const std::vector<std::string> live = untimed(LinesStarting(out.str(), "{\"block\":"));
    std::string inputs;
    for (size_t n = k; n >= 1; --n) {
        inputs += " " + (dir / SegmentPath("run.raw", static_cast<int>(n))).string();
    }
    out.str("");
    err.str("");
    ASSERT_EQ(RunMeasure(Split("--input" + inputs + " --json -"), out, err, false), kExitMeasured)
        << err.str();
    EXPECT_EQ(untimed(LinesStarting(out.str(), "{\"block\":")), live);
    const std::vector<std::string> replayed = LinesStarting(out.str(), "{\"gap\":");
    // A run that ended while the instrument was away has no segment after that gap.
    const bool endedAway = gaps.back().find("\"reconnected\":false") != std::string::npos;
    ASSERT_EQ(replayed.size(), gaps.size() - (endedAway ? 1 : 0));
    for (size_t g = 0; g < replayed.size(); ++g) {
        EXPECT_EQ(Raw(replayed[g], "last_sample"), Raw(gaps[g], "last_sample"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Dropout,
    ::testing::Values(DropoutCase{"Unplug", instrument::Fault::Unplug, 2700, 1.0},
                      // Longer than the stream's silence deadline of 2 to 3 s.
                      DropoutCase{"Pause", instrument::Fault::Pause, 1800, 4.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Unattended, MoreGapsThanAllowedEndTheRun) {
    Start(instrument::Fault::Unplug, 900, 0.5);
    EXPECT_EQ(Run("--stream 6 --reconnect --max-gaps 0 --json -"), kExitAcquisition) << err.str();
    EXPECT_NE(err.str().find("more than 0 gaps"), std::string::npos) << err.str();
    EXPECT_EQ(LinesStarting(out.str(), "{\"gap\":").size(), 1u) << out.str();
}

// Split every second: the files hold the stream between them, each sample once.
TEST_F(Unattended, SplitFilesHoldEverySampleOnce) {
    Start(instrument::Fault::None, 0, 0.0);
    ASSERT_EQ(Run("--stream 4 --split 1 --save-raw " + Path("s.raw") + " --json -"), kExitMeasured)
        << err.str();
    std::string all;
    int number = 1;
    for (; fs::exists(dir / SegmentPath("s.raw", number)); ++number) {
        const Segment s = ReadSegment(dir / SegmentPath("s.raw", number));
        EXPECT_EQ(s.header.firstSample, static_cast<long long>(all.size())) << number;
        EXPECT_FALSE(s.header.gapBefore);
        all += s.samples;
        if (fs::exists(dir / SegmentPath("s.raw", number + 1))) {
            EXPECT_EQ(s.samples.size(), 1800u) << "segment " << number;
        }
    }
    EXPECT_GE(number - 1, 4) << "4 s at a file a second";
    EXPECT_EQ(FirstJump(all, 0), -1);
    const std::vector<std::string> summary = LinesStarting(out.str(), "{\"status\":");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(Number(summary[0], "samples"), static_cast<double>(all.size()));
    EXPECT_FALSE(fs::exists(dir / "s.raw"));
}

class SoundSplit : public Unattended, public ::testing::WithParamInterface<const char*> {};

// Each WAV or FLAC segment is a whole file of its format whose settings say
// where it falls in the run; together they hold every count once.
TEST_P(SoundSplit, SegmentsAreWholeFilesThatHoldEverySampleOnce) {
#ifndef PELKOR_SOUND_FILES_BUILT
    GTEST_SKIP() << "a build without WAV and FLAC";
#endif
    Start(instrument::Fault::None, 0, 0.0);
    const std::string name = std::string("s.") + GetParam();
    ASSERT_EQ(Run("--stream 3 --split 1 --json - --record " + Path(name)), kExitMeasured)
        << err.str();
    long long first = 0;
    int number = 1;
    for (; fs::exists(dir / SegmentPath(name, number)); ++number) {
        CSoundReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open((dir / SegmentPath(name, number)).string(), &error)) << error;
        const SoundSettings& settings = reader.Info().settings;
        EXPECT_TRUE(settings.complete) << number;
        EXPECT_EQ(settings.segment, number);
        EXPECT_EQ(settings.firstSample, first);
        EXPECT_FALSE(settings.gapBefore);
        std::vector<int> counts(static_cast<size_t>(reader.Info().frames));
        ASSERT_EQ(reader.ReadCounts(counts.data(), reader.Info().frames, &error),
                  reader.Info().frames)
            << error;
        for (size_t j = 0; j < counts.size(); ++j) {
            ASSERT_EQ(counts[j], (first + static_cast<long long>(j)) % 256)
                << "segment " << number << " sample " << j;
        }
        first += reader.Info().frames;
    }
    EXPECT_GE(number - 1, 3);
    const std::vector<std::string> summary = LinesStarting(out.str(), "{\"status\":");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(Number(summary[0], "samples"), static_cast<double>(first));

    // Given in any order, the segments replay as the one run: its blocks, no gap.
    auto untimed = [](std::vector<std::string> lines) {
        for (std::string& l : lines) {
            const size_t at = l.find("\"time_s\":");
            l.erase(at, l.find(',', at) + 1 - at);
        }
        return lines;
    };
    const std::vector<std::string> live = untimed(LinesStarting(out.str(), "{\"block\":"));
    ASSERT_FALSE(live.empty());
    std::string inputs;
    for (int n = number - 1; n >= 1; --n) inputs += " " + (dir / SegmentPath(name, n)).string();
    out.str("");
    err.str("");
    ASSERT_EQ(RunMeasure(Split("--input" + inputs + " --json -"), out, err, false), kExitMeasured)
        << err.str();
    EXPECT_EQ(untimed(LinesStarting(out.str(), "{\"block\":")), live);
    EXPECT_TRUE(LinesStarting(out.str(), "{\"gap\":").empty()) << out.str().substr(0, 2000);
    const std::vector<std::string> replayed = LinesStarting(out.str(), "{\"status\":");
    ASSERT_EQ(replayed.size(), 1u);
    EXPECT_EQ(Number(replayed[0], "samples"), static_cast<double>(first));
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundSplit, ::testing::Values("wav", "flac"));

TEST_F(Unattended, KeepLeavesTheNewestSegments) {
    Start(instrument::Fault::None, 0, 0.0);
    ASSERT_EQ(Run("--stream 5 --split 1 --keep 2 --save-raw " + Path("s.raw")), kExitMeasured)
        << err.str();
    std::vector<int> left;
    for (int number = 1; number <= 10; ++number) {
        if (fs::exists(dir / SegmentPath("s.raw", number))) left.push_back(number);
    }
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1], left[0] + 1);
    EXPECT_GE(left[0], 4);
    const Segment older = ReadSegment(dir / SegmentPath("s.raw", left[0]));
    const Segment newer = ReadSegment(dir / SegmentPath("s.raw", left[1]));
    EXPECT_EQ(older.header.firstSample, 1800LL * (left[0] - 1));
    EXPECT_EQ(newer.header.firstSample, older.header.firstSample + 1800);
    EXPECT_EQ(FirstJump(older.samples + newer.samples, older.header.firstSample % 256), -1);
}

// Room for the first segment of 2 s at 8 bits (3600 bytes and a header), then less.
std::atomic<int> probes{0};
long long RoomForOneSegment(const std::string&) {
    return probes++ == 0 ? 4000 : 2600;
}

long long NoRoom(const std::string&) {
    return 3000;
}

// The disk fills after the first segment: that one is finished whole and the
// run ends with exit 1, saying how much room was left.
TEST_F(Unattended, AFullDiskIsSeenBeforeTheSegmentThatWouldFillIt) {
    Start(instrument::Fault::None, 0, 0.0);
    probes = 0;
    SetFreeSpaceProbe(RoomForOneSegment);
    EXPECT_EQ(Run("--stream 5 --split 2 --save-raw " + Path("s.raw") + " --json -"),
              kExitOutputFailed);
    EXPECT_NE(err.str().find("the disk will be full: 2.6 kB left"), std::string::npos) << err.str();
    const Segment first = ReadSegment(dir / SegmentPath("s.raw", 1));
    EXPECT_TRUE(first.header.complete);
    EXPECT_EQ(first.samples.size(), 3600u);
    EXPECT_EQ(FirstJump(first.samples, 0), -1);
    EXPECT_FALSE(fs::exists(dir / SegmentPath("s.raw", 2)));
    // No room for the first segment: the stream does not start.
    SetFreeSpaceProbe(NoRoom);
    EXPECT_EQ(Run("--stream 5 --save-raw " + Path("t.raw")), kExitOutputFailed);
    EXPECT_NE(err.str().find("the disk will be full: 3.0 kB left"), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(dir / "t.raw"));
}

std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::istringstream in(row);
    for (std::string c; std::getline(in, c, ',');) cells.push_back(c);
    if (!row.empty() && row.back() == ',') cells.push_back("");
    return cells;
}

std::vector<std::string> Rows(const fs::path& p) {
    std::ifstream f(p);
    std::vector<std::string> rows;
    for (std::string line; std::getline(f, line);) rows.push_back(line);
    return rows;
}

// Every block's row holds the numbers of its JSON record, to the character,
// live and in the replay of the same stream.
TEST_F(Unattended, TrendRowsAreTheBlockRecords) {
    Start(instrument::Fault::None, 0, 0.0, false);
    ASSERT_EQ(Run("--stream 2 --overlap 50 --unit dBV --limit thd_percent<10 --json - --trend " +
                  Path("live.csv") + " --save-raw " + Path("s.raw")),
              kExitMeasured)
        << err.str();
    const std::vector<std::string> blocks = LinesStarting(out.str(), "{\"block\":");
    const std::vector<std::string> rows = Rows(dir / "live.csv");
    ASSERT_GE(blocks.size(), 10u);
    ASSERT_EQ(rows.size(), blocks.size() + 1);
    EXPECT_EQ(rows[0],
              "time_s,first_sample,fundamental_hz,level_dBV,thd_percent,thdn_percent,sinad_db,"
              "snr_db,sfdr_db,over_range,verdict");
    for (size_t k = 0; k < blocks.size(); ++k) {
        const std::vector<std::string> cells = Cells(rows[k + 1]);
        ASSERT_EQ(cells.size(), 11u) << rows[k + 1];
        const std::string metrics = blocks[k].substr(blocks[k].find("\"metrics\":"));
        const std::vector<std::string> expected = {
            Raw(blocks[k], "time_s"),
            Raw(blocks[k], "first_sample"),
            Raw(metrics, "fundamental_frequency_hz"),
            Raw(metrics, "fundamental_level"),
            Raw(metrics, "thd_percent"),
            Raw(metrics, "thdn_percent"),
            Raw(metrics, "sinad_db"),
            Raw(metrics, "snr_db"),
            Raw(metrics, "sfdr_db"),
            Raw(blocks[k].substr(blocks[k].find("\"over_range\":")), "samples"),
            "PASS"};
        EXPECT_EQ(cells, expected) << "block " << k + 1;
    }
    // 150 Hz: the row's own figure, not a copy of a neighbour's.
    EXPECT_NEAR(std::atof(Cells(rows[1])[2].c_str()), 150.0, 1.0);

    ASSERT_EQ(RunMeasure(Split("--input " + Path("s.raw") + " --unit dBV --limit thd_percent<10 "
                               "--trend " + Path("replay.csv")),
                         out, err, false),
              kExitMeasured)
        << err.str();
    EXPECT_EQ(Rows(dir / "replay.csv"), rows);
}

// A tone of known RMS: the trend's level column reads it in the unit, through
// the probe's gain, live and in the replay of the recording that kept them.
TEST_F(Unattended, TrendLevelIsTheTonesRmsInTheUnit) {
    instrument::Options options;
    options.channels[1] = instrument::ChannelSignal{};
    // 2 V peak: 1.41421 V RMS at the input. Not a whole number of samples a
    // cycle, so the converter's steps fall as noise, not onto the tone itself.
    options.channels[1].tones = {{151.3, 2.0}};
    host = std::make_unique<instrument::PtyHost>(options);
    std::string error;
    ASSERT_TRUE(host->Start(&error)) << error;
    ASSERT_TRUE(host->Link(Path("tty"), &error)) << error;
    ASSERT_EQ(Run("--stream 2 --bits 10 --samples 1024 --overlap 75 --unit dBV --gain 10 --trend " +
                  Path("live.csv") +
                  " --save-raw " + Path("s.raw")),
              kExitMeasured)
        << err.str();
    const double expected = 20 * std::log10(2.0 / std::sqrt(2.0) * 10.0);  // x10 probe: 23.01 dBV
    const std::vector<std::string> rows = Rows(dir / "live.csv");
    ASSERT_GE(rows.size(), 4u);
    ASSERT_EQ(Cells(rows[0])[3], "level_dBV");
    for (size_t k = 1; k < rows.size(); ++k) {
        // The 10-bit steps' noise in the tone's lobe is far below 0.01 dB of it.
        EXPECT_NEAR(std::atof(Cells(rows[k])[3].c_str()), expected, 0.01) << rows[k];
    }
    // The recording keeps the unit and gain: its replay reads the same levels.
    ASSERT_EQ(RunMeasure(Split("--input " + Path("s.raw") + " --trend " + Path("replay.csv")), out,
                         err, false),
              kExitMeasured)
        << err.str();
    EXPECT_EQ(Rows(dir / "replay.csv"), rows);
#ifdef PELKOR_SOUND_FILES_BUILT
    // FLAC segments keep them too: the set's replay reads the tone in dBV again.
    ASSERT_EQ(Run("--stream 2 --bits 10 --samples 1024 --overlap 75 --unit dBV --gain 10 --split 1 "
                  "--record " + Path("set.flac")),
              kExitMeasured)
        << err.str();
    ASSERT_EQ(RunMeasure(Split("--input " + (dir / SegmentPath("set.flac", 1)).string() + " " +
                               (dir / SegmentPath("set.flac", 2)).string() + " --trend " +
                               Path("set.csv")),
                         out, err, false),
              kExitMeasured)
        << err.str();
    const std::vector<std::string> set = Rows(dir / "set.csv");
    ASSERT_GE(set.size(), 4u);
    EXPECT_EQ(Cells(set[0])[3], "level_dBV");
    for (size_t k = 1; k < set.size(); ++k)
        EXPECT_NEAR(std::atof(Cells(set[k])[3].c_str()), expected, 0.01) << set[k];
#endif
}

}  // namespace
