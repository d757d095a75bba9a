// The readouts and figures of a measurement as text ("Copy measurements").
#pragma once

#include <string>

#include "analysis/metrics.h"
#include "measurement/state.h"

// Multi-line text: the settings, the three result texts as the dialog shows them,
// the fundamental and the five further peaks, then the distortion figures of
// metrics ("not available" lines when metrics.valid is false).
std::string FormatMeasurements(const MeasurementState& state, const DistortionMetrics& metrics);
