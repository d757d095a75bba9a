#include "measurement/block_record.h"

#include <cmath>

namespace {

double NoFigure() {
    return std::nan("");
}

void WritePeak(CJsonWriter& j, int bin, double level, double calibratedLevel,
               const BlockRecord& r) {
    j.Integer("bin", bin);
    j.Number("frequency_hz", static_cast<double>(bin) * r.sampleRate / r.sampleCount);
    j.Number("level", calibratedLevel);
    j.Number("level_dbm", level);
}

void WriteMetrics(CJsonWriter& j, const BlockRecord& r) {
    const DistortionMetrics& m = r.metrics;
    const CalibratedRecord& c = r.calibrated;
    j.BeginObject("metrics");
    j.Bool("valid", m.valid);
    // The same figures' levels in the unit, from the calibrated view's window.
    const MetricLevels& levels = c.metrics.levels;
    const bool calibrated = c.valid && c.metrics.figures.valid;
    if (m.valid) {
        const double binHz = static_cast<double>(r.sampleRate) / r.sampleCount;
        j.Number("fundamental_frequency_hz", m.fundamentalFrequency);
        j.Number("fundamental_power_v2", m.fundamentalPower);
        j.Integer("lobe_half_width", m.lobeHalfWidth);
        j.Number("thd_percent", m.thdPercent);
        j.Number("thd_db", m.thdDb);
        j.Number("thd_n_percent", m.thdnPercent);
        j.Number("thd_n_db", m.thdnDb);
        j.Number("sinad_db", m.sinadDb);
        j.Number("snr_db", m.snrDb);
        j.Number("enob_bits", m.enob);
        j.Number("sfdr_db", m.sfdrDb);
        j.Number("spur_frequency_hz", m.spurBin * binHz);
        j.Number("fundamental_level", calibrated ? levels.fundamental : NoFigure());
        j.Number("harmonics_level", calibrated ? levels.harmonicTotal : NoFigure());
        j.Number("noise_level", calibrated ? levels.noise : NoFigure());
        j.BeginArray("harmonics");
        for (int h = 0; h < kHarmonicCount; ++h) {
            j.BeginObject();
            j.Integer("order", h + 2);
            j.Integer("bin", m.harmonicBins[h]);
            j.Number("frequency_hz", m.harmonicBins[h] * binHz);
            // A harmonic whose entries all belong to an earlier group has no figure.
            const bool has = m.harmonicPowers[h] > 0;
            j.Number("relative_db",
                     has ? 10 * std::log10(m.harmonicPowers[h] / m.fundamentalPower) : NoFigure());
            j.Number("level", calibrated && has ? levels.harmonics[h] : NoFigure());
            j.EndObject();
        }
        j.EndArray();
    }
    j.EndObject();
}

const char* AveragingName(int mode) {
    return mode == 0 ? "off" : mode == 1 ? "on" : "10";
}

}  // namespace

BlockRecord BlockRecordOf(const MeasurementState& s) {
    BlockRecord r;
    r.sampleRate = s.sampleRate;
    r.sampleCount = s.sampleCount;
    r.fundamentalBin = s.fundamentalBin;
    r.fundamentalLevel = s.fundamentalLevel;
    double sum = 0;
    for (int p = 0; p < 5; ++p) {
        r.peakBins[p] = s.harmonicBins[p];
        r.peakLevels[p] = s.harmonicLevels[p];
        sum += s.thdLevels[p + 1] * s.thdLevels[p + 1];
    }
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
    j.Integer("bits", s.resolution == 1 ? 10 : 8);
    j.String("window", s.windowMode == 0 ? "on" : "off");
    j.String("averaging", AveragingName(s.averagingMode));
}

void WriteBlockRecord(CJsonWriter& j, const BlockRecord& r, const std::vector<FigureLimit>& limits) {
    const CalibratedRecord& c = r.calibrated;
    WriteCalibratedFields(j, c);
    j.BeginObject("fundamental");
    WritePeak(j, r.fundamentalBin, r.fundamentalLevel, c.valid ? c.fundamentalLevel : NoFigure(), r);
    j.EndObject();
    j.BeginArray("peaks");
    for (int p = 0; p < 5; ++p) {
        j.BeginObject();
        WritePeak(j, r.peakBins[p], r.peakLevels[p], c.valid ? c.peakLevels[p] : NoFigure(), r);
        j.EndObject();
    }
    j.EndArray();
    j.Number("thd_percent", r.thdPercent);
    if (r.silent) j.Bool("silent", true);
    j.BeginObject("texts");
    j.String("fundamental", r.fundamentalText);
    j.String("amplitude", r.amplitudeText);
    j.String("thd", r.thdText);
    j.EndObject();
    if (r.withMetrics) WriteMetrics(j, r);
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
        j.Number("mean", any ? s.Mean() : NoFigure());
        j.Number("min", any ? s.Min() : NoFigure());
        j.Number("max", any ? s.Max() : NoFigure());
        j.Number("stddev", any ? s.StdDev() : NoFigure());
        j.EndObject();
    }
    j.EndObject();
}
