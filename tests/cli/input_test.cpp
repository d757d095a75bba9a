// Saved blocks and input files: round trip, and every kind of bad file refused
// with a message that says what is wrong; then the offline analysis.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "analysis/analysis.h"
#include "files/json.h"
#include "files/raw_block.h"
#include "cli/replay.h"

namespace fs = std::filesystem;

namespace {

// Builds a block with rate index 6, channel 4, window mode 1 and averaging mode 2, filled with
// bytes from a generator seeded by seed. The same arguments therefore give the same bytes on every
// call, which the on-disk test relies on when it rebuilds the block to compare against.
RawBlock Block(int countIndex, int resolution, unsigned seed) {
    RawBlock b;
    b.rateIndex = 6;
    b.countIndex = countIndex;
    b.channel = 4;
    b.resolution = resolution;
    b.windowMode = 1;
    b.averagingMode = 2;
    std::mt19937 rng(seed);
    // One byte per sample at resolution 0 and two at resolution 1. For example, count index 0 is
    // 128 samples in the table, so Block(0, 0, 1) carries (0 + 1) * 128 = 128 bytes.
    b.bytes.resize(static_cast<size_t>((resolution + 1) * SampleCountTable[countIndex].count));
    for (auto& byte : b.bytes) byte = static_cast<unsigned char>(rng());
    return b;
}

// Two blocks written back to back must parse into two blocks in the same order, with every header
// field and every byte as written.
TEST(RawBlockFile, BlocksRoundTripByteForByte) {
    const RawBlock a = Block(0, 0, 1);
    const RawBlock b = Block(2, 1, 2);
    const std::string data = FormatRawBlock(a) + FormatRawBlock(b);
    // The header is checked word for word. Rate index 6 reads rate=1800, resolution 0 reads
    // bits=8, window mode 1 reads window=off, averaging mode 2 reads average=10, and bytes=128 is
    // the count derived above.
    EXPECT_EQ(data.substr(0, data.find('\n')),
              "pelkor-raw 1 rate=1800 samples=128 channel=4 bits=8 window=off average=10 "
              "bytes=128");
    InputFile file;
    std::string error;
    ASSERT_TRUE(ParseInputFile(data, &file, &error)) << error;
    // A file of raw blocks is not taken for a file of volts, so voltValues stays unused.
    EXPECT_FALSE(file.volts);
    ASSERT_EQ(file.blocks.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const RawBlock& want = i == 0 ? a : b;
        const RawBlock& got = file.blocks[i];
        EXPECT_EQ(got.rateIndex, want.rateIndex);
        EXPECT_EQ(got.countIndex, want.countIndex);
        EXPECT_EQ(got.channel, want.channel);
        EXPECT_EQ(got.resolution, want.resolution);
        EXPECT_EQ(got.windowMode, want.windowMode);
        EXPECT_EQ(got.averagingMode, want.averagingMode);
        EXPECT_EQ(got.bytes, want.bytes);
    }
}

// Leading spaces, CR LF line ends, a '#' comment and a blank line are all skipped, so only the 256
// values count. Entry 10 is sin(10 * 0.3) * 4. The tolerance is 1e-6 because std::to_string writes
// six decimals.
TEST(VoltsFile, OneValuePerLineWithCommentsBlankLinesAndCrLf) {
    std::string text = "# volts at the input\r\n\r\n";
    for (int i = 0; i < 256; ++i) text += "  " + std::to_string(std::sin(i * 0.3) * 4) + "\r\n";
    InputFile file;
    std::string error;
    ASSERT_TRUE(ParseInputFile(text, &file, &error)) << error;
    ASSERT_TRUE(file.volts);
    ASSERT_EQ(file.voltValues.size(), 256u);
    EXPECT_NEAR(file.voltValues[10], std::sin(3.0) * 4, 1e-6);
}

// Each case's name becomes the test's name, its data goes to the parser, and says must appear
// somewhere in the error.
struct BadFile {
    const char* name;
    std::string data;
    const char* says;
};

std::string Values(int n, const std::string& value = "0.5") {
    std::string s;
    for (int i = 0; i < n; ++i) s += value + "\n";
    return s;
}

// The first line of a version 1 raw block; the block's bytes follow the newline.
std::string Header(const std::string& fields) {
    return "pelkor-raw 1 " + fields + "\n";
}

// Every header field except bytes. Cases either append their own bytes= field, or leave it out to
// test a missing field.
const std::string kGood = "rate=1800 samples=128 channel=1 bits=8 window=on average=off";

class BadInput : public ::testing::TestWithParam<BadFile> {};

// Only a substring of the message is checked, so the wording around it may change without breaking
// these cases.
TEST_P(BadInput, RefusedWithAClearMessage) {
    InputFile file;
    std::string error;
    EXPECT_FALSE(ParseInputFile(GetParam().data, &file, &error));
    EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

// In ExtraBytesAfterTheBlock, the 129th byte is left over after a 128-byte block and is read as
// the start of a second block, so the error names block 2. In SecondBlockTruncated, the second
// header is followed by nothing, which gives 0 of 128.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadFile{"Empty", "", "empty"},
        BadFile{"Truncated", Header(kGood + " bytes=128") + std::string(100, 'x'),
                "truncated: 100 of 128 bytes"},
        BadFile{"SecondBlockTruncated",
                Header(kGood + " bytes=128") + std::string(128, 'x') + Header(kGood + " bytes=128"),
                "block 2: truncated: 0 of 128"},
        BadFile{"ExtraBytesAfterTheBlock", Header(kGood + " bytes=128") + std::string(129, 'x'),
                "block 2:"},
        BadFile{"HeaderWithoutLineEnd", "pelkor-raw 1 rate=1800", "header line missing"},
        BadFile{"HugeHeader", "pelkor-raw 1 " + std::string(1000, 'a') + "\n", "longer than"},
        BadFile{"UnknownVersion", "pelkor-raw 2 x=1\n", "version '2'"},
        // Control bytes of the file reach the message escaped, never raw.
        BadFile{"ControlBytesInTheHeader", std::string("pelkor-raw \x1b[2J\x01 x=1\n"),
                "version '\\x1b[2J\\x01'"},
        BadFile{"CarriageReturnInAValue", "0.5\n1\r2\n", "line 2: '1\\x0d2'"},
        // Finite but absurd: no instrument input comes near, and the analysis overflows.
        BadFile{"VoltsFarTooLarge", "0.5\n# c\n1e308\n",
                "line 3: 1e308 V is outside -1000..1000 V"},
        BadFile{"VoltsJustBeyondTheLimit", "-1000.001\n", "line 1: -1000.001 V is outside"},
        BadFile{"VoltsTooSmall", "2\n-5e20\n", "line 2: -5e20 V is outside"},
        BadFile{"RateNotInTable",
                Header("rate=1234 samples=128 channel=1 bits=8 window=on average=off bytes=128"),
                "rate '1234'"},
        BadFile{"CountNotInTable",
                Header("rate=1800 samples=100 channel=1 bits=8 window=on average=off bytes=100"),
                "samples '100'"},
        BadFile{"ChannelOutOfRange",
                Header("rate=1800 samples=128 channel=9 bits=8 window=on average=off bytes=128"),
                "channel '9'"},
        BadFile{"BitsWrong",
                Header("rate=1800 samples=128 channel=1 bits=9 window=on average=off bytes=128"),
                "bits '9'"},
        BadFile{"ByteCountWrong", Header(kGood + " bytes=256"), "does not match"},
        BadFile{"FieldMissing", Header(kGood), "'bytes' missing"},
        BadFile{"FieldTwice", Header(kGood + " bytes=128 rate=1800"), "given twice"},
        BadFile{"BinaryGarbage",
                std::string("\x7f"
                            "ELF\x02\x01\x01\x00\x00",
                            9),
                "binary data"},
        BadFile{"NotANumber", "0.5\n1.0\nabc\n", "line 3: 'abc'"},
        BadFile{"NumberWithTrailingText", "0.5 V\n", "line 1: '0.5 V'"},
        BadFile{"NotFinite", Values(127) + "nan\n", "line 128: 'nan'"},
        BadFile{"Infinite", "inf\n", "'inf'"},
        BadFile{"CountNotABlockSize", Values(100), "100 values"},
        BadFile{"TooManyValues", Values(8193), "more than 8192 values"}),
    [](const auto& info) { return info.param.name; });

// Each test gets a fresh directory made by mkdtemp under /tmp, and the directory is removed with
// all its contents afterwards.
class InputFileOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/pelkor-input-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(InputFileOnDisk, MissingHugeAndFolderAreRefusedNamingThePath) {
    const fs::path huge = dir / "huge.raw";
    {
        std::ofstream f(huge, std::ios::binary);
        f << Header(kGood + " bytes=128");
    }
    // One byte past kMaxInputBytes, so the size check must refuse the file even though only the
    // header was written.
    fs::resize_file(huge, kMaxInputBytes + 1);  // sparse: costs no disk
    struct Case {
        fs::path path;
        const char* says;
    };
    // Each refusal must name both the path and the cause. The directory itself serves as the third
    // path.
    for (const Case& c : {Case{dir / "missing.raw", "No such file"},
                          Case{huge, "larger than 64 MiB"}, Case{dir, "directory"}}) {
        InputFile file;
        std::string error;
        EXPECT_FALSE(ReadInputFile(c.path, &file, &error));
        EXPECT_NE(error.find(c.path.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    const fs::path good = dir / "good.raw";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read back.
    std::ofstream(good, std::ios::binary) << FormatRawBlock(Block(1, 1, 3));
    InputFile file;
    std::string error;
    ASSERT_TRUE(ReadInputFile(good, &file, &error)) << error;
    // Block(1, 1, 3) is rebuilt from the same seed, so its bytes equal those written.
    EXPECT_EQ(file.blocks.at(0).bytes, Block(1, 1, 3).bytes);
}

class Replay : public ::testing::Test {
  protected:
    // Analysis state is reset before each test so that results from an earlier test cannot leak
    // into this one. Every test starts at 1800 samples per second and 1024 samples, with THD
    // enabled.
    void SetUp() override {
        ResetAnalysisState();
        state = std::make_unique<MeasurementState>();
        state->sampleRate = 1800;
        state->sampleCount = 1024;
        state->thdEnabled = 1;
    }
    std::unique_ptr<MeasurementState> state;
};

TEST_F(Replay, TenBitBlockDecodesHighByteFirstAndGivesTheDialogTexts) {
    // A 2 V sine on entry 100 (175.78 Hz at 1800 s/s), counts as the instrument makes them.
    std::vector<unsigned char> bytes;
    // Each sample becomes two bytes, high byte first, so 1024 samples give 2048 bytes. Entry 100
    // lies at 100 * 1800 / 1024 = 175.78 Hz, which the text shows as "175 Hz".
    for (int j = 0; j < 1024; ++j) {
        const double v = 2.0 * std::sin(2 * M_PI * 100 * j / 1024);
        // Maps -2..2 V onto 1.5..3.5 V of a 0..5 V, 1023-count scale. For example, v = 0 gives 2.5
        // * 1023 / 5 = 511.5, which rounds to 512 and is written as bytes 0x02, 0x00.
        const int counts = static_cast<int>(std::lround((v / 2 + 2.5) * 1023 / 5));
        bytes.push_back(static_cast<unsigned char>(counts >> 8));
        bytes.push_back(static_cast<unsigned char>(counts & 0xff));
    }
    // Resolution 1 means two bytes per sample; window mode 1 is the unwindowed case the amplitude
    // below depends on.
    state->resolution = 1;
    state->windowMode = 1;
    ASSERT_TRUE(AnalyseBlock(*state, bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(state->fundamentalBin, 100);
    EXPECT_EQ(state->fundamentalText, "175 Hz");
    // 2 V on an exact bin, no window: 10 log10(2) + 11 dB.
    EXPECT_EQ(state->amplitudeText, "14.0 dBm");
    EXPECT_EQ(state->thdText.back(), '%');
    // The first sample must equal its two bytes joined as high * 256 + low, scaled at 5/1023 V per
    // count and then passed through ScaleToInput.
    EXPECT_NEAR(state->samples[0],
                ScaleToInput(bytes[0] * 256 * 5.0 / 1023 + bytes[1] * 5.0 / 1023), 1e-12);
}

TEST_F(Replay, BlockOfTheWrongSizeChangesNothing) {
    state->resolution = 1;
    state->fundamentalText = "before";
    // A 10-bit block of 1024 samples needs 2048 bytes. The refusal must leave every earlier result
    // in place.
    const std::vector<unsigned char> bytes(1024, 0x80);  // an 8-bit block's size
    EXPECT_FALSE(AnalyseBlock(*state, bytes.data(), 1024));
    EXPECT_EQ(state->fundamentalText, "before");
}

// Decoding an 8-bit block and analysing the volts it stands for must give identical spectra and
// texts. The 513 spectrum entries are 1024 / 2 + 1.
TEST_F(Replay, VoltsOfADecodedBlockGiveTheSameResults) {
    std::vector<unsigned char> bytes(1024);
    for (int j = 0; j < 1024; ++j) {
        // The bytes swing between 128 - 90 and 128 + 90, so they stay inside 0..255.
        bytes[j] = static_cast<unsigned char>(128 + std::lround(90 * std::sin(0.37 * j)));
    }
    ASSERT_TRUE(AnalyseBlock(*state, bytes.data(), 1024));
    const std::vector<double> spectrum(state->spectrum, state->spectrum + 513);
    const std::string texts = state->fundamentalText + state->amplitudeText + state->thdText;
    std::vector<double> volts(1024);
    for (int j = 0; j < 1024; ++j) volts[j] = ScaleToInput(bytes[j] * kVoltsPerCount8);
    // Without this reset, the second analysis would start from the state the first one left
    // behind.
    ResetAnalysisState();
    AnalyseVolts(*state, volts.data());
    EXPECT_EQ(std::vector<double>(state->spectrum, state->spectrum + 513), spectrum);
    EXPECT_EQ(state->fundamentalText + state->amplitudeText + state->thdText, texts);
}

// Alternate samples sit exactly at ±1000 V, the parser's limit. They go through ParseInputFile
// first, so they pass the same range check a real file would.
TEST_F(Replay, ValuesAtTheLimitGiveFiniteFiguresAndTexts) {
    for (const double peak : {1000.0, -1000.0}) {
        std::string text;
        for (int j = 0; j < 1024; ++j) {
            text += std::to_string(j % 2 == 0 ? peak : -peak * std::sin(0.3 * j)) + "\n";
        }
        InputFile file;
        std::string error;
        ASSERT_TRUE(ParseInputFile(text, &file, &error)) << error;
        state->sampleCount = 1024;
        AnalyseVolts(*state, file.voltValues.data());
        EXPECT_EQ(NonFiniteResult(*state), "");
        const std::string texts = state->amplitudeText + state->thdText;
        EXPECT_EQ(texts.find("inf"), std::string::npos) << texts;
        EXPECT_EQ(texts.find("nan"), std::string::npos) << texts;
    }
}

// Zeros give finite results, so each case can spoil one field and expect exactly that field to be
// named. Spectrum entries are named by index, harmonic peaks counting from 1 (index 4 is peak 5),
// THD amplitudes from 0, and texts by their content.
TEST_F(Replay, ANonFiniteFigureIsNamed) {
    const std::vector<double> samples(128, 0.0);
    state->sampleCount = 128;
    AnalyseVolts(*state, samples.data());
    ASSERT_EQ(NonFiniteResult(*state), "");
    struct Case {
        std::function<void(MeasurementState&)> spoil;
        const char* named;
    };
    const Case cases[] = {
        {[](MeasurementState& s) { s.spectrum[64] = INFINITY; }, "level at entry 64"},
        {[](MeasurementState& s) { s.fundamentalLevel = NAN; }, "fundamental level"},
        {[](MeasurementState& s) { s.harmonicLevels[4] = -INFINITY; }, "level of peak 5"},
        {[](MeasurementState& s) { s.thdLevels[0] = NAN; }, "THD amplitude 0"},
        {[](MeasurementState& s) { s.thdText = "-nan %"; }, "result text '-nan %'"},
        {[](MeasurementState& s) { s.amplitudeText = "inf dBm"; }, "result text 'inf dBm'"},
    };
    for (const Case& c : cases) {
        // A copy for each case, so every case starts from the unspoilt state and spoils only its
        // own field.
        auto spoilt = std::make_unique<MeasurementState>(*state);
        c.spoil(*spoilt);
        EXPECT_EQ(NonFiniteResult(*spoilt), c.named);
    }
}

// The same document pretty-printed and on one line (the stream's JSON Lines).
TEST(JsonWriter, NestedDocumentWithEscapesAndNonFiniteNumbers) {
    // The pretty form indents by two spaces and ends with a newline, while the one-line form has
    // neither.
    const struct {
        bool oneLine;
        const char* text;
    } cases[] = {
        {false,
         "{\n"
         "  \"path\": \"a\\\"b\\\\c\\n\\u0001\",\n"
         "  \"x\": 0.1,\n"
         "  \"bad\": null,\n"
         "  \"list\": [\n"
         "    1,\n"
         "    {\n"
         "      \"ok\": true\n"
         "    }\n"
         "  ],\n"
         "  \"empty\": []\n"
         "}\n"},
        {true,
         "{\"path\":\"a\\\"b\\\\c\\n\\u0001\",\"x\":0.1,\"bad\":null,"
         "\"list\":[1,{\"ok\":true}],\"empty\":[]}"},
    };
    for (const auto& c : cases) {
        CJsonWriter j(c.oneLine);
        j.BeginObject();
        j.String("path", "a\"b\\c\n\x01");
        j.Number("x", 0.1);
        j.Number("bad", std::nan(""));
        j.BeginArray("list");
        j.Integer(nullptr, 1);
        j.BeginObject();
        j.Bool("ok", true);
        j.EndObject();
        j.EndArray();
        j.BeginArray("empty");
        j.EndArray();
        j.EndObject();
        EXPECT_EQ(j.Text(), c.text) << "one line: " << c.oneLine;
    }
}

}  // namespace
