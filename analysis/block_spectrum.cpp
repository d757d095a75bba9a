#include "analysis/block_spectrum.h"

#include "analysis/real_fft.h"
#include "analysis/wide_vectors.h"
#include "protocol/tables.h"

namespace {

// power[k] = scale x |sum over m of h[m] (X[k - m] + X[k + m])|^2, k = 0..count-1,
// with h[0] the first term and h[m] half the others: the window's transform has
// c[0] at 0 and c[m] / 2 at +-m. A fixed count of terms, so the loop vectorises;
// inlined into each wide-vector function below (no target clones of a template).
template <int kTerms>
inline __attribute__((always_inline)) void NeighbourPower(const double* __restrict re,
                                                         const double* __restrict im,
                                                         const double* h, int count,
                                                         double scale,
                                                         double* __restrict power) {
    double c[kTerms];
    for (int m = 0; m < kTerms; ++m) c[m] = h[m];
    for (int k = 0; k < count; ++k) {
        double yr = c[0] * re[k], yi = c[0] * im[k];
        for (int m = 1; m < kTerms; ++m) {
            yr += c[m] * (re[k - m] + re[k + m]);
            yi += c[m] * (im[k - m] + im[k + m]);
        }
        power[k] = (yr * yr + yi * yi) * scale;
    }
}

// NeighbourPower for a window of `terms` terms (1 to 5), each count a loop of its own.
PELKOR_WIDE_VECTORS void PowerThroughTerms(int terms, const double* re, const double* im,
                                           const double* h, int count, double scale,
                                           double* power) {
    switch (terms) {
        case 1: return NeighbourPower<1>(re, im, h, count, scale, power);
        case 2: return NeighbourPower<2>(re, im, h, count, scale, power);
        case 3: return NeighbourPower<3>(re, im, h, count, scale, power);
        case 4: return NeighbourPower<4>(re, im, h, count, scale, power);
        default: return NeighbourPower<5>(re, im, h, count, scale, power);
    }
}

bool PowerOfTwo(int n) {
    return n >= 4 && n <= kMaxSamples && (n & (n - 1)) == 0;
}

}  // namespace

CBlockSpectrum::CBlockSpectrum() : transform_(std::make_unique<CRealDftPower>()) {}
CBlockSpectrum::~CBlockSpectrum() = default;

bool CBlockSpectrum::Transform(const double* samples, int n) {
    if (!PowerOfTwo(n)) return false;
    const int half = n / 2;
    re_.resize(static_cast<size_t>(half + 1 + 2 * kReach));
    im_.resize(re_.size());
    double* re = re_.data() + kReach;
    double* im = im_.data() + kReach;
    transform_->Spectrum(samples, n, re, im);
    // X[j] is X[j mod n], and X[n - m] is conj X[m]; a block shorter than the reach
    // wraps round more than once.
    for (int k = 1; k <= kReach; ++k) {
        for (const int j : {-k, half + k}) {
            const int m = ((j % n) + n) % n;
            re[j] = m <= half ? re[m] : re[n - m];
            im[j] = m <= half ? im[m] : -im[n - m];
        }
    }
    n_ = n;
    return true;
}

void CBlockSpectrum::WindowedPower(WindowKind kind, double scale, double* power) const {
    if (n_ == 0) return;
    double c[kMaxWindowTerms];
    const int terms = WindowCosineTerms(kind, c);
    double h[kMaxWindowTerms] = {c[0]};
    for (int m = 1; m < terms; ++m) h[m] = 0.5 * c[m];
    PowerThroughTerms(terms, Re(), Im(), h, n_ / 2 + 1, scale, power);
}
