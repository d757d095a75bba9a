// pelkor-measure's distortion figures and tone levels from a file of volts whose
// figures are known: the same for every --window, the tone's own level wherever
// it falls, --unit in the text line, and the records' names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/distortion.h"
#include "cli/measure.h"
#include "tests/scratch_dir.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kN = 8192;
constexpr double kRate = 48000;

// The number after the first "key": at or after the first "anchor":.
double NumberAfter(const std::string& json, const std::string& anchor, const std::string& key) {
    size_t at = json.find("\"" + anchor + "\":");
    if (at == std::string::npos) return std::nan("");
    at = json.find("\"" + key + "\":", at);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

class Figures : public ScratchDirTest {
  protected:
    Figures() : ScratchDirTest("pelkor-figures-") {}

    int Run(const std::string& args) {
        std::istringstream in(args);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        out.str("");
        err.str("");
        return RunMeasure(words, out, err, false);
    }

    // 1 V RMS at cycles per block, a 2nd harmonic at -60 dBc, white noise of sigma.
    std::string WriteTone(double cycles, double sigma, std::vector<double>* volts) {
        std::mt19937_64 random(11);
        std::normal_distribution<double> gauss(0.0, sigma);
        volts->resize(kN);
        const std::string path = Path("tone.txt");
        std::ofstream file(path);
        for (int i = 0; i < kN; ++i) {
            const double a = 2 * kPi * cycles * i / kN;
            (*volts)[i] = std::sqrt(2.0) * (std::sin(a) + 1e-3 * std::sin(2 * a)) + gauss(random);
            char text[40];
            std::snprintf(text, sizeof text, "%.17g\n", (*volts)[i]);
            file << text;
        }
        return path;
    }

    std::ostringstream out, err;
};

// Between bins and on one, under every window: the figures are those of the
// analysis of the volts, the tone reads 0.00 dBV, its highest entry less.
TEST_F(Figures, SameFiguresAndToneLevelUnderEveryWindow) {
    for (const double cycles : {1001.0, 1001.5, 1001 + 1 / 3.0}) {
        std::vector<double> volts;
        const std::string path = WriteTone(cycles, 1e-4, &volts);
        const DistortionMetrics truth = MeasureDistortion(volts.data(), kN, kRate, 0);
        ASSERT_TRUE(truth.valid);
        EXPECT_NEAR(truth.thdPercent, 0.1, 0.003);
        for (const char* window : {"blackman-harris", "hann", "hamming", "flattop", "rect"}) {
            SCOPED_TRACE(std::to_string(cycles) + " " + window);
            ASSERT_EQ(Run("--input " + path + " --rate 48000 --metrics --unit dBV --window " +
                          window + " --json -"),
                      0)
                << err.str();
            const std::string json = out.str();
            EXPECT_EQ(NumberAfter(json, "metrics", "thd_percent"), truth.thdPercent);
            EXPECT_EQ(NumberAfter(json, "metrics", "sinad_db"), truth.sinadDb);
            EXPECT_EQ(NumberAfter(json, "metrics", "sfdr_db"), truth.sfdrDb);
            EXPECT_EQ(NumberAfter(json, "metrics", "thdn_percent"),
                      NumberAfter(json, "metrics", "thd_n_percent"));
            EXPECT_NEAR(NumberAfter(json, "fundamental", "level"), 0.0, 0.01);
            EXPECT_NEAR(NumberAfter(json, "metrics", "fundamental_frequency_hz"),
                        cycles * kRate / kN, 0.01);
            const double bin = NumberAfter(json, "fundamental", "bin");
            EXPECT_EQ(NumberAfter(json, "fundamental", "bin_frequency_hz"), bin * kRate / kN);
            EXPECT_EQ(NumberAfter(json, "fundamental", "frequency_hz"), bin * kRate / kN);
            // The highest entry reads the tone at most (noise aside), less between bins.
            EXPECT_LE(NumberAfter(json, "fundamental", "peak_level"), 0.01);
            EXPECT_EQ(NumberAfter(json, "cycles", "thd_peaks_percent"),
                      NumberAfter(json, "cycles", "thd_percent"));
            EXPECT_NE(json.find("\"method\": \""), std::string::npos);
        }
    }
}

// --unit reaches the text line; without it the line is the chain's own.
TEST_F(Figures, UnitReachesTheTextLine) {
    std::vector<double> volts;
    const std::string path = WriteTone(1001.5, 1e-4, &volts);
    ASSERT_EQ(Run("--input " + path + " --rate 48000 --unit dBV"), 0) << err.str();
    EXPECT_NE(out.str().find("Amplitude: 0.00 dBV  THD: "), std::string::npos) << out.str();
    ASSERT_EQ(Run("--input " + path + " --rate 48000"), 0) << err.str();
    const std::string nominal = out.str();
    EXPECT_NE(nominal.find(" dBm  THD: "), std::string::npos) << nominal;
    EXPECT_EQ(nominal.find("dBV"), std::string::npos) << nominal;
    // The THD below its floor is a bound in the text.
    const std::string quiet = WriteTone(1001.5, 0.0, &volts);
    ASSERT_EQ(Run("--input " + quiet + " --rate 48000 --metrics"), 0) << err.str();
    EXPECT_NE(out.str().find("SNR: >150.00 dB"), std::string::npos) << out.str();
}

// A stream's records carry the same names as the cycles'.
TEST_F(Figures, StreamRecordsCarryTheNewNames) {
    ASSERT_EQ(Run("--demo --rate 6000 --samples 1024 --bits 10 --stream 1 --metrics "
                  "--signal 1:sine:1000:1 --unit dBV --json -"),
              0)
        << err.str();
    const std::string json = out.str();
    for (const char* name : {"\"thd_peaks_percent\":", "\"bin_frequency_hz\":", "\"peak_level\":",
                             "\"method\":", "\"below_floor\":", "\"thdn_percent\":"}) {
        EXPECT_NE(json.find(name), std::string::npos) << name << "\n" << json.substr(0, 2000);
    }
    // 1 V peak: -3.01 dBV, between entries (170.67).
    EXPECT_NEAR(NumberAfter(json, "fundamental", "level"), -3.01, 0.05);
    EXPECT_NEAR(NumberAfter(json, "metrics", "fundamental_frequency_hz"), 1000.0, 0.5);
}

}  // namespace
