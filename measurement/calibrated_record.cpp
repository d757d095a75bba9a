/*
 * Turns a calibrated view's newest average into a CalibratedRecord and writes that record as JSON
 * members of the caller's open object. RecordCalibrated is the only place that reads the view; the
 * writers read only the record, so one record can be written both as a cycle and as a stream line.
 * The writers expect the caller to have opened the enclosing object. They add members in a fixed
 * order, and every writer other than WriteCalibratedFields writes numbers that are not at hand as
 * NaN.
 */
#include "measurement/calibrated_record.h"

#include <cmath>

#include "measurement/calibration_profile.h"

// "100:2000" gives 100 and 2000, and "5:5" passes because F1 may equal F2. "2000:100", "-1:5" and
// "100" without a colon fail. On failure *fromHz and *toHz are left untouched. Each half goes
// through ParseNumber, so "+100:200" reads, while spaces or trailing text do not.
bool ParseBand(const std::string& text, double* fromHz, double* toHz, std::string* error) {
    const size_t colon = text.find(':');
    double from = 0.0;
    double to = 0.0;
    if (colon == std::string::npos || !ParseNumber(text.substr(0, colon), &from) ||
        !ParseNumber(text.substr(colon + 1), &to) || from < 0.0 || to < from) {
        if (error != nullptr) *error = "band '" + text + "' is not F1:F2 in Hz with 0 <= F1 <= F2";
        return false;
    }
    *fromHz = from;
    *toHz = to;
    return true;
}

CalibratedRecord RecordCalibrated(const CCalibratedView& view, const CalibratedRequest& request,
                                  int fundamentalBin, const int peakBins[5]) {
    CalibratedRecord r;
    // Before Configure or the first block the record keeps valid false and default fields. The
    // writers test valid before they trust the levels.
    if (!view.Configured() || !view.HasBlock()) return r;
    const CLevelScale& scale = view.Scale();
    const std::vector<double>& levels = view.Levels();
    // A bin outside 0..size-1, such as -1 or one past n/2, reads as NaN rather than indexing out
    // of range.
    auto at = [&levels](int k) {
        return k >= 0 && k < static_cast<int>(levels.size()) ? levels[k] : std::nan("");
    };
    r.valid = true;
    r.unit = scale.Unit();
    r.window = scale.Settings().window;
    r.figures = scale.Window();
    r.rbwHz = scale.RbwHz();
    r.overRange = view.LastOverRange();
    r.fundamentalLevel = at(fundamentalBin);
    for (int p = 0; p < 5; ++p) r.peakLevels[p] = at(peakBins[p]);
    r.band = request.band;
    // A band that holds no bin still reports the edges that were asked for, so the writer can show
    // them beside bandProblem, which Band fills.
    if (request.band &&
        !view.Band(request.bandFromHz, request.bandToHz, &r.bandPower, &r.bandProblem)) {
        r.bandPower.fromHz = request.bandFromHz;
        r.bandPower.toHz = request.bandToHz;
    }
    r.metrics = view.Metrics();
    return r;
}

void WriteCalibratedFields(CJsonWriter& j, const CalibratedRecord& r) {
    j.String("unit", UnitName(r.unit));
    j.BeginObject("window");
    j.String("name", WindowName(r.window));
    j.Number("enbw_bins", r.figures.enbwBins);
    j.Number("rbw_hz", r.rbwHz);
    j.Number("coherent_gain", r.figures.coherentGain);
    j.EndObject();
    j.BeginObject("over_range");
    j.Integer("samples", r.overRange.samples);
    j.Integer("low", r.overRange.low);
    j.Integer("high", r.overRange.high);
    j.EndObject();
    if (r.band) {
        j.BeginObject("band");
        j.Number("from_hz", r.bandPower.fromHz);
        j.Number("to_hz", r.bandPower.toHz);
        // An empty bandProblem is the sign that Band succeeded. Otherwise power is written as NaN
        // with the reason beside it.
        if (r.bandProblem.empty()) {
            j.Number("power", r.bandPower.power);
        } else {
            j.Number("power", std::nan(""));
            j.String("error", r.bandProblem);
        }
        j.EndObject();
    }
}

std::string CalibratedColumnName(LevelUnit unit) {
    return unit == LevelUnit::VoltsPerRootHz ? "level_V_per_rtHz"
                                             : std::string("level_") + UnitName(unit);
}

void WriteFundamentalFields(CJsonWriter& j, const CalibratedRecord& r, int bin, double levelDbm,
                            double sampleRate, int n) {
    const DistortionMetrics& m = r.metrics.figures;
    // Worked example: bin 93 at 48000 Hz with n 4096 gives 93 × 48000 / 4096 = 1089.84375 Hz. With
    // n of 0 the frequency is NaN instead of a division by zero.
    const double binHz = n > 0 ? static_cast<double>(bin) * sampleRate / n : std::nan("");
    j.Integer("bin", bin);
    j.Number("frequency_hz", binHz);  // the former name of bin_frequency_hz, for one release
    j.Number("bin_frequency_hz", binHz);
    // "level" needs both the record and the distortion figures to be valid, while "peak_level"
    // needs only the record. A block with a valid spectrum but no fundamental lobe therefore still
    // shows its peak.
    j.Number("level", r.valid && m.valid ? r.metrics.levels.fundamental : std::nan(""));
    j.Number("peak_level", r.valid ? r.fundamentalLevel : std::nan(""));
    j.Number("level_dbm", levelDbm);
}

void WritePeakFields(CJsonWriter& j, int bin, double levelDbm, double calibratedLevel,
                     double sampleRate, int n) {
    const double binHz = n > 0 ? static_cast<double>(bin) * sampleRate / n : std::nan("");
    j.Integer("bin", bin);
    j.Number("frequency_hz", binHz);
    j.Number("bin_frequency_hz", binHz);
    j.Number("level", calibratedLevel);
    // A further peak has no lobe power of its own, so both level fields carry the same entry's
    // level.
    j.Number("peak_level", calibratedLevel);
    j.Number("level_dbm", levelDbm);
}

void WriteMetricsObject(CJsonWriter& j, const CalibratedRecord& r) {
    const DistortionMetrics& m = r.metrics.figures;
    j.BeginObject("metrics");
    j.Bool("valid", r.valid && m.valid);
    // For an invalid record or invalid figures the object holds only "valid": false. Readers must
    // check that member before looking for any other.
    if (!r.valid || !m.valid) {
        j.EndObject();
        return;
    }
    const MetricLevels& levels = r.metrics.levels;
    j.Number("fundamental_frequency_hz", m.fundamentalFrequency);
    j.Number("bin_frequency_hz", m.binFrequency);
    j.Number("fundamental_power_v2", m.fundamentalPower);
    j.Integer("lobe_half_width", m.lobeHalfWidth);
    j.Number("thd_percent", m.thdPercent);
    j.Number("thd_db", m.thdDb);
    j.Number("thdn_percent", m.thdnPercent);
    j.Number("thdn_db", m.thdnDb);
    // The former names of THD+N, kept for one release.
    j.Number("thd_n_percent", m.thdnPercent);
    j.Number("thd_n_db", m.thdnDb);
    j.Number("sinad_db", m.sinadDb);
    j.Number("snr_db", m.snrDb);
    j.Number("enob_bits", m.enob);
    j.Number("sfdr_db", m.sfdrDb);
    j.Number("spur_frequency_hz", m.spurFrequency);
    j.Number("fundamental_level", levels.fundamental);
    j.Number("harmonics_level", levels.harmonicTotal);
    j.Number("noise_level", levels.noise);
    j.String("method", kDistortionMethod);
    j.Integer("excluded_half_width_bins", m.lobeHalfWidth);
    j.Integer("blocks", m.blocks);
    j.Bool("mixed", m.mixed);
    // Per figure: true where it is only a bound, past its floor.
    j.BeginObject("below_floor");
    j.Bool("thd", m.thdBelowFloor);
    // THD+N and ENOB take the SINAD flag, not a flag of their own.
    j.Bool("thdn", m.sinadBelowFloor);
    j.Bool("sinad", m.sinadBelowFloor);
    j.Bool("snr", m.snrBelowFloor);
    j.Bool("enob", m.sinadBelowFloor);
    j.Bool("sfdr", m.sfdrBelowFloor);
    j.EndObject();
    // thd in %, sfdr and snr in dB, the powers in V^2 at the converter input.
    j.BeginObject("floor");
    j.Number("thd", m.thdFloorPercent);
    j.Number("sfdr", m.sfdrFloorDb);
    j.Number("snr", m.snrFloorDb);
    j.Number("harmonic_v2", m.harmonicFloorPower);
    j.Number("noise_v2", m.noiseFloorPower);
    j.EndObject();
    j.BeginArray("harmonics");
    // Index h stands for harmonic order h + 2, so entry 0 is the second harmonic.
    for (int h = 0; h < kHarmonicCount; ++h) {
        const bool measured = m.harmonicMeasured[h];
        j.BeginObject();
        j.Integer("order", h + 2);
        j.Integer("bin", m.harmonicBins[h]);
        j.Number("frequency_hz", m.harmonicFrequencies[h]);
        // Requiring a power above 0 keeps log10 away from zero. For example, a power ratio of 1e-6
        // to the fundamental gives -60 dB.
        const bool shown = measured && m.harmonicPowers[h] > 0;
        j.Number("relative_db",
                 shown ? 10 * std::log10(m.harmonicPowers[h] / m.fundamentalPower) : std::nan(""));
        j.Number("level", shown ? levels.harmonics[h] : std::nan(""));
        j.Bool("measured", measured);
        j.Bool("mixed", m.harmonicMixed[h]);
        // The flag is reported only for measured harmonics, so an unmeasured one never reads as
        // below its floor.
        j.Bool("below_floor", measured && m.harmonicBelowFloor[h]);
        j.EndObject();
    }
    j.EndArray();
    j.EndObject();
}
