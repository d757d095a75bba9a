/*
 * Formats a plain-text report of one measurement: the settings, the result texts the dialog shows,
 * the fundamental and five peaks with their frequencies, then the distortion figures when the
 * metrics are valid. Every number passes through F and every result text through Shown, so a
 * non-finite value prints as "n/a".
 */
#include "measurement/export.h"

#include <cmath>

#include "files/number_text.h"

namespace {

// A figure with its decimals, or "n/a" when it is not a finite number.
std::string F(double value, int decimals) {
    if (!std::isfinite(value)) return "n/a";
    return FixedText(value, decimals);
}

// A result text as the dialog shows it, unless it is "inf ..." or "nan ...".
std::string Shown(const std::string& text) {
    // This is a substring search, so a text holding "inf" or "nan" anywhere is replaced whole; for
    // example, "inf dBm" becomes "n/a".
    const bool bad = text.find("inf") != std::string::npos || text.find("nan") != std::string::npos;
    return bad ? "n/a" : text;
}

// The same modes as the CSV header, with shorter labels; an unknown mode prints "?".
const char* AveragingName(int mode) {
    switch (mode) {
        case 0:
            return "Off";
        case 1:
            return "On";
        case 2:
            return "10";
        default:
            return "?";
    }
}

}  // namespace

std::string FormatMeasurements(const MeasurementState& state, const DistortionMetrics& metrics) {
    const int n = state.sampleCount;
    std::string out;
    out += "Sample rate: " + std::to_string(state.sampleRate) + " s/s\n";
    out += "Samples: " + std::to_string(n) + "\n";
    out += "Channel: " + std::to_string(state.channel) + "\n";
    out += std::string("Resolution: ") + (state.resolution == 1 ? "10-bit" : "8-bit") + "\n";
    out += std::string("Harris window: ") + (state.windowMode == 0 ? "On" : "Off") + "\n";
    out += std::string("Averaging: ") + AveragingName(state.averagingMode) + "\n";
    out += "Fundamental: " + Shown(state.fundamentalText) + "\n";
    out += "Amplitude: " + Shown(state.amplitudeText) + "\n";
    out += "THD: " + Shown(state.thdText) + "\n";
    // Each spectrum entry spans rate / N hertz; 10000 s/s over 1024 samples gives 9.765625 Hz, so
    // entry 102 prints as about 996.09 Hz. With N = 0 the spacing is 0 and every frequency prints
    // 0.00 instead of dividing by zero.
    const double hzPerEntry = n > 0 ? static_cast<double>(state.sampleRate) / n : 0.0;
    out += "Fundamental entry " + std::to_string(state.fundamentalBin) + ": " +
           F(state.fundamentalBin * hzPerEntry, 2) + " Hz, " + F(state.fundamentalLevel, 1) +
           " dBm\n";
    // Exactly five peak lines are written, from indices 0 to 4 of harmonicBins and harmonicLevels.
    for (int p = 0; p < 5; ++p) {
        out += "Peak " + std::to_string(p + 1) + " entry " + std::to_string(state.harmonicBins[p]) +
               ": " + F(state.harmonicBins[p] * hzPerEntry, 2) + " Hz, " +
               F(state.harmonicLevels[p], 1) + " dBm\n";
    }
    // Invalid metrics end the report after the peaks, with one line in place of all the figures.
    if (!metrics.valid) {
        out += "Distortion figures: not available\n";
        return out;
    }
    out += "Harmonic THD (2..10): " + F(metrics.thdPercent, 4) + " % (" + F(metrics.thdDb, 2) +
           " dB)\n";
    out += "THD+N: " + F(metrics.thdnPercent, 4) + " % (" + F(metrics.thdnDb, 2) + " dB)\n";
    out += "SINAD: " + F(metrics.sinadDb, 2) + " dB\n";
    out += "SNR: " + F(metrics.snrDb, 2) + " dB\n";
    out += "ENOB: " + F(metrics.enob, 2) + " bits\n";
    // The spur's frequency uses the same per-entry spacing as the peaks above.
    out += "SFDR: " + F(metrics.sfdrDb, 2) + " dB (spur at " + F(metrics.spurBin * hzPerEntry, 2) +
           " Hz)\n";
    return out;
}
