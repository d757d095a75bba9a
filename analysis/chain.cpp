#include "analysis/chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/analysis.h"
#include "analysis/fast_spectrum.h"
#include "analysis/fft.h"
#include "analysis/nominal.h"
#include "analysis/real_fft.h"
#include "analysis/spectrum_levels.h"

namespace {

constexpr int kRingSlots = kAverageRingSlots;

// The fields of the cycle's record that one analysed block fills.
struct BlockFields {
    int sampleCount = 0;
    int averagingMode = 0;
    int windowMode = 0;
    double samples[kBufferSize] = {};
    double spectrum[kBufferSize] = {};
    double searchSpectrum[kBufferSize] = {};
    int fundamentalBin = 0;
    double fundamentalLevel = 0.0;
    int harmonicBins[kPeakCount] = {};
    double harmonicLevels[kPeakCount] = {};
    double thdLevels[kPeakCount + 1] = {};
};

}  // namespace

// Every array is as long as the fixed arrays of a one-chain program would be;
// the ones a chain may never need (the averages, the fast transform) come with
// their first use, so a chain that analyses one block stays small.
struct CAnalysisChain::State {
    CFftPlan plan;
    std::unique_ptr<CRealDftPower> fast;

    // The window's weights of the last block length.
    std::vector<double> weights;
    int weightsLength = 0;

    std::vector<double> fftReal, fftImag;
    std::vector<double> power;
    int powerSize = 0;
    int transformLength = 0;  // n of the transform in fftReal/fftImag; 0 when stale
    // Level in dB of each entry of the current call, before averaging and offset.
    std::vector<double> levels;

    // Calls since the last clear; in mode "10" also the ring position, 1..20.
    int averageCount = 0;
    std::vector<double> levelSums;
    // Slot-major, so the per-entry sum over slots runs over contiguous entries;
    // each entry still adds its slots in slot order.
    std::vector<double> levelHistory[kRingSlots];
    // Which ring slots a mode "10" call has written since the last clear.
    bool slotFilled[kRingSlots] = {};
    // The fast chain's sum of the filled slots, entries 0..runningSize-1, kept
    // between its mode "10" calls; 0 when a clear or an exact call made it stale.
    std::vector<double> runningSum;
    int runningSize = 0;

    // For Analyse: the block and the cycle's record it is analysed in.
    std::unique_ptr<BlockFields> record;

    static void Need(std::vector<double>& v) {
        if (v.empty()) v.assign(kBufferSize, 0.0);
    }

    void NeedWorkingArrays() {
        Need(fftReal);
        Need(fftImag);
        Need(power);
        Need(levels);
    }

    void ClearAverages(int n) {
        const int rows = (n >= 0 && n < kBufferSize) ? n + 1 : kBufferSize;
        // Arrays not made yet hold zeros by definition.
        if (!levelSums.empty()) std::memset(levelSums.data(), 0, sizeof(double) * rows);
        for (auto& slot : levelHistory)
            if (!slot.empty()) std::memset(slot.data(), 0, sizeof(double) * rows);
        for (bool& filled : slotFilled) filled = false;
        averageCount = 0;
        runningSize = 0;
    }

    // Ring slot of this mode "10" call, counted as ComputeSpectrum counts it.
    int NextRingSlot() {
        if (averageCount > kRingSlots) averageCount = 1;
        return averageCount - 1;
    }

    int FilledSlots() const {
        int count = 0;
        for (const bool filled : slotFilled) count += filled ? 1 : 0;
        return count;
    }

    static void Finish(double* spectrum, int size) {
        for (int i = 0; i < size; ++i) {
            double v = spectrum[i] + kNominalOffset;
            if (v < kNominalFloor) v = kNominalFloor;
            spectrum[i] = v;
        }
    }

    void ComputePowerSpectrum(const double* samples, int n) {
        NeedWorkingArrays();
        const double h = PowerScale(n);
        plan.ForwardOfReal(samples, fftReal.data(), fftImag.data(), n);
        const int size = n / 2 + 1;
        const double* re = fftReal.data();
        const double* im = fftImag.data();
        double* p = power.data();
        for (int k = 0; k < size; ++k) p[k] = (re[k] * re[k] + im[k] * im[k]) * h;
        powerSize = size;
        transformLength = n;
    }

    void ComputeLevels(int n) {
        const int size = n / 2 + 1;
        const double* p = power.data();
        double* l = levels.data();
        // The amplitudes first, in a loop of their own that vectorises; the log10
        // calls keep the next loop scalar.
        for (int i = 0; i < size; ++i) {
            const double a = std::sqrt(p[i]);
            l[i] = a < kAmplitudeFloor ? kAmplitudeFloor : a;
        }
        for (int i = 0; i < size; ++i) l[i] = 20.0 * std::log10(l[i]);
    }

    void AverageFrom(const double* from, double* spectrum, int n, int averagingMode) {
        const int size = n / 2 + 1;
        ++averageCount;
        switch (averagingMode) {
            case 0:
                std::memcpy(spectrum, from, sizeof(double) * size);
                break;
            case 1: {
                Need(levelSums);
                double* sums = levelSums.data();
                const double count = averageCount;
                for (int i = 0; i < size; ++i) {
                    sums[i] = sums[i] + from[i];
                    spectrum[i] = sums[i] / count;
                }
                break;
            }
            case 2: {
                const int slot = NextRingSlot();
                runningSize = 0;
                Need(levelHistory[slot]);
                std::memcpy(levelHistory[slot].data(), from, sizeof(double) * size);
                slotFilled[slot] = true;
                // Slots not written since the last clear hold no measurement; the mean
                // covers the filled ones only. With all 20 filled, 1.0 / 20 is 0.05.
                int filled[kRingSlots];
                int filledCount = 0;
                for (int s = 0; s < kRingSlots; ++s)
                    if (slotFilled[s]) filled[filledCount++] = s;
                const double scale = 1.0 / filledCount;
                std::memcpy(spectrum, levelHistory[filled[0]].data(), sizeof(double) * size);
                for (int f = 1; f < filledCount; ++f) {
                    const double* row = levelHistory[filled[f]].data();
                    for (int i = 0; i < size; ++i) spectrum[i] = spectrum[i] + row[i];
                }
                for (int i = 0; i < size; ++i) spectrum[i] = scale * spectrum[i];
                break;
            }
            default:
                NeedWorkingArrays();
                std::memcpy(spectrum, power.data(), sizeof(double) * size);
                break;
        }
        Finish(spectrum, size);
    }

    void AverageRunningFrom(const double* from, double* spectrum, int n, int averagingMode) {
        if (averagingMode != 2) return AverageFrom(from, spectrum, n, averagingMode);
        const int size = n / 2 + 1;
        ++averageCount;
        const int slot = NextRingSlot();
        Need(levelHistory[slot]);
        Need(runningSum);
        double* row = levelHistory[slot].data();
        double* sum = runningSum.data();
        // Summed afresh once a turn of the ring, so rounding cannot build up.
        if (runningSize != size || slot == 0) {
            std::memcpy(row, from, sizeof(double) * size);
            slotFilled[slot] = true;
            std::memset(sum, 0, sizeof(double) * size);
            for (int s = 0; s < kRingSlots; ++s) {
                if (!slotFilled[s]) continue;
                const double* filled = levelHistory[s].data();
                for (int i = 0; i < size; ++i) sum[i] += filled[i];
            }
            runningSize = size;
        } else if (slotFilled[slot]) {
            for (int i = 0; i < size; ++i) {
                sum[i] += from[i] - row[i];
                row[i] = from[i];
            }
        } else {
            for (int i = 0; i < size; ++i) sum[i] += from[i];
            std::memcpy(row, from, sizeof(double) * size);
            slotFilled[slot] = true;
        }
        const double scale = 1.0 / FilledSlots();
        for (int i = 0; i < size; ++i) spectrum[i] = scale * sum[i];
        Finish(spectrum, size);
    }
};

CAnalysisChain::CAnalysisChain() : s_(std::make_unique<State>()) {}

CAnalysisChain::~CAnalysisChain() = default;

void CAnalysisChain::ApplyHarrisWindow(double* samples, int n) {
    if (n <= 0) return;
    if (n > kMaxSamples) {
        for (int i = 0; i < n; ++i) samples[i] = samples[i] * HarrisWeight(i, n);
        return;
    }
    // The same numbers every call would compute, so a repeated length costs one
    // multiply per sample instead of three cosines.
    State& s = *s_;
    if (n != s.weightsLength) {
        s.weights.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) s.weights[i] = HarrisWeight(i, n);
        s.weightsLength = n;
    }
    const double* w = s.weights.data();
    for (int i = 0; i < n; ++i) samples[i] = samples[i] * w[i];
}

void CAnalysisChain::ComputeSpectrum(const double* samples, double* spectrum, int n,
                                     int averagingMode, bool clear) {
    if (clear) {
        s_->ClearAverages(n);
        return;
    }
    if (!IsTransformLength(n)) return;
    s_->ComputePowerSpectrum(samples, n);
    s_->ComputeLevels(n);
    s_->AverageFrom(s_->levels.data(), spectrum, n, averagingMode);
}

void CAnalysisChain::ComputeSpectrumFast(const double* samples, double* spectrum, int n,
                                         int averagingMode, bool clear) {
    if (clear || !IsTransformLength(n) || n < 4) {
        ComputeSpectrum(samples, spectrum, n, averagingMode, clear);
        return;
    }
    State& s = *s_;
    if (s.fast == nullptr) s.fast = std::make_unique<CRealDftPower>();
    (*s.fast)(samples, n, PowerScale(n), PowerBuffer(n));
    PowerLevels(s.power.data(), s.levels.data(), n / 2 + 1);
    s.AverageRunningFrom(s.levels.data(), spectrum, n, averagingMode);
}

void CAnalysisChain::Clear(int n) {
    s_->ClearAverages(n);
}

void CAnalysisChain::Reset() {
    s_ = std::make_unique<State>();
}

bool CAnalysisChain::Analyse(const double* samples, int n, int averagingMode, bool window,
                             ChainResult* out) {
    out->n = 0;
    if (!IsTransformLength(n)) return false;
    State& s = *s_;
    if (s.record == nullptr) s.record = std::make_unique<BlockFields>();
    BlockFields& r = *s.record;
    r.sampleCount = n;
    r.averagingMode = averagingMode;
    r.windowMode = window ? 0 : 1;
    std::copy(samples, samples + n, r.samples);
    AnalyseState(r, n);

    const int size = n / 2 + 1;
    out->n = n;
    out->levels.assign(r.spectrum, r.spectrum + size);
    out->power.assign(s.power.data(), s.power.data() + size);
    out->fundamentalBin = r.fundamentalBin;
    out->fundamentalLevel = r.fundamentalLevel;
    std::copy(std::begin(r.harmonicBins), std::end(r.harmonicBins), out->harmonicBins);
    std::copy(std::begin(r.harmonicLevels), std::end(r.harmonicLevels), out->harmonicLevels);
    out->thdPercent = ComputeThd(r);
    return true;
}

const double* CAnalysisChain::LastPowerSpectrum() const {
    return s_->powerSize > 0 ? s_->power.data() : nullptr;
}

int CAnalysisChain::LastPowerSpectrumSize() const {
    return s_->powerSize;
}

int CAnalysisChain::LastTransform(const double** re, const double** im) const {
    const int n = s_->transformLength;
    *re = n > 0 ? s_->fftReal.data() : nullptr;
    *im = n > 0 ? s_->fftImag.data() : nullptr;
    return n;
}

double* CAnalysisChain::PowerBuffer(int n) {
    s_->NeedWorkingArrays();
    s_->powerSize = n / 2 + 1;
    s_->transformLength = 0;  // the power written here comes from no transform of ours
    return s_->power.data();
}

double* CAnalysisChain::LevelBuffer() {
    s_->NeedWorkingArrays();
    return s_->levels.data();
}

void CAnalysisChain::AverageLevelsFrom(const double* from, double* spectrum, int n,
                                       int averagingMode) {
    s_->AverageFrom(from, spectrum, n, averagingMode);
}

void CAnalysisChain::AverageLevelsRunningFrom(const double* from, double* spectrum, int n,
                                              int averagingMode) {
    s_->AverageRunningFrom(from, spectrum, n, averagingMode);
}

CAnalysisChain& DefaultChain() {
    static CAnalysisChain chain;
    return chain;
}
