#include "instrument/command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>

namespace instrument {

namespace {

std::string Quoted(const std::string& v) {
    return "\"" + v + "\"";
}

// Validators say "\"VALUE\": what was expected"; Message() puts "option --name"
// in front of it.
CLI::Validator WholeNumber(long long lo, long long hi, const std::string& unit = "") {
    // An empty string from the lambda accepts the value. r.ptr == end rejects trailing text:
    // "12ms" stops at 'm', so it fails, as does " 12".
    return CLI::Validator(
        [lo, hi, unit](std::string& v) {
            long long n = 0;
            const char* end = v.data() + v.size();
            const auto r = std::from_chars(v.data(), end, n);
            if (!v.empty() && r.ec == std::errc() && r.ptr == end && n >= lo && n <= hi) {
                return std::string();
            }
            return Quoted(v) + ": expected a whole number from " + std::to_string(lo) + " to " +
                   std::to_string(hi) + unit;
        },
        "", "whole number");
}

CLI::Validator Seconds(double lo, double hi) {
    return CLI::Validator(
        [lo, hi](std::string& v) {
            double x = 0;
            const char* end = v.data() + v.size();
            // "nan" parses but fails both comparisons, so it is rejected. "1e3" parses to 1000 and
            // passes a 0..3600 range.
            const auto r = std::from_chars(v.data(), end, x);
            if (!v.empty() && r.ec == std::errc() && r.ptr == end && x >= lo && x <= hi) {
                return std::string();
            }
            char range[64];
            // %g drops trailing zeros, so 0.0 and 3600.0 print as "0 to 3600".
            std::snprintf(range, sizeof range, "%g to %g", lo, hi);
            return Quoted(v) + ": expected seconds from " + range;
        },
        "", "seconds");
}

CLI::Validator NotEmpty(const std::string& what) {
    return CLI::Validator(
        [what](std::string& v) { return v.empty() ? "needs " + what : std::string(); }, "",
        "not empty");
}

// CLI11 hands a bare flag over as "true".
const CLI::Validator kNoValue(
    [](std::string& v) { return v == "true" ? std::string() : Quoted(v) + ": takes no value"; }, "",
    "no value");

const CLI::Validator kFault(
    [](std::string& v) {
        bool ok = false;
        // Only ok matters here: the fault itself is stored by the option's callback.
        ParseFault(v, &ok);
        return ok ? std::string() : Quoted(v) + ": unknown fault (see --help for the names)";
    },
    "", "fault");

// --dc CH:V and --noise CH:RMS are --signal CH:dc:V and CH:noise:RMS.
std::string SignalSpec(const std::string& option, const std::string& value) {
    if (option == "--signal") return value;
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos) return value;  // fails in ParseSignal, naming the value
    // The kind is inserted after the channel: --dc "2:1.5" becomes "2:dc:1.5", and --noise
    // "3:0.01" becomes "3:noise:0.01".
    return value.substr(0, colon) + (option == "--dc" ? ":dc" : ":noise") + value.substr(colon);
}

CLI::Validator Signal(const std::string& option) {
    return CLI::Validator(
        [option](std::string& v) {
            int channel = 0;
            ChannelSignal probe;
            std::string why;
            // probe is thrown away. The values are applied later, in command-line order, by
            // ParseCommandLine.
            return ParseSignal(SignalSpec(option, v), &channel, &probe, &why)
                       ? std::string()
                       : Quoted(v) + ": " + why;
        },
        "", "signal");
}

class HelpLayout : public CLI::Formatter {
  public:
    HelpLayout() { column_width(26); }
    std::string make_help(const CLI::App* app, std::string,
                          CLI::AppFormatMode mode) const override {
        // The name argument is ignored: the text is the description, the options, then the footer.
        return app->get_description() + make_groups(app, mode) + app->get_footer();
    }
    std::string make_group(std::string, bool positional,
                           std::vector<const CLI::Option*> opts) const override {
        // Group titles are dropped, so all options appear as one list.
        std::string text;
        for (const CLI::Option* opt : opts) text += make_option(opt, positional);
        return text;
    }
    std::string make_option_name(const CLI::Option* opt, bool) const override {
        std::string names;
        // Long names come first, so --help prints as "--help, -h".
        for (const std::string& n : opt->get_lnames()) names += (names.empty() ? "--" : ", --") + n;
        for (const std::string& n : opt->get_snames()) names += (names.empty() ? "-" : ", -") + n;
        return names;
    }
};

// Values of the signal options, kept per option until their order is known.
struct SignalValues {
    // CLI11 keeps values per option, so these lists lose the order between options.
    // ParseCommandLine recovers it from parse_order.
    std::vector<std::string> signal, dc, noise;
};

void Declare(CLI::App& app, CommandLine* out, SignalValues* signals) {
    // Called with no name, this removes CLI11's own help flag, so --help is declared below as a
    // plain flag into out->help.
    app.set_help_flag();
    // Unknown arguments go to remaining() instead of throwing.
    app.allow_extras();  // reported by ParseCommandLine, naming the argument
    // A repeated single-value option keeps its last value: --seed 1 --seed 2 ends with 2.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.formatter(std::make_shared<HelpLayout>());
    app.description(
        "Usage: pelkor-instrument [options]\n"
        "Runs the stand-in instrument on a pseudo-terminal until SIGINT or SIGTERM,\n"
        "and prints the path the program opens as its serial device.\n"
        "\n");

    app.add_option("--link", out->linkPath, "also publish the device as the symlink PATH")
        ->option_text("PATH")
        ->check(NotEmpty("a path"));
    app.add_option("--signal", signals->signal,
                   "a component of channel CH (0..6): CH:sine:FREQ:AMP[:PHASE]\n"
                   "adds a sine (Hz, volts peak, radians), repeat it for\n"
                   "harmonics; CH:sweep:FROM:TO:SECONDS:AMP, a tone swept\n"
                   "linearly from FROM to TO Hz, again every SECONDS;\n"
                   "CH:count, sample j is j (mod 256 or 1024) counts")
        ->option_text("CH:KIND:...")
        ->allow_extra_args(false)
        ->check(Signal("--signal"));
    app.add_option("--dc", signals->dc, "DC level of channel CH")
        ->option_text("CH:VOLTS")
        ->allow_extra_args(false)
        ->check(Signal("--dc"));
    app.add_option("--noise", signals->noise,
                   "Gaussian noise of channel CH, volts RMS\n"
                   "(a channel without these options gets the demo signal:\n"
                   "150 Hz at 3 V with a few harmonics and a little noise)")
        ->option_text("CH:RMS")
        ->allow_extra_args(false)
        ->check(Signal("--noise"));
    app.add_option_function<std::string>(
           "--fault",
           [out](const std::string& v) {
               bool ok = false;
               out->options.fault = ParseFault(v, &ok);
           },
           FaultHelp())
        ->option_text("NAME")
        ->check(kFault);
    app.add_option("--fault-samples", out->options.faultSamples,
                   "samples before short-block, hang-up-mid-block, stall, unplug\n"
                   "and pause act, extra samples after the stop byte for\n"
                   "extra-bytes (default 64)")
        ->option_text("K")
        ->check(WholeNumber(0, 100000000));
    app.add_option("--unplug-seconds", out->options.unplugSeconds,
                   "how long unplug leaves the device away and pause is silent\n"
                   "(default 1)")
        ->option_text("S")
        ->check(Seconds(0.0, 3600.0));
    app.add_option("--reply-delay", out->options.replyDelayMs,
                   "answer 'P' with 'Q' MS milliseconds late (default 0)")
        ->option_text("MS")
        ->check(WholeNumber(0, 60000, " ms"));
    app.add_flag_callback(
           "--fast", [out] { out->options.paced = false; },
           "stream samples as fast as the line allows, not at the rate")
        ->check(kNoValue);
    app.add_flag("--any-speed", out->options.anySpeed,
                 "take bytes at any line speed after '9' (for Wine, which\n"
                 "cannot set 128000 baud on a pseudo-terminal)")
        ->check(kNoValue);
    app.add_option("--seed", out->options.seed, "seed of the noise (default 1)")
        ->option_text("N")
        ->check(WholeNumber(0, 4294967295LL));
    app.add_option("--log", out->options.logPath, "log every byte with its time and line speed")
        ->option_text("FILE")
        ->check(NotEmpty("a file name"));
    app.add_flag("--help,-h", out->help, "show this text")->check(kNoValue);
    app.add_flag("--version", out->version, "show the version")->check(kNoValue);
}

// CLI11's refusal in this program's words: the option, the value in quotes and
// what was expected.
std::string Message(const CLI::ParseError& e) {
    // Everything before the first ": " is taken as the option's name.
    const std::string m = e.what();
    const auto colon = m.find(": ");
    if (colon == std::string::npos) return m;
    const std::string name = m.substr(0, colon);
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
        const std::string why = m.substr(colon + 2);
        // A reason starting with a quote joins with a space: "--seed: \"x\": expected..." becomes
        // "option --seed \"x\": expected...".
        return "option " + name + (why.rfind("\"", 0) == 0 ? " " : ": ") + why;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr &&
        m.find("missing") != std::string::npos) {
        return "option " + name + " needs a value";
    }
    return m;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* out, std::string* error) {
    CLI::App app;
    SignalValues signals;
    Declare(app, out, &signals);
    // CLI11's vector overload takes arguments last first and pops them from the back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        *error = Message(e);
        return false;
    }
    // These are the extras that allow_extras kept instead of refusing.
    if (!app.remaining().empty()) {
        *error = "unknown argument " + Quoted(app.remaining().front());
        return false;
    }
    // The signal options in the order given: the first for a channel replaces
    // its demo signal, the rest add to it.
    std::map<const CLI::Option*, std::pair<std::string, const std::vector<std::string>*>> lists = {
        {app.get_option("--signal"), {"--signal", &signals.signal}},
        {app.get_option("--dc"), {"--dc", &signals.dc}},
        {app.get_option("--noise"), {"--noise", &signals.noise}}};
    // parse_order lists an option once per occurrence, so its k-th occurrence takes the k-th entry
    // of its list. With "--dc 1:2 --signal 1:sine:50:1 --dc 1:0.5", channel 1 is cleared by the
    // first --dc and then gets the sine and the second DC.
    std::map<const CLI::Option*, std::size_t> next;
    // Channels named by no signal option keep what out->options.channels already held.
    bool touched[kChannelCount] = {};
    for (const CLI::Option* option : app.parse_order()) {
        const auto list = lists.find(option);
        if (list == lists.end()) continue;
        const std::string spec =
            SignalSpec(list->second.first, list->second.second->at(next[option]++));
        int channel = 0;
        ChannelSignal probe;
        std::string why;
        // This first parse only finds the channel, so the target can be cleared before anything is
        // written into it.
        ParseSignal(spec, &channel, &probe, &why);  // checked by its validator
        ChannelSignal& target = out->options.channels[channel];
        if (!touched[channel]) target = ChannelSignal{};
        touched[channel] = true;
        ParseSignal(spec, &channel, &target, &why);
    }
    return true;
}

std::string UsageText() {
    // Only the help text is wanted, so the parsed values go nowhere.
    CommandLine unused;
    SignalValues signals;
    CLI::App app;
    Declare(app, &unused, &signals);
    return app.help();
}

}  // namespace instrument
