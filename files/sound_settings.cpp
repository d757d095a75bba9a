// The parts of sound files that need no libsndfile: the extension, the magic
// bytes, the settings comment and the count scale. Built in every build.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "files/header_fields.h"
#include "files/iso_time.h"
#include "files/sound_file.h"
#include "files/stream_file.h"

namespace {

// The file's bytes as text anyone can show: others become '?', and a long run is cut.
std::string ShowableText(std::string text) {
    // A text longer than 64 bytes keeps its first 64 and gains "..."; then each byte outside
    // printable ASCII (below 0x20 or above 0x7e), UTF-8 bytes included, becomes '?', so a message
    // never carries control codes from a damaged file.
    if (text.size() > 64) text = text.substr(0, 64) + "...";
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    }
    return text;
}

// Every Pelkor comment line starts with these bytes, trailing space included; ParseSoundComment
// turns down any other line without touching its outputs.
constexpr const char* kMagic = "pelkor-recording 1 ";
// The end field's room, so Finish can patch "open" into a longer name in place.
constexpr size_t kEndWidth = 8;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Case-sensitive: RecordingFormatOf lowers the path before calling it.
bool EndsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Shortest text that reads back to the same double, with a '.' whatever the locale.
std::string DoubleText(double v) {
    // to_chars gives the shortest form that reads back to the identical double, so 0.1 is written
    // "0.1" and ParseDouble recovers the same bits; 40 bytes hold any double in that form.
    char text[40];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

bool ParseInt(const std::string& text, int* value) {
    // The whole text must be the number: "12 ", "+12" and "" all fail, because from_chars takes no
    // leading '+' or space and must stop exactly at the end.
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, *value);
    return r.ec == std::errc() && r.ptr == end;
}

bool ParseDouble(const std::string& text, double* value) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, *value);
    return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

RecordingFormat RecordingFormatOf(const std::string& path) {
    // Lowering first makes "TAKE.WAV" a Wav; only the final extension counts, so "take.wav.bak" is
    // Raw.
    const std::string p = Lower(path);
    if (EndsWith(p, ".wav")) return RecordingFormat::Wav;
    if (EndsWith(p, ".flac")) return RecordingFormat::Flac;
    return RecordingFormat::Raw;
}

bool LooksLikeSoundFile(const std::string& path) {
    // A file that cannot be opened is simply not a sound file rather than an error; a file shorter
    // than 12 bytes passes only the bytes it has.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char head[12] = {};
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return IsSoundFileStart(std::string(head, got));
}

bool IsSoundFileStart(const std::string& head) {
    // Each tag is four bytes at a fixed offset, and is() checks the length first: an 8-byte head
    // can match "RIFF" but never the "WAVE" form type at offset 8, and a head under 4 bytes
    // matches nothing.
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    const size_t got = head.size();
    if (got < 4) return false;
    auto is = [&](size_t at, const char* tag) {
        return got >= at + 4 && std::memcmp(b + at, tag, 4) == 0;
    };
    if ((is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64")) && is(8, "WAVE")) return true;
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return true;
    return is(0, "fLaC") || is(0, "OggS") || is(0, ".snd") || is(0, "caff");
}

double CountToVolts(int count, int bits) {
    // Any bits other than 10 use the 8-bit full scale. For 10 bits, count 1023 gives 5 V and then
    // +5.0, count 0 gives -5.0, and count 512 gives 2.50244 V and then about +0.0049, since
    // mid-scale falls between two codes.
    const double full = bits == 10 ? 1023.0 : 255.0;
    // As the cycle: the count to 0..5 V, then to the input's +-5 V.
    const double v = count * (5.0 / full);
    return (v - 2.5) * 2.0;
}

std::string FormatSoundComment(const SoundSettings& s) {
    // Fields come in a fixed order. levels_window, input_offset and name appear only when they
    // differ from their defaults, and the segment trio only for segment 1 or later. complete and
    // end come last, so Finish can overwrite their fixed-width values without moving anything
    // before them.
    std::string line = kMagic;
    line += "channel=" + std::to_string(s.channel);
    line += " bits=" + std::to_string(s.bits);
    line += " rate=" + std::to_string(s.sampleRate);
    line += " samples=" + std::to_string(s.sampleCount);
    line += std::string(" window=") + (s.windowMode == 0 ? "on" : "off");
    line += std::string(" average=") + HeaderAveragingName(s.averagingMode);
    line += " overlap=" + std::to_string(s.overlap);
    line += " start=" + (s.start.empty() ? std::string("unknown") : s.start);
    line += " gain=" + DoubleText(s.gain);
    line += " unit=" + s.unit;
    if (!s.levelsWindow.empty()) line += " levels_window=" + s.levelsWindow;
    if (s.inputOffset != 0.0) line += " input_offset=" + DoubleText(s.inputOffset);
    if (!s.channelName.empty()) line += " name=" + EncodeHeaderName(s.channelName);
    line += " scale=" + DoubleText(s.scale);
    line += " offset=" + DoubleText(s.offset);
    if (s.segment > 0) {
        line += " segment=" + std::to_string(s.segment);
        line += " first=" + std::to_string(s.firstSample);
        line += std::string(" gap=") + (s.gapBefore ? "1" : "0");
    }
    // "open" is padded with spaces to kEndWidth, so the line already has room for any end name of
    // up to 8 characters; the parser skips runs of spaces, so the padding reads back as nothing.
    std::string end = "open";
    end.resize(kEndWidth, ' ');
    line += " complete=0 end=" + end;
    return line;
}

bool ParseSoundComment(const std::string& text, SoundSettings* settings, std::string* why) {
    // A line without the magic is not Pelkor's: false, with settings and why left untouched.
    if (text.compare(0, std::strlen(kMagic), kMagic) != 0) return false;
    std::map<std::string, std::string> fields;
    size_t at = std::strlen(kMagic);
    // Words are split on runs of spaces; a key given twice keeps its last value, and keys that no
    // check below reads are ignored.
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (at >= text.size()) break;
        size_t stop = text.find(' ', at);
        if (stop == std::string::npos) stop = text.size();
        const std::string word = text.substr(at, stop - at);
        at = stop;
        const size_t eq = word.find('=');
        // A word with no '=' or with an empty key fails the whole line; an empty value such as
        // "unit=" is accepted here and judged by its own field's check.
        if (eq == std::string::npos || eq == 0) {
            if (why != nullptr)
                *why = "the recording's settings hold '" + ShowableText(word) + "', not key=value";
            return false;
        }
        fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    // Results go into a local copy, so settings is written only once every field has passed.
    SoundSettings s;
    s.pelkor = true;
    // fields[key] yields an empty value for an absent key, which the message shows as "(missing)";
    // the lambda always returns false, for the caller to return directly.
    auto bad = [&](const char* key, const char* expected) {
        if (why != nullptr) {
            const std::string value = fields[key].empty() ? std::string("(missing)") : ShowableText(fields[key]);
            *why = std::string("the recording's ") + key + " '" + value + "' is not " + expected;
        }
        return false;
    };
    // Required fields are checked in this order, and the first failure is the one reported; a
    // missing key reads as "", which ParseInt rejects.
    if (!ParseInt(fields["channel"], &s.channel) || s.channel < 0 || s.channel > 6)
        return bad("channel", "a channel 0..6");
    if (!ParseInt(fields["bits"], &s.bits) || (s.bits != 8 && s.bits != 10))
        return bad("bits", "8 or 10");
    if (!ParseInt(fields["rate"], &s.sampleRate) || s.sampleRate <= 0)
        return bad("rate", "a sample rate");
    if (!ParseInt(fields["samples"], &s.sampleCount) || s.sampleCount < 0)
        return bad("samples", "a block size");
    const std::string& window = fields["window"];
    if (window != "on" && window != "off") return bad("window", "on or off");
    // "on" maps to mode 0 and "off" to mode 1, the same mapping FormatSoundComment writes.
    s.windowMode = window == "on" ? 0 : 1;
    const std::string& average = fields["average"];
    // The three words map to modes 0, 1 and 2, the same ones HeaderAveragingName names when the
    // line is written.
    if (average == "off")
        s.averagingMode = 0;
    else if (average == "on")
        s.averagingMode = 1;
    else if (average == "10")
        s.averagingMode = 2;
    else
        return bad("average", "off, on or 10");
    if (!ParseInt(fields["overlap"], &s.overlap) || s.overlap < 0 || s.overlap >= 100)
        return bad("overlap", "a percentage below 100");
    // A start that is no time (broken bytes, text) is unknown, never handed on.
    s.start = LooksLikeIsoTime(fields["start"]) ? fields["start"] : std::string();
    // !(gain != 0) is true for 0, and isfinite turns down the inf and nan that from_chars can read
    // from "inf" or "nan".
    if (!ParseDouble(fields["gain"], &s.gain) || !(s.gain != 0) || !std::isfinite(s.gain))
        return bad("gain", "a finite number other than 0");
    s.unit = fields["unit"];
    // A unit is 1 to 16 printable ASCII bytes; a space cannot occur, since it would already have
    // ended the word.
    if (s.unit.empty() || s.unit.size() > 16 ||
        !std::all_of(s.unit.begin(), s.unit.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; }))
        return bad("unit", "a unit");
    // Optional fields keep their defaults when absent: no levels window, an offset of 0 and no
    // channel name.
    if (fields.count("levels_window") > 0) {
        s.levelsWindow = fields["levels_window"];
        if (s.levelsWindow.empty() || s.levelsWindow.size() > 32 ||
            !std::all_of(s.levelsWindow.begin(), s.levelsWindow.end(),
                         [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
            return bad("levels_window", "a window's name");
    }
    if (fields.count("input_offset") > 0 &&
        (!ParseDouble(fields["input_offset"], &s.inputOffset) || !std::isfinite(s.inputOffset)))
        return bad("input_offset", "a number of volts");
    if (fields.count("name") > 0 && !DecodeHeaderName(fields["name"], &s.channelName))
        return bad("name", "a percent-encoded name");
    // !(scale > 0) also rejects nan, so only a positive finite scale reaches volts = scale x value
    // + offset.
    if (!ParseDouble(fields["scale"], &s.scale) || !(s.scale > 0) || !std::isfinite(s.scale))
        return bad("scale", "a positive number");
    if (!ParseDouble(fields["offset"], &s.offset) || !std::isfinite(s.offset))
        return bad("offset", "a number");
    const std::string& complete = fields["complete"];
    if (complete != "0" && complete != "1") return bad("complete", "0 or 1");
    s.complete = complete == "1";
    // The end is taken as any nonempty word here, unlike the raw header, which accepts only its
    // fixed list of end names.
    s.end = fields["end"];
    if (s.end.empty()) return bad("end", "how the recording ended");
    // The segment fields count only when segment= is present; first and gap are then required as
    // well, and first is read as a long long, so an index past 2^31 samples still parses.
    if (fields.count("segment") > 0) {
        const std::string& gap = fields["gap"];
        if (!ParseInt(fields["segment"], &s.segment) || s.segment < 1)
            return bad("segment", "a segment number");
        const char* end = fields["first"].data() + fields["first"].size();
        const auto r = std::from_chars(fields["first"].data(), end, s.firstSample);
        if (r.ec != std::errc() || r.ptr != end || s.firstSample < 0)
            return bad("first", "a sample index");
        if (gap != "0" && gap != "1") return bad("gap", "0 or 1");
        s.gapBefore = gap == "1";
    }
    *settings = s;
    return true;
}

SoundSettings SoundSettingsOf(const StreamFileHeader& header) {
    const StreamFormat& f = header.format;
    // Starts from SoundSettings' defaults, so scale, offset, complete and end stay 5.0, 0, true
    // and "stopped"; only what the stream header knows is copied over them.
    SoundSettings s;
    s.pelkor = true;
    s.channel = f.channel;
    // Resolution 1 is the 10-bit mode, and any other value is taken as 8 bits.
    s.bits = f.resolution == 1 ? 10 : 8;
    s.sampleRate = f.sampleRate;
    s.sampleCount = f.sampleCount;
    s.windowMode = header.windowMode;
    s.averagingMode = header.averagingMode;
    s.overlap = f.overlap;
    s.start = header.start;
    s.segment = header.segment;
    s.firstSample = header.firstSample;
    s.gapBefore = header.gapBefore;
    s.gain = header.gain;
    s.inputOffset = header.inputOffset;
    // An empty unit in the header keeps the default "V".
    if (!header.unit.empty()) s.unit = header.unit;
    s.levelsWindow = header.levelsWindow;
    s.channelName = header.channelName;
    return s;
}
