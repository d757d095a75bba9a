// The power spectrum of a real block through a complex transform of half its
// length: about half the work of the full-length transform, with twiddles from
// cos and sin of each angle rather than a recurrence.
#pragma once

#include <memory>

// The transform with tables of its own (made once per length), for one thread at
// a time; objects made alike give the same bits.
class CRealDftPower {
  public:
    CRealDftPower();  // allocates its tables (some 200 kB)
    ~CRealDftPower();
    CRealDftPower(const CRealDftPower&) = delete;
    CRealDftPower& operator=(const CRealDftPower&) = delete;

    // power[k] = scale * |X[k]|^2 for k = 0..n/2, X the DFT of samples[0..n-1].
    // n must be a power of two from 4 to 8192.
    void operator()(const double* samples, int n, double scale, double* power);
    // The transform itself: X[k] = re[k] + i im[k] for k = 0..n/2 (the rest is
    // their conjugates), for windows applied afterwards as sums of neighbours.
    void Spectrum(const double* samples, int n, double* re, double* im);

    struct Tables;

  private:
    std::unique_ptr<Tables> tables_;
};
