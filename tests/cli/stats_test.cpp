// Statistics over runs, --limit verdicts and exit 6, --stream --metrics lines,
// text input rates, standard input and the progress line, end to end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli/measure.h"
#include "tests/cli/text_helpers.h"

namespace fs = std::filesystem;

namespace {

// Every number after "key": (pretty or compact JSON) from `from` on, up to `to`.
std::vector<double> All(const std::string& json, const std::string& key, size_t from = 0,
                        size_t to = std::string::npos) {
    std::vector<double> values;
    // The key with its quotes and colon, so "min" never matches inside "minimum" or inside a
    // value, and "frequency_hz" never matches the tail of "fundamental_frequency_hz".
    const std::string k = "\"" + key + "\":";
    // Each search resumes one past the last hit; `to` bounds where a match may begin, not where
    // its number ends.
    for (size_t at = json.find(k, from); at != std::string::npos && at < to;
         at = json.find(k, at + 1)) {
        // strtod skips the blank that pretty printing puts after the colon, so both layouts parse;
        // a value that is not a number (a string, object or array) yields 0.
        values.push_back(std::strtod(json.c_str() + at + k.size(), nullptr));
    }
    return values;
}

// Every member's path in v ("metrics.harmonics[].order"), the elements of an
// array as one.
void Paths(const nlohmann::json& v, const std::string& at, std::set<std::string>* out) {
    if (v.is_object()) {
        for (const auto& [key, member] : v.items()) {
            // Top-level members get their bare key; deeper ones are joined with dots.
            const std::string path = at.empty() ? key : at + "." + key;
            out->insert(path);
            Paths(member, path, out);
        }
    } else if (v.is_array()) {
        // All elements of an array share one path ending in "[]", so the set records the shape
        // once; an empty array contributes its own path but none below it.
        for (const auto& element : v) Paths(element, at + "[]", out);
    }
}

std::set<std::string> PathsWithout(const nlohmann::json& v, const std::set<std::string>& own) {
    std::set<std::string> all, kept;
    Paths(v, "", &all);
    for (const std::string& p : all) {
        // The part before the first dot is the top-level member, or the whole path when there is
        // none: "settings.rate" is dropped when "settings" is in `own`, while "limits[].pass" is
        // tested as "limits[]".
        if (own.count(p.substr(0, p.find('.'))) == 0) kept.insert(p);
    }
    return kept;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Resuming at at + 1 counts overlapping occurrences too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class RunStats : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so `name` holds the created directory's path.
        char name[] = "/tmp/pelkor-stats-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    int Run(const std::string& line, bool progressBar = false) {
        // Both streams are emptied, so after each Run they hold only that run's output.
        out.str("");
        err.str("");
        return RunMeasure(Split(line), out, err, progressBar);
    }

    // Three cycles of the stand-in with its noise, saved, so that every run
    // below replays the same three blocks.
    void Record() {
        // With --demo the noise is fresh each time, so the saved raw file is what makes later
        // replays see identical blocks.
        ASSERT_EQ(Run("--demo --count 3 --samples 512 --save-raw " + raw().string()), kExitMeasured)
            << err.str();
    }
    fs::path raw() const { return dir / "three.raw"; }

    fs::path dir;
    std::ostringstream out, err;
};

TEST_F(RunStats, MeanMinMaxAndStdDevAgreeWithAHandComputation) {
    Record();
    const fs::path json = dir / "r.json";
    ASSERT_EQ(Run("--input " + raw().string() + " --metrics --json " + json.string()),
              kExitMeasured)
        << err.str();
    const std::string j = ReadAll(json);
    // Later searches start here so that keys inside the cycles are not taken for the statistics'
    // own.
    const size_t stats = j.find("\"stats\":");
    ASSERT_NE(stats, std::string::npos) << j;
    // "stats" is the last member of the report.
    EXPECT_EQ(j.find("\"cycles\":", stats), std::string::npos);
    EXPECT_EQ(All(j, "runs", stats), std::vector<double>{3});
    struct Figure {
        const char* cycleKey;  // in each cycle's "metrics"
        const char* statsKey;
    };
    for (const Figure& f :
         {Figure{"snr_db", "snr_db"}, Figure{"thd_percent", "thd_percent"},
          Figure{"thd_n_percent", "thdn_percent"}, Figure{"sfdr_db", "sfdr_db"},
          Figure{"enob_bits", "enob_bits"}, Figure{"fundamental_frequency_hz", "fundamental_hz"}}) {
        // A cycle's "thd_percent" comes twice: the dialog's and the metrics'; the second.
        std::vector<double> v = All(j, f.cycleKey, j.find("\"cycles\":"), stats);
        // The first of each pair is dropped. With six values 0..5, the odd indices 1, 3 and 5 are
        // kept; any other count fails the size check below.
        if (std::string(f.cycleKey) == "thd_percent") {
            std::vector<double> odd;
            for (size_t k = 1; k < v.size(); k += 2) odd.push_back(v[k]);
            v = odd;
        }
        ASSERT_EQ(v.size(), 3u) << f.cycleKey;
        const double mean = (v[0] + v[1] + v[2]) / 3;
        // Sample standard deviation: the squared deviations are divided by n - 1 = 2, not by 3.
        const double sd = std::sqrt(((v[0] - mean) * (v[0] - mean) + (v[1] - mean) * (v[1] - mean) +
                                     (v[2] - mean) * (v[2] - mean)) /
                                    2);
        // mean, min, max and stddev are then read as the first of each found after this figure's
        // key, so each must come before the next figure's own.
        const size_t at = j.find("\"" + std::string(f.statsKey) + "\":", stats);
        ASSERT_NE(at, std::string::npos) << f.statsKey;
        // Relative tolerance with a floor: a mean of 50 allows 5.1e-8, and a mean near 0 still
        // allows 1e-9.
        const double tol = 1e-9 * (std::fabs(mean) + 1);
        EXPECT_NEAR(All(j, "mean", at)[0], mean, tol) << f.statsKey;
        EXPECT_NEAR(All(j, "min", at)[0], *std::min_element(v.begin(), v.end()), tol) << f.statsKey;
        EXPECT_NEAR(All(j, "max", at)[0], *std::max_element(v.begin(), v.end()), tol) << f.statsKey;
        EXPECT_NEAR(All(j, "stddev", at)[0], sd, tol) << f.statsKey;
        // The noise makes the figures differ, so the spread has something to show.
        if (std::string(f.statsKey) == "snr_db") {
            EXPECT_GT(sd, 0.01);
        }
    }
    // The text: the three lines, each with its figures, then the table.
    const std::string text = out.str();
    // One "Fundamental: " and one "  SNR: " per cycle line.
    EXPECT_EQ(Count(text, "Fundamental: "), 3u) << text;
    EXPECT_EQ(Count(text, "  SNR: "), 3u) << text;
    EXPECT_NE(text.find("Statistics over 3 cycles:\n  figure"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  snr_db "), std::string::npos) << text;
}

TEST_F(RunStats, EveryCycleMustKeepEveryLimit) {
    Record();
    const fs::path json = dir / "r.json";
    ASSERT_EQ(Run("--input " + raw().string() + " --json " + json.string() + " --metrics"),
              kExitMeasured);
    const std::string j = ReadAll(json);
    // The snr_db entry inside "stats", whose min and max span the three cycles.
    const size_t stats = j.find("\"snr_db\":", j.find("\"stats\":"));
    const double lo = All(j, "min", stats)[0], hi = All(j, "max", stats)[0];
    // The limits below need a real spread; without the noise, lo equals hi and no midpoint splits
    // the cycles.
    ASSERT_LT(lo, hi);
    char between[64], below[64];
    // At the midpoint the cycle with the least SNR is below it and the one with the greatest is
    // above, so 1 or 2 of the 3 fail.
    std::snprintf(between, sizeof between, "snr_db>%.6f", (lo + hi) / 2);
    // 0.01 under the least SNR, still under it after rounding to six decimals, so every cycle
    // passes.
    std::snprintf(below, sizeof below, "snr_db>%.6f", lo - 0.01);

    // All three keep both: exit 0, PASS on every line, no FAIL.
    ASSERT_EQ(Run("--input " + raw().string() + " --limit thd_percent<100 --limit " + below),
              kExitMeasured)
        << err.str();
    // One verdict line per cycle for each limit, here the always-kept thd_percent<100.
    EXPECT_EQ(Count(out.str(), "thd_percent<100 PASS ("), 3u) << out.str();
    EXPECT_EQ(Count(out.str(), "FAIL"), 0u) << out.str();

    // The mean between the least and the greatest: some cycle fails, and one is enough.
    ASSERT_EQ(Run("--input " + raw().string() + " --limit thd_percent<100 --limit " + between +
                  " --json " + json.string()),
              kExitLimitFailed)
        << err.str();
    // Each failing cycle prints its own FAIL line. The rest print PASS, so the counts add up to 3.
    const size_t fails = Count(out.str(), std::string(between) + " FAIL (");
    EXPECT_GE(fails, 1u) << out.str();
    EXPECT_LE(fails, 2u) << out.str();
    EXPECT_EQ(Count(out.str(), std::string(between) + " PASS ("), 3 - fails) << out.str();
    EXPECT_NE(err.str().find("FAIL: " + std::to_string(fails) + " of 3 cycles outside a --limit"),
              std::string::npos)
        << err.str();
    const std::string report = ReadAll(json);
    // The report marks the limit failure while the measurement itself still counts as done.
    EXPECT_NE(report.find("\"result\": \"FAIL\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"status\": \"measured\""), std::string::npos);

    // With standard output taken by the JSON the verdicts go to standard error.
    ASSERT_EQ(Run("--input " + raw().string() + " --limit sfdr_db<0 --json -"), kExitLimitFailed);
    EXPECT_EQ(Count(err.str(), "sfdr_db<0 FAIL"), 3u) << err.str();
    // The text verdicts must stay out of standard output, which now carries only the JSON.
    EXPECT_EQ(out.str().find("limits:"), std::string::npos);
}

TEST_F(RunStats, StreamMetricsGoIntoEveryLineAndTheSummary) {
    const fs::path json = dir / "s.json";
    // One second of streaming, with one JSON line per block written to the file.
    ASSERT_EQ(Run("--demo --stream 1 --samples 512 --metrics --json " + json.string()),
              kExitMeasured)
        << err.str();
    const std::string j = ReadAll(json);
    std::istringstream lines(j);
    long long blocks = 0;
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        last = line;
        // rfind at position 0 is a prefix test: only block lines are checked, and the settings and
        // summary lines are skipped.
        if (line.rfind("{\"block\":", 0) != 0) continue;
        ++blocks;
        // Compact JSON, no blanks: the metrics object opens with valid true followed by the
        // fundamental's frequency.
        EXPECT_NE(line.find(",\"metrics\":{\"valid\":true,\"fundamental_frequency_hz\":"),
                  std::string::npos)
            << line;
        EXPECT_EQ(line.back(), '}');
    }
    // At least two blocks, so the statistics summarise more than one run.
    ASSERT_GE(blocks, 2);
    // getline yields no empty line after the final newline, so `last` is the summary line, and its
    // run count equals the blocks seen.
    EXPECT_NE(last.find(",\"stats\":{\"runs\":" + std::to_string(blocks) + ","), std::string::npos)
        << last;

    // The text: a figures line after every block line, and the table.
    ASSERT_EQ(Run("--demo --stream 1 --samples 512 --metrics --limit sfdr_db>1000"),
              kExitLimitFailed);
    const std::string text = out.str();
    // Every per-block count below is compared with this number of block lines.
    const size_t n = Count(text, "Block ");
    ASSERT_GE(n, 2u) << text;
    EXPECT_EQ(Count(text, "Amplitude: "), n);
    EXPECT_EQ(Count(text, "\n  THD(2..10): "), n) << text;
    EXPECT_EQ(Count(text, "sfdr_db>1000 FAIL"), n) << text;
    EXPECT_NE(text.find("Statistics over " + std::to_string(n) + " blocks:"), std::string::npos);
}

TEST_F(RunStats, TextInputTakesAnyRateFromOneHertzToOneMegahertz) {
    const fs::path volts = dir / "v.txt";
    std::string text;
    // 16 whole sine cycles in 256 samples, each value written with std::to_string's six decimals.
    for (int i = 0; i < 256; ++i) text += std::to_string(std::sin(2 * M_PI * 16 * i / 256)) + "\n";
    std::ofstream(volts) << text;
    struct Case {
        int rate;
        int code;
    };
    // The two bounds are accepted; 0 and one past the top are refused.
    for (const Case& c : {Case{1, kExitMeasured}, Case{1000000, kExitMeasured},
                          Case{0, kExitBadArguments}, Case{1000001, kExitBadArguments}}) {
        const int code = Run("--input " + volts.string() + " --rate " + std::to_string(c.rate) +
                             " --metrics --json -");
        ASSERT_EQ(code, c.code) << c.rate << ": " << err.str();
        if (code != kExitMeasured) {
            // The refusal quotes the rate as given and names the allowed range.
            EXPECT_NE(err.str().find("--rate '" + std::to_string(c.rate) + "'"), std::string::npos);
            EXPECT_NE(err.str().find("1 to 1000000"), std::string::npos) << err.str();
            continue;
        }
        const std::string j = out.str();
        EXPECT_EQ(All(j, "sample_rate")[0], c.rate);
        // The tone sits in entry 16 of 256: 16/256 of the rate.
        EXPECT_NEAR(All(j, "fundamental_frequency_hz")[0], c.rate * 16.0 / 256, c.rate * 1e-6) << j;
    }
}

TEST_F(RunStats, InputDashReadsStandardInput) {
    const fs::path volts = dir / "v.txt";
    std::string text;
    for (int i = 0; i < 128; ++i) text += std::to_string(std::sin(2 * M_PI * 8 * i / 128)) + "\n";
    std::ofstream(volts) << text;
    // popen runs the line through the shell, so the redirection feeds the text file to the
    // program's standard input, which "--input -" selects.
    const std::string command =
        std::string(PELKOR_MEASURE_PATH) + " --input - --rate 1280 --json - < " + volts.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string j;
    char buffer[4096];
    // Reads until fread returns 0 at end of output, keeping only the bytes actually read.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) j.append(buffer, got);
    // pclose returns the wait status, and WIFEXITED must hold before WEXITSTATUS is meaningful.
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitMeasured) << j;
    EXPECT_NE(j.find("\"file\": \"-\""), std::string::npos) << j;
    // 8 cycles in 128 samples at 1280 samples/s: 8 * 1280 / 128 = 80 Hz.
    EXPECT_NEAR(All(j, "frequency_hz")[0], 80.0, 1e-9) << j;
}

TEST_F(RunStats, TheProgressLineSaysTheCycleAndTheStreamSeconds) {
    // The last argument turns the progress line on, and it is written to standard error.
    ASSERT_EQ(Run("--demo --count 2 --samples 1024", true), kExitMeasured) << err.str();
    const std::string e = err.str();
    // Each update starts with a carriage return so it overwrites the one before; a full bar is 40
    // '#' characters.
    EXPECT_NE(e.find("\rcycle 1 of 2 ["), std::string::npos) << e;
    EXPECT_NE(e.find("\rcycle 2 of 2 [########################################] 100%"),
              std::string::npos)
        << e;
    ASSERT_EQ(Run("--demo --stream 2 --samples 512", true), kExitMeasured) << err.str();
    // Streamed seconds are counted from 0, so a 2 s stream shows 0 s and 1 s.
    EXPECT_NE(err.str().find("\rstream 0 s of 2 s"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("\rstream 1 s of 2 s"), std::string::npos) << err.str();
    // Nothing of the line is left behind: it ends wiped.
    EXPECT_EQ(err.str().back(), '\r');
}

}  // namespace

// A cycle's record and a stream block's record name the same figures, and the
// stream's settings line says what the cycles' document says of the program.
TEST_F(RunStats, CyclesAndStreamBlocksNameTheSameFigures) {
    Record();
    // Both runs get the same figures and limit, so both records carry a metrics object and a
    // limits array.
    const std::string figures = " --metrics --limit thd_percent<100 --json ";
    const fs::path cycleJson = dir / "c.json", streamJson = dir / "s.json";
    ASSERT_EQ(Run("--input " + raw().string() + figures + cycleJson.string()), kExitMeasured)
        << err.str();
    ASSERT_EQ(Run("--demo --stream 1 --samples 512" + figures + streamJson.string()),
              kExitMeasured)
        << err.str();
    const nlohmann::json cycles = nlohmann::json::parse(ReadAll(cycleJson));
    std::vector<nlohmann::json> lines;
    std::istringstream in(ReadAll(streamJson));
    // Each line of the stream report is a JSON document of its own, parsed separately.
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    // At least a settings line, one block and the summary.
    ASSERT_GE(lines.size(), 3u);
    // lines.front() is the settings line, so lines[1] is the first block.
    const nlohmann::json& block = lines[1];
    ASSERT_TRUE(block.contains("block")) << block;
    ASSERT_TRUE(cycles["cycles"][0]["metrics"]["valid"].get<bool>());
    ASSERT_TRUE(block["metrics"]["valid"].get<bool>()) << block;

    // The members that place a record in its run or time are dropped, leaving only the figures to
    // compare.
    const std::set<std::string> cycleFigures =
        PathsWithout(cycles["cycles"][0], {"cycle", "started", "finished", "settings"});
    const std::set<std::string> blockFigures =
        PathsWithout(block, {"block", "first_sample", "time_s"});
    // Only the member paths are compared; the values differ between the recording and the live
    // demo.
    EXPECT_EQ(blockFigures, cycleFigures);
    // These keep the comparison from passing on two sets that both lack the nested arrays.
    EXPECT_TRUE(cycleFigures.count("metrics.harmonics[].relative_db")) << cycles;
    EXPECT_TRUE(cycleFigures.count("limits[].pass")) << cycles;

    const nlohmann::json& settings = lines.front();
    EXPECT_EQ(settings["program"], cycles["program"]);
    EXPECT_EQ(settings["version"], cycles["version"]);
    // Each side drops what belongs to its own mode: the stream's overlap and hop, and the cycles'
    // count and interval_ms.
    EXPECT_EQ(PathsWithout(settings["settings"], {"overlap", "hop"}),
              PathsWithout(cycles["settings"], {"count", "interval_ms"}));
}
