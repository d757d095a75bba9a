// Spectral masks: the bound between and beyond the points, the fundamental's
// lobe, a spur found where it is; and test plans' settings as read.
#include "measurement/spectral_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "measurement/test_plan.h"

namespace {

TEST(SpectralMask, BoundIsLinearBetweenPointsAndHoldsBeyondTheEnds) {
    SpectralMask mask;
    std::string error;
    ASSERT_TRUE(ParseSpectralMask("# a comment\nfrequency_hz,max_dBc,min_dBc\n100,-60,-120\n"
                                  "300,-40,-100\n1000,-40,-100\n",
                                  "m.csv", &mask, &error))
        << error;
    EXPECT_TRUE(mask.relative);
    struct Case {
        double f, max, min;
    };
    for (const Case& c : {Case{0, -60, -120}, Case{100, -60, -120}, Case{200, -50, -110},
                          Case{250, -45, -105}, Case{650, -40, -100}, Case{5000, -40, -100}}) {
        EXPECT_DOUBLE_EQ(mask.MaxAt(c.f), c.max) << c.f;
        EXPECT_DOUBLE_EQ(mask.MinAt(c.f), c.min) << c.f;
    }
    ASSERT_TRUE(ParseSpectralMask("frequency_hz , max_dBV\r\n0,3\r\n", "a.csv", &mask, &error)) << error;
    EXPECT_FALSE(mask.relative);
    EXPECT_EQ(mask.unit, LevelUnit::Dbv);
    EXPECT_TRUE(std::isinf(mask.MinAt(10)));
}

// A flat -60 dBc mask over 65 entries of 10 Hz: the fundamental's lobe is
// exempt however high, a spur outside it fails at its own frequency, and the
// entries over are counted.
TEST(SpectralMask, SpurOutsideTheFundamentalsLobeFailsWhereItIs) {
    SpectralMask mask;
    std::string error;
    ASSERT_TRUE(ParseSpectralMask("frequency_hz,max_dBc\n0,-60\n", "m.csv", &mask, &error));
    std::vector<double> power(65, 1e-8);  // -80 dBc floor
    for (int k = 16; k <= 24; ++k) power[k] = 1e-2;  // the fundamental's wide lobe
    power[20] = 1.0;
    const int lobe = 4;
    std::vector<double> db = RelativeLevelsDb(power, 20, lobe);
    EXPECT_NEAR(db[0], -80, 1e-9);
    MaskVerdict v = CheckSpectralMask(mask, db, 10.0, 20, lobe);
    EXPECT_TRUE(v.pass);
    EXPECT_NEAR(v.worstMarginDb, 20, 1e-9);
    power[51] = 1e-4;  // -40 dBc at 510 Hz, and its neighbour a little lower
    power[52] = 1e-5;
    db = RelativeLevelsDb(power, 20, lobe);
    v = CheckSpectralMask(mask, db, 10.0, 20, lobe);
    EXPECT_FALSE(v.pass);
    EXPECT_EQ(v.entriesOver, 2);
    EXPECT_NEAR(v.worstMarginDb, -20, 1e-9);
    EXPECT_DOUBLE_EQ(v.worstFrequencyHz, 510.0);
}

// The made mask holds the highest of the spectra, widened over the lobe, plus
// the margin: a tone that moves by a bin stays inside it.
TEST(SpectralMask, MadeMaskHoldsTheHighestWidenedByTheLobe) {
    CMaskMaker maker;
    std::vector<double> a(11, -90), b(11, -90);
    a[5] = -50;
    b[2] = -70;
    b[5] = -55;
    maker.Add(a);
    maker.Add(b);
    SpectralMask mask;
    std::string error;
    ASSERT_TRUE(ParseSpectralMask(maker.Format(100.0, 1, 6.0), "made.csv", &mask, &error)) << error;
    ASSERT_EQ(mask.frequencies.size(), 11u);
    const double expected[11] = {-84, -64, -64, -64, -44, -44, -44, -84, -84, -84, -84};
    for (int k = 0; k < 11; ++k) EXPECT_DOUBLE_EQ(mask.max[k], expected[k]) << k;
}

TEST(TestPlan, StepsTakeTheirSettingsAndLeaveTheRestToTheCommandLine) {
    TestPlan plan;
    std::string error;
    ASSERT_TRUE(ParseTestPlan("dut = \"A-0001\"\n[[step]]\nname = \"ch1 1 kHz\"\nchannel = 1\n"
                              "rate = 6000\nsamples = 4096\nbits = 10\nwindow = \"flattop\"\n"
                              "unit = \"dBV\"\ngain = 10\ncount = 3\n"
                              "limits = [\"thd_percent<0.1\", \"snr_db>=50\"]\nmask = \"m.csv\"\n"
                              "[[step]]\nchannel = 2\n",
                              "/plans/p.toml", &plan, &error))
        << error;
    EXPECT_EQ(plan.dut, "A-0001");
    ASSERT_EQ(plan.steps.size(), 2u);
    const PlanStep& s = plan.steps[0];
    EXPECT_EQ(s.name, "ch1 1 kHz");
    EXPECT_EQ(*s.rateIndex, 12);
    EXPECT_EQ(*s.countIndex, 5);
    EXPECT_EQ(*s.resolution, 1);
    EXPECT_EQ(*s.window, WindowKind::FlatTop);
    EXPECT_EQ(*s.unit, LevelUnit::Dbv);
    EXPECT_EQ(*s.gain, 10.0);
    EXPECT_EQ(*s.cycles, 3);
    ASSERT_EQ(s.limits.size(), 2u);
    EXPECT_EQ(s.limits[1].text, "snr_db>=50");
    // Beside the plan, joined with the platform's own separator.
    EXPECT_EQ(std::filesystem::path(s.maskPath), std::filesystem::path("/plans/m.csv"));
    EXPECT_EQ(plan.steps[1].name, "step 2");
    EXPECT_FALSE(plan.steps[1].rateIndex.has_value());
    EXPECT_EQ(plan.steps[1].line, 14);
}

}  // namespace
