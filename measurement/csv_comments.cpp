/*
 * Builds the block of "# key: value" lines that heads a spectrum CSV, taking each value from the
 * measurement state and the save time. Integer settings become text as they stand; resolution,
 * window and averaging become names.
 */
#include "measurement/csv_comments.h"

namespace {

// Averaging modes 0 to 2 get a readable phrase; any other value gives "unknown" instead of
// failing.
const char* AveragingName(int mode) {
    switch (mode) {
        case 0:
            return "off";
        case 1:
            return "on (running mean)";
        case 2:
            return "10 (mean of the last 10)";
        default:
            return "unknown";
    }
}

}  // namespace

std::string FormatCsvComments(const MeasurementState& state, const std::string& isoTime) {
    std::string out;
    auto line = [&out](const std::string& key, const std::string& value) {
        out += "# " + key + ": " + value + '\n';
    };
    line("pelkor spectrum", "saved " + isoTime);
    line("port", "COM" + std::to_string(state.comPort));
    line("channel", std::to_string(state.channel));
    line("sample_rate_hz", std::to_string(state.sampleRate));
    line("samples", std::to_string(state.sampleCount));
    // Only resolution 1 reads as 10 bits; every other value, including an out-of-range one, is
    // written as 8.
    line("resolution_bits", state.resolution == 1 ? "10" : "8");
    // Window mode 0 is the Blackman-Harris window; any other value is written as "off".
    line("window", state.windowMode == 0 ? "Blackman-Harris" : "off");
    line("averaging", AveragingName(state.averagingMode));
    line("unit", "frequency_hz in Hz, level_db in dBm (dB on the plot's scale)");
    return out;
}
