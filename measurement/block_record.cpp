/*
 * Copies a measurement's results into a BlockRecord and writes records, settings and run
 * statistics as JSON through CJsonWriter. NoFigure's NaN stands for any figure that cannot be
 * given, such as uncalibrated peak levels, unmeasured limit values or statistics with no runs.
 * WriteBlockRecord emits the calibrated fields first, then the fundamental, the peak array, the
 * THD figures, the texts and the optional metrics and limit checks.
 */
#include "measurement/block_record.h"

#include <cmath>

namespace {

double NoFigure() {
    return std::nan("");
}

}  // namespace

const char* AveragingWord(int mode) {
    // Any mode other than 0 or 1 is reported as "10".
    return mode == 0 ? "off" : mode == 1 ? "on" : "10";
}

// The calibrated, silent, withMetrics and metrics fields are not filled here.
BlockRecord BlockRecordOf(const MeasurementState& s) {
    BlockRecord r;
    r.sampleRate = s.sampleRate;
    r.sampleCount = s.sampleCount;
    r.fundamentalBin = s.fundamentalBin;
    r.fundamentalLevel = s.fundamentalLevel;
    double sum = 0;
    for (int p = 0; p < kPeakCount; ++p) {
        r.peakBins[p] = s.harmonicBins[p];
        r.peakLevels[p] = s.harmonicLevels[p];
        // thdLevels[0] is the fundamental and entries 1..kPeakCount are the harmonics.
        sum += s.thdLevels[p + 1] * s.thdLevels[p + 1];
    }
    // THD is the root-sum-square of the harmonics over the fundamental. Example: 3 V with 0.095,
    // 0.03 and 0.0095 V gives sqrt(0.01001525) = 0.1001, i.e. 3.34%. A zero fundamental gives an
    // infinite or NaN result under IEEE arithmetic.
    r.thdPercent = 100.0 * std::sqrt(sum) / s.thdLevels[0];
    r.fundamentalText = s.fundamentalText;
    r.amplitudeText = s.amplitudeText;
    r.thdText = s.thdText;
    return r;
}

RecordSettings RecordSettingsOf(const MeasurementState& s) {
    return {s.sampleRate, s.sampleCount, s.channel, s.resolution, s.windowMode, s.averagingMode};
}

void WriteRecordSettings(CJsonWriter& j, const RecordSettings& s) {
    j.Integer("sample_rate", s.sampleRate);
    j.Integer("samples", s.sampleCount);
    j.Integer("channel", s.channel);
    // resolution 1 means 10-bit and any other value 8-bit.
    j.Integer("bits", s.resolution == 1 ? 10 : 8);
    j.String("window", s.windowMode == 0 ? "on" : "off");
    j.String("averaging", AveragingWord(s.averagingMode));
}

void WriteBlockRecord(CJsonWriter& j, const BlockRecord& r, const std::vector<FigureLimit>& limits) {
    const CalibratedRecord& c = r.calibrated;
    WriteCalibratedFields(j, c);
    j.BeginObject("fundamental");
    WriteFundamentalFields(j, c, r.fundamentalBin, r.fundamentalLevel, r.sampleRate, r.sampleCount);
    j.EndObject();
    j.BeginArray("peaks");
    for (int p = 0; p < kPeakCount; ++p) {
        j.BeginObject();
        // Without a valid calibration the calibrated peak level is written as NaN.
        WritePeakFields(j, r.peakBins[p], r.peakLevels[p], c.valid ? c.peakLevels[p] : NoFigure(),
                        r.sampleRate, r.sampleCount);
        j.EndObject();
    }
    j.EndArray();
    j.Number("thd_peaks_percent", r.thdPercent);
    j.Number("thd_percent", r.thdPercent);  // its former name, kept for one release
    if (r.silent) j.Bool("silent", true);
    j.BeginObject("texts");
    j.String("fundamental", r.fundamentalText);
    j.String("amplitude", r.amplitudeText);
    j.String("thd", r.thdText);
    j.EndObject();
    if (r.withMetrics) WriteMetricsObject(j, c);
    if (!limits.empty()) {
        j.BeginArray("limits");
        for (const FigureLimit& l : limits) {
            // A figure that could not be measured passes nothing.
            const double v = r.metrics.valid ? RunFigureValue(r.metrics, l.figure) : NoFigure();
            j.BeginObject();
            j.String("limit", l.text);
            j.Number("value", v);
            j.Bool("pass", l.Passes(v));
            j.EndObject();
        }
        j.EndArray();
    }
}

void WriteRunStats(CJsonWriter& j, const CMetricsStats& stats) {
    j.BeginObject("stats");
    j.Integer("runs", stats.Runs());
    j.Integer("skipped", stats.Skipped());
    const bool any = stats.Runs() > 0;
    for (int f = 0; f < kRunFigureCount; ++f) {
        const CRunningStats& s = stats.Of(static_cast<RunFigure>(f));
        j.BeginObject(RunFigureName(static_cast<RunFigure>(f)));
        // With no runs each statistic is written as NaN instead of whatever the accumulator holds.
        j.Number("mean", any ? s.Mean() : NoFigure());
        j.Number("min", any ? s.Min() : NoFigure());
        j.Number("max", any ? s.Max() : NoFigure());
        j.Number("stddev", any ? s.StdDev() : NoFigure());
        j.EndObject();
    }
    j.EndObject();
}
