/*
 * Converts between a level unit's own numbers and their dB form, derives the offset from the
 * nominal dBm reading to the chosen unit, formats volts with SI prefixes, and holds the session's
 * level settings. MakeUnitScale builds a level chain like the measurement's and reads what a unit
 * input gives in the chosen unit; offsetDb is that reading minus the nominal reading of the same
 * input. VoltsText, VoltsLabel and UnitScaleLabel are the text side, where linear units go through
 * 10^(dB/20) before printing.
 */
#include "ui/shared/unit_in_force.h"

#include <algorithm>
#include <cmath>

#include "files/number_text.h"

namespace {

constexpr double kNominalOffsetDb = 11.0;  // the chain's fixed "dBm" offset

LevelSettings& SessionSettings() {
    static LevelSettings settings;
    return settings;
}

}  // namespace

double UnitScale::ValueOfUnitDb(double unitDb) const {
    // Linear units are stored as 20 log10 of the value: 0 dB is 1, and 20 dB is 10.
    return Linear() ? std::pow(10.0, unitDb / 20.0) : unitDb;
}

double UnitScale::UnitDbOfValue(double value) const {
    return Linear() ? 20.0 * std::log10(value) : value;
}

UnitScale MakeUnitScale(const LevelSettings& settings, int n, double sampleRate, int windowMode) {
    UnitScale s;
    s.unit = settings.unit;
    if (s.Nominal()) return s;
    LevelSettings chain = settings;
    // A windowMode of 0 picks Blackman-Harris; any other value picks the rectangular window.
    chain.window = windowMode == 0 ? WindowKind::BlackmanHarris : WindowKind::Rect;
    CLevelScale scale;
    if (!CLevelScale::Make(chain, n, sampleRate, &scale, nullptr)) {
        // Only V/rtHz depends on n and the rate; the rest reads right from any.
        chain.calibration = CheckCalibration(settings.calibration, nullptr)
                                ? settings.calibration
                                : ChannelCalibration{};
        // If the fallback fails too, the scale is returned with only its unit set and no offset
        // computed.
        if (!CLevelScale::Make(chain, 1024, 1000.0, &scale, nullptr)) return s;
    }
    // A bin of the chain's power p reads 10 log10(p) + 11 nominally; a sine of
    // mean square ms on a bin centre puts ms cg^2 there, noise of density S
    // puts S RBW cg^2.
    const double cg = scale.Window().coherentGain;
    const bool density = s.unit == LevelUnit::VoltsPerRootHz;
    const double value = scale.Level(1.0, density ? scale.RbwHz() : 0.0);
    const double unitDb = s.Linear() ? 20.0 * std::log10(value) : value;
    // The nominal reading of the same input is 20 log10(cg) + 11, so offsetDb is how far the unit
    // reads above it. Example: a unit reading of 5 with cg 0.5 (−6.02 dB) gives 5 − 4.98 = 0.02.
    s.offsetDb = unitDb - (20.0 * std::log10(cg) + kNominalOffsetDb);
    return s;
}

std::string VoltsText(double volts) {
    if (!std::isfinite(volts)) return "n/a";
    if (volts == 0.0) return "0.00";
    static const char* const kPrefixes[] = {"", "m", "u", "n", "p", "f"};
    const double magnitude = std::fabs(volts);
    int step = 0;
    double scaled = magnitude;
    // Multiplies by 1000 per prefix until the value reaches 0.9995, so a value that would round to
    // 1000 of the smaller prefix shows as 1.00 of the larger; it stops at "f". Example: 0.00042
    // becomes 420 at step 2, printed as "420u".
    while (scaled < 0.9995 && step < 5) {
        scaled *= 1000.0;
        ++step;
    }
    // The thresholds sit at the rounding points, so 9.996 prints as "10.0", not "10.00".
    const int decimals = scaled >= 99.95 ? 0 : scaled >= 9.995 ? 1 : 2;
    return (volts < 0 ? "-" : "") + FixedText(scaled, decimals) + kPrefixes[step];
}

std::string VoltsLabel(double volts) {
    const std::string text = VoltsText(volts);
    // Splits the number from the prefix letter. Trailing zeros and then a bare dot are trimmed, so
    // "1.50m" becomes "1.5m" and "2.00" becomes "2".
    const size_t end = text.find_first_not_of("-0123456789.");
    std::string number = text.substr(0, end);
    const std::string prefix = end == std::string::npos ? "" : text.substr(end);
    if (number.find('.') != std::string::npos) {
        while (!number.empty() && number.back() == '0') number.pop_back();
        if (!number.empty() && number.back() == '.') number.pop_back();
    }
    return number + prefix;
}

std::string UnitScaleLabel(double unitDb, double stepDb, LevelUnit unit) {
    if (!IsDecibelUnit(unit)) return VoltsLabel(std::pow(10.0, unitDb / 20.0));
    if (std::fabs(unitDb) < stepDb * 1e-6) unitDb = 0.0;  // no "-0"
    const int decimals =
        stepDb > 0 ? std::clamp(static_cast<int>(std::ceil(-std::log10(stepDb) - 1e-9)), 0, 6) : 0;
    return (unitDb > 0 ? "+" : "") + FixedText(unitDb, decimals);
}

std::string UnitLevelText(double unitDb, LevelUnit unit, int decimals, bool space) {
    const std::string name = UnitName(unit);
    const std::string number = IsDecibelUnit(unit) ? FixedText(unitDb, decimals)
                                                   : VoltsText(std::pow(10.0, unitDb / 20.0));
    return number + (space ? " " : "") + name;
}

const LevelSettings& UnitInForce() {
    // UnitInForce and SetUnitInForce share one function-local static, so every reader sees the
    // settings last set.
    return SessionSettings();
}

void SetUnitInForce(const LevelSettings& settings) {
    SessionSettings() = settings;
}
