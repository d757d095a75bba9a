/*
 * Maps a CalibrationChoice to and from string keys in the profile's calibration section. The
 * values are text in a fixed format that ParseNumber and NumberText keep round-trip exact.
 * ReadCalibration starts from the defaults and replaces only what reads back valid.
 * WriteCalibration goes through Put, which writes only keys whose text would change, and it
 * removes the band keys when no band is set.
 */
#include "measurement/calibration_profile.h"

#include <charconv>
#include <cmath>

namespace {

constexpr const char* kKeyUnit = "Unit";
constexpr const char* kKeyWindow = "Window";
constexpr const char* kKeyBandFrom = "BandFrom";
constexpr const char* kKeyBandTo = "BandTo";

std::string ChannelKey(const char* what, int channel) {
    // Example: ChannelKey("Gain", 3) gives "Gain3".
    return what + std::to_string(channel);
}

// Writes only a change: an unchanged value leaves the file's bytes alone.
void Put(Profile& profile, const std::string& key, const std::string& text,
         const std::string& defaultText) {
    // Reading with the default as fallback means that an absent key whose new text equals the
    // default is not written at all.
    if (profile.ReadString(kCalibrationSection, key, defaultText) != text)
        profile.WriteString(kCalibrationSection, key, text);
}

}  // namespace

LevelSettings CalibrationChoice::For(int channel) const {
    LevelSettings s;
    s.unit = unit;
    s.window = window;
    // An out-of-range channel keeps LevelSettings' default calibration and never indexes channels.
    if (channel >= 0 && channel <= kMaxChannel) s.calibration = channels[channel];
    return s;
}

std::string NumberText(double value) {
    char text[32];
    // to_chars with no format gives the shortest text that reads back to the same double, such as
    // "0.1" or "1", whatever the locale.
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

bool ParseNumber(const std::string& text, double* value) {
    double v = 0.0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;  // from_chars takes no '+'
    const auto r = std::from_chars(begin, end, v);
    // "12abc", "", " 5" and "inf" all fail. from_chars accepts "inf" and "nan", and isfinite
    // rejects them. On failure *value is left as it was.
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

CalibrationChoice ReadCalibration(Profile& profile) {
    CalibrationChoice c;
    const std::string unit = profile.ReadString(kCalibrationSection, kKeyUnit, "");
    // Passing nullptr as the error discards ParseUnit's reason, so an unreadable unit is not
    // reported.
    if (!unit.empty()) ParseUnit(unit, &c.unit, nullptr);
    const std::string window = profile.ReadString(kCalibrationSection, kKeyWindow, "");
    if (!window.empty()) ParseWindow(window, &c.window, nullptr);
    double from = 0.0;
    double to = 0.0;
    // The band is taken only when both edges read and 0 <= from <= to. Otherwise band stays false,
    // even if one edge is present.
    if (ParseNumber(profile.ReadString(kCalibrationSection, kKeyBandFrom, ""), &from) &&
        ParseNumber(profile.ReadString(kCalibrationSection, kKeyBandTo, ""), &to) && from >= 0.0 &&
        from <= to) {
        c.band = true;
        c.bandFromHz = from;
        c.bandToHz = to;
    }
    for (int ch = 0; ch <= kMaxChannel; ++ch) {
        ChannelCalibration& cal = c.channels[ch];
        double v = 0.0;
        // A gain of 0 is refused, and the channel keeps its default gain.
        if (ParseNumber(profile.ReadString(kCalibrationSection, ChannelKey("Gain", ch), ""), &v) &&
            v != 0.0) {
            cal.gain = v;
        }
        if (ParseNumber(profile.ReadString(kCalibrationSection, ChannelKey("Offset", ch), ""), &v))
            cal.offset = v;
        cal.name = profile.ReadString(kCalibrationSection, ChannelKey("Name", ch), "");
    }
    return c;
}

void WriteCalibration(Profile& profile, const CalibrationChoice& c) {
    const CalibrationChoice defaults;
    Put(profile, kKeyUnit, UnitName(c.unit), UnitName(defaults.unit));
    Put(profile, kKeyWindow, WindowName(c.window), WindowName(defaults.window));
    // Because the band keys' default is "", a set band is always written. Clearing the band
    // removes both keys, so the next read finds none.
    if (c.band) {
        Put(profile, kKeyBandFrom, NumberText(c.bandFromHz), "");
        Put(profile, kKeyBandTo, NumberText(c.bandToHz), "");
    } else {
        profile.RemoveKey(kCalibrationSection, kKeyBandFrom);
        profile.RemoveKey(kCalibrationSection, kKeyBandTo);
    }
    for (int ch = 0; ch <= kMaxChannel; ++ch) {
        const ChannelCalibration& cal = c.channels[ch];
        // The defaults are the texts of gain 1 and offset 0, so a channel left at its defaults
        // writes no keys.
        Put(profile, ChannelKey("Gain", ch), NumberText(cal.gain), NumberText(1.0));
        Put(profile, ChannelKey("Offset", ch), NumberText(cal.offset), NumberText(0.0));
        Put(profile, ChannelKey("Name", ch), cal.name, "");
    }
}
