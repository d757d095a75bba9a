#include "python/block_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/analysis.h"
#include "analysis/distortion.h"
#include "measurement/measurement.h"

namespace {

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

bool PowerOfTwoInRange(int n) {
    return n >= 128 && n <= kMaxSamples && (n & (n - 1)) == 0;
}

// What one set of settings needs before its first block: the scale, the calibrated
// levels' tables and the window's weights. Computing them takes longer than the
// block itself, so each thread keeps the last set's and a call with the same
// settings takes them as they are (averages restarted).
struct SettingsTables {
    bool ready = false;
    LevelSettings settings;
    int n = 0;
    double rate = 0.0;
    CLevelScale scale;
    CLevels levels;
    bool levelsReady = false;
    std::vector<double> weights;  // WindowWeight of each sample; empty for Blackman-Harris and rect
};

// The tables for these settings, made when the last call's were for others;
// null with *error for settings CLevelScale refuses.
SettingsTables* TablesFor(const LevelSettings& s, int n, double rate, bool levels,
                          std::string* error) {
    thread_local SettingsTables tables;
    const bool same = tables.ready && tables.n == n && tables.rate == rate &&
                      tables.settings.unit == s.unit && tables.settings.window == s.window &&
                      tables.settings.calibration.gain == s.calibration.gain &&
                      tables.settings.calibration.offset == s.calibration.offset;
    if (!same) {
        tables.ready = false;
        tables.levelsReady = false;
        if (!CLevelScale::Make(s, n, rate, &tables.scale, error)) return nullptr;
        tables.settings = s;
        tables.n = n;
        tables.rate = rate;
        tables.weights.clear();
        if (s.window != WindowKind::BlackmanHarris && s.window != WindowKind::Rect) {
            tables.weights.resize(n);
            for (int i = 0; i < n; ++i) tables.weights[i] = WindowWeight(s.window, i, n);
        }
        tables.ready = true;
    }
    if (levels && !tables.levelsReady) {
        if (!tables.levels.Configure(s, n, rate, error)) return nullptr;
        tables.levelsReady = true;
    }
    if (levels) tables.levels.Clear();
    return &tables;
}

// ApplyWindow, with the weights already at hand: the same products.
void Window(const SettingsTables& tables, WindowKind kind, double* samples, int n) {
    if (tables.weights.empty()) return ApplyWindow(kind, samples, n);
    for (int i = 0; i < n; ++i) samples[i] = samples[i] * tables.weights[i];
}

}  // namespace

bool CheckBlockSettings(const BlockSettings& s, int n, int blocks, std::string* error) {
    if (!PowerOfTwoInRange(n)) {
        *error = "a block of " + std::to_string(n) +
                 " samples: expected a power of two from 128 to 8192 (" + AllowedCounts() + ")";
        return false;
    }
    // The dialog's frequency field is a whole number of hertz from a whole rate.
    if (!std::isfinite(s.sampleRate) || s.sampleRate < 1.0 || s.sampleRate > 1e9 ||
        s.sampleRate != std::floor(s.sampleRate)) {
        *error = "rate " + Number(s.sampleRate) +
                 ": expected a whole number of samples per second from 1 to 1e9";
        return false;
    }
    ChannelCalibration calibration;
    calibration.gain = s.gain;
    calibration.offset = s.offset;
    if (!CheckCalibration(calibration, error)) return false;
    if (s.bits != 0 && s.bits != 8 && s.bits != 10) {
        *error = "bits " + std::to_string(s.bits) + ": expected 8 or 10, or 0 for volts";
        return false;
    }
    if (s.averagingMode < 0 || s.averagingMode > 2) {
        *error = "averaging mode " + std::to_string(s.averagingMode) + ": expected 0, 1 or 2";
        return false;
    }
    if (blocks < 1) {
        *error = "no block to analyse: expected at least " + std::to_string(n) + " samples";
        return false;
    }
    if (blocks > 1 && s.averagingMode == 0) {
        *error = std::to_string(blocks) +
                 " blocks without averaging: expected one block, or average \"on\" or \"10\"";
        return false;
    }
    return true;
}

std::mutex& ChainLock() {
    static std::mutex lock;
    return lock;
}

bool AnalyseBlocks(const double* samples, int n, int blocks, const BlockSettings& settings,
                   const std::function<bool()>& goOn, BlockAnalysis* out, std::string* error) {
    error->clear();
    if (!CheckBlockSettings(settings, n, blocks, error)) return false;

    LevelSettings levelSettings;
    levelSettings.unit = settings.unit;
    levelSettings.window = settings.window;
    levelSettings.calibration.gain = settings.gain;
    levelSettings.calibration.offset = settings.offset;
    const double rate = settings.sampleRate;
    const bool nominal = settings.unit == LevelUnit::Dbm;
    // The band's power comes from the calibrated levels, in dBm too.
    const bool calibrated = !nominal || settings.band;
    SettingsTables* tables = TablesFor(levelSettings, n, rate, calibrated, error);
    if (tables == nullptr) return false;
    const CLevelScale& scale = tables->scale;
    CLevels& levels = tables->levels;

    auto state = std::make_unique<MeasurementState>();
    state->sampleRate = static_cast<int>(rate);
    state->sampleCount = n;
    state->averagingMode = settings.averagingMode;
    state->windowMode = settings.window == WindowKind::Rect ? 1 : 0;
    state->thdEnabled = 0;  // the THD is taken as a number below, not as a text

    // The distortion figures: from the volts themselves, as every front end takes
    // them. One per thread, so a call of the same length reuses its window and tables.
    thread_local CDistortionAnalysis distortion;
    if (!distortion.Configure(n, rate, settings.bits, error)) return false;
    distortion.Clear();

    int low = 0;
    int high = 0;
    std::lock_guard<std::mutex> hold(ChainLock());
    // Every call starts its own averages, over every row an earlier call of any length used.
    ComputeSpectrum(nullptr, nullptr, -1, 0, true);
    for (int b = 0; b < blocks; ++b) {
        if (!goOn()) return false;
        const double* block = samples + static_cast<std::size_t>(b) * n;
        for (int j = 0; j < n; ++j) {
            if (block[j] <= -kFullScalePeak) ++low;
            if (block[j] >= kFullScalePeak) ++high;
        }
        distortion.AddBlock(block, state->averagingMode);
        // As the cycle: the block into the record's samples, windowed in place there.
        std::copy(block, block + n, state->samples);
        Window(*tables, settings.window, state->samples, n);
        ComputeSpectrum(state->samples, state->spectrum, n, state->averagingMode, false);
        if (calibrated) levels.AddBlock(state->samples, state->averagingMode);
    }
    FindPeaks(*state);
    FormatResultTexts(*state);

    out->n = n;
    out->blocks = blocks;
    out->fundamentalBin = state->fundamentalBin;
    out->fundamentalHz = std::atoi(state->fundamentalText.c_str());  // "%d Hz"
    out->fundamentalLevelDbm = state->fundamentalLevel;
    out->peaks.clear();
    for (int p = 0; p < 5; ++p) {
        // A search that found nothing leaves bin 1, below where every search starts.
        const int bin = state->harmonicBins[p];
        if (bin < state->fundamentalBin + 10) continue;
        PeakFound peak;
        peak.bin = bin;
        peak.frequencyHz = bin * rate / n;
        peak.levelDbm = state->harmonicLevels[p];
        out->peaks.push_back(peak);
    }
    out->thdPercent = ComputeThd(*state);
    if (nominal) {
        out->levels.clear();
    } else {
        out->levels = levels.Levels();
    }
    const double* spectrum = nominal ? state->spectrum : out->levels.data();
    out->fundamentalLevel = nominal ? state->fundamentalLevel : spectrum[state->fundamentalBin];
    for (PeakFound& peak : out->peaks) peak.level = nominal ? peak.levelDbm : spectrum[peak.bin];

    out->metrics = distortion.Figures();
    out->metricLevels = CalibrateMetrics(out->metrics, scale);
    out->windowFigures = scale.Window();
    out->rbwHz = scale.RbwHz();
    out->bandError.clear();
    if (settings.band &&
        !levels.Band(settings.bandFromHz, settings.bandToHz, &out->band, &out->bandError)) {
        out->band = BandPower{};
        out->band.fromHz = settings.bandFromHz;
        out->band.toHz = settings.bandToHz;
    }
    out->overRangeLow = low;
    out->overRangeHigh = high;
    out->sampleTotal = n * blocks;
    out->state = std::move(state);
    return true;
}
