// pelkor-measure's calibrated levels end to end against the stand-in
// instrument in this process: a x10 probe read in dBV under flat-top with a
// band, the over-range warning of a clipped tone, the CSV column in the unit,
// and the refusal of values it cannot take.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/measure.h"

namespace {

std::vector<std::string> Split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The number after the first "key": at or after anchor.
double NumberAfter(const std::string& json, const std::string& anchor, const std::string& key) {
    size_t at = json.find(anchor);
    if (at == std::string::npos) return std::nan("");
    at = json.find("\"" + key + "\": ", at);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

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
    ASSERT_EQ(Run(std::string(kDemo) +
                  "--signal 1:sine:1000:2.1213 --unit dBV --window flattop --gain 10 "
                  "--band 900:1100 --metrics --json -"),
              0)
        << err.str();
    const std::string json = out.str();
    const double expected = 20 * std::log10(15.0);
    EXPECT_NE(json.find("\"unit\": \"dBV\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"name\": \"flattop\""), std::string::npos) << json;
    EXPECT_NEAR(NumberAfter(json, "\"fundamental\": {", "level"), expected, 0.05) << json;
    EXPECT_NEAR(NumberAfter(json, "\"band\": {", "power"), expected, 0.05) << json;
    EXPECT_NEAR(NumberAfter(json, "\"window\": {", "enbw_bins"), 3.77, 0.005);
    EXPECT_NEAR(NumberAfter(json, "\"window\": {", "rbw_hz"), 3.7702 * 6000 / 1024, 0.01);
    EXPECT_NEAR(NumberAfter(json, "\"metrics\": {", "fundamental_level"), expected, 0.05);
    EXPECT_EQ(NumberAfter(json, "\"over_range\": {", "samples"), 0);
    // The nominal figures stay as they were beside them.
    EXPECT_FALSE(std::isnan(NumberAfter(json, "\"fundamental\": {", "level_dbm")));
    EXPECT_EQ(err.str().find("over range"), std::string::npos) << err.str();
}

// A tone beyond +-5 V sits at both rails: counted, warned about, exit 0.
TEST_F(Levels, ClippedToneIsCountedAndWarnedAbout) {
    ASSERT_EQ(Run(std::string(kDemo) + "--signal 1:sine:1000:7 --json -"), 0) << err.str();
    const std::string json = out.str();
    const double samples = NumberAfter(json, "\"over_range\": {", "samples");
    EXPECT_GT(samples, 100) << json;
    EXPECT_GT(NumberAfter(json, "\"over_range\": {", "low"), 0);
    EXPECT_GT(NumberAfter(json, "\"over_range\": {", "high"), 0);
    EXPECT_NE(err.str().find("over range: " + std::to_string(static_cast<int>(samples)) +
                             " of 1024 samples at the rails; the figures include clipping"),
              std::string::npos)
        << err.str();
}

TEST_F(Levels, CsvGainsAColumnInTheUnitOnlyWhenAsked) {
    ASSERT_EQ(Run(std::string(kDemo) + "--signal 1:sine:1000:1 --csv -"), 0) << err.str();
    EXPECT_EQ(out.str().substr(0, out.str().find('\n')), "entry,frequency_hz,level_db");
    ASSERT_EQ(Run(std::string(kDemo) + "--signal 1:sine:1000:1 --unit Vrms --window hann --csv -"),
              0)
        << err.str();
    EXPECT_EQ(out.str().substr(0, out.str().find('\n')), "entry,frequency_hz,level_db,level_Vrms");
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
    EXPECT_NE(out.str().find("\"name\": \"rect\""), std::string::npos);
    EXPECT_NE(out.str().find("\"window\": \"off\""), std::string::npos);
}

}  // namespace
