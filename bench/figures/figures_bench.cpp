// The distortion figures of one block (their own window, transform and lobe
// bookkeeping) against the measurement cycle's chain on the same block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/distortion.h"
#include "measurement/state.h"

namespace {

MeasurementState state;

// A tone between bins with two harmonics and a little deterministic noise, in volts.
std::vector<double> TestBlock(int n) {
    std::vector<double> block(n);
    const double pi = 4.0 * std::atan(1.0);
    const double f = 0.0973;
    unsigned noise = 12345;
    for (int t = 0; t < n; ++t) {
        noise = noise * 1103515245u + 12345u;
        const double phase = 2 * pi * f * t;
        block[t] = 2.0 * std::sin(phase) + 0.01 * std::sin(2 * phase) +
                   0.003 * std::sin(3 * phase) +
                   1e-4 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
    }
    return block;
}

// The cycle's chain: window, spectrum, peaks, THD.
void BM_Chain(benchmark::State& bench) {
    const int n = static_cast<int>(bench.range(0));
    const int mode = static_cast<int>(bench.range(1));
    const std::vector<double> block = TestBlock(n);
    ResetAnalysisState();
    state.sampleCount = n;
    ComputeSpectrum(state.samples, state.spectrum, n, 1, true);
    for (auto _ : bench) {
        std::memcpy(state.samples, block.data(), sizeof(double) * n);
        ApplyHarrisWindow(state.samples, n);
        ComputeSpectrum(state.samples, state.spectrum, n, mode, false);
        FindPeaks(state);
        benchmark::DoNotOptimize(ComputeThd(state));
    }
}
BENCHMARK(BM_Chain)->ArgsProduct({{1024, 8192}, {0, 1}});

// The figures of the same block: added to the average, then measured.
void BM_Figures(benchmark::State& bench) {
    const int n = static_cast<int>(bench.range(0));
    const int mode = static_cast<int>(bench.range(1));
    const std::vector<double> block = TestBlock(n);
    CDistortionAnalysis analysis;
    analysis.Configure(n, 48000.0, 0, nullptr);
    for (auto _ : bench) {
        analysis.AddBlock(block.data(), mode);
        benchmark::DoNotOptimize(analysis.Figures());
    }
}
BENCHMARK(BM_Figures)->ArgsProduct({{1024, 8192}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
