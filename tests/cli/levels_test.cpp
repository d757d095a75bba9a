// pelkor-measure's calibrated levels end to end against the stand-in
// instrument in this process, in a cycle and in a stream's records: a x10
// probe read in dBV under flat-top with a band, the over-range warning of a
// clipped tone, the CSV column in the unit, and the refusal of values it
// cannot take.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/measure.h"
#include "tests/cli/text_helpers.h"

namespace {

// The number after the first "key": at or after the first "anchor": (the
// cycles' JSON has a space after each colon, the stream's lines none).
double NumberAfter(const std::string& json, const std::string& anchor, const std::string& key) {
    size_t at = json.find("\"" + anchor + "\":");
    if (at == std::string::npos) return std::nan("");
    at = json.find("\"" + key + "\":", at);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

bool HasMember(const std::string& json, const std::string& key, const std::string& value) {
    return json.find("\"" + key + "\": \"" + value + "\"") != std::string::npos ||
           json.find("\"" + key + "\":\"" + value + "\"") != std::string::npos;
}

// One cycle, and a one-second stream whose first record is looked at.
constexpr const char* kModes[] = {"", "--stream 1 "};

class Levels : public ::testing::Test {
  protected:
    int Run(const std::string& line) {
        out.str("");
        err.str("");
        return RunMeasure(Split(line), out, err, false);
    }
    std::ostringstream out, err;
};

constexpr const char* kDemo = "--demo --rate 6000 --samples 1024 --bits 10 ";

// 15 V RMS through a x10 probe: 1.5 V RMS (2.1213 V peak) at the input, 1 kHz,
// which falls between entries (170.67): flat-top reads it within 0.02 dB.
TEST_F(Levels, ProbeInDbvUnderFlatTopWithABand) {
    for (const char* mode : kModes) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Run(std::string(kDemo) + mode +
                      "--signal 1:sine:1000:2.1213 --unit dBV --window flattop --gain 10 "
                      "--band 900:1100 --metrics --json -"),
                  0)
            << err.str();
        const std::string json = out.str();
        const double expected = 20 * std::log10(15.0);
        EXPECT_TRUE(HasMember(json, "unit", "dBV")) << json;
        EXPECT_TRUE(HasMember(json, "name", "flattop")) << json;
        EXPECT_NEAR(NumberAfter(json, "fundamental", "level"), expected, 0.05) << json;
        EXPECT_NEAR(NumberAfter(json, "band", "power"), expected, 0.05) << json;
        EXPECT_NEAR(NumberAfter(json, "window", "enbw_bins"), 3.77, 0.005);
        EXPECT_NEAR(NumberAfter(json, "window", "rbw_hz"), 3.7702 * 6000 / 1024, 0.01);
        EXPECT_NEAR(NumberAfter(json, "metrics", "fundamental_level"), expected, 0.05);
        EXPECT_EQ(NumberAfter(json, "over_range", "samples"), 0);
        // The nominal figures stay as they were beside them.
        EXPECT_FALSE(std::isnan(NumberAfter(json, "fundamental", "level_dbm")));
        EXPECT_EQ(err.str().find("over range"), std::string::npos) << err.str();
    }
}

// Without a calibration asked for, a stream's records still carry the fields:
// the unit is the nominal dBm, so each entry's level is the chain's own; the
// fundamental's "level" is the tone's (1 V peak between entries, as a bin-centre
// sine reads on the nominal scale: 20 log10(0.7071 x 0.35875) + 11).
TEST_F(Levels, StreamRecordsOfTheNominalViewCarryTheChainsLevels) {
    ASSERT_EQ(Run(std::string(kDemo) + "--stream 1 --signal 1:sine:1000:1 --json -"), 0)
        << err.str();
    const std::string json = out.str();
    EXPECT_TRUE(HasMember(json, "unit", "dBm")) << json;
    EXPECT_TRUE(HasMember(json, "name", "blackman-harris")) << json;
    EXPECT_EQ(NumberAfter(json, "fundamental", "peak_level"),
              NumberAfter(json, "fundamental", "level_dbm"));
    EXPECT_NEAR(NumberAfter(json, "fundamental", "level"),
                20 * std::log10(std::sqrt(0.5) * 0.35875) + 11, 0.05);
    EXPECT_EQ(NumberAfter(json, "peaks", "level"), NumberAfter(json, "peaks", "level_dbm"));
    EXPECT_NEAR(NumberAfter(json, "window", "coherent_gain"), 0.35875, 1e-9);
    EXPECT_EQ(NumberAfter(json, "status", "over_range_blocks"), 0);
}

// A tone beyond +-5 V sits at both rails: counted, warned about, exit 0. A
// stream names its first clipped block and counts the rest, once, at its end.
TEST_F(Levels, ClippedToneIsCountedAndWarnedAbout) {
    for (const char* mode : kModes) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Run(std::string(kDemo) + mode + "--signal 1:sine:1000:7 --json -"), 0)
            << err.str();
        const std::string json = out.str();
        const double samples = NumberAfter(json, "over_range", "samples");
        EXPECT_GT(samples, 100) << json;
        EXPECT_GT(NumberAfter(json, "over_range", "low"), 0);
        EXPECT_GT(NumberAfter(json, "over_range", "high"), 0);
        const std::string warning = "over range: " + std::to_string(static_cast<int>(samples)) +
                                    " of 1024 samples at the rails; the figures include clipping\n";
        const std::string said = err.str();
        if (mode[0] == '\0') {
            EXPECT_EQ(said, "pelkor-measure: " + warning);
            continue;
        }
        const double blocks = NumberAfter(json, "status", "blocks");
        EXPECT_EQ(NumberAfter(json, "status", "over_range_blocks"), blocks);
        std::string expected = "pelkor-measure: block 1: " + warning;
        if (blocks > 1) {
            expected += "pelkor-measure: over range in " + std::to_string(static_cast<int>(blocks)) +
                        " of " + std::to_string(static_cast<int>(blocks)) +
                        " blocks; their figures include clipping\n";
        }
        EXPECT_EQ(said, expected);
    }
}

TEST_F(Levels, CsvGainsAColumnInTheUnitOnlyWhenAsked) {
    const std::string csv = ::testing::TempDir() + "pelkor-levels.csv";
    auto header = [&csv] {
        std::ifstream f(csv);
        std::string line;
        std::getline(f, line);
        return line;
    };
    for (const char* mode : kModes) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Run(std::string(kDemo) + mode + "--signal 1:sine:1000:1 --csv " + csv), 0)
            << err.str();
        EXPECT_EQ(header(), "entry,frequency_hz,level_db");
        ASSERT_EQ(Run(std::string(kDemo) + mode +
                      "--signal 1:sine:1000:1 --unit Vrms --window hann --csv " + csv),
                  0)
            << err.str();
        EXPECT_EQ(header(), "entry,frequency_hz,level_db,level_Vrms");
    }
    std::remove(csv.c_str());
}

TEST_F(Levels, RefusesValuesItCannotTakeAndNamesThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"--unit dBW", "'dBW'"},
        {"--window kaiser", "'kaiser'"},
        {"--gain 0", "'0'"},
        {"--gain abc", "'abc'"},
        {"--offset 1,5", "'1,5'"},
        {"--band 500:100", "'500:100'"},
        {"--band 100:5000", "half the sample rate"},
    };
    for (const auto& [option, named] : cases) {
        EXPECT_EQ(Run(std::string(kDemo) + option), 2) << option;
        EXPECT_NE(err.str().find(named), std::string::npos) << option << ": " << err.str();
    }
    // on and off stay, as Blackman-Harris and rect.
    ASSERT_EQ(Run(std::string(kDemo) + "--window off --unit dBV --json -"), 0) << err.str();
    EXPECT_TRUE(HasMember(out.str(), "name", "rect"));
    EXPECT_TRUE(HasMember(out.str(), "window", "off"));
}

}  // namespace
