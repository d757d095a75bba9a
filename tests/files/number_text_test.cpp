// Numbers in the texts and exports: printf's rounding, and always a '.', also
// under a locale whose decimal separator is a comma.
#include "files/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <regex>
#include <string>

#include "analysis/analysis.h"
#include "measurement/spectrum_csv.h"
#include "measurement/export.h"
#include "measurement/measurement.h"
#include "tests/comma_locale.h"

namespace {

// Reference rounding through snprintf's "%.*f", which FixedText must match digit for digit; 512
// bytes hold even -DBL_MAX with 0 decimals, whose integer part runs to 309 digits plus the sign.
std::string Printf(double value, int decimals) {
    char text[512];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

// The C locale is set first so the snprintf reference itself prints a '.', leaving the rounding as
// the only thing compared.
TEST(NumberText, RoundsAsPrintfInTheCLocale) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    // The cases mix ties that are exact in binary (8.25, 0.125, 149.5, 150.5, -0.5), values that
    // sit just off a tie in binary (8.35, 1.0005), a negative that rounds to zero (-0.04), and the
    // extremes 1e300 and 1e-9.
    const struct {
        double value;
        int decimals;
    } cases[] = {{8.25, 1},   {8.35, 1},   {-0.04, 1}, {0.125, 2}, {2961.0, 1},    {-179.9, 1},
                 {1.0005, 3}, {0.0, 3},    {149.5, 0}, {150.5, 0}, {-0.5, 0},      {1e300, 2},
                 {1e-9, 4},   {-65.71, 1}, {3.0, 2},   {0.999, 2}, {123456.789, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(FixedText(c.value, c.decimals), Printf(c.value, c.decimals))
            << c.value << " with " << c.decimals << " decimals";
    }
    // Infinity is compared with a literal rather than with snprintf.
    EXPECT_EQ(FixedText(std::numeric_limits<double>::infinity(), 1), "inf");
    EXPECT_EQ(FixedText(-std::numeric_limits<double>::max(), 0),
              Printf(-std::numeric_limits<double>::max(), 0));
}

// MeasurementState is heap-allocated with make_unique rather than built on the stack; its spectrum
// array and texts are filled in place below.
TEST(NumberText, ResultTextsAndExportsKeepTheirPointUnderACommaLocale) {
    auto s = std::make_unique<MeasurementState>();
    s->sampleRate = 1800;
    s->sampleCount = 1024;
    s->fundamentalBin = 100;
    s->fundamentalLevel = 8.25;
    // Five peaks at bins 200..204 with levels -60.5 down to -64.5; peak 5 is bin 204 at -64.5.
    for (int p = 0; p < 5; ++p) {
        s->harmonicBins[p] = 200 + p;
        s->harmonicLevels[p] = -60.5 - p;
    }
    s->thdEnabled = 1;
    s->spectrum[3] = -12.5;

    // The comma locale is in force from here on, so ComputeThd, every formatter and the CSV run
    // under it; an empty Error() means the locale was installed.
    const CCommaLocale locale;
    ASSERT_EQ(locale.Error(), "");
    const double thd = ComputeThd(*s);

    FormatResultTexts(*s);
    // Bin 100 at 1800/1024 Hz a bin is 175.78 Hz, shown in whole hertz as 175; the level 8.25
    // becomes "8.2", the tie going down.
    EXPECT_EQ(s->fundamentalText, "175 Hz");
    EXPECT_EQ(s->amplitudeText, "8.2 dBm");
    EXPECT_EQ(s->thdText, FixedText(thd, 3) + " %");
    EXPECT_EQ(s->thdText.find(','), std::string::npos) << s->thdText;

    DistortionMetrics m;
    m.valid = true;
    m.thdPercent = 1.5;
    m.thdDb = -36.5;
    m.snrDb = 45.25;
    m.enob = 6.27;
    m.spurBin = 200;
    const std::string text = FormatMeasurements(*s, m);
    // 204 bins give 358.59 Hz, and the spur at bin 200 gives 351.56 Hz; each of these must show a
    // point.
    for (const char* expected :
         {"Amplitude: 8.2 dBm\n", "Fundamental entry 100: 175.78 Hz, 8.2 dBm\n",
          "Peak 5 entry 204: 358.59 Hz, -64.5 dBm\n",
          "Harmonic THD (2..10): 1.5000 % (-36.50 dB)\n", "SNR: 45.25 dB\n", "ENOB: 6.27 bits\n",
          "(spur at 351.56 Hz)\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
    }
    // Catches a comma between digits anywhere, not only in the lines checked above.
    EXPECT_FALSE(std::regex_search(text, std::regex("[0-9],[0-9]"))) << text;

    const std::string csv = FormatSpectrumCsv(*s);
    // Row 3 of the spectrum: 3 × 1800/1024 = 5.2734375 Hz, then the level -12.5, comma separated
    // only between fields.
    EXPECT_NE(csv.find("\n3,5.2734375,-12.5\n"), std::string::npos);
}
