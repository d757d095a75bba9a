// The '#' lines that open a spectrum CSV: what was measured and in which unit,
// for a reader that keeps the file apart from the program (numpy's
// loadtxt/genfromtxt and pandas' read_csv skip them with comments="#" /
// comment="#").
#pragma once

#include <string>

#include "measurement/state.h"

// "# key: value" lines, each ending in '\n', saved at isoTime.
std::string FormatCsvComments(const MeasurementState& state, const std::string& isoTime);
