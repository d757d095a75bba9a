// Chains as objects: each keeps its own averages, tables and power spectrum, so
// blocks fed to one never show in another, and the default chain (the free
// functions) is one chain among them.
#include "analysis/chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

#include "analysis/analysis.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Block `call` of stream `which`: a tone between bins whose frequency, level and
// phase differ per stream, a second harmonic, and noise that differs per call.
std::vector<double> Block(int which, int call, int n) {
    std::vector<double> block(n);
    unsigned noise = 2463534242u + 7919u * which + 977u * call;
    const double cycles = which == 0 ? 0.0731 : 0.2113;
    const double amplitude = which == 0 ? 1.7 : 0.3;
    for (int t = 0; t < n; ++t) {
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
        const double phase = 2 * kPi * cycles * t + 0.37 * call;
        block[t] = amplitude * std::sin(phase) + 0.01 * amplitude * std::sin(2 * phase) +
                   1e-3 * (noise / 4294967296.0 - 0.5);
    }
    return block;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

enum class Path { Analyse, Exact, Fast, Default };

struct InterleaveCase {
    int n;
    int mode;
    bool window;
    Path path;
};

void PrintTo(const InterleaveCase& c, std::ostream* os) {
    const char* path[] = {"Analyse", "ComputeSpectrum", "ComputeSpectrumFast", "free functions"};
    *os << "n=" << c.n << " mode=" << c.mode << (c.window ? " window " : " no-window ")
        << path[static_cast<int>(c.path)];
}

// What one call gives: the levels and the power spectrum, and (Analyse) the peaks.
struct Call {
    std::vector<double> levels;
    std::vector<double> power;
    int fundamentalBin = 0;
    int harmonicBins[kPeakCount] = {};
    double thd = 0.0;
};

// One call of stream `which` on chain (null: the free functions, on the default chain).
Call Feed(CAnalysisChain* chain, const InterleaveCase& c, int which, int call) {
    std::vector<double> samples = Block(which, call, c.n);
    samples.resize(kBufferSize, 0.0);
    std::vector<double> spectrum(kBufferSize, 0.0);
    const int size = c.n / 2 + 1;
    Call out;
    if (chain == nullptr) {
        if (c.window) ApplyHarrisWindow(samples.data(), c.n);
        ComputeSpectrum(samples.data(), spectrum.data(), c.n, c.mode, false);
        out.power.assign(LastPowerSpectrum(), LastPowerSpectrum() + size);
    } else if (c.path == Path::Analyse) {
        ChainResult r;
        EXPECT_TRUE(chain->Analyse(samples.data(), c.n, c.mode, c.window, &r));
        out.levels = r.levels;
        out.power = r.power;
        out.fundamentalBin = r.fundamentalBin;
        std::copy(std::begin(r.harmonicBins), std::end(r.harmonicBins), out.harmonicBins);
        out.thd = r.thdPercent;
        return out;
    } else {
        if (c.window) chain->ApplyHarrisWindow(samples.data(), c.n);
        if (c.path == Path::Fast) {
            chain->ComputeSpectrumFast(samples.data(), spectrum.data(), c.n, c.mode, false);
        } else {
            chain->ComputeSpectrum(samples.data(), spectrum.data(), c.n, c.mode, false);
        }
        EXPECT_EQ(chain->LastPowerSpectrumSize(), size);
        out.power.assign(chain->LastPowerSpectrum(), chain->LastPowerSpectrum() + size);
    }
    out.levels.assign(spectrum.begin(), spectrum.begin() + size);
    return out;
}

class ChainInterleaveTest : public ::testing::TestWithParam<InterleaveCase> {};

// 23 calls each: past a turn of the ring of "10". Stream 0 runs on the first
// chain (the default chain for the free functions), stream 1 on a second.
TEST_P(ChainInterleaveTest, TwoChainsFedInTurnGiveWhatEachGivesAlone) {
    const InterleaveCase c = GetParam();
    constexpr int kCalls = 23;
    const bool onDefault = c.path == Path::Default;
    std::vector<Call> alone[2];
    for (int which = 0; which < 2; ++which) {
        ResetAnalysisState();
        CAnalysisChain chain;
        CAnalysisChain* first = onDefault ? nullptr : &chain;
        for (int call = 0; call < kCalls; ++call)
            alone[which].push_back(Feed(which == 0 ? first : &chain, c, which, call));
    }
    ResetAnalysisState();
    CAnalysisChain own0, own1;
    CAnalysisChain* chains[2] = {onDefault ? nullptr : &own0, &own1};
    for (int call = 0; call < kCalls; ++call) {
        for (int which = 0; which < 2; ++which) {
            const Call got = Feed(chains[which], c, which, call);
            const Call& want = alone[which][call];
            ASSERT_TRUE(SameBits(got.levels, want.levels)) << "stream " << which << " call " << call;
            ASSERT_TRUE(SameBits(got.power, want.power)) << "stream " << which << " call " << call;
            ASSERT_EQ(got.fundamentalBin, want.fundamentalBin);
            for (int p = 0; p < kPeakCount; ++p) ASSERT_EQ(got.harmonicBins[p], want.harmonicBins[p]);
            ASSERT_EQ(std::memcmp(&got.thd, &want.thd, sizeof got.thd), 0);
        }
    }
}

std::vector<InterleaveCase> InterleaveCases() {
    std::vector<InterleaveCase> cases;
    for (Path path : {Path::Analyse, Path::Exact, Path::Fast, Path::Default})
        for (int mode : {0, 1, 2}) cases.push_back({1024, mode, true, path});
    cases.push_back({128, 1, false, Path::Analyse});
    cases.push_back({8192, 2, false, Path::Fast});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PathsAndModes, ChainInterleaveTest, ::testing::ValuesIn(InterleaveCases()));

// Two different lengths on two chains in turn: each keeps the tables of its own
// length, and the results stay those of a chain that saw only its own.
TEST(ChainTest, ChainsOfDifferentLengthsKeepTheirOwnTables) {
    const InterleaveCase small{256, 1, true, Path::Analyse};
    const InterleaveCase large{4096, 1, true, Path::Analyse};
    CAnalysisChain alone0, alone1, turn0, turn1;
    for (int call = 0; call < 4; ++call) {
        const Call a = Feed(&alone0, small, 0, call);
        const Call b = Feed(&alone1, large, 1, call);
        const Call x = Feed(&turn0, small, 0, call);
        const Call y = Feed(&turn1, large, 1, call);
        ASSERT_TRUE(SameBits(a.levels, x.levels) && SameBits(a.power, x.power)) << call;
        ASSERT_TRUE(SameBits(b.levels, y.levels) && SameBits(b.power, y.power)) << call;
    }
}

// The result value against closed forms: a sine of 1 V on bin 40 with a second
// harmonic of 10 mV, no window, one call: power A^2/2 in each bin, the
// fundamental 10 log10(0.5) + 11 dB, the harmonic the first further peak, and a
// THD of 1 % (the other four searches find only blanked entries at -150 dB,
// which add some 3e-16 to its square).
TEST(ChainTest, AnalyseOfExactBinTonesGivesTheirPowersPeaksAndThd) {
    constexpr int n = 1024;
    std::vector<double> samples(n);
    for (int t = 0; t < n; ++t)
        samples[t] = std::sin(2 * kPi * ((40L * t) % n) / n) +
                     0.01 * std::sin(2 * kPi * ((80L * t) % n) / n);
    const std::vector<double> before = samples;
    CAnalysisChain chain;
    ChainResult r;
    ASSERT_TRUE(chain.Analyse(samples.data(), n, 0, false, &r));
    EXPECT_TRUE(SameBits(samples, before));  // the caller's block is not windowed
    ASSERT_EQ(r.n, n);
    ASSERT_EQ(r.power.size(), static_cast<size_t>(n / 2 + 1));
    EXPECT_NEAR(r.power[40], 0.5, 1e-12);
    EXPECT_NEAR(r.power[80], 0.5e-4, 1e-14);
    EXPECT_NEAR(r.levels[40], 10 * std::log10(0.5) + 11, 1e-9);
    EXPECT_EQ(r.fundamentalBin, 40);
    EXPECT_EQ(r.harmonicBins[0], 80);
    EXPECT_NEAR(r.harmonicLevels[0], 10 * std::log10(0.5e-4) + 11, 1e-9);
    EXPECT_NEAR(r.thdPercent, 1.0, 1e-6);
    EXPECT_EQ(chain.LastPowerSpectrumSize(), n / 2 + 1);

    // A length the transform does not take: refused, nothing made.
    EXPECT_FALSE(chain.Analyse(samples.data(), 1000, 0, false, &r));
    EXPECT_EQ(r.n, 0);
}

// A chain on each of two threads, both running at once, each with a window,
// the exact and the fast transform: every call as on one thread alone.
TEST(ChainTest, ChainsOnTwoThreadsGiveTheirOneThreadResults) {
    constexpr int kCalls = 30;
    const InterleaveCase cases[2] = {{2048, 2, true, Path::Exact}, {1024, 1, true, Path::Fast}};
    std::vector<Call> alone[2], threaded[2];
    for (int which = 0; which < 2; ++which) {
        CAnalysisChain chain;
        for (int call = 0; call < kCalls; ++call)
            alone[which].push_back(Feed(&chain, cases[which], which, call));
    }
    auto work = [&](int which) {
        CAnalysisChain chain;
        for (int call = 0; call < kCalls; ++call)
            threaded[which].push_back(Feed(&chain, cases[which], which, call));
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    for (int which = 0; which < 2; ++which) {
        ASSERT_EQ(threaded[which].size(), alone[which].size());
        for (int call = 0; call < kCalls; ++call) {
            ASSERT_TRUE(SameBits(threaded[which][call].levels, alone[which][call].levels)) << call;
            ASSERT_TRUE(SameBits(threaded[which][call].power, alone[which][call].power)) << call;
        }
    }
}

// Clear restarts a chain's averages only: the next "On" call equals an "Off"
// call, while another chain's average runs on.
TEST(ChainTest, ClearRestartsOnlyItsOwnAverages) {
    const InterleaveCase on{512, 1, true, Path::Analyse};
    CAnalysisChain cleared, kept, fresh;
    for (int call = 0; call < 3; ++call) {
        Feed(&cleared, on, 0, call);
        Feed(&kept, on, 0, call);
    }
    cleared.Clear();
    const Call afterClear = Feed(&cleared, on, 0, 3);
    const Call single = Feed(&fresh, {512, 0, true, Path::Analyse}, 0, 3);
    EXPECT_TRUE(SameBits(afterClear.levels, single.levels));
    const Call averaged = Feed(&kept, on, 0, 3);
    EXPECT_FALSE(SameBits(averaged.levels, single.levels));
}

}  // namespace
