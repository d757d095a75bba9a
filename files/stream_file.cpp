// The header of a recorded stream.
#include "files/stream_file.h"
#include "files/iso_time.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>

#include "files/header_fields.h"

namespace {

// The first word of every stream header line; IsStreamHeader also requires " 1 stream=1 " right
// after it.
constexpr const char* kMagic = "pelkor-raw";

// The end names a header may hold, "open" for a recording still running.
constexpr const char* kEndNames[] = {"open", "stopped", "refused", "timeout",
                                     "lost", "sending", "changed", "gap"};

// A block size is valid only when it appears in SampleCountTable; StreamHop relies on this test.
bool SampleCountValid(int count) {
    return std::any_of(std::begin(SampleCountTable), std::end(SampleCountTable),
                       [count](const SampleCountEntry& e) { return e.count == count; });
}

// Magic of the second header line, which is written only when HasLevels() is true.
constexpr const char* kLevelsMagic = "pelkor-levels 1";

// Shortest text that reads back to the same double, with a '.' whatever the locale.
std::string DoubleText(double v) {
    char text[40];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

// This version also rejects nan and inf, so its callers need only test separately for 0.
bool ParseDouble(const std::string& text, double* value) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, *value);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(*value);
}

}  // namespace

// Builds the name one UTF-8 character at a time. Printable ASCII other than '%' is kept, and every
// other byte (space, '%', control bytes, each byte of a multi-byte character) becomes %XX in
// upper-case hex, so "probe x10" becomes "probe%20x10". The result never holds a space, so it
// stays a single header word.
std::string EncodeHeaderName(const std::string& name, size_t most) {
    std::string out;
    size_t k = 0;
    while (k < name.size()) {
        // One character: a byte and the UTF-8 continuation bytes after it.
        size_t end = k + 1;
        while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
        std::string piece;
        for (size_t j = k; j < end; ++j) {
            const auto c = static_cast<unsigned char>(name[j]);
            if (c > 0x20 && c < 0x7f && c != '%') {
                piece += static_cast<char>(c);
            } else {
                // Four bytes: '%', two hex digits and the terminator.
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                piece += hex;
            }
        }
        // Stops at the first character whose encoding would go past most bytes, so a multi-byte
        // character is dropped whole rather than cut between its codes; every character after it
        // is dropped too.
        if (out.size() + piece.size() > most) break;
        out += piece;
        k = end;
    }
    return out;
}

// Reverses EncodeHeaderName. Any byte other than '%' is copied as it is, and each '%' must be
// followed by exactly two hex digits in either case; "a%2" or "a%zz" fails and leaves name
// untouched.
bool DecodeHeaderName(const std::string& word, std::string* name) {
    std::string out;
    for (size_t k = 0; k < word.size(); ++k) {
        if (word[k] != '%') {
            out += word[k];
            continue;
        }
        unsigned value = 0;
        if (k + 3 > word.size()) return false;
        const auto r = std::from_chars(word.data() + k + 1, word.data() + k + 3, value, 16);
        if (r.ec != std::errc() || r.ptr != word.data() + k + 3) return false;
        out += static_cast<char>(value);
        // Together with the loop's ++k, this moves past the '%' and both digits.
        k += 2;
    }
    *name = out;
    return true;
}

namespace {

// A word of letters, digits, '/' and '-' (a unit's or a window's name).
bool IsNameWord(const std::string& text, size_t most) {
    // Empty text fails, so a field that was absent and reads as "" is caught here as well.
    return !text.empty() && text.size() <= most &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isalnum(c) != 0 || c == '-' || c == '/';
           });
}

std::string LevelsLine(const StreamFileHeader& h) {
    // gain and unit are always written, then the optional fields, then the channel name in
    // whatever room is left. The line is padded with spaces to kStreamHeaderLength - 1 bytes plus
    // '\n', the exact size ParseStreamLevels demands.
    std::string line = kLevelsMagic;
    line += " gain=" + DoubleText(h.gain);
    line += " unit=" + (h.unit.empty() ? std::string("V") : h.unit);
    if (!h.levelsWindow.empty()) line += " levels_window=" + h.levelsWindow;
    if (h.inputOffset != 0.0) line += " input_offset=" + DoubleText(h.inputOffset);
    // 6 is the length of " name="; room is the number of bytes left for the encoded name, and it
    // is 0 when the other fields already fill the line, which leaves the name out.
    const size_t room = line.size() + 6 < static_cast<size_t>(kStreamHeaderLength - 1)
                            ? kStreamHeaderLength - 1 - line.size() - 6
                            : 0;
    // The encoded name is also capped at kMaxStreamNameLength, whatever room remains.
    const std::string name =
        EncodeHeaderName(h.channelName, std::min<size_t>(room, kMaxStreamNameLength));
    if (!name.empty()) line += " name=" + name;
    line.resize(kStreamHeaderLength - 1, ' ');
    return line + '\n';
}

}  // namespace

bool StreamFileHeader::HasLevels() const {
    // True when anything differs from the defaults (gain 1, offset 0, unit empty or "V", no levels
    // window, no name); only then are levels=1 and the second line written, so a plain recording's
    // header stays one line.
    return gain != 1.0 || inputOffset != 0.0 || (!unit.empty() && unit != "V") ||
           !levelsWindow.empty() || !channelName.empty();
}

bool ParseStreamLevels(const std::string& block, StreamFileHeader* h, std::string* why) {
    const std::string magic = std::string(kLevelsMagic) + " ";
    // why must not be null, because fail writes to it on every failure; *h changes only on
    // success, since the parse works on a copy.
    auto fail = [&](const std::string& text) {
        *why = PrintableHeaderText(text);
        return false;
    };
    // The block must be exactly one header line's worth of bytes, ending in '\n'.
    if (block.size() != static_cast<size_t>(kStreamHeaderLength))
        return fail("the levels line is cut short (" + std::to_string(block.size()) + " of " +
                    std::to_string(kStreamHeaderLength) + " bytes)");
    if (block.back() != '\n') return fail("the levels line does not end its " +
                                           std::to_string(kStreamHeaderLength) + " bytes");
    const std::string line = block.substr(0, block.size() - 1);
    if (line.compare(0, magic.size(), magic) != 0)
        return fail("the levels line does not start with '" + std::string(kLevelsMagic) + "'");
    std::map<std::string, std::string> fields;
    size_t at = magic.size();
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) break;
        size_t stop = line.find(' ', at);
        if (stop == std::string::npos) stop = line.size();
        const std::string word = line.substr(at, stop - at);
        at = stop;
        const size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0)
            return fail("the levels line holds '" + word.substr(0, 40) + "', not key=value");
        const std::string key = word.substr(0, eq);
        // Unlike the comment parser, this one rejects unknown keys and any key given twice.
        if (key != "gain" && key != "unit" && key != "levels_window" && key != "input_offset" &&
            key != "name")
            return fail("the levels line has an unknown field '" + key.substr(0, 40) + "'");
        if (!fields.emplace(key, word.substr(eq + 1)).second)
            return fail("the levels line has " + key + " twice");
    }
    // Copying *h keeps the first line's fields. gain and unit are required here, and the other
    // three fields are optional.
    StreamFileHeader out = *h;
    out.levels = true;
    if (!ParseDouble(fields["gain"], &out.gain) || out.gain == 0.0)
        return fail("gain '" + fields["gain"].substr(0, 40) + "' is not a finite number other than 0");
    out.unit = fields["unit"];
    if (!IsNameWord(out.unit, 16)) return fail("unit '" + out.unit.substr(0, 40) + "' is not a unit");
    if (fields.count("levels_window") > 0) {
        out.levelsWindow = fields["levels_window"];
        if (!IsNameWord(out.levelsWindow, 32))
            return fail("levels_window '" + out.levelsWindow.substr(0, 40) + "' is not a window's name");
    }
    if (fields.count("input_offset") > 0 && !ParseDouble(fields["input_offset"], &out.inputOffset))
        return fail("input_offset '" + fields["input_offset"].substr(0, 40) + "' is not a number of volts");
    if (fields.count("name") > 0 && !DecodeHeaderName(fields["name"], &out.channelName))
        return fail("name '" + fields["name"].substr(0, 40) + "' is not a percent-encoded name");
    *h = out;
    return true;
}

std::string FormatStreamHeader(const StreamFileHeader& h) {
    char line[kStreamHeaderLength + 1];
    const StreamFormat& f = h.format;
    // The buffer is one byte longer than kStreamHeaderLength. A first line that would be longer is
    // cut by snprintf, clamped below and padded with spaces to kStreamHeaderLength - 1 bytes plus
    // '\n'; with levels, a second line of the same length follows.
    int n =
        std::snprintf(line, sizeof line,
                      "%s 1 stream=1 rate=%d samples=%d channel=%d bits=%d window=%s "
                      "average=%s overlap=%d start=%s complete=%d end=%s bytes=%lld",
                      kMagic, f.sampleRate, f.sampleCount, f.channel, f.resolution == 1 ? 10 : 8,
                      h.windowMode == 0 ? "on" : "off", HeaderAveragingName(h.averagingMode),
                      f.overlap, h.start.c_str(), h.complete ? 1 : 0, h.end.c_str(), h.bytes);
    // The segment and levels parts are appended only while the line still has room, and n <
    // kStreamHeaderLength also keeps line + n inside the buffer.
    if (h.segment > 0 && n > 0 && n < kStreamHeaderLength) {
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n),
                           " segment=%d first=%lld gap=%d", h.segment, h.firstSample,
                           h.gapBefore ? 1 : 0);
    }
    const bool levels = h.HasLevels();
    if (levels && n > 0 && n < kStreamHeaderLength)
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " levels=1");
    // snprintf returns the length it wanted rather than what it wrote, so n can exceed the text
    // written; clamping keeps only what fits.
    if (n < 0 || n > kStreamHeaderLength - 1) n = kStreamHeaderLength - 1;
    std::string out(line, static_cast<size_t>(n));
    out.resize(kStreamHeaderLength - 1, ' ');
    out += '\n';
    if (levels) out += LevelsLine(h);
    return out;
}

bool StreamOverlapValid(int percent) {
    // An overlap must equal one entry of kStreamOverlaps exactly.
    return std::find(std::begin(kStreamOverlaps), std::end(kStreamOverlaps), percent) !=
           std::end(kStreamOverlaps);
}

std::string AllowedOverlaps() {
    // The allowed overlaps joined by ", " in table order, for ParseFields' error message.
    std::string out;
    for (int o : kStreamOverlaps) out += (out.empty() ? "" : ", ") + std::to_string(o);
    return out;
}

// The samples between the starts of consecutive blocks: a valid 8192 at 75% overlap gives 8192 *
// 25 / 100 = 2048. An invalid block size or overlap gives 0, so a caller can test the pair through
// the result.
int StreamHop(int n, int overlapPercent) {
    if (!SampleCountValid(n) || !StreamOverlapValid(overlapPercent)) return 0;
    return n * (100 - overlapPercent) / 100;
}

bool IsStreamHeader(const std::string& data) {
    // Only the prefix is checked, so data that passes here can still fail ParseStreamHeader.
    const std::string prefix = std::string(kMagic) + " 1 stream=1 ";
    return data.compare(0, prefix.size(), prefix) == 0;
}

namespace {

bool ParseFields(const std::string& line, StreamFileHeader* h, std::string* why) {
    CHeaderFields fields;
    // A " segment=" anywhere in the line decides which key list CHeaderFields reads the line
    // against.
    const bool segment = line.find(" segment=") != std::string::npos;
    if (!segment && !fields.Read(line, "not a recorded stream",
                                 {"stream", "rate", "samples", "channel", "bits", "window",
                                  "average", "overlap", "start", "complete", "end", "bytes"},
                                 why)) {
        return false;
    }
    if (segment && !fields.Read(line, "not a recorded stream",
                                {"stream", "rate", "samples", "channel", "bits", "window",
                                 "average", "overlap", "start", "complete", "end", "bytes",
                                 "segment", "first", "gap"},
                                why)) {
        return false;
    }
    // The comma expression sets why and returns false in one statement; every failure below uses
    // the same form.
    if (fields["stream"] != "1") return (*why = "not a recorded stream", false);
    StreamFileHeader out;
    StreamFormat& f = out.format;
    long long v = 0;
    // Stays -1 unless the rate matches an entry of SampleRateTable; both the stored rate and the
    // selection come from that table, not from the text.
    f.rateSelection = -1;
    for (int k = 0; k < kSampleRateCount; ++k) {
        if (ParseHeaderInt(fields["rate"], &v) && v == SampleRateTable[k].rate) f.rateSelection = k;
    }
    if (f.rateSelection < 0) {
        return (*why = "rate '" + fields["rate"] + "' is not a sample rate of the instrument",
                false);
    }
    f.sampleRate = SampleRateTable[f.rateSelection].rate;
    // StreamHop with overlap 0 returns 0 for a count that is not in SampleCountTable, so it serves
    // as the block-size test here, with kMaxSamples as a further cap.
    if (!ParseHeaderInt(fields["samples"], &v) || StreamHop(static_cast<int>(v), 0) == 0 ||
        v > kMaxSamples) {
        return (*why = "samples '" + fields["samples"] + "' is not a block size (128..8192)",
                false);
    }
    f.sampleCount = static_cast<int>(v);
    if (!ParseHeaderInt(fields["channel"], &v) || v < kMinChannel || v > kMaxChannel) {
        return (*why = "channel '" + fields["channel"] + "' is not 0..6", false);
    }
    f.channel = static_cast<int>(v);
    const std::string& bits = fields["bits"];
    if (bits != "8" && bits != "10") return (*why = "bits '" + bits + "' is not 8 or 10", false);
    f.resolution = bits == "10" ? 1 : 0;
    const std::string& window = fields["window"];
    if (window != "on" && window != "off") {
        return (*why = "window '" + window + "' is not on or off", false);
    }
    out.windowMode = window == "on" ? 0 : 1;
    const std::string& average = fields["average"];
    if (average != "off" && average != "on" && average != "10") {
        return (*why = "average '" + average + "' is not off, on or 10", false);
    }
    // off, on and 10 become modes 0, 1 and 2, the same mapping as ParseSoundComment.
    out.averagingMode = average == "off" ? 0 : average == "on" ? 1 : 2;
    if (!ParseHeaderInt(fields["overlap"], &v) || !StreamOverlapValid(static_cast<int>(v))) {
        return (*why = "overlap '" + fields["overlap"] + "' is not one of " + AllowedOverlaps(), false);
    }
    f.overlap = static_cast<int>(v);
    // The hop is not stored in the header; it is derived from the block size and the overlap.
    f.hop = StreamHop(f.sampleCount, f.overlap);
    // A start that does not look like ISO time becomes empty instead of failing the header.
    out.start = LooksLikeIsoTime(fields["start"]) ? fields["start"] : std::string();
    const std::string& complete = fields["complete"];
    if (complete != "0" && complete != "1") {
        return (*why = "complete '" + complete + "' is not 0 or 1", false);
    }
    out.complete = complete == "1";
    out.end = fields["end"];
    bool known = false;
    for (const char* name : kEndNames) known = known || out.end == name;
    if (!known) return (*why = "end '" + out.end + "' is not a way a stream ends", false);
    // resolution + 1 is the number of bytes per sample, so bytes=8193 fails for a 10-bit stream
    // but passes for an 8-bit one.
    if (!ParseHeaderInt(fields["bytes"], &out.bytes) || out.bytes < 0 ||
        out.bytes % (f.resolution + 1) != 0) {
        return (*why = "bytes '" + fields["bytes"] + "' is not a count of whole " + bits +
                       "-bit samples",
                false);
    }
    if (segment) {
        long long number = 0;
        // The upper bound keeps the number within int before the cast.
        if (!ParseHeaderInt(fields["segment"], &number) || number < 1 || number > 999999999) {
            return (*why = "segment '" + fields["segment"] + "' is not a segment number", false);
        }
        out.segment = static_cast<int>(number);
        // The sample index is read as a long long, and only negative values are refused.
        if (!ParseHeaderInt(fields["first"], &out.firstSample) || out.firstSample < 0) {
            return (*why = "first '" + fields["first"] + "' is not a sample index", false);
        }
        const std::string& gap = fields["gap"];
        if (gap != "0" && gap != "1") return (*why = "gap '" + gap + "' is not 0 or 1", false);
        out.gapBefore = gap == "1";
    }
    *h = out;
    return true;
}

}  // namespace

bool ParseStreamHeader(const std::string& given, StreamFileHeader* h, std::string* why) {
    // "levels=1" announces the levels line; the other fields are read as ever.
    std::string line = given;
    // " levels=1" is 9 bytes long, and it counts only when a space or the end of the line follows,
    // so "levels=10" is not taken for it.
    const size_t mark = line.find(" levels=1");
    const bool levels = mark != std::string::npos &&
                        (mark + 9 == line.size() || line[mark + 9] == ' ');
    // The mark is removed so ParseFields reads the same fields as in a header without levels;
    // h->levels then records that a levels line follows.
    if (levels) line.erase(mark, 9);
    if (ParseFields(line, h, why)) {
        h->levels = levels;
        return true;
    }
    // The reason quotes the file's bytes.
    *why = PrintableHeaderText(*why);
    return false;
}
