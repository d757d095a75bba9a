/*
 * Keeps an INI text in memory together with an index of its lines, and edits it by splicing bytes
 * into that text rather than rewriting it. Parse rebuilds the index (kind, byte offsets, trimmed
 * names, owning section) from text_; on the first unclean line it records problem_ and leaves the
 * index empty. Every edit ends with Parse because spliced bytes shift the offsets. Find, Value and
 * Keys read through the index, while Set and Remove refuse text that failed to parse. Names
 * compare without regard to ASCII case via SameName.
 */
#include "files/ini_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_set>


namespace {

// Only space and tab are trimmed; every other byte counts as content.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A control byte that no clean text line holds (a tab is fine).
bool IsControl(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

// Only ASCII letters fold, so the other bytes of a name must match exactly.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// [begin, end) narrowed to its bytes without blanks around them.
void Trim(const std::string& text, size_t* begin, size_t* end) {
    while (*begin < *end && IsBlank(text[*begin])) ++*begin;
    while (*end > *begin && IsBlank(text[*end - 1])) --*end;
}

bool HasControl(const std::string& s) {
    for (const char c : s) {
        if (IsControl(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

// An empty string has no outer blanks.
bool HasOuterBlanks(const std::string& s) {
    return !s.empty() && (IsBlank(s.front()) || IsBlank(s.back()));
}

// What a value's line holds so that Value() gives value back: quoted when the
// blanks around it or enclosing quotes would otherwise be taken off.
std::string Encode(const std::string& value) {
    // Quoting also protects a value that already has enclosing quotes: '"x"' is written as
    // '""x""', and Value takes one pair off to give '"x"' back; ' a' becomes '" a"'.
    const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    if (HasOuterBlanks(value) || quoted) return '"' + value + '"';
    return value;
}

// The UTF-8 byte-order mark; Parse skips it, and it stays untouched at the front of text_.
const char kBom[] = "\xEF\xBB\xBF";

}  // namespace

// Example: " -12 " trims to "-12" and gives -12; "+", "1.5", "0x10" and "" give nothing.
std::optional<int> ParseProfileInt(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    Trim(text, &begin, &end);
    if (begin == end) return std::nullopt;
    const std::string digits = text.substr(begin, end - begin);
    size_t i = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
    if (i == digits.size()) return std::nullopt;
    for (; i < digits.size(); ++i) {
        if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    }
    // The digits are already checked, so only overflow can fail strtoll; errno is cleared so that
    // a stale ERANGE is not read. The result is then held to int range, so "3000000000" gives
    // nothing.
    errno = 0;
    const long long number = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX) return std::nullopt;
    return static_cast<int>(number);
}

CIniFile::CIniFile(std::string text) : text_(std::move(text)) {
    Parse();
}

void CIniFile::Parse() {
    lines_.clear();
    problem_.clear();
    // Offsets count from the start of text_, so a byte-order mark stays in place through every
    // edit.
    size_t pos = text_.compare(0, 3, kBom) == 0 ? 3 : 0;
    int section = -1;
    // The 1-based line number used in messages, counted from the first line after the mark.
    int number = 0;
    while (pos < text_.size()) {
        ++number;
        Line line;
        line.begin = pos;
        const size_t newline = text_.find('\n', pos);
        // next includes the line end; on a last line without one, next equals end, which Set and
        // LineEnd use to recognise it.
        line.next = newline == std::string::npos ? text_.size() : newline + 1;
        line.end = newline == std::string::npos ? text_.size() : newline;
        // A CR is part of the line end only before an LF; a bare one at the very
        // end is a control byte, or a new line written after it would hold it.
        if (newline != std::string::npos && line.end > line.begin && text_[line.end - 1] == '\r')
            --line.end;
        pos = line.next;

        // One bad byte anywhere makes the whole text unclean: the index is emptied, so Find finds
        // nothing and Set and Remove refuse.
        for (size_t i = line.begin; i < line.end; ++i) {
            if (IsControl(static_cast<unsigned char>(text_[i]))) {
                problem_ = "line " + std::to_string(number) +
                           (text_[i] == '\0' ? " holds a NUL byte" : " holds a control byte") +
                           ": this is not a text file";
                lines_.clear();
                return;
            }
        }
        size_t b = line.begin;
        size_t e = line.end;
        Trim(text_, &b, &e);
        if (b == e) {
            line.kind = Line::kBlank;
        } else if (text_[b] == ';' || text_[b] == '#') {
            line.kind = Line::kComment;
        } else if (text_[b] == '[') {
            // Example: for "[ net ]", nb..ne covers " net ", which is trimmed to "net". "[]" and
            // "[ ]" leave nb >= ne and are refused, as is a line that does not end in ']'.
            size_t nb = b + 1;
            size_t ne = e - 1;
            if (text_[e - 1] == ']' && nb < ne) Trim(text_, &nb, &ne);
            if (text_[e - 1] != ']' || nb >= ne) {
                problem_ = "line " + std::to_string(number) + " is not a section header \"[name]\"";
                lines_.clear();
                return;
            }
            line.kind = Line::kSection;
            line.name = text_.substr(nb, ne - nb);
            // Later lines point at this index until the next header; a repeated section name gets
            // its own header line and index.
            section = static_cast<int>(lines_.size());
        } else {
            // The search can run past this line, so eq >= e means the line itself has no '='. The
            // key is the trimmed text before the first '=', so "a = b = c" has key "a" and value
            // "b = c".
            const size_t eq = text_.find('=', b);
            size_t ke = eq;
            if (eq != std::string::npos && eq < e) Trim(text_, &b, &ke);
            if (eq == std::string::npos || eq >= e || ke == b) {
                problem_ = "line " + std::to_string(number) +
                           " is neither a section, a key=value line, a comment nor blank";
                lines_.clear();
                return;
            }
            line.kind = Line::kKey;
            line.name = text_.substr(b, ke - b);
            line.valueBegin = eq + 1;
            line.valueEnd = e;
            // Enclosing quotes stay in the stored range; Value takes them off.
            Trim(text_, &line.valueBegin, &line.valueEnd);
        }
        line.section = section;
        lines_.push_back(line);
    }
}

// The first key line in file order wins, so only the first of duplicate keys is read or changed.
// Key lines before any header match only the empty section name.
const CIniFile::Line* CIniFile::Find(const std::string& section, const std::string& key) const {
    for (const Line& line : lines_) {
        if (line.kind != Line::kKey || !SameName(line.name, key)) continue;
        const std::string& owner = line.section < 0 ? std::string() : lines_[line.section].name;
        if (line.section >= 0 ? SameName(owner, section) : section.empty()) return &line;
    }
    return nullptr;
}

std::optional<std::string> CIniFile::Value(const std::string& section,
                                          const std::string& key) const {
    const Line* line = Find(section, key);
    if (line == nullptr) return std::nullopt;
    std::string value = text_.substr(line->valueBegin, line->valueEnd - line->valueBegin);
    // Only one pair comes off, so '""x""' gives '"x"'; a lone '"' stays because the size must be
    // at least 2.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

std::vector<std::string> CIniFile::Keys(const std::string& section) const {
    std::vector<std::string> keys;
    // Lower-case names seen so far: a file of many keys is listed in linear time.
    std::unordered_set<std::string> seen;
    for (const Line& line : lines_) {
        if (line.kind != Line::kKey) continue;
        const bool inSection =
            line.section >= 0 ? SameName(lines_[line.section].name, section) : section.empty();
        if (!inSection) continue;
        std::string lower = line.name;
        for (char& c : lower) c = Lower(c);
        // The first spelling is the one listed: "Port" followed by "PORT" gives just "Port".
        if (seen.insert(std::move(lower)).second) keys.push_back(line.name);
    }
    return keys;
}

std::string CIniFile::LineEnd() const {
    for (const Line& line : lines_) {
        // The first line that has a line end decides: two bytes mean CR LF, since a CR counts only
        // before an LF, and one byte means LF. A file without any line end gets LF.
        if (line.next > line.end) return line.next - line.end == 2 ? "\r\n" : "\n";
    }
    return "\n";
}

bool CIniFile::Set(const std::string& section, const std::string& key, const std::string& value,
                  std::string* error) {
    auto refuse = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    // A refusal leaves text_ unchanged. An empty section name is refused, so keys before any
    // header cannot be set here.
    if (!IsClean()) return refuse(problem_);
    if (section.empty() || section.find(']') != std::string::npos || HasControl(section) ||
        HasOuterBlanks(section)) {
        return refuse("the section name \"" + section + "\" cannot be kept in an INI file");
    }
    if (key.empty() || key.find('=') != std::string::npos || key[0] == '[' || key[0] == ';' ||
        key[0] == '#' || HasControl(key) || HasOuterBlanks(key)) {
        return refuse("the key name \"" + key + "\" cannot be kept in an INI file");
    }
    if (HasControl(value))
        return refuse("the value of " + key + " holds a line end or control byte");

    const std::string encoded = Encode(value);
    if (const Line* line = Find(section, key)) {
        // An equal value returns false without touching error, because no change is not a refusal;
        // the comparison uses the decoded value.
        if (Value(section, key) == value) return false;
        // Only the value bytes are replaced; the key, the '=', the blanks around them and the line
        // end stay. Later duplicates of the key are left as they are.
        text_.replace(line->valueBegin, line->valueEnd - line->valueBegin, encoded);
        Parse();
        return true;
    }

    const std::string eol = LineEnd();
    const std::string entry = key + "=" + encoded;
    // After the last key (or the header) of the section's first occurrence, so
    // comments that lead into the next section stay with it.
    int header = -1;
    // The first header of that name is used even when the section appears again later.
    for (size_t i = 0; i < lines_.size() && header < 0; ++i) {
        if (lines_[i].kind == Line::kSection && SameName(lines_[i].name, section)) {
            header = static_cast<int>(i);
        }
    }
    if (header >= 0) {
        const Line* last = &lines_[header];
        // Comments and blanks after the last key are passed over, so the entry goes directly after
        // that key's line and before them.
        for (size_t i = header + 1; i < lines_.size() && lines_[i].kind != Line::kSection; ++i) {
            if (lines_[i].kind == Line::kKey) last = &lines_[i];
        }
        // last->next == last->end only on a final line without a line end; the eol then goes
        // first, and the file still ends without one.
        if (last->next == last->end) {
            text_.insert(last->next, eol + entry);  // the file's last line had no line end
        } else {
            text_.insert(last->next, entry + eol);
        }
    } else {
        // A new section at the end: a line end is added first when the last line lacks one, and a
        // blank line separates the section unless the last line is already blank. An empty text
        // gets just the header and the entry.
        std::string add;
        if (!lines_.empty()) {
            if (lines_.back().next == lines_.back().end) add += eol;
            if (lines_.back().kind != Line::kBlank) add += eol;
        }
        add += "[" + section + "]" + eol + entry + eol;
        text_ += add;
    }
    Parse();
    return true;
}

bool CIniFile::Remove(const std::string& section, const std::string& key) {
    // An unclean text returns false just as a missing key does, with no reason given.
    if (!IsClean()) return false;
    bool changed = false;
    // Erasing from the last line back keeps the offsets of earlier lines valid, so the index is
    // rebuilt only once, at the end.
    for (size_t i = lines_.size(); i-- > 0;) {
        const Line& line = lines_[i];
        if (line.kind != Line::kKey || !SameName(line.name, key)) continue;
        const bool inSection =
            line.section >= 0 ? SameName(lines_[line.section].name, section) : section.empty();
        if (!inSection) continue;
        text_.erase(line.begin, line.next - line.begin);
        changed = true;
    }
    if (changed) Parse();
    return changed;
}
