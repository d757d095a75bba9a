// The record of one analysed block, the same for a cycle and for a stream's
// block: what the chain found, in the JSON writer's fields. Whatever a record
// carries is named here and nowhere else.
#pragma once

#include <string>
#include <vector>

#include "analysis/metrics.h"
#include "analysis/run_stats.h"
#include "files/json.h"
#include "measurement/calibrated_record.h"
#include "measurement/figure_limit.h"
#include "measurement/state.h"

struct BlockRecord {
    int sampleRate = 0;
    int sampleCount = 0;
    int fundamentalBin = 0;
    double fundamentalLevel = 0.0;  // dB on the nominal scale
    int peakBins[5] = {};
    double peakLevels[5] = {};
    double thdPercent = 0.0;  // the dialog's, from the five further peaks
    std::string fundamentalText, amplitudeText, thdText;
    bool silent = false;       // every sample the same: the figures describe no signal
    bool withMetrics = true;   // a long stream leaves them out unless asked
    DistortionMetrics metrics;     // what the limits are held to
    CalibratedRecord calibrated;   // the levels in the unit and the written figures
};

// The figures the chain left in s, after FindPeaks and ComputeThd (thdLevels
// then hold amplitudes, and the THD is theirs). metrics and calibrated stay
// for the caller.
BlockRecord BlockRecordOf(const MeasurementState& s);

// The settings a record was measured with.
struct RecordSettings {
    int sampleRate = 0;
    int sampleCount = 0;
    int channel = 0;
    int resolution = 0;  // 0 = 8 bits, 1 = 10 bits
    int windowMode = 0;  // 0 = on, 1 = off
    int averagingMode = 0;
};
RecordSettings RecordSettingsOf(const MeasurementState& s);

// A record's word for an averaging mode: "off", "on" or "10".
const char* AveragingWord(int mode);

// "sample_rate", "samples", "channel", "bits", "window", "averaging": members of
// the open object.
void WriteRecordSettings(CJsonWriter& j, const RecordSettings& s);

// The record's members into the open object: the calibrated fields ("unit",
// "window", "over_range", "band"), "fundamental", "peaks", "thd_peaks_percent"
// (and its former name "thd_percent"), "silent" (when so), "texts", "metrics"
// (when wanted, WriteMetricsObject's) and, with limits given, "limits": each
// limit with the figure's value and whether it passed.
void WriteBlockRecord(CJsonWriter& j, const BlockRecord& r,
                      const std::vector<FigureLimit>& limits = {});

// "stats" over the records of a run: "runs", "skipped" and per figure its mean,
// min, max and standard deviation (null before the first valid run).
void WriteRunStats(CJsonWriter& j, const CMetricsStats& stats);
