/*
 * Checks the window functions against the closed forms of periodic cosine-sum windows. It covers
 * the coherent gain and equivalent noise bandwidth from MeasureWindow, and the resolution
 * bandwidth derived from them. It also checks that the Blackman-Harris choice matches
 * ApplyHarrisWindow bit for bit, that each window is periodic and symmetric, how names parse and
 * print, and the half widths WindowLobeHalfWidth returns. kClosedForms is the shared table: each
 * row pairs a WindowKind with its printed name and coefficients, and most tests loop over it.
 */
#include "analysis/windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace {

// Closed forms of a periodic cosine-sum window: coherent gain a0 and ENBW
// (a0^2 + sum(am^2) / 2) / a0^2, exact for any n above twice the number of terms.
struct ClosedForm {
    WindowKind kind;
    const char* name;
    // Coefficients a0, a1 and so on: a0 alone is the coherent gain, and their plain sum is the
    // weight at the middle entry.
    std::vector<double> a;
};

const ClosedForm kClosedForms[] = {
    {WindowKind::BlackmanHarris, "blackman-harris", {0.35875, 0.48829, 0.14128, 0.01168}},
    {WindowKind::Hann, "hann", {0.5, 0.5}},
    {WindowKind::Hamming, "hamming", {0.54, 0.46}},
    {WindowKind::FlatTop,
     "flattop",
     {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368}},
    {WindowKind::Rect, "rect", {1.0}},
};

TEST(Windows, CoherentGainAndEnbwMatchTheClosedForms) {
    for (const ClosedForm& c : kClosedForms) {
        // Hann traced: 0.25 + 0.25 / 2 = 0.375, and 0.375 over 0.25 gives 1.5 bins.
        double squares = c.a[0] * c.a[0];
        for (size_t m = 1; m < c.a.size(); ++m) squares += c.a[m] * c.a[m] / 2.0;
        const double enbw = squares / (c.a[0] * c.a[0]);
        // Even the smallest n, 16, is above twice the flat top's five terms, so the closed forms
        // hold exactly at every size tried.
        for (const int n : {16, 128, 1024, 8192}) {
            SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
            const WindowFigures f = MeasureWindow(c.kind, n);
            EXPECT_NEAR(f.coherentGain, c.a[0], 1e-13);
            EXPECT_NEAR(f.enbwBins, enbw, 1e-12);
            // For Hann at n = 1024 and 6000 samples/s this is 1.5 × 6000 / 1024 ≈ 8.79 Hz.
            EXPECT_DOUBLE_EQ(ResolutionBandwidth(f, 6000.0, n), f.enbwBins * 6000.0 / n);
        }
    }
    // The figures usually quoted for them.
    EXPECT_NEAR(MeasureWindow(WindowKind::BlackmanHarris, 1024).enbwBins, 2.0044, 5e-5);
    EXPECT_NEAR(MeasureWindow(WindowKind::Hann, 1024).enbwBins, 1.5, 1e-12);
    EXPECT_NEAR(MeasureWindow(WindowKind::Hamming, 1024).enbwBins, 1.3628, 5e-5);
    EXPECT_NEAR(MeasureWindow(WindowKind::FlatTop, 1024).enbwBins, 3.77, 5e-3);
    // n = 0 gives 0.0 rather than a division by zero.
    EXPECT_EQ(MeasureWindow(WindowKind::Rect, 0).enbwBins, 0.0);
}

TEST(Windows, BlackmanHarrisIsTheChainsWindowBitForBit) {
    for (const int n : {128, 1000, 8192, 16384}) {
        std::vector<double> chain(n), chosen(n);
        // Any non-constant signal works here; memcmp then demands identical bits, not merely close
        // values.
        for (int i = 0; i < n; ++i) chain[i] = chosen[i] = std::sin(0.37 * i) * 4.9 + 0.01;
        ApplyHarrisWindow(chain.data(), n);
        ApplyWindow(WindowKind::BlackmanHarris, chosen.data(), n);
        EXPECT_EQ(std::memcmp(chain.data(), chosen.data(), sizeof(double) * n), 0) << n;
        std::vector<double> ones(n, 1.0);
        ApplyHarrisWindow(ones.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(WindowWeight(WindowKind::BlackmanHarris, i, n), ones[i]) << n << " " << i;
    }
}

TEST(Windows, EveryWindowIsPeriodicWithItsPeakInTheMiddle) {
    const int n = 512;
    for (const ClosedForm& c : kClosedForms) {
        SCOPED_TRACE(c.name);
        std::vector<double> w(n, 1.0);
        ApplyWindow(c.kind, w.data(), n);
        double peak = 0.0;
        for (double a : c.a) peak += a;
        EXPECT_NEAR(w[n / 2], peak, 1e-15);
        // Periodic symmetry pairs i with n - i, not n - 1 - i, so entry 0 has no partner and is
        // skipped.
        for (int i = 1; i < n; ++i) ASSERT_NEAR(w[i], w[n - i], 1e-15) << i;
        // Indices outside 0..n-1 get weight zero.
        EXPECT_EQ(WindowWeight(c.kind, n, n), 0.0);
        EXPECT_EQ(WindowWeight(c.kind, -1, n), 0.0);
    }
    // A zero length, and the rectangular window at any length, must leave the data untouched.
    std::vector<double> untouched(8, 2.0);
    ApplyWindow(WindowKind::Hann, untouched.data(), 0);
    ApplyWindow(WindowKind::Rect, untouched.data(), 8);
    for (double v : untouched) EXPECT_EQ(v, 2.0);
}

TEST(Windows, NamesParseAndPrint) {
    for (const ClosedForm& c : kClosedForms) {
        EXPECT_STREQ(WindowName(c.kind), c.name);
        WindowKind k = WindowKind::Rect;
        std::string error;
        ASSERT_TRUE(ParseWindow(c.name, &k, &error)) << error;
        EXPECT_EQ(k, c.kind);
    }
    // on and off are aliases for Blackman-Harris and rectangular. Matching ignores case but not a
    // trailing space. A refused name leaves k as it was and puts the name and the choices in the
    // error.
    WindowKind k = WindowKind::Hann;
    ASSERT_TRUE(ParseWindow("on", &k, nullptr));
    EXPECT_EQ(k, WindowKind::BlackmanHarris);
    ASSERT_TRUE(ParseWindow("off", &k, nullptr));
    EXPECT_EQ(k, WindowKind::Rect);

    std::string error;
    k = WindowKind::Hann;
    EXPECT_FALSE(ParseWindow("kaiser", &k, &error));
    EXPECT_EQ(k, WindowKind::Hann);
    EXPECT_NE(error.find("'kaiser'"), std::string::npos) << error;
    EXPECT_NE(error.find("flattop"), std::string::npos) << error;
    ASSERT_TRUE(ParseWindow("FlatTop", &k, nullptr));
    EXPECT_EQ(k, WindowKind::FlatTop);
    EXPECT_FALSE(ParseWindow("hann ", &k, nullptr));
    EXPECT_FALSE(ParseWindow("", &k, nullptr));
}

TEST(Windows, LobeHalfWidths) {
    EXPECT_EQ(WindowLobeHalfWidth(WindowKind::Rect), 1);
    EXPECT_EQ(WindowLobeHalfWidth(WindowKind::Hann), 2);
    EXPECT_EQ(WindowLobeHalfWidth(WindowKind::Hamming), 2);
    EXPECT_EQ(WindowLobeHalfWidth(WindowKind::BlackmanHarris), 3);
    EXPECT_EQ(WindowLobeHalfWidth(WindowKind::FlatTop), 5);
}

}  // namespace
