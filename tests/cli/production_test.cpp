// Production runs end to end against the stand-in: a plan over channels with
// its JUnit XML, HTML report and JSON; masks made and checked; plans and masks
// refused before anything runs; the summary of a log.
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include <sys/wait.h>

#include "cli/measure.h"
#include "tests/cli/text_helpers.h"
#include "tests/scratch_dir.h"

namespace {

using nlohmann::json;

struct Ran {
    int code;
    std::string out, err;
};

Ran Measure(const std::string& args) {
    std::ostringstream out, err;
    const int code = RunMeasure(Split(args), out, err, false);
    return {code, out.str(), err.str()};
}

// The text of every node an XPath expression finds.
std::vector<std::string> Texts(xmlDocPtr doc, const char* xpath) {
    std::vector<std::string> texts;
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathObjectPtr found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), context);
    if (found != nullptr && found->nodesetval != nullptr) {
        for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
            xmlChar* text = xmlNodeGetContent(found->nodesetval->nodeTab[i]);
            texts.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            xmlFree(text);
        }
    }
    xmlXPathFreeObject(found);
    xmlXPathFreeContext(context);
    return texts;
}

class Production : public ScratchDirTest {
  protected:
    Production() : ScratchDirTest("pelkor-production-") {}
};

// Three channels, each with a signal of its own; channel 5 carries a second
// harmonic at 5 % of its fundamental, so its THD (5 % in closed form) fails the
// step's limit while the others pass. The profile names channel 2 and gives it
// a x10 probe: its 2 V sine reads 20 log10(10 x 2 / sqrt 2) = 23.01 dBV.
TEST_F(Production, PlanOverThreeChannelsFailsTheOneOutsideItsLimit) {
    WriteAll(Path("profile.INI"), "[Calibration]\nGain2=10\nName2=Left\n");
    WriteAll(Path("plan.toml"),
             "dut = \"A-0001\"\n"
             "[[step]]\nname = \"ch0 1 kHz\"\nchannel = 0\nlimits = [\"thd_percent<1\"]\n"
             "[[step]]\nname = \"ch2 level\"\nchannel = 2\nwindow = \"flattop\"\nunit = \"dBV\"\n"
             "count = 2\nlimits = [\"snr_db>30\", \"thd_percent<1\"]\n"
             "[[step]]\nname = \"ch5 750 Hz\"\nchannel = 5\nlimits = [\"thd_percent<1\", \"snr_db>30\"]\n");
    const Ran r = Measure("--demo --signal 0:sine:1000:1 --signal 2:sine:500:2 --signal 5:sine:750:1 "
                      "--signal 5:sine:1500:0.05 --rate 6000 --samples 2048 --bits 10 --profile " +
                      Path("profile.INI") + " --plan " + Path("plan.toml") + " --dut B-0002 --json " +
                      Path("run.json") + " --junit " + Path("run.xml") + " --report " + Path("run.html"));
    EXPECT_EQ(r.code, kExitLimitFailed) << r.err;

    const json record = json::parse(ReadAll(Path("run.json")));
    EXPECT_EQ(record["dut"], "B-0002");  // the command line's over the plan's
    EXPECT_EQ(record["result"], "FAIL");
    ASSERT_EQ(record["steps"].size(), 3u);
    const double fundamentals[] = {1000, 500, 750};
    const int channels[] = {0, 2, 5};
    for (int s = 0; s < 3; ++s) {
        const json& step = record["steps"][s];
        EXPECT_EQ(step["channel"], channels[s]);
        for (const json& cycle : step["cycles"]) {
            EXPECT_EQ(cycle["settings"]["channel"], channels[s]);
            EXPECT_NEAR(cycle["metrics"]["fundamental_frequency_hz"].get<double>(), fundamentals[s], 0.5);
        }
    }
    EXPECT_EQ(record["steps"][1]["channel_name"], "Left");
    EXPECT_EQ(record["steps"][1]["cycles"].size(), 2u);
    EXPECT_NEAR(record["steps"][1]["cycles"][1]["metrics"]["fundamental_level"].get<double>(),
                20 * std::log10(10 * 2 / std::sqrt(2.0)), 0.15);
    EXPECT_EQ(record["steps"][0]["limits"]["result"], "PASS");
    EXPECT_EQ(record["steps"][1]["limits"]["result"], "PASS");
    EXPECT_EQ(record["steps"][2]["limits"]["result"], "FAIL");
    EXPECT_NEAR(record["steps"][2]["cycles"][0]["metrics"]["thd_percent"].get<double>(), 5.0, 0.3);

    // JUnit: a testcase per step and per limit, the one failure with its figure.
    xmlDocPtr junit = xmlReadFile(Path("run.xml").c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(junit, nullptr);
    EXPECT_EQ(Texts(junit, "/testsuite/@tests"), std::vector<std::string>{"8"});
    EXPECT_EQ(Texts(junit, "/testsuite/@failures"), std::vector<std::string>{"1"});
    EXPECT_EQ(Texts(junit, "/testsuite/@errors"), std::vector<std::string>{"0"});
    EXPECT_EQ(Texts(junit, "//testcase[failure]/@name"), std::vector<std::string>{"thd_percent<1"});
    EXPECT_EQ(Texts(junit, "//testcase[failure]/@classname"),
              std::vector<std::string>{"B-0002.ch5 750 Hz"});
    const std::vector<std::string> message = Texts(junit, "//failure/@message");
    ASSERT_EQ(message.size(), 1u);
    const size_t at = message[0].find("measured ");
    ASSERT_NE(at, std::string::npos) << message[0];
    EXPECT_NEAR(std::strtod(message[0].c_str() + at + 9, nullptr), 5.0, 0.3) << message[0];
    EXPECT_NE(message[0].find("limit < 1 %"), std::string::npos) << message[0];
    xmlFreeDoc(junit);

    // The report: its verdict, and the record it carries equal to --json's.
    const std::string html = ReadAll(Path("run.html"));
    htmlDocPtr report = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "utf-8",
                                       HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(Texts(report, "//div[@id='verdict']"), std::vector<std::string>{"FAIL"});
    EXPECT_EQ(Texts(report, "//section[@class='step']").size(), 3u);
    // Each step's spectrum, drawn by the plot's painter.
    EXPECT_EQ(Texts(report, "//section[@class='step']//svg").size(), 3u);
    EXPECT_EQ(Texts(report, "//section[@class='step']//svg//path[@stroke='rgb(255,0,0)']").size(), 3u);
    const std::vector<std::string> embedded = Texts(report, "//script[@id='pelkor-run']");
    ASSERT_EQ(embedded.size(), 1u);
    EXPECT_EQ(json::parse(embedded[0]), record);
    xmlFreeDoc(report);
}

// --channels: the command line's settings on each channel in turn, one
// connection; each step's record carries its channel and that channel's signal.
TEST_F(Production, ChannelsRunTheCommandLineOnEach) {
    const Ran r = Measure("--demo --signal 3:sine:600:1 --signal 6:sine:1200:1 --rate 6000 --samples 1024 "
                      "--bits 10 --channels 6,3 --json -");
    ASSERT_EQ(r.code, kExitMeasured) << r.err;
    const json record = json::parse(r.out);
    ASSERT_EQ(record["steps"].size(), 2u);
    EXPECT_EQ(record["steps"][0]["step"], "channel 6");
    EXPECT_NEAR(record["steps"][0]["cycles"][0]["metrics"]["fundamental_frequency_hz"].get<double>(), 1200, 1);
    EXPECT_EQ(record["steps"][1]["channel"], 3);
    EXPECT_NEAR(record["steps"][1]["cycles"][0]["metrics"]["fundamental_frequency_hz"].get<double>(), 600, 1);
    EXPECT_EQ(record["result"], "PASS");
}

// A mask made from a clean 300 Hz sine passes that sine, and fails it with a
// spur at -40 dBc (1 % of its amplitude) at 1700 Hz, where the spur is.
TEST_F(Production, MaskMadeFromACleanSignalCatchesASpur) {
    const std::string settings = " --rate 6000 --samples 2048 --bits 10 ";
    const std::string clean = "--demo --signal 1:sine:300:2 --signal 1:noise:0.002" + settings;
    Ran r = Measure(clean + "--count 4 --make-mask " + Path("mask.csv") + " --margin 10");
    ASSERT_EQ(r.code, kExitMeasured) << r.err;
    r = Measure(clean + "--count 2 --mask " + Path("mask.csv") + " --json -");
    ASSERT_EQ(r.code, kExitMeasured) << r.err;
    json record = json::parse(r.out);
    EXPECT_EQ(record["mask"]["pass"], true);
    EXPECT_GT(record["mask"]["worst_margin_db"].get<double>(), 0);

    r = Measure(clean + "--signal 1:sine:1700:0.02 --mask " + Path("mask.csv") + " --json - --junit " +
            Path("mask.xml"));
    EXPECT_EQ(r.code, kExitLimitFailed) << r.err;
    record = json::parse(r.out);
    const json& mask = record["cycles"][0]["mask"];
    EXPECT_EQ(mask["pass"], false);
    EXPECT_GT(mask["entries_over"].get<int>(), 0);
    EXPECT_NEAR(mask["worst_frequency_hz"].get<double>(), 1700, 6000.0 / 2048);
    EXPECT_LT(mask["worst_margin_db"].get<double>(), -10);
    EXPECT_EQ(record["mask"]["pass"], false);
    xmlDocPtr junit = xmlReadFile(Path("mask.xml").c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(junit, nullptr);
    EXPECT_EQ(Texts(junit, "//testcase[failure]/@name"), std::vector<std::string>{"mask"});
    xmlFreeDoc(junit);
}

// A bad plan or mask ends the tool with exit 2 naming the file, the line, the key
// and what was expected, before the instrument is touched: the device given does
// not exist, which would otherwise end it with exit 3.
struct BadFile {
    const char* name;
    const char* text;
    const char* args;  // after the file
    std::vector<const char*> said;
};

class Refused : public Production, public ::testing::WithParamInterface<BadFile> {};

TEST_P(Refused, BeforeAnythingRuns) {
    const BadFile& c = GetParam();
    WriteAll(Path(c.name), c.text);
    const std::string option = std::string(c.name).find(".toml") != std::string::npos ? "--plan " : "--mask ";
    const Ran r = Measure("--device " + Path("no-such-tty") + " " + option + Path(c.name) + " " + c.args);
    EXPECT_EQ(r.code, kExitBadArguments) << r.err;
    EXPECT_NE(r.err.find(Path(c.name)), std::string::npos) << r.err;
    for (const char* s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << "no '" << s << "' in: " << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    PlansAndMasks, Refused,
    ::testing::Values(
        BadFile{"p.toml", "[[step]]\nchannel = 1\nvolume = 3\n", "", {":3: step 1 volume", "unknown key"}},
        BadFile{"p.toml", "[[step]]\nrate = \"fast\"\n", "", {":2: step 1 rate", "not a string"}},
        BadFile{"p.toml", "[[step]]\n\nsamples = 1000\n", "", {":3: step 1 samples", "1000", "128, 256"}},
        BadFile{"p.toml", "[[step]]\nchannel = 9\n", "", {":2:", "from 0 to 6"}},
        BadFile{"p.toml", "[[step]]\nlimits = [\"thd<1\"]\n", "", {":2: step 1 limits", "'thd' is not a figure"}},
        BadFile{"p.toml", "[[step]]\ngain = 0\n", "", {":2: step 1 gain", "other than 0"}},
        BadFile{"p.toml", "[[step]\n", "", {":1: TOML"}},
        BadFile{"p.toml", "dut = \"x\"\n", "", {"no [[step]]"}},
        BadFile{"p.toml", "[[step]]\nname=\"a\"\n[[step]]\nname=\"a\"\n", "", {":3:", "earlier step"}},
        BadFile{"p.toml", "[[step]]\nmask = \"none.csv\"\n", "", {":2: step 1 mask", "none.csv", "No such file"}},
        BadFile{"m.csv", "frequency_hz,max_dBx\n0,-60\n", "", {":1:", "max_dBx", "expected a header"}},
        BadFile{"m.csv", "frequency_hz,max_dBc\n0,-60\n100,abc\n", "", {":3:", "'abc'"}},
        BadFile{"m.csv", "frequency_hz,max_dBc\n100,-60\n50,-60\n", "", {":3:", "increasing"}},
        BadFile{"m.csv", "frequency_hz,max_dBc,min_dBV\n0,1,2\n", "", {":1:", "different units"}},
        BadFile{"m.csv", "frequency_hz,max_dBc,min_dBc\n0,-60,-50\n", "", {":2:", "above max"}},
        BadFile{"m.csv", "frequency_hz,max_dBc\n", "", {"no points"}},
        BadFile{"m.csv", "frequency_hz,max_dBV\n0,0\n", "--unit dBu", {"in dBV", "dBu"}}));

// The summary of a hand-made log against a hand computation. thd_percent in step
// "s": 0.1, 0.2, 0.3, 0.4 and a cycle without a figure; limit < 0.35 keeps 3 of
// 5; mean 0.25, sample deviation sqrt(0.05 / 3) = 0.129099, Cpk (0.35 - 0.25) /
// (3 x 0.129099) = 0.258199. snr_db 60, 70, 80 within > 50 and < 100: deviation
// 10, Cpk min(30, 20) / 30 = 0.666667. A torn line is skipped and said.
TEST_F(Production, SummaryOfALogAgreesWithAHandComputation) {
    const auto line = [](const char* result, const char* thd, const char* snr) {
        return std::string("{\"dut\":\"u\",\"result\":\"") + result +
               "\",\"steps\":[{\"name\":\"s\",\"result\":\"" + result +
               "\",\"limits\":[{\"limit\":\"thd_percent<0.35\",\"figure\":\"thd_percent\",\"op\":\"<\","
               "\"bound\":0.35},{\"limit\":\"snr_db>50\",\"figure\":\"snr_db\",\"op\":\">\",\"bound\":50},"
               "{\"limit\":\"snr_db<100\",\"figure\":\"snr_db\",\"op\":\"<\",\"bound\":100}],"
               "\"figures\":{\"thd_percent\":[" + thd + "],\"snr_db\":[" + snr + "]}}]}\n";
    };
    WriteAll(Path("log.jsonl"), line("PASS", "0.1,0.2", "60") + line("PASS", "0.3", "70") +
                                    "{\"dut\":\"torn\",\"ste\n" + line("FAIL", "0.4,null", "80"));
    Ran r = Measure("--summary " + Path("log.jsonl") + " --json -");
    ASSERT_EQ(r.code, kExitMeasured) << r.err;
    EXPECT_NE(r.err.find("log.jsonl:3: not a run record"), std::string::npos) << r.err;
    const json summary = json::parse(r.out);
    EXPECT_EQ(summary["runs"], 3);
    EXPECT_NEAR(summary["yield_percent"].get<double>(), 200.0 / 3, 1e-9);
    const json& thd = summary["steps"][0]["figures"]["thd_percent"];
    EXPECT_EQ(thd["count"], 5);
    EXPECT_NEAR(thd["yield_percent"].get<double>(), 60, 1e-9);
    EXPECT_NEAR(thd["mean"].get<double>(), 0.25, 1e-12);
    EXPECT_NEAR(thd["std"].get<double>(), 0.1290994, 1e-6);
    EXPECT_NEAR(thd["min"].get<double>(), 0.1, 1e-12);
    EXPECT_NEAR(thd["max"].get<double>(), 0.4, 1e-12);
    EXPECT_NEAR(thd["cpk"].get<double>(), 0.2581989, 1e-6);
    const json& snr = summary["steps"][0]["figures"]["snr_db"];
    EXPECT_NEAR(snr["std"].get<double>(), 10, 1e-9);
    EXPECT_NEAR(snr["cpk"].get<double>(), 2.0 / 3, 1e-9);
    EXPECT_EQ(snr["yield_percent"], 100);

    r = Measure("--summary " + Path("log.jsonl"));
    ASSERT_EQ(r.code, kExitMeasured) << r.err;
    EXPECT_NE(r.out.find("3 runs, 2 PASS, yield 66.7 %"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("thd_percent"), std::string::npos) << r.out;
}

// Runs that log at once: every run's line is there, whole, after all of them.
TEST_F(Production, RunsLoggingAtOnceLoseNoLine) {
    std::string volts;
    for (int i = 0; i < 256; ++i) volts += std::to_string(std::sin(2 * M_PI * 10 * i / 256)) + "\n";
    WriteAll(Path("volts.txt"), volts);
    constexpr int kRuns = 6;
    std::vector<std::thread> runs;
    std::vector<int> codes(kRuns, -1);
    for (int k = 0; k < kRuns; ++k) {
        // Separate processes, as runs on a line are: that is what the file lock is for.
        runs.emplace_back([&, k] {
            const std::string command = "timeout -k 5 60 " + std::string(PELKOR_MEASURE_PATH) + " --input " +
                                        Path("volts.txt") + " --rate 1000 --dut U-" + std::to_string(k) +
                                        " --log " + Path("runs.jsonl") + " --limit 'thd_percent<1' >/dev/null 2>&1";
            const int status = std::system(command.c_str());
            codes[k] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        });
    }
    for (std::thread& t : runs) t.join();
    std::set<std::string> duts;
    std::istringstream in(ReadAll(Path("runs.jsonl")));
    for (std::string line; std::getline(in, line);) {
        const json run = json::parse(line);
        duts.insert(run["dut"].get<std::string>());
        EXPECT_EQ(run["steps"][0]["result"], "PASS");
    }
    for (int k = 0; k < kRuns; ++k) {
        EXPECT_EQ(codes[k], kExitMeasured);
        EXPECT_TRUE(duts.count("U-" + std::to_string(k))) << "U-" << k << "'s line is lost";
    }
}

}  // namespace
