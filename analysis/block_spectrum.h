// One transform of a block as it is, and from it the power through any window
// of windows.h. Each of those windows is a sum of cosines, so the block through
// it transforms to a sum of the unwindowed X's neighbours: a consumer that wants
// a block through several windows (the chain's, the levels', the distortion
// figures') pays for one transform. One object serves one thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "analysis/windows.h"

class CRealDftPower;

class CBlockSpectrum {
  public:
    // Neighbours kept beyond each end of 0..n/2: enough for the widest window
    // applied this way, the distortion figures' seven terms.
    static constexpr int kReach = 6;

    CBlockSpectrum();
    ~CBlockSpectrum();
    CBlockSpectrum(const CBlockSpectrum&) = delete;
    CBlockSpectrum& operator=(const CBlockSpectrum&) = delete;

    // X of samples[0..n-1] (CRealDftPower::Spectrum). False, nothing changed, for an
    // n that is not a power of two from 4 to 8192.
    bool Transform(const double* samples, int n);

    // The length of the last block transformed; 0 before the first.
    int Length() const { return n_; }

    // X[k] = Re()[k] + i Im()[k] for k = -kReach..n/2 + kReach; beyond 0..n/2 by
    // X's period n and symmetry (X[-k] and X[n/2 + k] are conj X[k] and conj
    // X[n/2 - k] where those lie in 0..n/2).
    const double* Re() const { return re_.data() + kReach; }
    const double* Im() const { return im_.data() + kReach; }

    // power[k] = scale x |Xw[k]|^2 for k = 0..n/2, Xw the transform of the samples
    // times kind's weights (WindowWeight). Agrees with windowing the samples and
    // transforming them to rounding: within 1e-15 of the largest entry's amplitude.
    void WindowedPower(WindowKind kind, double scale, double* power) const;

  private:
    std::unique_ptr<CRealDftPower> transform_;
    std::vector<double> re_, im_;
    int n_ = 0;
};
