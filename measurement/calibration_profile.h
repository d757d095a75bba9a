// What the analyser keeps of the calibrated view in the profile, in a section of
// its own: the unit, the window, the band, and each channel's gain, offset and
// name. Values are plain text with a '.' whatever the locale; a key that is
// missing or unreadable gives its default, so the original's view (dBm,
// Blackman-Harris, gain 1) is what an old profile starts with.
#pragma once

#include <string>

#include "analysis/levels.h"
#include "measurement/measurement.h"

inline constexpr const char* kCalibrationSection = "Calibration";

struct CalibrationChoice {
    LevelUnit unit = LevelUnit::Dbm;
    WindowKind window = WindowKind::BlackmanHarris;
    ChannelCalibration channels[kMaxChannel + 1];
    bool band = false;  // fromHz..toHz set
    double bandFromHz = 0.0;
    double bandToHz = 0.0;

    // The unit, window and channel's calibration as the levels take them;
    // channels outside 0..6 take the defaults.
    LevelSettings For(int channel) const;
};

// Reads the section; a value it cannot read is left at its default.
CalibrationChoice ReadCalibration(Profile& profile);

// Writes the keys whose text differs from what the profile holds (a default
// never changed is never written), so the rest of the file stays as it is.
void WriteCalibration(Profile& profile, const CalibrationChoice& choice);

// A number as the profile and the texts keep it: shortest text that reads back
// to the same double, with a '.'.
std::string NumberText(double value);
// The whole of text as a finite number (C syntax, '.' whatever the locale).
bool ParseNumber(const std::string& text, double* value);
