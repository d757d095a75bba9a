// The Parts' functions over the dialog's chain.
#include "analysis/analysis.h"
#include "analysis/chain.h"
#include "analysis/spectrum_levels.h"

// For n = 1024 this is 2 / 1024^2, about 1.9e-6; the factor 2 is the one-sided scale that
// metrics.h halves again at entries 0 and n/2.
double PowerScale(int n) {
    return (1.0 / n) * 2.0 / n;
}

void ComputeSpectrum(const double* samples, double* spectrum, int n, int averagingMode,
                     bool clear) {
    DefaultChain().ComputeSpectrum(samples, spectrum, n, averagingMode, clear);
}

// The pointer and LastPowerSpectrumSize come from the same chain, so read both after the same
// ComputeSpectrum call.
const double* LastPowerSpectrum() {
    return DefaultChain().LastPowerSpectrum();
}

int LastPowerSpectrumSize() {
    return DefaultChain().LastPowerSpectrumSize();
}

void ResetAnalysisState() {
    DefaultChain().Reset();
}

double* PowerBuffer(int n) {
    return DefaultChain().PowerBuffer(n);
}

double* LevelBuffer() {
    return DefaultChain().LevelBuffer();
}

void AverageLevels(double* spectrum, int n, int averagingMode) {
    CAnalysisChain& chain = DefaultChain();
    // The chain's own LevelBuffer is the source, so this is AverageLevelsFrom with the levels that
    // the chain's last call wrote.
    chain.AverageLevelsFrom(chain.LevelBuffer(), spectrum, n, averagingMode);
}

void AverageLevelsRunning(double* spectrum, int n, int averagingMode) {
    CAnalysisChain& chain = DefaultChain();
    chain.AverageLevelsRunningFrom(chain.LevelBuffer(), spectrum, n, averagingMode);
}

void AverageLevelsFrom(const double* from, double* spectrum, int n, int averagingMode) {
    DefaultChain().AverageLevelsFrom(from, spectrum, n, averagingMode);
}

void AverageLevelsRunningFrom(const double* from, double* spectrum, int n, int averagingMode) {
    DefaultChain().AverageLevelsRunningFrom(from, spectrum, n, averagingMode);
}
