#include "analysis/fast_spectrum.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "analysis/chain.h"
#include "analysis/nominal.h"
#include "analysis/wide_vectors.h"

namespace {

// Through memcpy rather than std::bit_cast: GCC 12 vectorises only the former.
inline std::uint64_t ToBits(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

inline double FromBits(std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// 10 log10(p) for p >= kNominalPowerFloor: p = 2^e m with m in [sqrt(1/2), sqrt(2)),
// ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172, from its series
// to s^13 (the rest is below 5e-13, so the level is off by under 3e-12 dB).
// Integer and floating operations only, so the loop vectorises.
PELKOR_WIDE_VECTORS void Decibels(const double* __restrict power, double* __restrict level,
                                  int size) {
    constexpr std::uint64_t kOne = 0x3ff0000000000000ULL;
    constexpr std::uint64_t kShift = kOne - 0x3fe6a09e667f3bcdULL;  // 1.0 less sqrt(1/2)
    constexpr std::uint64_t kTwo52 = 0x4330000000000000ULL;         // 2^52
    constexpr double kLn2 = 0.6931471805599453094;
    constexpr double kDbPerNeper = 4.342944819032518277;  // 10 / ln 10
    for (int i = 0; i < size; ++i) level[i] = power[i] < kNominalPowerFloor ? kNominalPowerFloor : power[i];
    for (int i = 0; i < size; ++i) {
        const std::uint64_t bits = ToBits(level[i]);
        const std::uint64_t field = (bits + kShift) >> 52;  // biased exponent of 2^e
        const double m = FromBits(bits - (field << 52) + kOne);
        const double e = (FromBits(field | kTwo52) - 4503599627370496.0) - 1023.0;
        const double s = (m - 1.0) / (m + 1.0);
        const double s2 = s * s;
        double series = 1.0 / 13;
        series = 1.0 / 11 + s2 * series;
        series = 1.0 / 9 + s2 * series;
        series = 1.0 / 7 + s2 * series;
        series = 1.0 / 5 + s2 * series;
        series = 1.0 / 3 + s2 * series;
        series = 1.0 + s2 * series;
        level[i] = kDbPerNeper * (e * kLn2 + 2.0 * s * series);
    }
}

// The steps in the chain's order, each rounded as there: no contraction here.
// Inlined into each wide-vector function below: clang takes no target clones
// of a template.
template <int kBytes, bool kWeighted>
inline __attribute__((always_inline)) void ToInput(const unsigned char* __restrict bytes, int n,
                                                   const double* __restrict weights,
                                                   double* __restrict out) {
    constexpr double kVoltsPerCount = kBytes == 2 ? kVoltsPerCount10 : kVoltsPerCount8;
    for (int j = 0; j < n; ++j) {
        const int raw = kBytes == 2 ? bytes[2 * j] * 256 + bytes[2 * j + 1] : bytes[j];
        const double input = ScaleToInput(raw * kVoltsPerCount);
        out[j] = kWeighted ? input * weights[j] : input;
    }
}

PELKOR_WIDE_VECTORS void TenBitsWeighted(const unsigned char* __restrict bytes, int n,
                                         const double* __restrict weights,
                                         double* __restrict out) {
    ToInput<2, true>(bytes, n, weights, out);
}

PELKOR_WIDE_VECTORS void TenBits(const unsigned char* __restrict bytes, int n,
                                 double* __restrict out) {
    ToInput<2, false>(bytes, n, nullptr, out);
}

PELKOR_WIDE_VECTORS void EightBitsWeighted(const unsigned char* __restrict bytes, int n,
                                           const double* __restrict weights,
                                           double* __restrict out) {
    ToInput<1, true>(bytes, n, weights, out);
}

PELKOR_WIDE_VECTORS void EightBits(const unsigned char* __restrict bytes, int n,
                                   double* __restrict out) {
    ToInput<1, false>(bytes, n, nullptr, out);
}

}  // namespace

void CountsToInput(const unsigned char* bytes, int resolution, int n, const double* weights,
                   double* out) {
    if (resolution != 0) {
        if (weights != nullptr)
            TenBitsWeighted(bytes, n, weights, out);
        else
            TenBits(bytes, n, out);
    } else {
        if (weights != nullptr)
            EightBitsWeighted(bytes, n, weights, out);
        else
            EightBits(bytes, n, out);
    }
}

void PowerLevels(const double* power, double* level, int size) {
    Decibels(power, level, size);
}

void ComputeSpectrumFast(const double* samples, double* spectrum, int n, int averagingMode,
                         bool clear) {
    DefaultChain().ComputeSpectrumFast(samples, spectrum, n, averagingMode, clear);
}
