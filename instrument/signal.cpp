// Signal model, quantisation and the parsing of signal and fault names.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <numbers>

#include "instrument/instrument.h"

namespace instrument {

Options::Options() {
    // Every channel starts with the demo signal; ApplyDemoSetup clears a channel only when a
    // signal component names it.
    for (ChannelSignal& channel : channels) channel = DefaultDemoSignal();
}

ChannelSignal DefaultDemoSignal() {
    ChannelSignal signal;
    // 150 Hz at 3 V peak with harmonics at about -30, -40 and -50 dB: every
    // harmonic stays below the 900 Hz Nyquist limit of 1800 samples/s.
    signal.tones = {
        {150.0, 3.0, 0.0}, {300.0, 0.095, 0.7}, {450.0, 0.03, 1.9}, {600.0, 0.0095, 2.6}};
    // noiseRms is stored here but SignalValue does not add it, so the deterministic waveform is dc
    // plus the four tones.
    signal.noiseRms = 0.002;
    return signal;
}

namespace {

struct FaultEntry {
    Fault fault;
    const char* name;
    // A null note leaves the entry as its bare name in FaultHelp.
    const char* note = nullptr;  // what it does, where the name does not say it
};

constexpr FaultEntry kFaults[] = {
    {Fault::None, "none"},
    {Fault::SilentAfterStart, "silent-after-start"},
    {Fault::ShortBlock, "short-block"},
    {Fault::ExtraBytes, "extra-bytes"},
    {Fault::Garbage, "garbage"},
    {Fault::NoReply, "no-reply"},
    {Fault::LateReply, "late-reply"},
    {Fault::DoubleReply, "double-reply"},
    {Fault::WrongReply, "wrong-reply"},
    {Fault::HangUpMidBlock, "hang-up-mid-block"},
    {Fault::Stall, "stall"},
    {Fault::Chatter, "chatter", "a noise byte every 10 ms"},
    {Fault::NeverStops, "never-stops", "the stop byte is ignored"},
    {Fault::Unplug, "unplug",
     "the device and its link vanish, and come back in the power-on state"},
    {Fault::Pause, "pause", "the stream goes silent for a while, then on"},
};

// Drops every '-' and '_' and lowercases the rest, so "Silent_After_Start", "silentafterstart" and
// "silent-after-start" all compare equal.
std::string Canonical(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Whole-string number parse; rejects empty text, trailing characters, inf and nan.
bool ParseNumber(const std::string& text, double* value) {
    // strtod would skip leading blanks on its own, so they are rejected here to keep the parse
    // whole-string at both ends.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod accepts "inf" and "nan" spellings, which isfinite then turns away; an ERANGE result
    // is refused even though strtod returned a value.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// Keeps empty fields: "" gives one empty part, "a::b" gives "a", "", "b", and a trailing separator
// gives a trailing empty part. On the last field at is npos, and substr clamps the length to the
// end of the text.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t at = text.find(sep, begin);
        parts.push_back(text.substr(begin, at - begin));
        if (at == std::string::npos) break;
        begin = at + 1;
    }
    return parts;
}

}  // namespace

// Matching goes through Canonical on both sides, so case, hyphens and underscores are ignored. An
// unknown name also returns Fault::None, so callers must read *ok to tell it from a real "none".
Fault ParseFault(const std::string& name, bool* ok) {
    const std::string wanted = Canonical(name);
    for (const FaultEntry& entry : kFaults) {
        if (Canonical(entry.name) == wanted) {
            *ok = true;
            return entry.fault;
        }
    }
    *ok = false;
    return Fault::None;
}

std::string AllowedFaults() {
    std::string out;
    // Names in table order, joined by ", ", with no separator before the first.
    for (const FaultEntry& entry : kFaults) out += (out.empty() ? "" : ", ") + std::string(entry.name);
    return out;
}

std::string FaultHelp() {
    // line holds the row being filled and carries across entries, so one entry's words can share a
    // row with the next entry's words.
    std::string out, line;
    for (const FaultEntry& entry : kFaults) {
        std::string item = entry.name;
        if (entry.note != nullptr) item += std::string(" (") + entry.note + ")";
        // Only the final table entry goes without a trailing comma; the comma sticks to that
        // entry's last word.
        const bool last = &entry == &kFaults[std::size(kFaults) - 1];
        item += last ? "" : ",";
        // Words wrapped at 60 columns, as the rest of the help.
        size_t at = 0;
        while (at < item.size()) {
            size_t end = item.find(' ', at);
            if (end == std::string::npos) end = item.size();
            const std::string word = item.substr(at, end - at);
            // A word is moved to a new row only if the row already has text, so a single word
            // longer than 60 characters still gets a row of its own rather than looping.
            if (!line.empty() && line.size() + 1 + word.size() > 60) {
                out += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            at = end + 1;
        }
    }
    // The last row is appended without a newline.
    return out + line;
}

const char* FaultName(Fault fault) {
    for (const FaultEntry& entry : kFaults) {
        if (entry.fault == fault) return entry.name;
    }
    // Reached for a Fault value that has no table entry.
    return "unknown";
}

// Parses "CH:kind:values" into *into. A sine or sweep is appended to what is already there, while
// dc and noise overwrite, and count sets a flag. On failure *error is set and *channel is left
// alone. Example: "2:sweep:100:800:4:1" gives channel 2 with a sweep from 100 Hz to 800 Hz over 4
// s at 1 V.
bool ParseSignal(const std::string& spec, int* channel, ChannelSignal* into, std::string* error) {
    const std::vector<std::string> parts = Split(spec, ':');
    auto fail = [&](const std::string& message) {
        *error = "bad signal \"" + spec + "\": " + message;
        return false;
    };
    if (parts.size() < 2) {
        return fail(
            "expected CH:sine:FREQ:AMP[:PHASE], CH:sweep:FROM:TO:SECONDS:AMP, CH:dc:V, "
            "CH:noise:RMS or CH:count");
    }
    const std::string& ch = parts[0];
    // The channel must be one digit whose value lies between kMinChannel and kMaxChannel.
    if (ch.size() != 1 || ch[0] < '0' + kMinChannel || ch[0] > '0' + kMaxChannel) {
        return fail("channel \"" + ch + "\": allowed: " + AllowedChannels());
    }
    const std::string kind = Canonical(parts[1]);
    std::vector<double> values;
    // Every field after the kind is parsed as a number before the kind is checked, so a bad number
    // is reported even for an unknown kind.
    for (std::size_t i = 2; i < parts.size(); ++i) {
        double v = 0.0;
        if (!ParseNumber(parts[i], &v)) return fail("\"" + parts[i] + "\" is not a number");
        values.push_back(v);
    }
    if (kind == "sine") {
        if (values.size() < 2 || values.size() > 3) {
            return fail("a sine takes FREQ:AMP[:PHASE]");
        }
        // parts[2] and parts[3] exist here because at least two values were checked above.
        if (values[0] <= 0.0) return fail("frequency \"" + parts[2] + "\" must be above 0 Hz");
        if (values[1] < 0.0) return fail("amplitude \"" + parts[3] + "\" must not be negative");
        // The phase defaults to 0 and is used in radians by SignalValue.
        into->tones.push_back({values[0], values[1], values.size() == 3 ? values[2] : 0.0});
    } else if (kind == "sweep") {
        if (values.size() != 4) return fail("a sweep takes FROM:TO:SECONDS:AMP");
        if (values[0] <= 0.0 || values[1] <= 0.0)
            return fail("sweep frequencies must be above 0 Hz");
        if (values[2] <= 0.0) return fail("sweep length \"" + parts[4] + "\" must be above 0 s");
        if (values[3] < 0.0) return fail("amplitude \"" + parts[5] + "\" must not be negative");
        into->sweeps.push_back({values[0], values[1], values[2], values[3]});
    } else if (kind == "count") {
        if (!values.empty()) return fail("count takes no value");
        into->counting = true;
    } else if (kind == "dc") {
        if (values.size() != 1) return fail("dc takes one value in volts");
        into->dc = values[0];
    } else if (kind == "noise") {
        if (values.size() != 1) return fail("noise takes one RMS value in volts");
        if (values[0] < 0.0) return fail("noise RMS \"" + parts[2] + "\" must not be negative");
        into->noiseRms = values[0];
    } else {
        return fail("kind \"" + parts[1] + "\" is not sine, sweep, dc, noise or count");
    }
    *channel = ch[0] - '0';
    return true;
}

// Sums dc, every tone and every sweep at time t seconds.
double SignalValue(const ChannelSignal& signal, double t) {
    double v = signal.dc;
    for (const Tone& tone : signal.tones) {
        v += tone.amplitude * std::sin(2.0 * std::numbers::pi * tone.frequency * t + tone.phase);
    }
    for (const Sweep& sweep : signal.sweeps) {
        // Phase of a linear chirp, restarting at every sweep.
        const double tau = std::fmod(t, sweep.seconds);
        // This integrates the linearly rising frequency from + (to-from)*tau/seconds. Example:
        // from 100, to 300, seconds 2 and tau 2 give 100*2 + 200*4/4 = 400 cycles, which completes
        // whole cycles at the restart.
        const double cycles =
            sweep.from * tau + (sweep.to - sweep.from) * tau * tau / (2.0 * sweep.seconds);
        v += sweep.amplitude * std::sin(2.0 * std::numbers::pi * cycles);
    }
    return v;
}

// Maps -5..+5 V onto 0..full after halving: resolution 0 uses 8-bit codes (255), any other value
// 10-bit (1023). Example: 3 V at 10 bits gives (1.5+2.5)*1023/5 = 818.4, rounded to 818, and 0 V
// at 8 bits gives 127.5, rounded to 128. NaN is read as 0 V.
int Quantise(double volts, int resolution) {
    const double full = resolution == 0 ? 255.0 : 1023.0;
    const double clipped = std::clamp(std::isnan(volts) ? 0.0 : volts, -5.0, 5.0);
    return static_cast<int>(std::lround((clipped / 2.0 + 2.5) * full / 5.0));
}

bool ApplyDemoSetup(const std::vector<std::string>& components, const std::string& fault,
                    Options* io, std::string* error) {
    // Works on a copy so that any failure leaves *io untouched.
    Options set = *io;
    bool replaced[kChannelCount] = {};
    for (const std::string& component : components) {
        int channel = 0;
        ChannelSignal probe;
        std::string why;
        if (!ParseSignal(component, &channel, &probe, &why)) {
            *error = "signal '" + component + "': " + why;
            return false;
        }
        // The first component for a channel clears its previous signal, and later components for
        // the same channel add to it. Example: "1:sine:100:2" then "1:dc:0.5" leaves channel 1
        // with one tone and 0.5 V dc, and channels not named keep theirs.
        if (!replaced[channel]) set.channels[channel] = ChannelSignal{};
        replaced[channel] = true;
        // The probe parse already validated this text and found the channel, so this second parse
        // into the real target succeeds.
        ParseSignal(component, &channel, &set.channels[channel], &why);
    }
    // An empty fault string keeps the fault already in *io.
    if (!fault.empty()) {
        bool ok = false;
        set.fault = ParseFault(fault, &ok);
        if (!ok) {
            *error = "fault '" + fault + "': allowed: " + AllowedFaults();
            return false;
        }
    }
    *io = set;
    return true;
}

}  // namespace instrument
