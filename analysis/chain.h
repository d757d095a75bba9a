// The analysis chain as an object: everything the window, the transform and the
// averages keep from one block to the next. Each consumer that analyses blocks
// on its own (a window, a stream, a replay thread, a Python call) owns one, so
// no consumer's blocks enter another's averages and chains on different threads
// share nothing. The free functions of analysis.h work on DefaultChain(), the
// dialog's. One chain serves one thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/nominal.h"
#include "protocol/tables.h"

// What a chain makes of one block.
struct ChainResult {
    int n = 0;                   // the block's length; 0 when it was not analysed
    std::vector<double> levels;  // entries 0..n/2: dB, averaged, offset and floored
    std::vector<double> power;   // entries 0..n/2: this block's linear power (V^2)
    int fundamentalBin = 0;
    double fundamentalLevel = 0.0;
    int harmonicBins[kPeakCount] = {};  // 1 where a search found nothing
    double harmonicLevels[kPeakCount] = {};
    double thdPercent = 0.0;  // ComputeThd of the peaks
};

class CAnalysisChain {
  public:
    CAnalysisChain();  // a chain as at program start; its tables come with first use
    ~CAnalysisChain();
    CAnalysisChain(const CAnalysisChain&) = delete;
    CAnalysisChain& operator=(const CAnalysisChain&) = delete;

    // ApplyHarrisWindow, ComputeSpectrum and ComputeSpectrumFast (analysis.h,
    // fast_spectrum.h) on this chain's weights, transform and averages.
    void ApplyHarrisWindow(double* samples, int n);
    void ComputeSpectrum(const double* samples, double* spectrum, int n, int averagingMode,
                         bool clear);
    void ComputeSpectrumFast(const double* samples, double* spectrum, int n, int averagingMode,
                             bool clear);

    // Restarts the averages over rows 0..n (every row for n < 0 or beyond the
    // buffers), as ComputeSpectrum with clear set.
    void Clear(int n = -1);
    // Back to a new chain's state: averages, working arrays, last power spectrum.
    void Reset();

    // The cycle's analysis of state.samples[0..n-1]: windowed in place when
    // state.windowMode is 0, the levels into state.spectrum with
    // state.averagingMode, then FindPeaks(state). state.sampleCount must be n.
    // Record is the cycle's MeasurementState or one with its fields.
    template <class Record>
    void AnalyseState(Record& state, int n) {
        if (state.windowMode == 0) ApplyHarrisWindow(state.samples, n);
        ComputeSpectrum(state.samples, state.spectrum, n, state.averagingMode, false);
        FindPeaks(state);
    }

    // One block analysed as the cycle does (window when `window`), without
    // touching samples, into *out. False, *out with n = 0, for an n the
    // transform does not take.
    bool Analyse(const double* samples, int n, int averagingMode, bool window, ChainResult* out);

    // The linear power (entries 0..n/2, before dB and averaging) of this chain's
    // most recent block and its size n/2+1; size 0 before the first block and
    // after Reset. Valid until the next block.
    const double* LastPowerSpectrum() const;
    int LastPowerSpectrumSize() const;

    // The transform (entries 0..n-1) of the block ComputeSpectrum took last, from
    // which its power came, for a consumer that wants more of the same block than
    // the power (CLevels::AddTransform). Returns n, or 0 with both null when the
    // last block went through ComputeSpectrumFast or there was none. Valid until
    // the next block.
    int LastTransform(const double** re, const double** im) const;

    // The streaming path's pieces (spectrum_levels.h describes them).
    double* PowerBuffer(int n);
    double* LevelBuffer();
    void AverageLevelsFrom(const double* from, double* spectrum, int n, int averagingMode);
    void AverageLevelsRunningFrom(const double* from, double* spectrum, int n,
                                  int averagingMode);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// The dialog's chain, the one the free functions of analysis.h use.
CAnalysisChain& DefaultChain();
