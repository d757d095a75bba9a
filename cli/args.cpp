/*
 * Turns the measuring tool's command line into CliOptions with CLI11. Declare registers each
 * option with the field it fills, a check or transform that refuses bad text as "'VALUE': what was
 * expected", and its help text. ParseArguments resets the options, parses, rewrites any CLI11
 * refusal through Message, then hands over to Checks::Run, which applies the rules between options
 * and sets the *Given flags. CLI11 runs an option's check before its function, so the option
 * functions re-parse text already known to be good and drop the errors. UsageText repeats Declare
 * only to print the help, and the last two functions read the parsed options back out.
 */
#include "cli/args.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <utility>

#include "instrument/instrument.h"
#include "measurement/calibrated_record.h"
#include "measurement/calibration_profile.h"
#include "measurement/port_name.h"
#include "files/stream_file.h"
#include "measurement/segmented_recorder.h"
#include "measurement/state.h"

namespace {

// Whole decimal number, nothing before or after it.
bool ParseInt(const std::string& text, long long* value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    // from_chars takes no leading spaces or '+', and the end-pointer test refuses trailing text,
    // so " 12", "+12" and "12x" all fail; a value too large for long long sets ec and fails too.
    const auto r = std::from_chars(text.data(), end, *value);
    return r.ec == std::errc() && r.ptr == end;
}

std::string Quoted(const std::string& v) {
    return "'" + v + "'";
}

// Validators say "'VALUE': what was expected"; CLI11 puts the option's name in
// front, and Message() joins the two as "--name 'VALUE': ...".
CLI::Validator WholeNumber(long long lo, long long hi) {
    // Both bounds are inclusive and the text is left as it is on success: WholeNumber(1, 86400)
    // passes "1" and "86400" but refuses "0", "86401" and "1.5".
    return CLI::Validator(
        [lo, hi](std::string& v) {
            long long n = 0;
            if (ParseInt(v, &n) && n >= lo && n <= hi) return std::string();
            return Quoted(v) + ": expected a whole number from " + std::to_string(lo) + " to " +
                   std::to_string(hi);
        },
        "", "whole number");
}

// One of a few texts, each replaced by the number it stands for.
CLI::Validator Choice(std::vector<std::pair<std::string, int>> choices, std::string expected) {
    // A transform rather than a plain check: on a match it rewrites v to the number, so CLI11 then
    // stores that number in the option's int. With {{"off", 0}, {"on", 1}, {"10", 2}}, the text
    // "10" is stored as 2. Matching is exact and case-sensitive, and the first equal text wins.
    return CLI::Validator(
        [choices = std::move(choices), expected = std::move(expected)](std::string& v) {
            for (const auto& [text, number] : choices) {
                if (v == text) {
                    v = std::to_string(number);
                    return std::string();
                }
            }
            return Quoted(v) + ": " + expected;
        },
        "", "choice");
}

// Refuses only the empty text, naming what was empty, e.g. "the file name is empty".
CLI::Validator NotEmpty(const std::string& what) {
    return CLI::Validator(
        [what](std::string& v) { return v.empty() ? what + " is empty" : std::string(); }, "",
        "not empty");
}

// A flag given a value ("--metrics=yes"); CLI11 hands a bare flag over as "true".
const CLI::Validator kNoValue(
    [](std::string& v) { return v == "true" ? std::string() : Quoted(v) + ": takes no value"; }, "",
    "no value");

// Parses only to learn whether the text is a port name; the --port function parses it again for
// the result. A refusal carries ParsePortName's own message, not a quoted value.
const CLI::Validator kPort(
    [](std::string& v) {
        PortName unused;
        std::string error;
        return ParsePortName(v, &unused, &error) ? std::string() : error;
    },
    "", "port");

const CLI::Validator kFault(
    [](std::string& v) {
        bool ok = false;
        // Only the ok flag matters here; the fault ParseFault returns is thrown away.
        instrument::ParseFault(v, &ok);
        if (ok) return std::string();
        return Quoted(v) + ": allowed: " + instrument::AllowedFaults();
    },
    "", "fault");

const CLI::Validator kDuration(
    [](std::string& v) {
        long long unused = 0;
        std::string why;
        return ParseDuration(v, &unused, &why) ? std::string() : Quoted(v) + ": " + why;
    },
    "", "duration");

// The allowed list is spelled out by hand, so it has to be kept in step with the names ParseWindow
// takes.
const CLI::Validator kWindow(
    [](std::string& v) {
        WindowKind unused;
        if (ParseWindow(v, &unused, nullptr)) return std::string();
        return Quoted(v) + ": allowed: blackman-harris, hann, hamming, flattop, rect, on, off";
    },
    "", "window");

// As with the window, this list of units is written out here and must match what ParseUnit
// accepts.
const CLI::Validator kUnit(
    [](std::string& v) {
        LevelUnit unused;
        if (ParseUnit(v, &unused, nullptr)) return std::string();
        return Quoted(v) + ": allowed: dBm, dBV, dBu, dBFS, Vrms, V/rtHz";
    },
    "", "unit");

// A finite number; a gain must not be 0 either.
CLI::Validator Volts(bool nonzero, std::string expected) {
    // The size limit applies on both sides. With nonzero, |x| must also be at least
    // 1/kCalibrationLimit, so a gain too small to invert is refused like 0. Without it, an offset
    // may be 0 or anything up to the limit in size.
    return CLI::Validator(
        [nonzero, expected = std::move(expected)](std::string& v) {
            double x = 0.0;
            // Within the sizes the levels hold (kCalibrationLimit).
            if (ParseNumber(v, &x) && (!nonzero || x != 0.0) &&
                std::fabs(x) <= kCalibrationLimit && (!nonzero || std::fabs(x) >= 1.0 / kCalibrationLimit))
                return std::string();
            return Quoted(v) + ": " + expected;
        },
        "", "number");
}

// Only the text is tested here; the --band function parses it again into the options.
const CLI::Validator kBand(
    [](std::string& v) {
        double from = 0.0, to = 0.0;
        if (ParseBand(v, &from, &to, nullptr)) return std::string();
        return Quoted(v) + ": expected F1:F2 in Hz with 0 <= F1 <= F2";
    },
    "", "band");

// Text of volts carries no rate of its own: any the operator names, within reason.
constexpr long long kMaxTextRate = 1000000;

// The table position of a rate, -1 when the instrument has no such rate.
int RateIndexOf(int rate) {
    // A linear search with exact equality: a rate one off a table entry gives -1.
    for (int k = 0; k < kSampleRateCount; ++k)
        if (SampleRateTable[k].rate == rate) return k;
    return -1;
}

// The refusal is ParseFigureLimit's own message, passed on unquoted.
const CLI::Validator kLimit(
    [](std::string& v) {
        FigureLimit unused;
        std::string error;
        return ParseFigureLimit(v, &unused, &error) ? std::string() : error;
    },
    "", "limit");

// Each resolution's bit count as text, mapped to its table index 0 or 1, so --bits stores the
// index and not the number of bits.
std::vector<std::pair<std::string, int>> BitsChoices() {
    return {{std::to_string(kResolutionBits[0]), 0}, {std::to_string(kResolutionBits[1]), 1}};
}

// The overlaps a stream takes, each standing for itself.
std::vector<std::pair<std::string, int>> OverlapChoices() {
    // An identity mapping: the stored number is the overlap itself, and only the texts in
    // kStreamOverlaps pass.
    std::vector<std::pair<std::string, int>> c;
    for (int o : kStreamOverlaps) c.emplace_back(std::to_string(o), o);
    return c;
}

// Block sizes as text, mapped to their index in SampleCountTable, so --samples stores the index
// and not the count.
std::vector<std::pair<std::string, int>> CountChoices() {
    std::vector<std::pair<std::string, int>> c;
    for (int k = 0; k < kSampleCountCount; ++k)
        c.emplace_back(std::to_string(SampleCountTable[k].count), k);
    return c;
}

// --help as help2man and the bash completion read it: the synopsis, then each
// group's options in a column of 23, long names first, the footer last.
class HelpLayout : public CLI::Formatter {
  public:
    HelpLayout() { column_width(23); }
    // CLI11's own usage line and heading are dropped. The description supplies the synopsis, so
    // the help reads: description, groups, footer.
    std::string make_help(const CLI::App* app, std::string,
                          CLI::AppFormatMode mode) const override {
        return app->get_description() + "\n" + make_groups(app, mode) + "\n" + app->get_footer();
    }
    std::string make_group(std::string group, bool positional,
                           std::vector<const CLI::Option*> opts) const override {
        std::string text = group + ":\n";
        for (const CLI::Option* opt : opts) text += make_option(opt, positional);
        return text;
    }
    // Long names come first with "--", then short ones with "-", separated by commas, so --help,-h
    // shows as "--help, -h".
    std::string make_option_name(const CLI::Option* opt, bool) const override {
        std::string names;
        for (const std::string& n : opt->get_lnames()) names += (names.empty() ? "--" : ", --") + n;
        for (const std::string& n : opt->get_snames()) names += (names.empty() ? "-" : ", -") + n;
        return names;
    }
};

const char* const kWhere = "Where";
const char* const kSettings = "Settings";
const char* const kOutputs = "Outputs (FILE '-' is standard output)";

// The options of pelkor-measure, each with its value, its check and its help.
void Declare(CLI::App& app, CliOptions* o) {
    // Called with no name, set_help_flag removes CLI11's built-in help. --help,-h is declared
    // below as a plain flag, so Checks and the caller decide what it does.
    app.set_help_flag();
    app.allow_extras();  // reported by Message(), naming the argument
    // An option given twice keeps its last value, except where an option sets its own policy
    // (--input and --limit collect all).
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.formatter(std::make_shared<HelpLayout>());

    // The check has already refused bad text, so this second parse is only for its result and its
    // error text is ignored. Both the COM number and the path come from it.
    app.add_option_function<std::string>(
           "--port",
           [o](const std::string& v) {
               PortName p;
               std::string unused;
               ParsePortName(v, &p, &unused);
               o->comPort = p.comPort;
               o->devicePath = p.path;
           },
           "COMn: COM1..COM16 as the dialog numbers them (its\n"
           "profile's \"Ports\"); COMn=PATH: COMn, opened at PATH;\n"
           "PATH: a device by its path (/dev/serial/by-id/... or\n"
           "/dev/ttyUSB0)")
        ->option_text("PORT")
        ->check(kPort)
        ->group(kWhere);
    app.add_flag("--list-ports", o->listPorts,
                 "list the COM numbers and serial devices, then exit\n(as JSON with --json)")
        ->check(kNoValue)
        ->group(kWhere);
    app.add_option("--profile", o->profilePath,
                   "the profile that keeps the COM numbers (default: the\n"
                   "dialog's, $XDG_CONFIG_HOME/pelkor/pelkor.INI)")
        ->option_text("FILE")
        ->check(NotEmpty("the file name"))
        ->group(kWhere);
    app.add_option("--device", o->devicePath, "any serial device or pseudo-terminal")
        ->option_text("PATH")
        ->check(NotEmpty("the path"))
        ->group(kWhere);
    // No variable is bound to --demo; Checks finds it through app.count("--demo").
    app.add_flag("--demo")
        ->description("the stand-in instrument, in this process")
        ->check(kNoValue)
        ->group(kWhere);
    // With extra arguments off, each demo signal needs its own --signal in front of it.
    app.add_option("--signal", o->signals,
                   "demo signal: CH:sine:FREQ:AMP[:PHASE], CH:dc:VOLTS,\nCH:noise:RMS (repeatable)")
        ->option_text("CH:KIND:..")
        ->allow_extra_args(false)
        ->group(kWhere);
    app.add_option("--fault", o->fault, "demo fault to inject (no-reply, stall, ...)")
        ->option_text("NAME")
        ->check(kFault)
        ->group(kWhere);
    // Take-all with extra arguments allowed, so "--input a b c" collects all three. inputPath
    // keeps the first, or is empty when the list is.
    app.add_option_function<std::vector<std::string>>(
           "--input",
           [o](const std::vector<std::string>& paths) {
               o->inputPaths = paths;
               o->inputPath = paths.empty() ? std::string() : paths.front();
           },
           "a block saved with --save-raw, or text: volts, one per line;\n"
           "several recorded stream segments of one run: replayed as one\n"
           "recording in the order of their first samples, gaps reported")
        ->option_text("FILE...")
        ->check(NotEmpty("the file name"))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(true)
        ->group(kWhere);

    // The check passes any whole rate from 1 to kMaxTextRate. Whether the rate is one the
    // instrument has is decided in Checks::Run, once the source is known, so "--rate 1234" passes
    // here but fails there for any source but --input.
    app.add_option("--rate", o->rateHz,
                   "samples/s (default 1800), one of\n" + AllowedRates() +
                       ";\nfor a text --input any from 1 to 1000000")
        ->option_text("R")
        ->check(CLI::Validator(
            [](std::string& v) {
                long long n = 0;
                if (ParseInt(v, &n) && n >= 1 && n <= kMaxTextRate) return std::string();
                return Quoted(v) +
                       ": not a sample rate of the instrument; allowed: " + AllowedRates() +
                       " (a text --input: 1 to 1000000)";
            },
            "", "rate"))
        ->group(kSettings);
    app.add_option("--samples", o->countIndex, "block size (default 128): " + AllowedCounts())
        ->option_text("N")
        ->transform(Choice(CountChoices(),
                           "not a block size of the instrument; allowed: " + AllowedCounts()))
        ->group(kSettings);
    app.add_option("--channel", o->channel, "0..6 (default 1)")
        ->option_text("C")
        ->check(WholeNumber(kMinChannel, kMaxChannel))
        ->group(kSettings);
    app.add_option("--bits", o->resolution, "resolution (default 8)")
        ->option_text("8|10")
        ->transform(Choice(BitsChoices(), "allowed: " + AllowedBits()))
        ->group(kSettings);
    // windowMode is 1 for rect and 0 for every other window. ParseWindow's result is ignored
    // because kWindow has already passed the text.
    app.add_option_function<std::string>(
           "--window",
           [o](const std::string& v) {
               ParseWindow(v, &o->windowKind, nullptr);
               o->windowMode = o->windowKind == WindowKind::Rect ? 1 : 0;
           },
           "window (default blackman-harris); on is blackman-harris and\n"
           "off is rect, as before; the others give the calibrated levels")
        ->option_text("blackman-harris|hann|hamming|flattop|rect|on|off")
        ->check(kWindow)
        ->group(kSettings);
    app.add_option_function<std::string>(
           "--unit", [o](const std::string& v) { ParseUnit(v, &o->unit, nullptr); },
           "unit of the calibrated levels (default dBm, the nominal scale)")
        ->option_text("dBm|dBV|dBu|dBFS|Vrms|V/rtHz")
        ->check(kUnit)
        ->group(kSettings);
    // The value is kept only as parsed; Volts(true, ...) has already ruled out 0 and sizes outside
    // the limits.
    app.add_option_function<std::string>(
           "--gain", [o](const std::string& v) { ParseNumber(v, &o->gain); },
           "volts at the probe per volt at the input (default 1; 10 for\na x10 probe)")
        ->option_text("G")
        ->check(Volts(true, "expected a finite number other than 0 (volts per volt), from 1e-9 to 1e9 in size"))
        ->group(kSettings);
    app.add_option_function<std::string>(
           "--offset", [o](const std::string& v) { ParseNumber(v, &o->offset); },
           "volts added at the probe (default 0)")
        ->option_text("V")
        ->check(Volts(false, "expected a finite number of volts, at most 1e9 in size"))
        ->group(kSettings);
    // band records whether the text parsed. After kBand this is true whenever --band appears, and
    // Checks and CalibrationAsked read it as "a band was given".
    app.add_option_function<std::string>(
           "--band",
           [o](const std::string& v) {
               o->band = ParseBand(v, &o->bandFromHz, &o->bandToHz, nullptr);
           },
           "RMS between F1 and F2 Hz in the unit, in the JSON")
        ->option_text("F1:F2")
        ->check(kBand)
        ->group(kSettings);
    // Stores 0, 1 or 2 for off, on and 10.
    app.add_option("--average", o->averagingMode, "averaging across cycles (default off)")
        ->option_text("off|on|10")
        ->transform(Choice({{"off", 0}, {"on", 1}, {"10", 2}}, "allowed: off, on, 10"))
        ->group(kSettings);
    app.add_option("--count", o->cycles, "K cycles (default 1)")
        ->option_text("K")
        ->check(WholeNumber(1, 1000000))
        ->group(kSettings);
    app.add_option("--interval", o->intervalMs, "pause between cycles (default 0)")
        ->option_text("MS")
        ->check(WholeNumber(0, 3600000))
        ->group(kSettings);
    // Zero (not given) means cycles rather than a stream; the rules in Checks test streamSeconds
    // against 0.
    app.add_option("--stream", o->streamSeconds,
                   "read the instrument continuously for SECONDS (1..86400)\n"
                   "and analyse every block of N, none lost between them")
        ->option_text("SECONDS")
        ->check(WholeNumber(1, 86400))
        ->group(kSettings);
    app.add_option("--overlap", o->overlap,
                   "overlap of successive stream blocks in % (default 0, or\n"
                   "the recorded one when replaying a stream)")
        ->option_text("0|50|75")
        ->transform(Choice(OverlapChoices(), "allowed: " + AllowedOverlaps()))
        ->group(kSettings);

    app.add_flag("--metrics", o->metrics,
                 "also THD (harmonics 2..10), THD+N, SINAD, SNR, ENOB, SFDR")
        ->check(kNoValue)
        ->group(kOutputs);
    // Every --limit is collected in order. A text ParseFigureLimit refuses is skipped, though
    // kLimit has already refused any such text.
    app.add_option_function<std::vector<std::string>>(
           "--limit",
           [o](const std::vector<std::string>& texts) {
               for (const std::string& t : texts) {
                   FigureLimit l;
                   std::string unused;
                   if (ParseFigureLimit(t, &l, &unused)) o->limits.push_back(l);
               }
           },
           "a production test: each cycle (or stream block) must keep\n"
           "FIG<V, FIG<=V, FIG>V or FIG>=V, FIG a figure of the\n"
           "JSON's \"stats\" (thd_percent, snr_db, ...); PASS or FAIL\n"
           "per figure, exit 6 on a FAIL (repeatable; implies --metrics)")
        ->option_text("LIMIT")
        ->check(kLimit)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->group(kOutputs);
    // A bare --json (last, or before another option) writes to standard output.
    app.add_option("--json", o->jsonPath,
                   "settings, timestamps, peaks, THD and figures of every cycle\n"
                   "(no FILE: standard output); with --stream one line\n"
                   "(JSON record) per block")
        ->option_text("[FILE]")
        ->expected(0, 1)
        ->group(kOutputs);
    app.add_option("--csv", o->csvPath, "entry,frequency_hz,level_db of the last spectrum")
        ->option_text("FILE")
        ->check(NotEmpty("the file name"))
        ->group(kOutputs);
    app.add_option("--save-raw", o->rawPath,
                   "the received blocks, byte for byte, with their settings;\n"
                   "with --stream the whole stream behind one header")
        ->option_text("FILE")
        ->check(NotEmpty("the file name"))
        ->group(kOutputs);
    app.add_option("--record", o->recordPath,
                   "with --stream: the whole stream in the format FILE's\n"
                   "extension names: .wav (32-bit float, volts / 5), .flac\n"
                   "(16-bit, the counts exact), any other: the raw stream")
        ->option_text("FILE")
        ->check(NotEmpty("the file name"))
        ->group(kOutputs);
    app.add_option("--trend", o->trendPath,
                   "with --stream or a replay: one CSV row per block, time_s,\n"
                   "first_sample, the figures, over_range and the --limit\n"
                   "verdict, the numbers as in --json (implies --metrics)")
        ->option_text("FILE.csv")
        ->check(NotEmpty("the file name"))
        ->group(kOutputs);
    app.add_flag("--reconnect", o->reconnect,
                 "with --stream: a dropout (a stall, a lost device) does not\n"
                 "end the run; the same route is tried again every second,\n"
                 "and the stream goes on in a new segment")
        ->check(kNoValue)
        ->group(kOutputs);
    // Checks reads any value of 0 or more as given; only --reconnect accepts it.
    app.add_option("--max-gaps", o->maxGaps, "with --reconnect: more than K gaps end the run (exit 4)")
        ->option_text("K")
        ->check(WholeNumber(0, 1000000))
        ->group(kOutputs);
    // A duration of 0 seconds or less counts as no split in Checks.
    app.add_option_function<std::string>(
           "--split",
           [o](const std::string& v) {
               std::string unused;
               ParseDuration(v, &o->splitSeconds, &unused);
           },
           "with --stream: a new --record / --save-raw file every DURATION\n"
           "(seconds, or 30m, 1h); the files are NAME-0001.EXT, ...")
        ->option_text("DURATION")
        ->check(kDuration)
        ->group(kOutputs);
    // Checks counts keep as given only when it is above 0; the check allows 1 or more.
    app.add_option("--keep", o->keep, "with --split or --reconnect: only the newest K files stay")
        ->option_text("K")
        ->check(WholeNumber(1, 1000000))
        ->group(kOutputs);
    // The production options share this app and options struct; CheckProductionOptions in Run
    // applies their rules.
    DeclareProductionOptions(app, &o->production);
    app.add_flag("--help,-h", o->help, "show this text and exit")->check(kNoValue)->group(kOutputs);
    app.add_flag("--version", o->version, "show the version and exit")
        ->check(kNoValue)
        ->group(kOutputs);

    app.description(
        "Usage: pelkor-measure (--port COMn[=PATH] | --port PATH | --device PATH | --demo |\n"
        "                       --input FILE) [settings] [outputs]\n"
        "       pelkor-measure --list-ports [--json] [--profile FILE]\n"
        "\n"
        "Takes blocks from the instrument (or a saved file) and analyses them as the\n"
        "dialog does: fundamental, level, THD, and optionally distortion figures.\n"
        "By default it prints the three result texts, one line per cycle.\n");
    // Only the text is set here; the exit statuses it lists are returned elsewhere.
    app.footer(
        "Exit status: 0 measured, 1 an output could not be written, 2 bad arguments or\n"
        "input file, 3 no instrument or handshake failed, 4 acquisition timeout or lost\n"
        "device, 6 a --limit failed (or a --mask).\n");
}

// CLI11's refusal in the words of this program: the option, the value in quotes
// and what was expected.
std::string Message(const CLI::ParseError& e) {
    std::string m = e.what();
    const auto colon = m.find(": ");
    // Only this program's validators start their text with a quote after CLI11's "name: ", so only
    // those messages lose the colon.
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr && colon != std::string::npos &&
        m.compare(colon + 2, 1, "'") == 0) {
        m.erase(colon, 1);  // "--rate: '1234': ..." reads "--rate '1234': ..."
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr &&
               colon != std::string::npos && m.find("missing") != std::string::npos) {
        // A missing value keeps what comes before the first ": " (the option's name) and swaps
        // CLI11's wording, giving e.g. "--rate: a value is missing".
        m = m.substr(0, colon) + ": a value is missing";
    }
    return m;
}

// error points at the caller's string. Fail writes the message there and returns false, so each
// rule reads "return Fail(...)".
struct Checks {
    CliOptions* o;
    std::string* error;

    bool Fail(const std::string& message) {
        *error = message;
        return false;
    }

    // Rules between options, once each has been read and checked.
    bool Run(const CLI::App& app) {
        // allow_extras leaves unparsed arguments here, and only the first is reported: a leading
        // '-' makes it an unknown option, anything else a stray argument.
        for (const std::string& extra : app.remaining()) {
            if (extra.rfind("-", 0) == 0)
                return Fail(Quoted(extra) + ": unknown option (see --help)");
            return Fail(Quoted(extra) + ": unexpected argument (see --help)");
        }
        // Each --port, --device or --demo counts once per occurrence, so "--port COM1 --port COM2"
        // is refused like two different sources. source keeps the last kind found in this list's
        // order.
        const std::pair<const char*, CliSource> sources[] = {{"--port", CliSource::kPort},
                                                             {"--device", CliSource::kDevice},
                                                             {"--demo", CliSource::kDemo},
                                                             {"--input", CliSource::kInput}};
        size_t given = 0;
        for (const auto& [name, source] : sources) {
            if (app.count(name) == 0) continue;
            // Several files for one --input are one source.
            given += source == CliSource::kInput ? 1 : app.count(name);
            o->source = source;
        }
        if (given > 1) return Fail("only one of --port, --device, --demo and --input may be given");
        o->rateGiven = app.count("--rate") > 0;
        // Only a text input may take a rate the instrument has not.
        if (const int index = RateIndexOf(o->rateHz); index >= 0) {
            // --help, --version and --list-ports measure nothing, so an off-table rate does not
            // stop them.
            o->rateIndex = index;
        } else if (o->source != CliSource::kInput && !o->help && !o->version && !o->listPorts) {
            return Fail("--rate '" + std::to_string(o->rateHz) +
                        "': not a sample rate of the instrument; allowed: " + AllowedRates());
        }
        // --limit and --trend both report figures, so either turns --metrics on.
        if (!o->limits.empty() || !o->trendPath.empty()) o->metrics = true;
        o->countGiven = app.count("--samples") > 0;
        o->channelGiven = app.count("--channel") > 0;
        o->bitsGiven = app.count("--bits") > 0;
        o->windowGiven = app.count("--window") > 0;
        o->unitGiven = app.count("--unit") > 0;
        o->gainGiven = app.count("--gain") > 0;
        o->offsetGiven = app.count("--offset") > 0;
        o->averageGiven = app.count("--average") > 0;
        o->countOfCyclesGiven = app.count("--count") > 0;
        o->overlapGiven = app.count("--overlap") > 0;
        // A bare --json is counted but leaves jsonPath empty; "-" then stands for standard output.
        if (app.count("--json") > 0 && o->jsonPath.empty()) o->jsonPath = "-";

        // The Given flags, the metrics switch and jsonPath are all set before this point, so help
        // and version still see complete options. Every rule below applies only to a run that
        // measures.
        if (o->help || o->version) return true;
        if (!CheckProductionOptions(app, o, error)) return false;
        // Once the production options name a summary file, none of the source or output rules
        // below are applied.
        if (!o->production.summaryPath.empty()) return true;
        if (o->listPorts) {
            if (o->source != CliSource::kNone) {
                return Fail("--list-ports lists the ports only; give no instrument with it");
            }
            if (!o->csvPath.empty() || !o->rawPath.empty() || !o->recordPath.empty()) {
                return Fail("--list-ports takes only --json and --profile");
            }
            return true;
        }
        if (o->source == CliSource::kNone) {
            return Fail(
                "no instrument: give --port COMn, --port PATH, --device PATH, --demo or --input "
                "FILE (--list-ports shows the ports)");
        }
        // The error names --signal when both --signal and --fault were given.
        if (o->source != CliSource::kDemo && (!o->signals.empty() || !o->fault.empty())) {
            return Fail(std::string(o->signals.empty() ? "--fault" : "--signal") +
                        " applies to --demo only");
        }
        // A file input has no instrument to cycle, record or switch channel on, so each of these
        // is refused.
        if (o->source == CliSource::kInput) {
            if (o->countOfCyclesGiven) return Fail("--count applies to an instrument, not --input");
            if (o->intervalMs != 0) return Fail("--interval applies to an instrument, not --input");
            if (!o->rawPath.empty())
                return Fail("--save-raw applies to an instrument, not --input");
            if (!o->recordPath.empty())
                return Fail("--record applies to an instrument, not --input");
            if (o->channelGiven) return Fail("--channel applies to an instrument, not --input");
        }
        if (o->streamSeconds > 0) {
            if (o->source == CliSource::kInput) {
                return Fail("--stream applies to an instrument; a recorded stream replays whole");
            }
            if (o->countOfCyclesGiven || o->intervalMs != 0) {
                return Fail("--stream takes no --count or --interval: it reads continuously");
            }
        } else if (o->overlapGiven && o->source != CliSource::kInput) {
            return Fail("--overlap applies to --stream or to the replay of a recorded stream");
        }
        if (o->jsonPath == "-" && o->csvPath == "-") {
            return Fail("--json - and --csv -: only one of them can go to standard output");
        }
        if (o->rawPath == "-") return Fail("--save-raw: give a file name, not '-'");
        if (o->recordPath == "-") return Fail("--record: give a file name, not '-'");
        // With --input, --record has already been refused above, so this rule matters only for
        // instrument sources without --stream.
        if (!o->recordPath.empty() && o->streamSeconds == 0 && o->source != CliSource::kInput)
            return Fail("--record applies to --stream");
        if (!o->trendPath.empty() && o->streamSeconds == 0 && o->source != CliSource::kInput) {
            return Fail("--trend applies to --stream or to a replay");
        }
        if (o->trendPath == "-" && (o->jsonPath == "-" || o->csvPath == "-")) {
            return Fail("--trend -: only one output can go to standard output");
        }
        const bool segmented = o->reconnect || o->splitSeconds > 0;
        // The error names the first of --reconnect, --split, --keep and --max-gaps that was given,
        // in that order.
        if ((segmented || o->keep > 0 || o->maxGaps >= 0) && o->streamSeconds == 0) {
            return Fail(std::string(o->reconnect ? "--reconnect" : o->splitSeconds > 0 ? "--split"
                                                               : o->keep > 0 ? "--keep"
                                                                             : "--max-gaps") +
                        " applies to --stream");
        }
        if (o->maxGaps >= 0 && !o->reconnect) return Fail("--max-gaps applies to --reconnect");
        if (o->splitSeconds > 0 && o->recordPath.empty() && o->rawPath.empty()) {
            return Fail("--split applies to --record or --save-raw");
        }
        if (o->keep > 0 && !segmented) return Fail("--keep applies to --split or --reconnect");
        if (o->keep > 0 && o->recordPath.empty() && o->rawPath.empty()) {
            return Fail("--keep applies to --record or --save-raw");
        }
        // For --input the rate may not be in the table, so only instrument sources are tested. For
        // example, at 1800 samples/s a band ending above 900 Hz is refused.
        if (o->band && o->source != CliSource::kInput &&
            o->bandToHz > SampleRateTable[o->rateIndex].rate / 2.0) {
            return Fail("--band '" + NumberText(o->bandFromHz) + ":" + NumberText(o->bandToHz) +
                        "': above half the sample rate (" +
                        NumberText(SampleRateTable[o->rateIndex].rate / 2.0) + " Hz)");
        }
        return true;
    }
};

}  // namespace

// The options are reset before parsing, so a refusal leaves the defaults plus whatever was stored
// before CLI11 threw.
bool ParseArguments(const std::vector<std::string>& args, CliOptions* options, std::string* error) {
    *options = CliOptions{};
    CLI::App app;
    Declare(app, options);
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
    try {
        // CLI11 reports every refusal, including a validator's text, by throwing a ParseError.
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        *error = Message(e);
        return false;
    }
    return Checks{options, error}.Run(app);
}

// Declares onto a throwaway CliOptions; help() lays the text out through HelpLayout.
std::string UsageText() {
    CliOptions unused;
    CLI::App app;
    Declare(app, &unused);
    return app.help();
}

// The band fields are copied even when band is false; r.band says whether they hold a band.
CalibratedRequest CalibratedRequestOf(const CliOptions& o) {
    CalibratedRequest r;
    r.levels.unit = o.unit;
    r.levels.window = o.windowKind;
    r.levels.calibration.gain = o.gain;
    r.levels.calibration.offset = o.offset;
    r.band = o.band;
    r.bandFromHz = o.bandFromHz;
    r.bandToHz = o.bandToHz;
    return r;
}

// True when any calibrated setting was given. A --window of blackman-harris or rect (including
// "on" and "off") does not count on its own, since those two are the plain on/off choices.
bool CalibrationAsked(const CliOptions& o) {
    return o.unitGiven || o.gainGiven || o.offsetGiven || o.band ||
           (o.windowGiven && o.windowKind != WindowKind::BlackmanHarris &&
            o.windowKind != WindowKind::Rect);
}
