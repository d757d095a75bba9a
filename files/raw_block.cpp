/*
 * Turns an input file into either saved blocks or a column of volt values, and writes a block in
 * the same form it reads. ReadInputFile takes the shared input stream up to a size limit and hands
 * the bytes to ParseInputFile. ParseInputFile strips a UTF-8 byte order mark and picks the format:
 * text starting with the magic word goes to ParseBlocks, which reads each header through
 * ParseHeader and then exactly the byte count it names. Anything else without control bytes goes
 * to ParseVolts. FormatRawBlock writes the header that ParseHeader reads.
 */
#include "files/raw_block.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "files/header_fields.h"
#include "files/input_source.h"
#include "protocol/tables.h"

namespace {

constexpr const char* kMagic = "pelkor-raw";
// Both the longest header line ParseBlocks accepts and the buffer FormatRawBlock formats its
// header into.
constexpr size_t kMaxHeader = 256;

// One header line, "pelkor-raw 1 key=value ...", into block; *bytes gets the count.
bool ParseHeader(const std::string& line, RawBlock* block, long long* bytes, std::string* why) {
    CHeaderFields fields;
    if (!fields.Read(line, "not a saved block header",
                     {"rate", "samples", "channel", "bits", "window", "average", "bytes"}, why)) {
        return false;
    }
    long long n = 0;
    // Stays -1 unless the rate equals a table entry; with duplicate entries the last one wins. The
    // countIndex loop below works the same way.
    block->rateIndex = -1;
    for (int k = 0; k < kSampleRateCount; ++k) {
        if (ParseHeaderInt(fields["rate"], &n) && n == SampleRateTable[k].rate)
            block->rateIndex = k;
    }
    if (block->rateIndex < 0) {
        return (*why = "rate '" + fields["rate"] + "' is not one of " + AllowedRates(), false);
    }
    block->countIndex = -1;
    for (int k = 0; k < kSampleCountCount; ++k) {
        if (ParseHeaderInt(fields["samples"], &n) && n == SampleCountTable[k].count)
            block->countIndex = k;
    }
    if (block->countIndex < 0) {
        return (*why = "samples '" + fields["samples"] + "' is not one of " + AllowedCounts(),
                false);
    }
    if (!ParseHeaderInt(fields["channel"], &n) || n < kMinChannel || n > kMaxChannel) {
        return (*why = "channel '" + fields["channel"] + "' is not 0..6", false);
    }
    block->channel = static_cast<int>(n);
    const std::string& bits = fields["bits"];
    if (bits != "8" && bits != "10") return (*why = "bits '" + bits + "' is not 8 or 10", false);
    block->resolution = bits == "10" ? 1 : 0;
    const std::string& window = fields["window"];
    if (window != "on" && window != "off") {
        return (*why = "window '" + window + "' is not on or off", false);
    }
    // Window "on" is stored as 0 and "off" as 1, the reverse of the bits mapping above;
    // FormatRawBlock maps them back the same way.
    block->windowMode = window == "on" ? 0 : 1;
    const std::string& average = fields["average"];
    if (average != "off" && average != "on" && average != "10") {
        return (*why = "average '" + average + "' is not off, on or 10", false);
    }
    block->averagingMode = average == "off" ? 0 : average == "on" ? 1 : 2;
    // A 10-bit sample takes two bytes and an 8-bit sample one byte, so N samples need 2N or N
    // bytes.
    const long long expected =
        static_cast<long long>(block->resolution + 1) * SampleCountTable[block->countIndex].count;
    if (!ParseHeaderInt(fields["bytes"], bytes) || *bytes != expected) {
        return (*why = "bytes '" + fields["bytes"] + "' does not match " + bits + "-bit x " +
                       fields["samples"] + " samples (" + std::to_string(expected) + ")",
                false);
    }
    return true;
}

bool ParseBlocks(const std::string& data, InputFile* file, std::string* error) {
    size_t at = 0;
    int index = 0;
    while (at < data.size()) {
        // Blank lines after the last block (an editor's final newline) end the file.
        if (data.find_first_not_of(" \t\r\n", at) == std::string::npos) break;
        ++index;
        const std::string where = "block " + std::to_string(index) + ": ";
        const size_t eol = data.find('\n', at);
        // The header must end in a newline within 256 characters of its start. The block bytes
        // after it are binary and may contain newlines.
        if (eol == std::string::npos || eol - at > kMaxHeader) {
            *error = where + "header line missing or longer than " + std::to_string(kMaxHeader) +
                     " characters";
            return false;
        }
        RawBlock block;
        long long bytes = 0;
        std::string why;
        if (!ParseHeader(data.substr(at, eol - at), &block, &bytes, &why)) {
            *error = where + why;
            return false;
        }
        at = eol + 1;
        const size_t left = data.size() - at;
        // The payload's length comes from the header alone, so the next header starts right after
        // it. Leftover text that is not whitespace is read as the next header and refused there.
        if (static_cast<long long>(left) < bytes) {
            *error = where + "truncated: " + std::to_string(left) + " of " + std::to_string(bytes) +
                     " bytes";
            return false;
        }
        block.bytes.assign(data.begin() + static_cast<long>(at),
                           data.begin() + static_cast<long>(at + bytes));
        at += static_cast<size_t>(bytes);
        file->blocks.push_back(std::move(block));
    }
    return true;
}

// The newline is left out because getline already removed it; a carriage return from a CRLF line
// end is trimmed here.
std::string Trim(const std::string& s) {
    const char* space = " \t\r\f\v";
    const size_t first = s.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

bool ParseVolts(const std::string& data, InputFile* file, std::string* error) {
    std::istringstream lines(data);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string text = Trim(line);
        if (text.empty() || text[0] == '#') continue;
        if (static_cast<int>(file->voltValues.size()) >= kMaxSamples) {
            *error = "line " + std::to_string(number) + ": more than " +
                     std::to_string(kMaxSamples) + " values";
            return false;
        }
        double v = 0;
        const char* end = text.data() + text.size();
        // from_chars takes no '+'; a number written with one is still a number.
        const char* first = text.data();
        // "+1.5" loses its '+' and parses; "+-1" and "++1" keep the '+' and are refused.
        if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') ++first;
        const auto r = std::from_chars(first, end, v);
        // The whole text must be the number, so "1.5V" is refused. "inf" and "nan" parse but are
        // refused as not finite.
        if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) {
            const std::string shown = text.size() > 40 ? text.substr(0, 40) + "..." : text;
            *error =
                "line " + std::to_string(number) + ": '" + shown + "' is not a number of volts";
            return false;
        }
        if (std::fabs(v) > kMaxInputVolts) {
            const std::string shown = text.size() > 40 ? text.substr(0, 40) + "..." : text;
            *error =
                "line " + std::to_string(number) + ": " + shown + " V is outside -1000..1000 V";
            return false;
        }
        file->voltValues.push_back(v);
    }
    const int n = static_cast<int>(file->voltValues.size());
    // The number of values must be exactly one of the table's sample counts; comment and blank
    // lines do not count.
    for (const SampleCountEntry& e : SampleCountTable) {
        if (e.count == n) return true;
    }
    *error = std::to_string(n) + " values; a block has " + AllowedCounts() + " values";
    return false;
}

}  // namespace

// rateIndex and countIndex must be valid indices, since the tables are read with them unchecked.
// The line written is one ParseHeader accepts, and the bytes follow it unchanged.
std::string FormatRawBlock(const RawBlock& block) {
    char header[kMaxHeader];
    std::snprintf(header, sizeof header,
                  "%s 1 rate=%d samples=%d channel=%d bits=%d window=%s average=%s bytes=%zu\n",
                  kMagic, SampleRateTable[block.rateIndex].rate,
                  SampleCountTable[block.countIndex].count, block.channel,
                  block.resolution == 1 ? 10 : 8, block.windowMode == 0 ? "on" : "off",
                  HeaderAveragingName(block.averagingMode), block.bytes.size());
    std::string out = header;
    out.append(block.bytes.begin(), block.bytes.end());
    return out;
}

bool ParseInputFile(const std::string& input, InputFile* file, std::string* error) {
    *file = InputFile{};
    // Editors on some systems begin a UTF-8 text with a byte order mark.
    const bool bom = input.rfind("\xEF\xBB\xBF", 0) == 0;
    const std::string& data = bom ? input.substr(3) : input;
    if (data.empty()) return (*error = "the file is empty", false);
    // Only the magic word at offset zero selects blocks; it may follow a byte order mark, because
    // the mark is stripped first.
    if (data.rfind(kMagic, 0) == 0) {
        if (ParseBlocks(data, file, error)) return true;
        *error = PrintableHeaderText(*error);
        return false;
    }
    // Text holds no control bytes besides line ends and tabs.
    for (unsigned char c : data) {
        // Bytes from 0x80 up pass, so UTF-8 text is accepted; a NUL or any other control byte
        // marks the data as binary.
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') {
            *error = "binary data: neither a saved block nor text of volts";
            return false;
        }
    }
    file->volts = true;
    if (ParseVolts(data, file, error)) return true;
    *error = PrintableHeaderText(*error);
    return false;
}

bool IsSilentBlock(const std::vector<unsigned char>& bytes, int resolution) {
    // A 10-bit sample takes two bytes and an 8-bit sample one byte; each sample is compared with
    // the first.
    const size_t step = resolution == 1 ? 2 : 1;
    if (bytes.size() < step) return false;
    // k + step <= size leaves out a trailing odd byte in 10-bit data, so {3,1,3,1,3} is silent. A
    // single sample is also silent, because the loop never runs.
    for (size_t k = step; k + step <= bytes.size(); k += step) {
        if (bytes[k] != bytes[0] || (step == 2 && bytes[k + 1] != bytes[1])) return false;
    }
    return true;
}

bool IsSilentVolts(const std::vector<double>& volts) {
    // No values at all is not silent; one value, or several equal values, is.
    if (volts.empty()) return false;
    for (double v : volts) {
        if (v != volts.front()) return false;
    }
    return true;
}

bool ReadInputFile(const std::string& path, InputFile* file, std::string* error) {
    // The sniff before (IsRecordedStream) read from this same stream: a pipe
    // cannot be opened a second time and give its bytes again.
    const std::shared_ptr<CInputSource> in = TakeSharedInput(path);
    if (!in->OpenError().empty()) return (*error = in->OpenError(), false);
    const std::string tooLarge =
        path + ": larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB";
    // A regular file says its size; anything else (a pipe) is read up to the limit.
    if (in->SizeLeft() > kMaxInputBytes) return (*error = tooLarge, false);
    std::string data;
    std::vector<char> chunk(65536);
    for (;;) {
        size_t got = 0;
        if (!in->Read(chunk.data(), chunk.size(), &got, error)) return false;
        if (got == 0) break;
        data.append(chunk.data(), got);
        if (static_cast<long long>(data.size()) > kMaxInputBytes) return (*error = tooLarge, false);
    }
    std::string why;
    if (!ParseInputFile(data, file, &why)) return (*error = path + ": " + why, false);
    return true;
}
