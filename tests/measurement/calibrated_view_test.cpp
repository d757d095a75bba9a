// The calibrated view from the instrument's bytes: levels through decode,
// window and unit, the channel's gain, band power, the over-range count at
// both rails and both resolutions, and the stream's per-block counts.
#include "measurement/calibrated_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kN = 1024;
constexpr double kRate = 6000.0;
constexpr double kPi = 3.14159265358979323846;

// Volts at the converter input -> counts, as the instrument would quantise
// them (clamped to the converter's range).
int Counts(double volts, bool tenBits) {
    const int top = tenBits ? 1023 : 255;
    const long c = std::lround((volts / 2.0 + 2.5) * top / 5.0);
    return static_cast<int>(std::clamp<long>(c, 0, top));
}

std::vector<unsigned char> Encode(const std::vector<double>& volts, bool tenBits) {
    std::vector<unsigned char> bytes;
    for (const double v : volts) {
        const int c = Counts(v, tenBits);
        if (tenBits) bytes.push_back(static_cast<unsigned char>(c >> 8));
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
    }
    return bytes;
}

std::vector<double> Sine(double rms, double bin, double second = 0.0) {
    std::vector<double> x(kN);
    for (int t = 0; t < kN; ++t) {
        const double ph = 2 * kPi * bin * t / kN + 0.4;
        x[t] = rms * std::sqrt(2.0) * (std::sin(ph) + second * std::sin(2 * ph));
    }
    return x;
}

LevelSettings Settings(LevelUnit unit, WindowKind window, double gain = 1.0, double offset = 0.0) {
    LevelSettings s;
    s.unit = unit;
    s.window = window;
    s.calibration.gain = gain;
    s.calibration.offset = offset;
    return s;
}

CCalibratedView ViewOf(const LevelSettings& s, const std::vector<unsigned char>& bytes,
                       bool tenBits) {
    CCalibratedView view;
    std::string error;
    EXPECT_TRUE(view.Configure(s, kN, kRate, &error)) << error;
    EXPECT_TRUE(view.AddBlock(bytes.data(), kN, tenBits, 0, &error)) << error;
    return view;
}

// What a tone of this RMS at the input reads, written out per unit.
double Expected(LevelUnit unit, double rms, double gain, const CLevelScale& scale) {
    switch (unit) {
        case LevelUnit::Dbm:
            return 20 * std::log10(rms * scale.Window().coherentGain) + 11.0;
        case LevelUnit::Dbv:
            return 20 * std::log10(gain * rms);
        case LevelUnit::Dbu:
            return 20 * std::log10(gain * rms / 0.7746);
        case LevelUnit::Dbfs:
            return 20 * std::log10(rms / (5.0 / std::sqrt(2.0)));
        case LevelUnit::Vrms:
            return gain * rms;
        case LevelUnit::VoltsPerRootHz:
            return gain * rms / std::sqrt(scale.RbwHz());
    }
    return 0;
}

double ErrorDb(LevelUnit unit, double read, double expected) {
    return IsDecibelUnit(unit) ? read - expected : 20 * std::log10(read / expected);
}

// Bytes to level: a bin-centre sine reads its RMS in every unit and window, at
// both resolutions, with gain 1 and a x10 probe; the quantisation of the
// converter is all that separates reading from truth.
TEST(CalibratedView, BinCentreSineFromBytesReadsItsRms) {
    const double rms = 2.0;
    for (const bool tenBits : {false, true}) {
        const std::vector<unsigned char> bytes = Encode(Sine(rms, 101), tenBits);
        for (const double gain : {1.0, 10.0}) {
            for (const WindowKind w : kWindowKinds) {
                for (const LevelUnit u : kLevelUnits) {
                    SCOPED_TRACE(std::string(WindowName(w)) + " " + UnitName(u) +
                                 (tenBits ? " 10-bit" : " 8-bit") + " gain " +
                                 std::to_string(gain));
                    const CCalibratedView view = ViewOf(Settings(u, w, gain), bytes, tenBits);
                    ASSERT_EQ(view.Levels().size(), static_cast<size_t>(kN / 2 + 1));
                    const double e = Expected(u, rms, gain, view.Scale());
                    EXPECT_NEAR(ErrorDb(u, view.Levels()[101], e), 0.0, tenBits ? 0.01 : 0.05);
                    EXPECT_EQ(view.LastOverRange().samples, 0);
                }
            }
        }
    }
}

// The path from bytes is the cycle's: the same decode arithmetic.
TEST(CalibratedView, DecodeIsTheCyclesScale) {
    const unsigned char eight[] = {0, 255, 128};
    double v[3];
    DecodeInputVolts(eight, 3, false, v);
    EXPECT_EQ(v[0], -5.0);
    EXPECT_EQ(v[1], ScaleToInput(255 * kVoltsPerCount8));
    EXPECT_NEAR(v[2], (128 * 5.0 / 255 - 2.5) * 2, 1e-12);
    const unsigned char ten[] = {0x03, 0xFF, 0x02, 0x00, 0x00, 0x00};
    DecodeInputVolts(ten, 3, true, v);
    EXPECT_NEAR(v[0], 5.0, 1e-12);
    EXPECT_NEAR(v[1], (512 * 5.0 / 1023 - 2.5) * 2, 1e-12);
    EXPECT_EQ(v[2], -5.0);
}

// Gain scales the calibrated units by exactly its dB and leaves dBFS and the
// nominal dBm alone; an offset is DC and moves no tone.
TEST(CalibratedView, GainAndOffsetApplyToTheCalibratedUnitsOnly) {
    const std::vector<unsigned char> bytes = Encode(Sine(1.0, 64), true);
    for (const LevelUnit u : kLevelUnits) {
        SCOPED_TRACE(UnitName(u));
        const CCalibratedView one = ViewOf(Settings(u, WindowKind::Hann), bytes, true);
        const CCalibratedView ten = ViewOf(Settings(u, WindowKind::Hann, 10.0, 0.5), bytes, true);
        const double shift = ErrorDb(u, ten.Levels()[64], one.Levels()[64]);
        EXPECT_NEAR(shift, IsCalibratedUnit(u) ? 20.0 : 0.0, 1e-9);
        if (IsCalibratedUnit(u)) {
            // The offset shows at DC only: 0.5 V there against almost none without.
            EXPECT_GT(ten.Levels()[0], one.Levels()[0]);
        }
    }
}

TEST(CalibratedView, BandPowerAndMetricsInTheUnit) {
    const double rms = 1.5;
    // x10 probe, dBV, flat-top: the tone at the probe is 15 V RMS = 23.52 dBV.
    const CCalibratedView view = ViewOf(Settings(LevelUnit::Dbv, WindowKind::FlatTop, 10.0),
                                        Encode(Sine(rms, 80.5, 0.01), true), true);
    BandPower band;
    std::string error;
    const double binHz = kRate / kN;
    ASSERT_TRUE(view.Band(60 * binHz, 100 * binHz, &band, &error)) << error;
    EXPECT_NEAR(band.power, 20 * std::log10(10 * rms), 0.02);
    const CalibratedMetrics m = view.Metrics();
    ASSERT_TRUE(m.figures.valid);
    EXPECT_NEAR(m.figures.fundamentalFrequency, 80.5 * binHz, 0.05);
    EXPECT_NEAR(m.levels.fundamental, 20 * std::log10(10 * rms), 0.02);
    // The second harmonic is 1 % of the fundamental: -40 dBc.
    EXPECT_NEAR(m.levels.harmonics[0], 20 * std::log10(10 * rms * 0.01), 0.2);
    EXPECT_NEAR(m.figures.thdPercent, 1.0, 0.02);
    EXPECT_FALSE(view.Band(100 * binHz, 60 * binHz, &band, &error));
    EXPECT_NE(error.find("F1:F2"), std::string::npos) << error;
}

// Rails at both ends and both resolutions: 0 is low, full scale (255, or 1023
// and anything above it that two bytes can hold) is high, one count inside is not.
TEST(CalibratedView, OverRangeCountsBothRailsAtEightAndTenBits) {
    struct Case {
        bool tenBits;
        std::vector<int> raw;
        int low, high;
    } cases[] = {
        {false, {0, 1, 254, 255, 128, 0}, 2, 1},
        {false, {1, 254, 128}, 0, 0},
        {true, {0, 1, 1022, 1023, 1024, 0xFFFF, 512}, 1, 3},
        {true, {1, 1022, 512}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tenBits ? "10-bit" : "8-bit");
        std::vector<unsigned char> bytes;
        for (int i = 0; i < kN; ++i) {
            const int raw = c.raw[i % c.raw.size()];
            if (c.tenBits) bytes.push_back(static_cast<unsigned char>(raw >> 8));
            bytes.push_back(static_cast<unsigned char>(raw & 0xFF));
        }
        const CCalibratedView view =
            ViewOf(Settings(LevelUnit::Dbfs, WindowKind::Rect), bytes, c.tenBits);
        const OverRange r = view.LastOverRange();
        // The pattern repeats kN / size times with a partial pass at the end.
        int low = 0, high = 0;
        for (int i = 0; i < kN; ++i) {
            const int raw = c.raw[i % c.raw.size()];
            low += raw == 0;
            high += raw >= (c.tenBits ? 1023 : 255);
        }
        ASSERT_EQ(low > 0, c.low > 0);
        EXPECT_EQ(r.low, low);
        EXPECT_EQ(r.high, high);
        EXPECT_EQ(r.samples, low + high);
        EXPECT_EQ(r.total, kN);
    }
}

// A sine over the +-5 V range clips at the rails and says so; one inside does not.
TEST(CalibratedView, ClippedSineWarnsWithItsCount) {
    for (const bool tenBits : {false, true}) {
        const CCalibratedView clean = ViewOf(Settings(LevelUnit::Dbv, WindowKind::BlackmanHarris),
                                             Encode(Sine(3.0, 20), tenBits), tenBits);
        EXPECT_EQ(clean.LastOverRange().samples, 0);
        EXPECT_EQ(OverRangeWarning(clean.LastOverRange()), "");
        EXPECT_EQ(OverRangeLabel(clean.LastOverRange()), "");

        const std::vector<double> loud = Sine(5.0, 20);  // 7.07 V peak
        int beyond = 0;
        for (const double v : loud) beyond += std::fabs(v) >= 5.0;
        const CCalibratedView clipped = ViewOf(Settings(LevelUnit::Dbv, WindowKind::BlackmanHarris),
                                               Encode(loud, tenBits), tenBits);
        const OverRange r = clipped.LastOverRange();
        EXPECT_GE(r.samples, beyond);
        EXPECT_GT(r.low, 0);
        EXPECT_GT(r.high, 0);
        EXPECT_EQ(OverRangeWarning(r), "over range: " + std::to_string(r.samples) + " of 1024 " +
                                           "samples at the rails; the figures include clipping");
        EXPECT_EQ(OverRangeLabel(r),
                  "Over range: " + std::to_string(r.samples) + " of 1024 samples");
    }
    OverRange r;
    r.samples = 37;
    r.total = 1024;
    EXPECT_EQ(OverRangeWarning(r),
              "over range: 37 of 1024 samples at the rails; the figures include clipping");
}

// Refusals name the value and change nothing already shown.
TEST(CalibratedView, RefusesWhatItCannotReadAndKeepsTheLastBlock) {
    CCalibratedView view;
    std::string error;
    const std::vector<unsigned char> bytes = Encode(Sine(1.0, 10), false);
    EXPECT_FALSE(view.AddBlock(bytes.data(), kN, false, 0, &error));
    EXPECT_NE(error.find("no settings"), std::string::npos) << error;

    LevelSettings bad = Settings(LevelUnit::Dbv, WindowKind::Hann, 0.0);
    EXPECT_FALSE(view.Configure(bad, kN, kRate, &error));
    EXPECT_NE(error.find("gain 0"), std::string::npos) << error;
    EXPECT_FALSE(view.Configured());

    ASSERT_TRUE(view.Configure(Settings(LevelUnit::Dbv, WindowKind::Hann), kN, kRate, &error));
    ASSERT_TRUE(view.AddBlock(bytes.data(), kN, false, 0, &error)) << error;
    const std::vector<double> before = view.Levels();
    EXPECT_FALSE(view.AddBlock(bytes.data(), 512, false, 0, &error));
    EXPECT_NE(error.find("512 samples, not the 1024"), std::string::npos) << error;
    EXPECT_FALSE(view.AddBlock(bytes.data(), kN, false, 3, &error));
    EXPECT_NE(error.find("averaging mode 3"), std::string::npos) << error;
    EXPECT_FALSE(view.AddBlock(nullptr, kN, false, 0, &error));
    EXPECT_EQ(view.Levels(), before);
}

// Power averaging of the view: "On" of n blocks of the same tone reads the tone.
TEST(CalibratedView, AveragesPowerAcrossBlocks) {
    CCalibratedView view;
    std::string error;
    ASSERT_TRUE(view.Configure(Settings(LevelUnit::Vrms, WindowKind::Hann), kN, kRate, &error));
    for (int i = 0; i < 4; ++i) {
        const std::vector<unsigned char> bytes = Encode(Sine(i % 2 ? 1.0 : 2.0, 50), true);
        ASSERT_TRUE(view.AddBlock(bytes.data(), kN, true, 1, &error)) << error;
    }
    EXPECT_EQ(view.Spectrum().Blocks(), 4);
    // Mean power of 1 V and 2 V RMS: sqrt((1 + 4) / 2).
    EXPECT_NEAR(view.Levels()[50], std::sqrt(2.5), 2e-3);
    view.Clear();
    EXPECT_FALSE(view.HasBlock());
}

// The stream's blocks overlap: each count covers exactly its own newest N samples.
TEST(OverRangeTracker, CountsTheNewestSamplesAcrossFeedsAndTheRing) {
    for (const bool tenBits : {false, true}) {
        COverRangeTracker tracker;
        tracker.Reset(tenBits);
        const int size = tenBits ? 2 : 1;
        // 20000 samples: sample s is at the high rail when s % 1000 == 0, low when s % 1000 == 1.
        std::vector<unsigned char> bytes;
        for (int s = 0; s < 20000; ++s) {
            const int raw = s % 1000 == 0 ? (tenBits ? 1023 : 255) : (s % 1000 == 1 ? 0 : 100);
            if (tenBits) bytes.push_back(static_cast<unsigned char>(raw >> 8));
            bytes.push_back(static_cast<unsigned char>(raw & 0xFF));
        }
        int fed = 0;
        for (const int chunk : {1, 7, 300, 4096, 999, 8192}) {
            tracker.Feed(bytes.data() + fed * size, chunk * size);
            fed += chunk;
        }
        tracker.Feed(bytes.data() + fed * size, (20000 - fed) * size);
        // Newest 1024: samples 18976..19999 hold 19000 (high) and 19001 (low).
        OverRange r = tracker.Newest(1024);
        EXPECT_EQ(r.total, 1024);
        EXPECT_EQ(r.high, 1);
        EXPECT_EQ(r.low, 1);
        // Newest 8192: 11808..19999 hold 12000..19000 high (8) and 12001..19001 low (8).
        r = tracker.Newest(8192);
        EXPECT_EQ(r.high, 8);
        EXPECT_EQ(r.low, 8);
        EXPECT_EQ(r.samples, 16);
        // Newest 999 = 19001..19999: the low sample only.
        r = tracker.Newest(999);
        EXPECT_EQ(r.high, 0);
        EXPECT_EQ(r.low, 1);
        // The bytes of the newest block, as they came.
        const std::vector<unsigned char> newest = tracker.NewestBytes(1024);
        ASSERT_EQ(newest.size(), static_cast<size_t>(1024 * size));
        EXPECT_TRUE(std::equal(newest.begin(), newest.end(), bytes.end() - 1024 * size));
        EXPECT_TRUE(tracker.NewestBytes(8193).empty());
        tracker.Reset(tenBits);
        EXPECT_EQ(tracker.Newest(1024).total, 0);
        EXPECT_TRUE(tracker.NewestBytes(1).empty());
    }
}

}  // namespace

// ---- the profile section ----------------------------------------------------

#include <cstdio>
#include <fstream>
#include <sstream>

#include "measurement/calibration_profile.h"
#include "measurement/ini_profile.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string TempIni(const char* name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Each channel keeps its own gain, offset and name beside the operator's other
// bytes; defaults never written; the original's view from an old profile.
TEST(CalibrationProfile, KeepsItsOwnSectionAndEveryOtherByte) {
    const std::string before =
        "; operator's notes\r\n[MyOrvanelAp]\r\nChannelSelection=2\r\n\r\n[Other]\r\nx = 1\r\n";
    const std::string path = TempIni("calibration_a.ini", before);
    CIniProfile profile(path);
    const CalibrationChoice fresh = ReadCalibration(profile);
    EXPECT_EQ(fresh.unit, LevelUnit::Dbm);
    EXPECT_EQ(fresh.window, WindowKind::BlackmanHarris);
    EXPECT_FALSE(fresh.band);
    EXPECT_EQ(fresh.channels[3].gain, 1.0);
    WriteCalibration(profile, fresh);
    EXPECT_EQ(ReadFile(path), before);  // nothing changed, nothing written

    CalibrationChoice c = fresh;
    c.unit = LevelUnit::VoltsPerRootHz;
    c.window = WindowKind::FlatTop;
    c.channels[2] = {10.0, -0.125, "probe x10"};
    c.channels[6].gain = 0.1;  // not exactly binary: must come back to the bit
    c.band = true;
    c.bandFromHz = 100.5;
    c.bandToHz = 2000;
    WriteCalibration(profile, c);
    const std::string after = ReadFile(path);
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_NE(after.find("[Calibration]"), std::string::npos);
    EXPECT_NE(after.find("Gain2=10"), std::string::npos) << after;
    EXPECT_NE(after.find("Offset2=-0.125"), std::string::npos) << after;
    EXPECT_EQ(after.find("Gain3"), std::string::npos) << after;  // untouched channel

    CIniProfile again(path);
    const CalibrationChoice read = ReadCalibration(again);
    EXPECT_EQ(read.unit, LevelUnit::VoltsPerRootHz);
    EXPECT_EQ(read.window, WindowKind::FlatTop);
    EXPECT_EQ(read.channels[2].gain, 10.0);
    EXPECT_EQ(read.channels[2].offset, -0.125);
    EXPECT_EQ(read.channels[2].name, "probe x10");
    EXPECT_EQ(read.channels[6].gain, 0.1);
    EXPECT_TRUE(read.band);
    EXPECT_EQ(read.bandFromHz, 100.5);
    EXPECT_EQ(read.bandToHz, 2000.0);
    EXPECT_EQ(read.For(2).calibration.gain, 10.0);
    EXPECT_EQ(read.For(9).calibration.gain, 1.0);
}

// Damaged values fall back to their defaults, one by one.
TEST(CalibrationProfile, UnreadableValuesTakeTheirDefaults) {
    const std::string path =
        TempIni("calibration_b.ini",
                "[Calibration]\nUnit=dBW\nWindow=kaiser\nGain1=0\nGain2=abc\nOffset2=1e999\n"
                "Gain3=2,5\nGain4=-2\nBandFrom=300\nBandTo=100\n");
    CIniProfile profile(path);
    const CalibrationChoice c = ReadCalibration(profile);
    EXPECT_EQ(c.unit, LevelUnit::Dbm);
    EXPECT_EQ(c.window, WindowKind::BlackmanHarris);
    EXPECT_EQ(c.channels[1].gain, 1.0);
    EXPECT_EQ(c.channels[2].gain, 1.0);
    EXPECT_EQ(c.channels[2].offset, 0.0);
    EXPECT_EQ(c.channels[3].gain, 1.0);
    EXPECT_EQ(c.channels[4].gain, -2.0);  // an inverting probe is a gain too
    EXPECT_FALSE(c.band);
}

}  // namespace

// ---- the console's record ------------------------------------------------------

#include "measurement/calibrated_record.h"

namespace {

TEST(CalibratedRecord, BandTextIsTwoOrderedFrequencies) {
    struct {
        const char* text;
        bool ok;
        double from, to;
    } cases[] = {
        {"100:2000", true, 100, 2000}, {"0:0", true, 0, 0},    {"1e3:1.5e3", true, 1000, 1500},
        {"2000:100", false, 0, 0},     {"-1:10", false, 0, 0}, {"100", false, 0, 0},
        {"100:", false, 0, 0},         {"a:b", false, 0, 0},   {"1,5:3", false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double from = -7, to = -7;
        std::string error;
        EXPECT_EQ(ParseBand(c.text, &from, &to, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(from, c.from);
            EXPECT_EQ(to, c.to);
        } else {
            EXPECT_EQ(from, -7);
            EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
        }
    }
}

// The JSON fields of a x10 probe in dBV under flat-top with a band, for a
// block that clipped: every field present, with the values of the view.
TEST(CalibratedRecord, JsonFieldsCarryUnitWindowOverRangeAndBand) {
    CalibratedRequest request;
    request.levels = Settings(LevelUnit::Dbv, WindowKind::FlatTop, 10.0);
    request.band = true;
    request.bandFromHz = 300;
    request.bandToHz = 800;
    CCalibratedView view = ViewOf(request.levels, Encode(Sine(4.0, 100), true), true);
    const int peaks[5] = {200, 300, 1, 2, 3};
    const CalibratedRecord r = RecordCalibrated(view, request, 100, peaks);
    ASSERT_TRUE(r.valid);
    EXPECT_GT(r.overRange.samples, 0);
    EXPECT_EQ(r.fundamentalLevel, view.Levels()[100]);
    EXPECT_EQ(r.peakLevels[1], view.Levels()[300]);
    EXPECT_TRUE(r.bandProblem.empty()) << r.bandProblem;
    CJsonWriter j;
    j.BeginObject();
    WriteCalibratedFields(j, r);
    j.EndObject();
    const std::string text = j.Text();
    for (const char* field : {"\"unit\": \"dBV\"", "\"name\": \"flattop\"", "\"enbw_bins\": 3.77",
                              "\"rbw_hz\": 22.0", "\"coherent_gain\": 0.21557",
                              "\"samples\": ", "\"low\": ", "\"high\": ", "\"from_hz\": 300",
                              "\"to_hz\": 800", "\"power\": "}) {
        EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
    }
    // A band without a bin: power null and the reason.
    request.bandFromHz = 2;
    request.bandToHz = 3;
    const CalibratedRecord empty = RecordCalibrated(view, request, 100, peaks);
    CJsonWriter k;
    k.BeginObject();
    WriteCalibratedFields(k, empty);
    k.EndObject();
    EXPECT_NE(k.Text().find("\"power\": null"), std::string::npos) << k.Text();
    EXPECT_NE(k.Text().find("holds no bin"), std::string::npos) << k.Text();
    EXPECT_EQ(CalibratedColumnName(LevelUnit::VoltsPerRootHz), "level_V_per_rtHz");
    EXPECT_EQ(CalibratedColumnName(LevelUnit::Dbfs), "level_dBFS");
}

}  // namespace

namespace {

// The texts the analyser window shows: a x10 probe in dBV under flat-top, a
// tone with 1 % of second harmonic, and a band around the tone.
TEST(CalibratedTexts, ReadTheProbesLevelsInTheUnit) {
    CCalibratedView view;
    std::string error;
    ASSERT_TRUE(
        view.Configure(Settings(LevelUnit::Dbv, WindowKind::FlatTop, 10.0), kN, kRate, &error));
    CalibratedTexts t = FormatCalibratedTexts(view, true, 500, 700);
    EXPECT_EQ(t.enbw, "3.77 bins");
    EXPECT_EQ(t.rbw, "22.09 Hz");
    EXPECT_EQ(t.fundamental, "-");  // no block yet
    const std::vector<unsigned char> bytes = Encode(Sine(1.5, 101, 0.01), true);
    ASSERT_TRUE(view.AddBlock(bytes.data(), kN, true, 0, &error)) << error;
    t = FormatCalibratedTexts(view, true, 500, 700);  // 591.8 Hz is entry 101
    EXPECT_EQ(t.fundamental, "23.52 dBV");
    EXPECT_EQ(t.band, "23.52 dBV");
    // 0.15 V of harmonic: -16.48 dBV. The converter's quantisation noise in the
    // harmonic lobes is taken off, as the noise around them says it is.
    const double h = std::stod(t.harmonics);
    EXPECT_NEAR(h, 20 * std::log10(0.15), 0.05) << t.harmonics;
    EXPECT_NE(t.harmonics.find(" dBV"), std::string::npos);
    EXPECT_TRUE(t.bandProblem.empty());
    EXPECT_EQ(t.overRange, "");
    t = FormatCalibratedTexts(view, true, 5000, 6000);
    EXPECT_NE(t.bandProblem.find("3000"), std::string::npos) << t.bandProblem;
    EXPECT_EQ(LevelText(0.012345, LevelUnit::Vrms), "0.01235 Vrms");
    EXPECT_EQ(LevelText(2.5e-7, LevelUnit::VoltsPerRootHz), "2.5e-07 V/rtHz");
}

}  // namespace
