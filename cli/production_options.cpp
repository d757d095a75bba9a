/*
 * Declares the production-test options on a CLI11 app and, once the whole command line is parsed,
 * checks them against each other and the rest of CliOptions. DeclareProductionOptions binds each
 * option straight to a ProductionOptions field, with validators that reject bad text while
 * parsing. CheckProductionOptions must run after parsing, since it reads app.count and fields set
 * by other option groups. A --summary run is checked on its own and returns before the step and
 * output rules.
 */
#include "cli/production_options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <set>

#include "cli/args.h"
#include "measurement/calibration_profile.h"
#include "measurement/state.h"

namespace {

// The help group every option below is listed under.
const char* const kGroup = "Production tests";

// "0,2,5": channels 0..6, each once.
bool ParseChannels(const std::string& text, std::vector<int>* channels, std::string* error) {
    // Splits on commas and parses each item whole with from_chars. An empty item (as in "", "0,,2"
    // or a trailing comma), leftover characters such as "2x", or a channel outside
    // kMinChannel..kMaxChannel fails the whole text. Channels keep the order given, and on failure
    // the vector may still hold the items before the bad one.
    channels->clear();
    std::set<int> seen;
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        int c = -1;
        const auto r = std::from_chars(item.data(), item.data() + item.size(), c);
        if (item.empty() || r.ec != std::errc() || r.ptr != item.data() + item.size() ||
            c < kMinChannel || c > kMaxChannel) {
            *error = "'" + text + "': expected channels 0 to 6 separated by commas, such as 0,2,5";
            return false;
        }
        // A repeated channel fails: "0,2,0" stops at the third item.
        if (!seen.insert(c).second) {
            *error = "'" + text + "': channel " + item + " is given twice";
            return false;
        }
        channels->push_back(c);
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

// Rejects only an empty value; the empty string it returns otherwise is CLI11's sign of success.
CLI::Validator NotEmptyFile() {
    return CLI::Validator(
        [](std::string& v) { return v.empty() ? std::string("the file name is empty") : std::string(); },
        "", "file");
}

}  // namespace

void DeclareProductionOptions(CLI::App& app, ProductionOptions* p) {
    app.add_option("--plan", p->planPath,
                   "run the steps of a TOML test plan on one connection; every\n"
                   "key is checked before the instrument is touched")
        ->option_text("FILE")
        ->check(NotEmptyFile())
        ->group(kGroup);
    // The callback runs after the validator below, which has already refused any text
    // ParseChannels rejects, so its error is not needed here.
    app.add_option_function<std::string>(
           "--channels",
           [p](const std::string& v) {
               std::string unused;
               ParseChannels(v, &p->channels, &unused);
           },
           "the command line's settings on each channel in turn, one\nstep a channel")
        ->option_text("C,C,..")
        ->check(CLI::Validator(
            [](std::string& v) {
                std::vector<int> unused;
                std::string error;
                return ParseChannels(v, &unused, &error) ? std::string() : error;
            },
            "", "channels"))
        ->group(kGroup);
    app.add_option("--dut", p->dut, "the unit under test, as its serial number (over the plan's)")
        ->option_text("NAME")
        ->check(NotEmptyFile())  // an empty name names nothing
        ->group(kGroup);
    app.add_option("--mask", p->maskPath,
                   "a spectral mask (CSV frequency_hz,max_dBc or max_dBV ...,\n"
                   "optionally min_...); every cycle's spectrum must keep it;\n"
                   "exit 6 on a FAIL")
        ->option_text("FILE")
        ->check(NotEmptyFile())
        ->group(kGroup);
    app.add_option("--make-mask", p->makeMaskPath,
                   "write a dBc mask from the highest of the run's spectra,\n"
                   "widened over the window's lobe, plus --margin")
        ->option_text("FILE")
        ->check(NotEmptyFile())
        ->group(kGroup);
    // The callback fills marginDb only after the validator has accepted the text as a number from
    // 0 to 100; without --margin the field keeps its default.
    app.add_option_function<std::string>(
           "--margin", [p](const std::string& v) { ParseNumber(v, &p->marginDb); },
           "dB added to the made mask (default 10: a noise floor held\nover a few cycles needs about that)")
        ->option_text("DB")
        ->check(CLI::Validator(
            [](std::string& v) {
                double x = 0;
                if (ParseNumber(v, &x) && x >= 0 && x <= 100) return std::string();
                return "'" + v + "': expected a number of dB from 0 to 100";
            },
            "", "margin"))
        ->group(kGroup);
    app.add_option("--junit", p->junitPath,
                   "JUnit XML: a testcase per step and per check, a failure\n"
                   "with the measured value, the limit and the unit")
        ->option_text("FILE")
        ->check(NotEmptyFile())
        ->group(kGroup);
    app.add_option("--log", p->logPath,
                   "append one line (JSON) for the run: DUT, time, steps,\n"
                   "figures and verdicts; safe for runs appending at once")
        ->option_text("FILE")
        ->check(NotEmptyFile())
        ->group(kGroup);
    app.add_option("--report", p->reportPath,
                   "a self-contained, printable HTML report of the run")
        ->option_text("FILE")
        ->check(NotEmptyFile())
        ->group(kGroup);
    app.add_option("--summary", p->summaryPath,
                   "count, yield, mean, std, min, max and Cpk of each step's\n"
                   "figures in a --log file, then exit (as JSON with --json)")
        ->option_text("FILE")
        ->check(NotEmptyFile())
        ->group(kGroup);
}

// Reads counts from app rather than comparing values to their defaults, so an explicit --margin 10
// still counts as given. The rules are checked in a fixed order, and the first broken one returns
// false with its message.
bool CheckProductionOptions(const CLI::App& app, CliOptions* o, std::string* error) {
    ProductionOptions& p = o->production;
    p.dutGiven = app.count("--dut") > 0;
    p.marginGiven = app.count("--margin") > 0;
    const auto fail = [error](const std::string& m) {
        *error = m;
        return false;
    };
    // A --summary run only reads a log. Any source, step, run file, mask, or data output other
    // than --json fails; otherwise it returns at once, so none of the rules below apply.
    if (!p.summaryPath.empty()) {
        if (o->source != CliSource::kNone || p.Steps() || p.RunFiles() || !p.maskPath.empty() ||
            !p.makeMaskPath.empty())
            return fail("--summary reads a log only; give it no instrument, plan or run files");
        if (!o->csvPath.empty() || !o->rawPath.empty() || !o->recordPath.empty())
            return fail("--summary takes only --json");
        return true;
    }
    // Both ways of naming steps at once fail, e.g. --plan p.toml --channels 0,2.
    if (!p.planPath.empty() && !p.channels.empty())
        return fail("--plan and --channels: give one of them (a plan names its channels)");
    if (p.Steps()) {
        const char* what = p.planPath.empty() ? "--channels" : "--plan";
        if (o->source == CliSource::kInput)
            return fail(std::string(what) + " runs steps on an instrument, not on --input");
        if (o->streamSeconds > 0) return fail(std::string(what) + " takes cycles, not --stream");
        if (!o->csvPath.empty() || !o->rawPath.empty())
            return fail(std::string(what) + ": --csv and --save-raw keep one run's block; give them without steps");
        if (o->channelGiven) return fail(std::string(what) + " names the channels; give no --channel");
        if (!p.makeMaskPath.empty())
            return fail("--make-mask makes a mask from one run; give it without --plan or --channels");
    }
    // Outside steps too, a --stream run takes no mask or run files.
    if (o->streamSeconds > 0 && (p.RunFiles() || !p.maskPath.empty() || !p.makeMaskPath.empty()))
        return fail("--mask, --make-mask, --junit, --log and --report apply to cycles, not --stream");
    if (p.marginGiven && p.makeMaskPath.empty()) return fail("--margin applies to --make-mask");
    if (!p.maskPath.empty() && !p.makeMaskPath.empty())
        return fail("--mask and --make-mask: check against a mask or make one, not both");
    // Each of these four files may go to standard output only when neither --json nor --csv does
    // too; e.g. --junit - with --json - fails.
    for (const std::string* path : {&p.junitPath, &p.logPath, &p.reportPath, &p.makeMaskPath}) {
        if (*path == "-" && (o->jsonPath == "-" || o->csvPath == "-"))
            return fail("only one output can go to standard output");
    }
    // --log is refused on standard output even when nothing else goes there.
    if (p.logPath == "-") return fail("--log: give a file name, not '-'");
    return true;
}
