// The in-place radix-2 transform behind ComputeSpectrum, open to the tests.
#pragma once

#include <vector>

// True for the block lengths the transform takes: powers of two from 1 to 8192.
bool IsTransformLength(int n);

// What the transform of one length needs besides the data: the bit reversal as
// the counter form produces it, and every stage's twiddles in the order its
// recurrence produces them. Made when the length changes, kept for the next
// call of the same length. One object per thread.
class CFftPlan {
  public:
    // Forward DFT in place: X[k] = sum x[t] e^(-2 pi i k t / n) over re/im[0..n-1].
    // Counter-form bit reversal, then decimation-in-time butterflies whose twiddles
    // come from one cos/sin pair per stage and a complex recurrence. n must satisfy
    // IsTransformLength (not checked here).
    void Forward(double* re, double* im, int n);

    // The same transform of a real block: re/im[0..n-1] get the DFT of
    // samples[0..n-1]. Same numbers as copying samples into re, zeroing im and
    // calling Forward, with the bit reversal done by the copy.
    void ForwardOfReal(const double* samples, double* re, double* im, int n);

  private:
    void Plan(int n);

    int length_ = 0;
    int stages_ = 0;
    std::vector<int> reversed_;
    std::vector<int> swapLow_, swapHigh_;
    // The stage with half-span le1 keeps its le1 twiddles from offset le1 - 1.
    std::vector<double> twiddleRe_, twiddleIm_;
};

// CFftPlan::Forward and ForwardOfReal with a plan made for the one call.
void ForwardFft(double* re, double* im, int n);
void ForwardFftOfReal(const double* samples, double* re, double* im, int n);
