// --limit as the parser reads it and as a figure is held to it.
#include "cli/limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli/args.h"
#include "cli/measure.h"
#include "tests/cli/text_helpers.h"
#include "tests/scratch_dir.h"

namespace {

// Each case gives a value inside the bound, the bound itself and one beyond it. Only the inclusive
// operators pass at the bound, and NaN passes none. The last case reads a bound in exponent form:
// "level_db>-3.5e1" holds -35, so -30 passes and -35 fails.
TEST(FigureLimit, EachOperatorKeepsItsBoundary) {
    struct Case {
        const char* text;
        double inside, at, outside;  // at: the bound itself
        bool atPasses;
    };
    for (const Case& c :
         {Case{"thd_percent<0.1", 0.05, 0.1, 0.2, false},
          Case{"thd_percent<=0.1", 0.05, 0.1, 0.2, true}, Case{"snr_db>60", 70, 60, 50, false},
          Case{"snr_db>=60", 70, 60, 50, true}, Case{"level_db>-3.5e1", -30, -35, -40, false}}) {
        // A fresh FigureLimit per case, so nothing parsed for one case can carry into the next.
        FigureLimit l;
        std::string error;
        ASSERT_TRUE(ParseFigureLimit(c.text, &l, &error)) << c.text << ": " << error;
        // The text is kept exactly as typed, since the verdict lines print it back.
        EXPECT_EQ(l.text, c.text);
        EXPECT_TRUE(l.Passes(c.inside)) << c.text;
        EXPECT_EQ(l.Passes(c.at), c.atPasses) << c.text;
        EXPECT_FALSE(l.Passes(c.outside)) << c.text;
        EXPECT_FALSE(l.Passes(std::nan(""))) << c.text;
    }
    FigureLimit l;
    std::string error;
    // Besides the text, the figure name resolves to a RunFigure member.
    ASSERT_TRUE(ParseFigureLimit("enob_bits>=12", &l, &error));
    EXPECT_EQ(l.figure, RunFigure::Enob);
}

TEST(FigureLimit, MetricsThatCouldNotBeMeasuredFailEveryLimit) {
    std::vector<FigureLimit> limits(2);
    // FormatLimitVerdicts prints each limit in the vector's order, with its verdict and the figure
    // in brackets, and sets *failed when any limit fails.
    std::string error;
    ASSERT_TRUE(ParseFigureLimit("thd_percent<100", &limits[0], &error));
    ASSERT_TRUE(ParseFigureLimit("snr_db>-100", &limits[1], &error));
    DistortionMetrics m;
    m.valid = true;
    m.thdPercent = 1.5;
    m.snrDb = 40;
    bool failed = false;
    EXPECT_EQ(FormatLimitVerdicts(limits, m, &failed),
              "  limits: thd_percent<100 PASS (1.5) snr_db>-100 PASS (40)\n");
    EXPECT_FALSE(failed);
    // With valid cleared, the stored figures are ignored: thd 1.5 would pass <100, yet both limits
    // fail as "no figure" and failed turns true.
    m.valid = false;
    EXPECT_EQ(FormatLimitVerdicts(limits, m, &failed),
              "  limits: thd_percent<100 FAIL (no figure) snr_db>-100 FAIL (no figure)\n");
    EXPECT_TRUE(failed);
}

// Gives each test its own scratch directory with this prefix, and Path() places the tone file in
// it.
class FundamentalLimit : public ScratchDirTest {
  protected:
    FundamentalLimit() : ScratchDirTest("pelkor-limit-") {}
};

// A tone half a bin off: the limit holds the interpolated frequency, not the
// entry's, half a bin away, under the statistics' name and the record's alike.
TEST_F(FundamentalLimit, HoldsTheInterpolatedToneUnderEitherName) {
    constexpr int kN = 8192;
    constexpr double kRate = 48000;
    constexpr double kCycles = 1001.5;
    // Worked numbers: bin = 48000 / 8192 = 5.859375 Hz and tone = 1001.5 bins = 5868.1640625 Hz.
    // The limits' 0.02-bin margin is therefore about 0.117 Hz each way, while entries 1001 and
    // 1002 lie 2.93 Hz off.
    const double bin = kRate / kN;
    const double tone = kCycles * bin;
    const std::string path = Path("tone.txt");
    {
        std::ofstream file(path);
        for (int i = 0; i < kN; ++i) {
            char text[40];
            // %.17g writes each double with enough digits to read back the same value, and the 0.4
            // rad phase starts the tone off zero.
            std::snprintf(text, sizeof text, "%.17g\n",
                          std::sin(2 * 3.14159265358979323846 * kCycles * i / kN + 0.4));
            file << text;
        }
    }
    const auto limit = [](const char* name, const char* op, double v) {
        char text[80];
        // Six decimals move a bound by at most half a microhertz, far inside the 0.117 Hz margin.
        std::snprintf(text, sizeof text, "%s%s%.6f", name, op, v);
        return std::string(text);
    };
    struct Case {
        std::string low, high;
        int exit;
    };
    // The first two cases swap the names between the bounds, so each name is accepted on either
    // side. The last two set windows that hold one neighbouring entry, 1002 or 1001, but not the
    // tone.
    for (const Case& c :
         {Case{limit("fundamental_hz", ">", tone - 0.02 * bin),
               limit("fundamental_frequency_hz", "<", tone + 0.02 * bin), kExitMeasured},
          Case{limit("fundamental_frequency_hz", ">", tone - 0.02 * bin),
               limit("fundamental_hz", "<", tone + 0.02 * bin), kExitMeasured},
          // Either neighbouring entry's frequency fails.
          Case{limit("fundamental_frequency_hz", ">", tone + 0.02 * bin),
               limit("fundamental_hz", "<", tone + bin), kExitLimitFailed},
          Case{limit("fundamental_hz", ">", tone - bin),
               limit("fundamental_frequency_hz", "<", tone - 0.02 * bin), kExitLimitFailed}}) {
        SCOPED_TRACE(c.low + " " + c.high);
        std::ostringstream out, err;
        EXPECT_EQ(RunMeasure({"--input", path, "--rate", "48000", "--limit", c.low, "--limit",
                              c.high},
                             out, err, false),
                  c.exit)
            << err.str();
        // Verdicts are printed in the order the limits were given, so the line starts with c.low.
        EXPECT_NE(out.str().find("limits: " + c.low), std::string::npos) << out.str();
    }
}

// A malformed limit ends the tool before anything is opened: exit 2, the value
// and what was expected.
struct BadLimit {
    // args is split on spaces into a command line, and every fragment in said must appear in the
    // error.
    const char* args;
    std::vector<const char*> said;
};

class LimitRefusal : public ::testing::TestWithParam<BadLimit> {};

TEST_P(LimitRefusal, ExitTwoNamingTheValueAndWhatWasExpected) {
    std::ostringstream out, err;
    EXPECT_EQ(RunMeasure(Split(GetParam().args), out, err, false), kExitBadArguments);
    for (const char* s : GetParam().said) {
        EXPECT_NE(err.str().find(s), std::string::npos) << "no '" << s << "' in: " << err.str();
    }
    // Parsing fails before any output is written, so stdout stays empty.
    EXPECT_EQ(out.str(), "");
}

// 1e999 overflows a double and nan is not accepted, so both are refused as not a number. In
// snr_db<<1 the operator is the first '<', so the rest becomes the value. The sfdr_db case shows
// the error naming the bad limit even after a good one.
INSTANTIATE_TEST_SUITE_P(
    Cases, LimitRefusal,
    ::testing::Values(
        BadLimit{"--demo --limit thd<0.1",
                 {"--limit 'thd<0.1'", "'thd' is not a figure", "thd_percent"}},
        BadLimit{"--demo --limit thd_percent=0.1", {"'thd_percent=0.1'", "expected FIGURE<VALUE"}},
        BadLimit{"--demo --limit thd_percent", {"'thd_percent'", "expected"}},
        BadLimit{"--demo --limit <0.1", {"'<0.1'", "expected"}},
        BadLimit{"--demo --limit snr_db>", {"'snr_db>'", "'' is not a number"}},
        BadLimit{"--demo --limit snr_db>x", {"'x' is not a number"}},
        BadLimit{"--demo --limit snr_db>=1e999", {"'1e999' is not a number"}},
        BadLimit{"--demo --limit snr_db<nan", {"'nan' is not a number"}},
        BadLimit{"--demo --limit snr_db<<1", {"'<1' is not a number"}},
        BadLimit{"--demo --limit snr_db<1 --limit sfdr_db>>2", {"--limit 'sfdr_db>>2'"}},
        BadLimit{"--demo --limit", {"--limit", "missing"}}));

// Both the spaced form and the --limit= form are read and kept in the order given, and any limit
// switches metrics on.
TEST(FigureLimit, RepeatedLimitsAreKeptInOrderAndImplyMetrics) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(
        ParseArguments(Split("--demo --limit thd_percent<0.1 --limit=snr_db>=60"), &o, &error))
        << error;
    ASSERT_EQ(o.limits.size(), 2u);
    EXPECT_EQ(o.limits[0].text, "thd_percent<0.1");
    EXPECT_EQ(o.limits[1].text, "snr_db>=60");
    EXPECT_TRUE(o.metrics);
    // The usage text must list the option and exit code 6 for a failed limit.
    EXPECT_NE(UsageText().find("\n  --limit LIMIT "), std::string::npos) << UsageText();
    EXPECT_NE(UsageText().find("6 a --limit failed"), std::string::npos);
}

// The rate of a text input is any from 1 Hz to 1 MHz; the instrument keeps its table.
TEST(TextInputRate, AnyFromOneHertzToOneMegahertzForTextOnly) {
    // A text input takes any whole rate from 1 to 1000000 Hz, while 0, 1000001 and 1.5 are
    // refused. --demo, which drives the instrument, still refuses a rate outside its list, and
    // every refusal names --rate and the allowed rates.
    struct Case {
        const char* args;
        bool accepted;
    };
    for (const Case& c :
         {Case{"--input x.txt --rate 1", true}, Case{"--input x.txt --rate 1000000", true},
          Case{"--input x.txt --rate 44100", true}, Case{"--input x.txt --rate 0", false},
          Case{"--input x.txt --rate 1000001", false}, Case{"--input x.txt --rate 1.5", false},
          Case{"--demo --rate 44100", false}, Case{"--demo --rate 6000", true}}) {
        CliOptions o;
        std::string error;
        EXPECT_EQ(ParseArguments(Split(c.args), &o, &error), c.accepted) << c.args << ": " << error;
        if (!c.accepted) {
            EXPECT_NE(error.find("--rate '"), std::string::npos) << error;
            EXPECT_NE(error.find("allowed: 100, 200"), std::string::npos) << error;
        }
    }
    // o is reused for both parses, and only the demo parse is checked for rateIndex as well as
    // rateHz.
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseArguments(Split("--input x.txt --rate 44100"), &o, &error));
    EXPECT_EQ(o.rateHz, 44100);
    ASSERT_TRUE(ParseArguments(Split("--demo --rate 6000"), &o, &error));
    EXPECT_EQ(o.rateHz, 6000);
    EXPECT_EQ(o.rateIndex, 12);
}

}  // namespace
