// pelkor-measure --stream against the paced stand-in instrument, and the replay
// of what it recorded.
#include "measurement/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/measure.h"
#include "instrument/instrument.h"
#include "measurement/stream_recorder.h"
#include "tests/cli/text_helpers.h"

namespace fs = std::filesystem;

namespace {

long long Field(const std::string& line, const std::string& key) {
    const size_t k = line.find("\"" + key + "\":");
    // The number begins key.size() + 3 characters after the match: two quotes and a colon. A
    // missing key gives -1, which no block number or sample index equals.
    return k == std::string::npos ? -1 : std::atoll(line.c_str() + k + key.size() + 3);
}

class MeasureStream : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/pelkor-stream-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    int Run(const std::string& line) {
        out.str("");
        err.str("");
        return RunMeasure(Split(line), out, err, false);
    }

    // A paced instrument (6000 samples/s reach the program as they would) whose
    // channel 1 carries a tone with a harmonic and a little noise.
    void Start(instrument::Fault fault = instrument::Fault::None, int faultSamples = 64) {
        instrument::Options options;
        // Every channel is first reset to a default signal, so only channel 1 carries the tones
        // set below.
        for (auto& c : options.channels) c = instrument::ChannelSignal{};
        // 1500 Hz and a weaker 3000 Hz component, its second harmonic.
        options.channels[1].tones = {{1500.0, 2.0, 0.0}, {3000.0, 0.05, 0.3}};
        options.channels[1].noiseRms = 0.003;
        options.fault = fault;
        options.faultSamples = faultSamples;
        // Each Start replaces the host the fixture owns.
        host = std::make_unique<instrument::PtyHost>(options);
        std::string error;
        ASSERT_TRUE(host->Start(&error)) << error;
    }

    std::string Device() const { return "--device " + host->SlavePath(); }

    fs::path dir;
    std::ostringstream out, err;
    std::unique_ptr<instrument::PtyHost> host;
};

TEST_F(MeasureStream, RecordingReplaysToTheSameBlocks) {
    Start();
    const fs::path raw = dir / "s.raw", live = dir / "live.json", replay = dir / "replay.json";
    // 256-sample blocks at 50% overlap start a new block every 128 samples.
    ASSERT_EQ(Run(Device() + " --rate 6000 --bits 10 --samples 256 --stream 1 --overlap 50 " +
                  "--save-raw " + raw.string() + " --json " + live.string()),
              kExitMeasured)
        << err.str();
    const std::string liveJson = ReadAll(live);
    const std::vector<std::string> blocks = BlockLines(liveJson);
    ASSERT_GE(blocks.size(), 20u) << liveJson.substr(0, 400);
    for (size_t k = 0; k < blocks.size(); ++k) {
        // Blocks are numbered from 1: block k + 1 starts at sample k * 128, so 0, 128, 256 and so
        // on.
        ASSERT_EQ(Field(blocks[k], "block"), static_cast<long long>(k + 1));
        ASSERT_EQ(Field(blocks[k], "first_sample"), static_cast<long long>(k) * 128);
    }
    EXPECT_NE(blocks.front().find("\"fundamental\":\"1500 Hz\""), std::string::npos)
        << blocks.front();

    // The file: one header, whole, then every sample of the stream.
    const std::string data = ReadAll(raw);
    ASSERT_GT(data.size(), static_cast<size_t>(kStreamHeaderLength));
    StreamFileHeader header;
    std::string why;
    // The header is parsed from the first kStreamHeaderLength - 1 bytes of the file.
    ASSERT_TRUE(ParseStreamHeader(data.substr(0, kStreamHeaderLength - 1), &header, &why)) << why;
    EXPECT_TRUE(header.complete);
    EXPECT_EQ(header.end, "stopped");
    EXPECT_EQ(header.format.overlap, 50);
    // The header's byte count is exactly the body after the fixed-length header.
    EXPECT_EQ(header.bytes, static_cast<long long>(data.size()) - kStreamHeaderLength);
    // Bytes halved give samples, two bytes each at 10 bits; at a 128-sample hop over 256-sample
    // blocks this must match the live block count.
    EXPECT_EQ(static_cast<long long>(blocks.size()), StreamBlocksIn(header.bytes / 2, 256, 128));

    // No rate, bits or overlap is given: the replay takes them from the header, and its block
    // lines must match the live ones character for character.
    ASSERT_EQ(Run("--input " + raw.string() + " --json " + replay.string()), kExitMeasured)
        << err.str();
    EXPECT_EQ(BlockLines(ReadAll(replay)), blocks);

    // Another overlap over the same samples: a block every 64 samples.
    ASSERT_EQ(Run("--input " + raw.string() + " --overlap 75 --json -"), kExitMeasured);
    EXPECT_EQ(static_cast<long long>(BlockLines(out.str()).size()),
              StreamBlocksIn(header.bytes / 2, 256, 64));
}

TEST_F(MeasureStream, CutRecordingsAreRefusedOrReplayedAsFlagged) {
    Start();
    const fs::path raw = dir / "s.raw";
    ASSERT_EQ(Run(Device() + " --rate 6000 --samples 128 --stream 1 --save-raw " + raw.string()),
              kExitMeasured)
        << err.str();
    const std::string whole = ReadAll(raw);
    // Room for cutting 300 bytes below with the header left intact.
    ASSERT_GT(whole.size(), static_cast<size_t>(kStreamHeaderLength + 1000));

    // A whole file that lost its end is refused, naming what is missing.
    WriteAll(raw, whole.substr(0, whole.size() - 5));
    EXPECT_EQ(Run("--input " + raw.string()), kExitBadArguments);
    EXPECT_NE(err.str().find("truncated"), std::string::npos) << err.str();

    // One the recorder never finished says so and replays what it holds.
    std::string open = whole;
    const size_t flag = open.find("complete=1");
    ASSERT_NE(flag, std::string::npos);
    // "complete=1" is 10 characters and is replaced by 10, so the header keeps its fixed length.
    open.replace(flag, 10, "complete=0");
    WriteAll(raw, open.substr(0, open.size() - 300));
    EXPECT_EQ(Run("--input " + raw.string() + " --json -"), kExitMeasured) << err.str();
    EXPECT_NE(err.str().find("flagged incomplete"), std::string::npos) << err.str();
    EXPECT_NE(out.str().find("\"incomplete\":true"), std::string::npos);
    // Here each body byte counts as one sample, the same count that StreamBlocksIn takes below.
    const long long samples = static_cast<long long>(whole.size()) - kStreamHeaderLength - 300;
    // 128-sample blocks with no overlap advance 128 at a time.
    EXPECT_EQ(static_cast<long long>(BlockLines(out.str()).size()),
              StreamBlocksIn(samples, 128, 128));

    // A byte after a finished recording is none of its samples: the recording
    // replays whole, and the byte is told and left out.
    WriteAll(raw, whole);
    ASSERT_EQ(Run("--input " + raw.string() + " --json -"), kExitMeasured) << err.str();
    const std::vector<std::string> blocks = BlockLines(out.str());
    // A single extra byte, which the message counts as 1.
    WriteAll(raw, whole + "\x7f");
    EXPECT_EQ(Run("--input " + raw.string() + " --json -"), kExitMeasured) << err.str();
    EXPECT_EQ(BlockLines(out.str()), blocks);
    EXPECT_NE(err.str().find("the 1 after them are no part of the recording and are left out"),
              std::string::npos)
        << err.str();
    // A finished recording with trailing bytes is not reported as incomplete.
    EXPECT_EQ(out.str().find("\"incomplete\""), std::string::npos);
}

TEST_F(MeasureStream, ALostDeviceEndsTheRunWithItsReasonAndTheRecordingStaysWhole) {
    Start(instrument::Fault::HangUpMidBlock, 2000);
    const fs::path raw = dir / "s.raw";
    // 20 s are asked for, but losing the device ends the run with kExitAcquisition.
    EXPECT_EQ(Run(Device() + " --rate 6000 --samples 128 --stream 20 --json - --save-raw " +
                  raw.string()),
              kExitAcquisition);
    // The cycle's words for the same fault, and the system's reason.
    EXPECT_NE(err.str().find("lost device " + host->SlavePath() + ": device gone"),
              std::string::npos)
        << err.str();
    EXPECT_NE(out.str().find("\"status\":\"failed\""), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"end\":\"lost\""), std::string::npos);
    const std::string data = ReadAll(raw);
    StreamFileHeader header;
    std::string why;
    ASSERT_TRUE(ParseStreamHeader(data.substr(0, kStreamHeaderLength - 1), &header, &why)) << why;
    // The recorder finishes its header even though the run failed, and records why it ended as
    // "lost".
    EXPECT_TRUE(header.complete);
    EXPECT_EQ(header.end, "lost");
    // No more bytes than the 2000 samples the fault lets through.
    EXPECT_LE(header.bytes, 2000);
    EXPECT_EQ(header.bytes, static_cast<long long>(data.size()) - kStreamHeaderLength);
}

TEST_F(MeasureStream, StreamOptionsThatDoNotFitAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"--demo --stream 0", "--stream"},
        {"--demo --stream 5 --count 3", "--count"},
        {"--demo --stream 5 --overlap 25", "--overlap '25'"},
        {"--demo --overlap 50", "--overlap applies"},
        {"--input x.raw --stream 5", "--stream applies"},
    };
    // Each line must be refused with kExitBadArguments, and its message must name the option or
    // value at fault.
    for (const auto& [line, mentions] : cases) {
        EXPECT_EQ(Run(line), kExitBadArguments) << line;
        EXPECT_NE(err.str().find(mentions), std::string::npos) << line << ": " << err.str();
    }
}

}  // namespace
