// One transform of a block, every window from it: against the block windowed in
// time and transformed, and against the level a sine of known amplitude reads.
#include "analysis/block_spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/real_fft.h"
#include "analysis/spectrum_levels.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A tone between bins over white noise 100 dB down, with an offset: every part of
// the spectrum, from DC through the lobe to the noise floor, is exercised.
std::vector<double> Block(int n, double cycles, double amplitude) {
    std::mt19937 random(11);
    std::normal_distribution<double> gauss(0.0, amplitude * 1e-5);
    std::vector<double> x(n);
    for (int t = 0; t < n; ++t) x[t] = 0.3 + amplitude * std::sin(2 * kPi * cycles * t / n) + gauss(random);
    return x;
}

TEST(BlockSpectrum, EveryWindowIsTheBlockWindowedInTimeToRounding) {
    for (const int n : {4, 8, 16, 1024, 8192}) {
        const std::vector<double> x = Block(n, n / 8.0 + 0.37, 2.0);
        CBlockSpectrum spectrum;
        ASSERT_TRUE(spectrum.Transform(x.data(), n));
        ASSERT_EQ(spectrum.Length(), n);
        CRealDftPower direct;
        for (const WindowKind kind : kWindowKinds) {
            SCOPED_TRACE(std::string(WindowName(kind)) + " n=" + std::to_string(n));
            std::vector<double> windowed(x);
            for (int i = 0; i < n; ++i) windowed[i] *= WindowWeight(kind, i, n);
            std::vector<double> expected(n / 2 + 1), got(n / 2 + 1);
            direct(windowed.data(), n, PowerScale(n), expected.data());
            spectrum.WindowedPower(kind, PowerScale(n), got.data());
            const double top = *std::max_element(expected.begin(), expected.end());
            // Amplitudes within 1e-14 of the largest: powers within 2e-15 of it plus rounding.
            for (int k = 0; k <= n / 2; ++k) {
                const double amplitudeError = std::fabs(std::sqrt(got[k]) - std::sqrt(expected[k]));
                ASSERT_LE(amplitudeError, 1e-14 * std::sqrt(top)) << "entry " << k;
            }
        }
    }
}

// A sine on a bin centre reads amplitude x coherent gain on its entry through
// every window (the window's mean is its first term), and its neighbours beyond
// the window's terms read nothing.
TEST(BlockSpectrum, ABinCentreSineReadsItsAmplitudeTimesTheWindowsMean) {
    constexpr int n = 1024;
    constexpr int bin = 100;
    std::vector<double> x(n);
    for (int t = 0; t < n; ++t) x[t] = 1.5 * std::cos(2 * kPi * bin * t / n);
    CBlockSpectrum spectrum;
    ASSERT_TRUE(spectrum.Transform(x.data(), n));
    std::vector<double> power(n / 2 + 1);
    for (const WindowKind kind : kWindowKinds) {
        SCOPED_TRACE(WindowName(kind));
        double c[kMaxWindowTerms];
        const int terms = WindowCosineTerms(kind, c);
        // |X[bin]| = A n / 2 for a cosine; the window scales it by c[0].
        spectrum.WindowedPower(kind, 1.0, power.data());
        EXPECT_NEAR(std::sqrt(power[bin]), 1.5 * c[0] * n / 2, 1e-9);
        for (int m = 1; m < terms; ++m) {
            EXPECT_NEAR(std::sqrt(power[bin + m]), 1.5 * std::fabs(c[m]) / 2 * n / 2, 1e-9);
        }
        EXPECT_LT(std::sqrt(power[bin + terms]), 1e-9);
    }
}

TEST(BlockSpectrum, RefusesLengthsItCannotTake) {
    CBlockSpectrum spectrum;
    const std::vector<double> x(16384, 1.0);
    for (const int n : {0, 2, 100, 16384}) {
        EXPECT_FALSE(spectrum.Transform(x.data(), n)) << n;
        EXPECT_EQ(spectrum.Length(), 0) << n;
    }
}

}  // namespace
