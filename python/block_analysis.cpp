#include "python/block_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/analysis.h"
#include "analysis/block_spectrum.h"
#include "analysis/chain.h"
#include "analysis/distortion.h"
#include "analysis/fast_spectrum.h"
#include "analysis/spectrum_levels.h"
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
// block itself, so a workspace keeps the last set's and a call with the same
// settings takes them as they are (averages restarted).
struct SettingsTables {
    bool ready = false;
    LevelSettings settings;
    int n = 0;
    double rate = 0.0;
    CLevelScale scale;
    CLevels levels;
    bool levelsReady = false;
    std::vector<double> weights;  // WindowWeight of each sample; empty for rect
};

// Everything a call works in besides its result: the tables, the chain, the
// distortion figures' state and the cycle's record. Each thread keeps one, so a
// thread analysing row after row allocates and plans nothing after its first.
struct Workspace {
    bool busy = false;
    SettingsTables tables;
    CAnalysisChain chain;
    CDistortionAnalysis distortion;
    MeasurementState state;
    CBlockSpectrum spectrum;
};

// This thread's workspace, or a new one when a call on this thread is still in
// its own (a Python signal handler that analyses, run between two blocks).
class WorkspaceLease {
  public:
    WorkspaceLease() {
        thread_local std::unique_ptr<Workspace> mine;
        if (mine == nullptr) mine = std::make_unique<Workspace>();
        if (mine->busy) {
            spare_ = std::make_unique<Workspace>();
            space_ = spare_.get();
        } else {
            space_ = mine.get();
        }
        space_->busy = true;
    }
    ~WorkspaceLease() { space_->busy = false; }
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;
    Workspace& operator*() const { return *space_; }

  private:
    std::unique_ptr<Workspace> spare_;
    Workspace* space_ = nullptr;
};

// The tables for these settings, made when the last call's were for others;
// null with *error for settings CLevelScale refuses.
SettingsTables* TablesFor(SettingsTables& tables, const LevelSettings& s, int n, double rate,
                          bool levels, std::string* error) {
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
        // The weights ApplyWindow multiplies by, so a block costs a product a sample
        // instead of the window's cosines.
        tables.weights.clear();
        if (s.window != WindowKind::Rect) {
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

// The block into to[], times the window's weights: ApplyWindow's products.
void Window(const SettingsTables& tables, const double* block, double* to, int n) {
    const double* w = tables.weights.data();
    if (tables.weights.empty()) {
        std::copy(block, block + n, to);
        return;
    }
    for (int i = 0; i < n; ++i) to[i] = block[i] * w[i];
}

// Index (from `first`) and kind of the first sample of block[0..n-1] that is not
// finite, as an error text.
std::string NotFinite(const double* block, int n, std::size_t first) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(block[i]))
            return "sample " + std::to_string(first + static_cast<std::size_t>(i)) + " is " +
                   (std::isnan(block[i]) ? "nan" : "infinite") + ": expected a finite voltage";
    }
    return {};
}

// One block of a calibrated unit without offset: one transform of the volts as
// they are, from which the window (the chain's and the levels') and the
// distortion figures' own are each applied as a sum of neighbours. The chain's
// levels lie within 1e-9 dB of its exact path, as its streaming transform's do.
void AddBlockThroughOneTransform(Workspace& space, const double* block, WindowKind window,
                                 int n) {
    const int mode = space.state.averagingMode;
    CBlockSpectrum& x = space.spectrum;
    x.Transform(block, n);
    double* power = space.chain.PowerBuffer(n);
    x.WindowedPower(window, PowerScale(n), power);
    PowerLevels(power, space.chain.LevelBuffer(), n / 2 + 1);
    space.chain.AverageLevelsRunningFrom(space.chain.LevelBuffer(), space.state.spectrum, n, mode);
    space.tables.levels.AddPower(power, mode);
    space.distortion.AddSpectrum(x.Re(), x.Im(), mode);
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
    WorkspaceLease lease;
    Workspace& space = *lease;
    SettingsTables* tables = TablesFor(space.tables, levelSettings, n, rate, calibrated, error);
    if (tables == nullptr) return false;
    const CLevelScale& scale = tables->scale;
    CLevels& levels = tables->levels;

    MeasurementState& state = space.state;
    state.sampleRate = static_cast<int>(rate);
    state.sampleCount = n;
    state.averagingMode = settings.averagingMode;
    state.windowMode = settings.window == WindowKind::Rect ? 1 : 0;
    state.thdEnabled = 0;  // the THD is taken as a number below, not as a text

    // The distortion figures: from the volts themselves, as every front end takes
    // them. A call of the same length reuses the workspace's window and tables.
    CDistortionAnalysis& distortion = space.distortion;
    if (!distortion.Configure(n, rate, settings.bits, error)) return false;
    distortion.Clear();

    int low = 0;
    int high = 0;
    CAnalysisChain& chain = space.chain;  // this call's averages, restarted
    // dBm is the dialog's chain bit for bit. The calibrated units without an offset
    // take one transform a block for all they need, within 1e-9 dB of it; an
    // offset needs the windowed transform itself for the probe's power.
    const bool fast = !nominal && settings.offset == 0.0;
    chain.Clear();
    for (int b = 0; b < blocks; ++b) {
        if (!goOn()) return false;
        const double* block = samples + static_cast<std::size_t>(b) * n;
        const SampleCensus census = TakeCensus(block, n, kFullScalePeak);
        if (!census.finite) {
            *error = NotFinite(block, n, static_cast<std::size_t>(b) * n);
            return false;
        }
        low += census.low;
        high += census.high;
        if (fast) {
            AddBlockThroughOneTransform(space, block, settings.window, n);
            continue;
        }
        distortion.AddBlock(block, state.averagingMode);
        // As the cycle: the block into the record's samples, windowed there.
        Window(*tables, block, state.samples, n);
        chain.ComputeSpectrum(state.samples, state.spectrum, n, state.averagingMode, false);
        // The calibrated levels come from the chain's own transform of the block.
        const double* re = nullptr;
        const double* im = nullptr;
        if (calibrated && chain.LastTransform(&re, &im) == n) {
            levels.AddTransform(re, im, state.averagingMode);
        } else if (calibrated) {
            levels.AddBlock(state.samples, state.averagingMode);
        }
    }
    // A search that finds nothing leaves some results as they were: a previous
    // call's must not show through.
    state.fundamentalBin = 0;
    std::fill(std::begin(state.harmonicBins), std::end(state.harmonicBins), 0);
    std::fill(std::begin(state.harmonicLevels), std::end(state.harmonicLevels), 0.0);
    FindPeaks(state);
    FormatResultTexts(state);

    out->n = n;
    out->blocks = blocks;
    out->fundamentalBin = state.fundamentalBin;
    out->fundamentalHz = std::atoi(state.fundamentalText.c_str());  // "%d Hz"
    out->fundamentalLevelDbm = state.fundamentalLevel;
    out->peaks.clear();
    for (int p = 0; p < kPeakCount; ++p) {
        // A search that found nothing leaves bin 1, below where every search starts.
        const int bin = state.harmonicBins[p];
        if (bin < state.fundamentalBin + 10) continue;
        PeakFound peak;
        peak.bin = bin;
        peak.frequencyHz = bin * rate / n;
        peak.levelDbm = state.harmonicLevels[p];
        out->peaks.push_back(peak);
    }
    out->thdPercent = ComputeThd(state);
    if (nominal) {
        out->spectrum.assign(state.spectrum, state.spectrum + n / 2 + 1);
    } else {
        out->spectrum = levels.Levels();
    }
    const double* spectrum = out->spectrum.data();
    out->fundamentalLevel = nominal ? state.fundamentalLevel : spectrum[state.fundamentalBin];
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
    return true;
}
