/*
 * Parses a CSV of frequency breakpoints into a SpectralMask with a max column, a min column or
 * both, interpolates the bounds at any frequency, checks a spectrum's levels against them, and
 * builds a dBc mask from the peak hold of reference spectra. ParseSpectralMask reads the header
 * once to fix which columns hold the bounds and their shared unit, then checks each row against
 * it. SpectralMaskMargins gives each entry's signed distance inside the bounds, skipping the
 * fundamental's lobe, and CheckSpectralMask reduces those margins to a verdict. RelativeLevelsDb
 * turns power into dBc, and CMaskMaker::Format writes the held levels in the same CSV layout.
 */
#include "measurement/spectral_mask.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "files/small_text_file.h"
#include "measurement/calibration_profile.h"

namespace {

// Strips spaces, tabs and carriage returns at both ends, so CRLF lines and padded fields compare
// as written; text that is all blank gives an empty string.
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// getline drops an empty last field after a trailing comma, so one is added back. For example,
// "1,2," gives three fields, the last empty, which then fails the field-count check or the number
// parse.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) fields.push_back(Trim(field));
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

// The bound's unit from a header such as "max_dBV"; empty unit text is a fault.
bool BoundUnit(const std::string& name, const char* prefix, bool* relative, LevelUnit* unit) {
    const std::string p(prefix);
    // rfind at position 0 is a prefix test: "max_dBV" matches "max_", while "xmax_dBV" does not.
    if (name.rfind(p, 0) != 0) return false;
    const std::string u = name.substr(p.size());
    // dBc in three spellings makes the bound relative and leaves *unit untouched; any other text
    // must name a decibel unit through ParseUnit.
    if (u == "dBc" || u == "dbc" || u == "DBC") {
        *relative = true;
        return true;
    }
    *relative = false;
    return ParseUnit(u, unit, nullptr) && IsDecibelUnit(*unit);
}

// Requires f to be non-empty, strictly increasing and the same length as v; beyond either end the
// end value holds. Example: f {100, 200}, v {-40, -60}, x 150: upper_bound gives i 1, t 0.5, and
// the result is -50.
double Interpolate(const std::vector<double>& f, const std::vector<double>& v, double x) {
    if (x <= f.front()) return v.front();
    if (x >= f.back()) return v.back();
    const size_t i = static_cast<size_t>(std::upper_bound(f.begin(), f.end(), x) - f.begin());
    const double t = (x - f[i - 1]) / (f[i] - f[i - 1]);
    return v[i - 1] + t * (v[i] - v[i - 1]);
}

}  // namespace

// With no max column the upper bound is +inf, so the min bound alone decides each margin.
double SpectralMask::MaxAt(double f) const {
    return max.empty() ? HUGE_VAL : Interpolate(frequencies, max, f);
}

double SpectralMask::MinAt(double f) const {
    return min.empty() ? -HUGE_VAL : Interpolate(frequencies, min, f);
}

std::string SpectralMask::UnitText() const {
    return relative ? "dBc" : UnitName(unit);
}

bool ParseSpectralMask(const std::string& text, const std::string& path, SpectralMask* mask,
                       std::string* error) {
    *mask = SpectralMask{};
    mask->path = path;
    const auto fail = [&](int line, const std::string& what) {
        *error = path + ":" + std::to_string(line) + ": " + what;
        return false;
    };
    const std::string expectedHeader =
        "expected a header frequency_hz,max_dBc (or max_ a dB unit: dBm, dBV, dBu, dBFS), "
        "optionally with a min_ column in the same unit";
    std::istringstream in(text);
    std::string line;
    int number = 0;
    int maxColumn = -1, minColumn = -1;
    size_t columns = 0;
    while (std::getline(in, line)) {
        ++number;
        // A UTF-8 byte order mark at the start of the first line is removed, so the header still
        // matches.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        const std::vector<std::string> fields = Fields(t);
        // columns stays 0 until a header is accepted, so the first line that is neither blank nor
        // a comment is always taken as the header.
        if (columns == 0) {
            if (fields.size() < 2 || fields.size() > 3 || fields[0] != "frequency_hz")
                return fail(number, "'" + t + "': " + expectedHeader);
            bool firstRelative = false;
            LevelUnit firstUnit{};
            // Each of the one or two columns after frequency_hz is tried as max_ first, then as
            // min_; a column that is neither fails.
            for (size_t c = 1; c < fields.size(); ++c) {
                bool relative = false;
                LevelUnit unit{};
                const bool isMax = BoundUnit(fields[c], "max_", &relative, &unit);
                const bool isMin = !isMax && BoundUnit(fields[c], "min_", &relative, &unit);
                if (!isMax && !isMin)
                    return fail(number, "column '" + fields[c] + "': " + expectedHeader);
                int& column = isMax ? maxColumn : minColumn;
                if (column >= 0) return fail(number, "column '" + fields[c] + "' twice");
                column = static_cast<int>(c);
                // The first bound column fixes the unit, and a second must agree with it: both
                // dBc, or both the same dB unit.
                if (c == 1) {
                    firstRelative = relative;
                    firstUnit = unit;
                } else if (relative != firstRelative || (!relative && unit != firstUnit)) {
                    return fail(number, "the min_ and max_ columns are in different units");
                }
            }
            mask->relative = firstRelative;
            mask->unit = firstUnit;
            columns = fields.size();
            continue;
        }
        if (fields.size() != columns) {
            return fail(number, std::to_string(fields.size()) + " fields; expected " +
                                    std::to_string(columns) + ", as the header has");
        }
        // The header allows at most three columns, so three values are enough.
        double values[3] = {};
        for (size_t c = 0; c < columns; ++c) {
            if (!ParseNumber(fields[c], &values[c]))
                return fail(number, "'" + fields[c] + "': expected a finite number");
        }
        if (values[0] < 0) return fail(number, "frequency " + fields[0] + ": expected 0 Hz or more");
        // Frequencies must be strictly increasing, so a repeated frequency is also rejected;
        // Interpolate relies on this order.
        if (!mask->frequencies.empty() && values[0] <= mask->frequencies.back()) {
            return fail(number, "frequency " + fields[0] +
                                    ": expected frequencies in increasing order, each once");
        }
        mask->frequencies.push_back(values[0]);
        // maxColumn > 0 tests whether the column exists: it is -1 when absent and never 0, which
        // is frequency_hz.
        if (maxColumn > 0) mask->max.push_back(values[maxColumn]);
        if (minColumn > 0) mask->min.push_back(values[minColumn]);
        // This is checked only when both bounds exist; a min equal to the max is accepted.
        if (maxColumn > 0 && minColumn > 0 && values[minColumn] > values[maxColumn]) {
            return fail(number, "min " + fields[minColumn] + " is above max " + fields[maxColumn]);
        }
    }
    if (columns == 0) return fail(std::max(number, 1), "no header; " + expectedHeader);
    // A header alone fails, because Interpolate reads front() and back() and needs at least one
    // point.
    if (mask->frequencies.empty()) return fail(number, "no points after the header; expected at least one");
    return true;
}

bool ReadSpectralMask(const std::string& path, SpectralMask* mask, std::string* error) {
    std::string text;
    if (!ReadSmallTextFile(path, &text, error)) return false;
    return ParseSpectralMask(text, path, mask, error);
}

std::vector<double> SpectralMaskMargins(const SpectralMask& mask, const std::vector<double>& levelsDb,
                                        double binHz, int fundamentalBin, int lobeHalfWidth) {
    // Entries left as NaN are the exempt ones inside the fundamental's lobe.
    std::vector<double> margins(levelsDb.size(), std::nan(""));
    for (size_t k = 0; k < levelsDb.size(); ++k) {
        // Example: fundamentalBin 10 and lobeHalfWidth 2 skip entries 8 to 12.
        if (std::abs(static_cast<long long>(k) - fundamentalBin) <= lobeHalfWidth) continue;
        const double f = static_cast<double>(k) * binHz;
        // Takes the lesser of the room below max and above min, which is negative when either
        // bound is crossed. Example: max -40 dBc, no min, level -55: min(15, +inf) = 15 dB.
        const double margin = std::min(mask.MaxAt(f) - levelsDb[k], levelsDb[k] - mask.MinAt(f));
        // A level that is no number keeps no bound.
        margins[k] = std::isnan(margin) ? -HUGE_VAL : margin;
    }
    return margins;
}

MaskVerdict CheckSpectralMask(const SpectralMask& mask, const std::vector<double>& levelsDb,
                              double binHz, int fundamentalBin, int lobeHalfWidth) {
    MaskVerdict v;
    // Starting at +inf makes the first checked margin the worst so far.
    v.worstMarginDb = HUGE_VAL;
    const std::vector<double> margins =
        SpectralMaskMargins(mask, levelsDb, binHz, fundamentalBin, lobeHalfWidth);
    for (size_t k = 0; k < margins.size(); ++k) {
        const double m = margins[k];
        // NaN marks only the exempt entries; a -inf margin counts as over and becomes the worst.
        if (std::isnan(m)) continue;
        v.checked = true;
        if (m < 0) ++v.entriesOver;
        if (m < v.worstMarginDb) {
            v.worstMarginDb = m;
            v.worstFrequencyHz = static_cast<double>(k) * binHz;
        }
    }
    v.pass = v.entriesOver == 0;
    // If every entry is exempt, or the spectrum is empty, there is no margin, and pass stays true.
    if (!v.checked) v.worstMarginDb = std::nan("");
    return v;
}

std::vector<double> RelativeLevelsDb(const std::vector<double>& power, int fundamentalBin,
                                     int lobeHalfWidth) {
    const int n = static_cast<int>(power.size());
    // The peak is the highest power in the lobe, clipped to the spectrum's ends. It starts at 0,
    // so a lobe with no power leaves it at 0 and the floor below takes over.
    double peak = 0.0;
    for (int k = std::max(0, fundamentalBin - lobeHalfWidth);
         k <= std::min(n - 1, fundamentalBin + lobeHalfWidth); ++k)
        peak = std::max(peak, power[k]);
    std::vector<double> db(power.size());
    // Power floors keep a silent entry a (very low) number.
    constexpr double kFloor = 1e-30;
    // Example: peak 1e-4 and entry 1e-8 give -40 dB; a zero entry gives 10 log10(1e-30 / 1e-4) =
    // -260 dB.
    for (int k = 0; k < n; ++k)
        db[k] = 10.0 * std::log10(std::max(power[k], kFloor) / std::max(peak, kFloor));
    return db;
}

void CMaskMaker::Add(const std::vector<double>& relativeDb) {
    // The first spectrum also takes this path, since the hold starts empty; a later spectrum of a
    // different length discards the hold and restarts the count.
    if (hold_.size() != relativeDb.size()) {
        hold_ = relativeDb;  // a new length starts afresh
        spectra_ = 1;
        return;
    }
    for (size_t k = 0; k < hold_.size(); ++k) hold_[k] = std::max(hold_[k], relativeDb[k]);
    ++spectra_;
}

// Each row holds the highest held level within lobeHalfWidth entries either side, plus the margin,
// rounded to two decimals. Example: held {-60, -30, -70}, half width 1, margin 3: every row gives
// -27.
std::string CMaskMaker::Format(double binHz, int lobeHalfWidth, double marginDb) const {
    std::ostringstream out;
    out << "# made by pelkor-measure from the highest of " << spectra_ << " spectr"
        << (spectra_ == 1 ? "um" : "a") << ", widened by " << lobeHalfWidth
        << " entries each side, plus " << NumberText(marginDb) << " dB\n";
    out << "frequency_hz,max_dBc\n";
    // With no spectrum added, n is 0 and only the comment and header lines are written.
    const int n = static_cast<int>(hold_.size());
    for (int k = 0; k < n; ++k) {
        double top = -HUGE_VAL;
        // The window always includes entry k itself, so top never stays at -inf.
        for (int j = std::max(0, k - lobeHalfWidth); j <= std::min(n - 1, k + lobeHalfWidth); ++j)
            top = std::max(top, hold_[j]);
        // Two decimals: a hundredth of a dB is far below any margin worth giving.
        const double value = std::round((top + marginDb) * 100.0) / 100.0;
        out << NumberText(static_cast<double>(k) * binHz) << "," << NumberText(value) << "\n";
    }
    return out.str();
}
