/*
 * Parses and checks the single header line of a saved file, "pelkor-raw 1" followed by
 * blank-separated key=value words, and keeps the pairs in file order for lookup by key. Each Read
 * starts from an empty list, and operator[] gives values only after a Read has succeeded. The free
 * helpers serve the same header: a strict whole-number parse, the averaging mode's word, and a
 * quoting of file bytes that is fit to print in an error.
 */
#include "files/header_fields.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kMagic = "pelkor-raw";
constexpr const char* kBlanks = " \t\n\v\f\r";

// The next blank-separated word of line from *at, empty at the end.
std::string NextWord(const std::string& line, size_t* at) {
    // Any run of spaces, tabs or line-end bytes separates words; past the last word *at moves to
    // the end of the line, so later calls keep returning empty.
    const size_t begin = line.find_first_not_of(kBlanks, *at);
    if (begin == std::string::npos) {
        *at = line.size();
        return {};
    }
    size_t end = line.find_first_of(kBlanks, begin);
    if (end == std::string::npos) end = line.size();
    *at = end;
    return line.substr(begin, end - begin);
}

}  // namespace

bool CHeaderFields::Read(const std::string& line, const char* notOurs,
                         std::initializer_list<const char*> keys, std::string* why) {
    fields_.clear();
    size_t at = 0;
    const std::string magic = NextWord(line, &at);
    const std::string version = NextWord(line, &at);
    // The magic is checked first, so a foreign line reports notOurs whatever its second word is.
    if (magic != kMagic) return (*why = notOurs, false);
    if (version != "1") return (*why = "unknown format version '" + version + "'", false);
    for (std::string word = NextWord(line, &at); !word.empty(); word = NextWord(line, &at)) {
        const auto eq = word.find('=');
        // A word without '=' or with an empty key is refused; an empty value, as in "note=", is
        // kept.
        if (eq == std::string::npos || eq == 0) return (*why = "bad field '" + word + "'", false);
        const std::string key = word.substr(0, eq);
        for (const auto& field : fields_) {
            if (field.first == key) return (*why = "field '" + key + "' given twice", false);
        }
        fields_.emplace_back(key, word.substr(eq + 1));
    }
    for (const char* key : keys) {
        bool found = false;
        for (const auto& field : fields_) found = found || field.first == key;
        if (!found) return (*why = std::string("field '") + key + "' missing", false);
    }
    // Every required key is present and no key repeats, so a count above keys.size() means a field
    // that was not asked for: keys {"a"} with "a=1 b=2" gives 2 != 1.
    if (fields_.size() != keys.size()) return (*why = "unknown field in the header", false);
    return true;
}

const std::string& CHeaderFields::operator[](const char* key) const {
    // A key that Read did not store gets this one shared empty string, which lives for the whole
    // program.
    static const std::string kNone;
    for (const auto& field : fields_) {
        if (field.first == key) return field.second;
    }
    return kNone;
}

bool ParseHeaderInt(const std::string& text, long long* value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, *value);
    // Accepts only when from_chars used every byte: "12x", "+5", " 5" and a number beyond long
    // long (ec is result_out_of_range) all fail.
    return r.ec == std::errc() && r.ptr == end;
}

const char* HeaderAveragingName(int mode) {
    // Every mode other than 0 and 1 maps to "10".
    return mode == 0 ? "off" : mode == 1 ? "on" : "10";
}

std::string PrintableHeaderText(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char hex[5];
            // The four characters and the terminator fit hex[5]; bytes from 0x80 up are copied
            // unchanged.
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
