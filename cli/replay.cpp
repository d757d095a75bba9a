/*
 * Runs a saved byte block or a buffer of volts through an analysis chain into a MeasurementState,
 * and checks the results for non-finite values. The overloads without a chain pass DefaultChain().
 * Both paths zero the state's sample and spectrum arrays, fill the first sampleCount samples, then
 * share Analyse.
 */
#include "cli/replay.h"

#include <algorithm>
#include <cmath>

#include "analysis/chain.h"
#include "measurement/measurement.h"

namespace {

void Analyse(MeasurementState& state, CAnalysisChain& chain) {
    // Analyses sampleCount samples first, so that FormatResultTexts then writes its texts from the
    // levels the chain just set.
    chain.AnalyseState(state, state.sampleCount);
    FormatResultTexts(state);
}

}  // namespace

bool AnalyseBlock(MeasurementState& state, const unsigned char* bytes, int count) {
    return AnalyseBlock(state, bytes, count, DefaultChain());
}

void AnalyseVolts(MeasurementState& state, const double* volts) {
    AnalyseVolts(state, volts, DefaultChain());
}

bool AnalyseBlock(MeasurementState& state, const unsigned char* bytes, int count,
                  CAnalysisChain& chain) {
    const int n = state.sampleCount;
    // Refuses a count that is not (resolution + 1) bytes per sample before touching state: with
    // resolution 1 and 4096 samples, only 8192 bytes pass.
    if (n <= 0 || n > kMaxSamples || count != (state.resolution + 1) * n) return false;
    // Zeroing clears any entries past sampleCount left by an earlier, longer block.
    std::fill(std::begin(state.spectrum), std::end(state.spectrum), 0.0);
    std::fill(std::begin(state.samples), std::end(state.samples), 0.0);
    DecodeBlock(state, bytes, n);
    for (int j = 0; j < n; ++j) state.samples[j] = ScaleToInput(state.samples[j]);
    Analyse(state, chain);
    return true;
}

void AnalyseVolts(MeasurementState& state, const double* volts, CAnalysisChain& chain) {
    const int n = state.sampleCount;
    std::fill(std::begin(state.spectrum), std::end(state.spectrum), 0.0);
    std::fill(std::begin(state.samples), std::end(state.samples), 0.0);
    std::copy(volts, volts + n, state.samples);
    Analyse(state, chain);
}

std::string NonFiniteResult(const MeasurementState& state) {
    const int n = state.sampleCount;
    // Spectrum entries 0..n/2 are checked only when sampleCount is in 1..kMaxSamples.
    for (int k = 0; n > 0 && n <= kMaxSamples && k <= n / 2; ++k) {
        if (!std::isfinite(state.spectrum[k])) return "level at entry " + std::to_string(k);
    }
    if (!std::isfinite(state.fundamentalLevel)) return "fundamental level";
    for (int p = 0; p < kPeakCount; ++p) {
        if (!std::isfinite(state.harmonicLevels[p]))
            return "level of peak " + std::to_string(p + 1);
    }
    for (int p = 0; p <= kPeakCount; ++p) {
        if (!std::isfinite(state.thdLevels[p])) return "THD amplitude " + std::to_string(p);
    }
    for (const std::string* text : {&state.fundamentalText, &state.amplitudeText, &state.thdText}) {
        if (text->find("inf") != std::string::npos || text->find("nan") != std::string::npos) {
            return "result text '" + *text + "'";
        }
    }
    return {};
}
