// The calibrated figures of one measured block as the console tool reports
// them: the unit, the window's figures, the over-range count, the levels of
// the fundamental and the peaks, the band, and the distortion levels, with the
// JSON fields and the CSV column that carry them.
#pragma once

#include <string>
#include <vector>

#include "files/json.h"
#include "measurement/calibrated_view.h"

// What the command line asked for.
struct CalibratedRequest {
    LevelSettings levels;  // --unit, --window, --gain, --offset
    bool band = false;     // --band F1:F2
    double bandFromHz = 0.0;
    double bandToHz = 0.0;
};

// "F1:F2" as two frequencies, 0 <= F1 <= F2; otherwise false with *error naming it.
bool ParseBand(const std::string& text, double* fromHz, double* toHz, std::string* error);

struct CalibratedRecord {
    bool valid = false;  // false: no block could be added (the fields are empty)
    LevelUnit unit = LevelUnit::Dbm;
    WindowKind window = WindowKind::BlackmanHarris;
    WindowFigures figures;
    double rbwHz = 0.0;
    OverRange overRange;
    double fundamentalLevel = 0.0;  // the chain's fundamental entry, in the unit (its peak)
    double peakLevels[5] = {};      // the chain's five further peaks, in the unit
    bool band = false;
    BandPower bandPower;
    std::string bandProblem;  // why the band has no power (band true, power absent)
    CalibratedMetrics metrics;
};

// The record of the view's newest average, with the chain's fundamental and peak
// entries (the bins of MeasurementState).
CalibratedRecord RecordCalibrated(const CCalibratedView& view, const CalibratedRequest& request,
                                  int fundamentalBin, const int peakBins[5]);

// "unit", "window" {name, enbw_bins, rbw_hz, coherent_gain}, "over_range"
// {samples, low, high} and, with a band, "band" {from_hz, to_hz, power} (power
// null and "error" when the band holds no bin): fields of the open object.
void WriteCalibratedFields(CJsonWriter& j, const CalibratedRecord& r);

// The members of a record's "fundamental" object: the chain's "bin" and
// "level_dbm", "bin_frequency_hz" (the entry's frequency; "frequency_hz" is its
// former name), "level" (the tone's own level in the unit: its lobe's power) and
// "peak_level" (the highest entry's level in the unit, as "level" was before).
// Numbers that are not at hand are null.
void WriteFundamentalFields(CJsonWriter& j, const CalibratedRecord& r, int bin, double levelDbm,
                            double sampleRate, int n);

// The members of one of the chain's further peaks: "bin", "frequency_hz" and
// "bin_frequency_hz" (the entry's), "level" and "peak_level" (the entry's level
// in the unit), "level_dbm".
void WritePeakFields(CJsonWriter& j, int bin, double levelDbm, double calibratedLevel,
                     double sampleRate, int n);

// The "metrics" object of a record: the figures of r.metrics with their method,
// floors and levels in the unit. One writer for the cycles and the stream lines.
void WriteMetricsObject(CJsonWriter& j, const CalibratedRecord& r);

// "level_dBV"-style names of the CSV column in the unit ("level_V/rtHz" is
// written "level_V_per_rtHz").
std::string CalibratedColumnName(LevelUnit unit);
