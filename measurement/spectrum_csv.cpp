/*
 * Formats the spectrum held in state as CSV text, one row per entry from 0 to N/2 with its
 * frequency, level and any extra columns, and writes it to a file through an atomic write. Numbers
 * come from std::to_chars, whose shortest form reads back as the same double.
 */
#include "measurement/spectrum_csv.h"

#include <charconv>

#include "files/atomic_file.h"

namespace {

// Limits N to the counts in the table; the loop below reads state.spectrum and each extra column
// up to entry N/2.
bool IsTableCount(int n) {
    for (const SampleCountEntry& e : SampleCountTable) {
        if (e.count == n) return true;
    }
    return false;
}

// Shortest text that reads back as the same double.
void AppendNumber(std::string& out, double v) {
    // to_chars writes no terminating null, so the end is taken from r.ptr.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

std::string FormatSpectrumCsv(const MeasurementState& state, const std::vector<CsvColumn>& extra) {
    std::vector<const CsvColumn*> columns;
    std::string out = "entry,frequency_hz,level_db";
    for (const CsvColumn& c : extra) {
        // A column without values is left out of the header and the rows alike, which keeps them
        // aligned.
        if (c.values == nullptr) continue;
        columns.push_back(&c);
        out += ',' + c.name;
    }
    out += '\n';
    const int n = state.sampleCount;
    if (!IsTableCount(n)) return out;
    out.reserve(out.size() + static_cast<size_t>(n / 2 + 1) * 32 * (1 + columns.size()));
    for (int k = 0; k <= n / 2; ++k) {
        out += std::to_string(k);
        out += ',';
        // Example: k 3, rate 1800, N 128 give 42.1875 Hz. The product is taken in double, so a
        // large k times the rate cannot overflow int.
        AppendNumber(out, static_cast<double>(k) * state.sampleRate / n);
        out += ',';
        AppendNumber(out, state.spectrum[k]);
        for (const CsvColumn* c : columns) {
            out += ',';
            AppendNumber(out, c->values[k]);
        }
        out += '\n';
    }
    return out;
}

bool WriteSpectrumCsv(const MeasurementState& state, const std::string& path, std::string* error,
                      const std::vector<CsvColumn>& extra) {
    return WriteFileAtomically(path, FormatSpectrumCsv(state, extra), error);
}

