// The original chain on blocks of volts, through the replay pelkor-measure uses,
// so the module's results can be checked against it bit for bit.
//   pelkor-chain-reference N RATE AVERAGING WINDOWMODE < samples (float64, native order)
// Prints, for the state after the last block, exact hexadecimal floats:
//   spectrum entries 0..N/2, one a line; then "bin L", "level L", "hz TEXT",
//   "peak BIN LEVEL" for each of the five searches and "thd L".
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "analysis/analysis.h"
#include "cli/replay.h"
#include "measurement/state.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s N RATE AVERAGING WINDOWMODE < samples\n", argv[0]);
        return 2;
    }
    auto state = std::make_unique<MeasurementState>();
    state->sampleCount = std::atoi(argv[1]);
    state->sampleRate = std::atoi(argv[2]);
    state->averagingMode = std::atoi(argv[3]);
    state->windowMode = std::atoi(argv[4]);
    state->thdEnabled = 0;
    const int n = state->sampleCount;
    if (n < 1 || n > kMaxSamples) return 2;
    std::vector<double> block(n);
    int blocks = 0;
    while (std::fread(block.data(), sizeof(double), block.size(), stdin) == block.size()) {
        AnalyseVolts(*state, block.data());
        ++blocks;
    }
    if (blocks == 0) return 1;
    for (int k = 0; k <= n / 2; ++k) std::printf("%a\n", state->spectrum[k]);
    std::printf("bin %d\nlevel %a\nhz %s\n", state->fundamentalBin, state->fundamentalLevel,
                state->fundamentalText.c_str());
    for (int p = 0; p < 5; ++p)
        std::printf("peak %d %a\n", state->harmonicBins[p], state->harmonicLevels[p]);
    std::printf("thd %a\n", ComputeThd(*state));
    return 0;
}
