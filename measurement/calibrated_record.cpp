#include "measurement/calibrated_record.h"

#include <cmath>

#include "measurement/calibration_profile.h"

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
    if (!view.Configured() || !view.HasBlock()) return r;
    const CLevelScale& scale = view.Scale();
    const std::vector<double>& levels = view.Levels();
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
    if (request.band &&
        !view.Band(request.bandFromHz, request.bandToHz, &r.bandPower, &r.bandProblem)) {
        r.bandPower.fromHz = request.bandFromHz;
        r.bandPower.toHz = request.bandToHz;
    }
    r.metrics = view.Metrics(fundamentalBin);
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
