// Distortion and noise figures that do not depend on where the tone falls or on
// the window the spectrum is shown with. They take the block's samples (volts at
// the converter input) and make a spectrum of their own:
//   - the block less its window-weighted mean, times a 7-term Blackman-Harris
//     window (side lobes below -180 dB, main lobe +-7 bins);
//   - power P[k] scaled so that the bins of a tone's lobe add up to the tone's
//     mean square and white noise of mean square s adds up to s over the band;
//   - the fundamental: the highest entry above the DC lobe; its frequency from
//     the phase of sum(P[k] e^(i 2 pi k / n)) over its lobe, exact for this
//     window wherever the tone falls between bins;
//   - lobes of +-kDistortionLobeHalfWidth bins around DC, the fundamental and
//     harmonics 2..10 (at the aliased h x f0) are excluded from the noise; the
//     noise is the rest, scaled to the whole band; a tone's power is its lobe's
//     sum less the noise expected in it.
// A harmonic whose lobe meets the fundamental's is named (harmonicMixed) and left
// out of THD rather than mixed into it. Harmonics are measured while a few
// entries stay free for the noise (short blocks); THD+N and SINAD count every
// entry outside the fundamental and DC, whether a harmonic was told apart or not.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analysis/metrics.h"

constexpr int kDistortionLobeHalfWidth = 8;  // bins excluded on each side of a tone
constexpr const char* kDistortionMethod =
    "7-term Blackman-Harris, +-8 bins excluded around DC, the fundamental and harmonics 2..10; "
    "interpolated fundamental; noise scaled to the whole band";

class CRealDftPower;

// The figures of successive blocks, averaged in power as the levels are. Not
// safe to share between threads; one per consumer.
class CDistortionAnalysis {
  public:
    CDistortionAnalysis();
    ~CDistortionAnalysis();
    CDistortionAnalysis(CDistortionAnalysis&&) noexcept;
    CDistortionAnalysis& operator=(CDistortionAnalysis&&) noexcept;

    // n a power of two from 16 to 8192, a finite rate above 0, bits 8 or 10 for
    // a converter's counts (its quantisation sets the noise floor) or 0 for
    // volts of any resolution. A change restarts the averages; an unchanged call
    // costs a comparison. False with *error (when given), nothing changed, else.
    bool Configure(int n, double sampleRate, int bits, std::string* error);
    bool Configured() const { return n_ > 0; }

    // Restarts the averages.
    void Clear();

    // Adds volts[0..n-1] with averagingMode 0 "Off" (this block alone), 1 "On"
    // (the mean power since the last clear) or 2 "10" (a ring of 20 blocks, as
    // the levels keep). False, nothing changed, before Configure or for another mode.
    bool AddBlock(const double* volts, int averagingMode);
    // The same block given as its transform without a window, X[k] = re[k] +
    // i im[k] for k = 0..n/2 (CRealDftPower::Spectrum): the window is applied
    // as a sum of neighbours, so a caller with the transform at hand makes no
    // second one. The figures agree with AddBlock's to rounding.
    bool AddSpectrum(const double* re, const double* im, int averagingMode);

    int Blocks() const { return blocks_; }

    // The figures of the current average (valid false before the first block or
    // for a block without a tone).
    DistortionMetrics Figures() const;

  private:
    void Restart();
    // block_ (this block's power) into the average of averagingMode.
    void Average(int averagingMode);

    int n_ = 0;
    double rate_ = 0.0;
    int bits_ = 0;
    std::vector<double> window_;
    double windowPower_ = 0.0;  // sum of the squared weights
    double windowSum_ = 0.0;
    std::unique_ptr<CRealDftPower> dft_;
    std::vector<double> work_, block_, sum_, power_;
    std::vector<double> wideRe_, wideIm_;  // X from -kTermCount + 1 to n/2 + kTermCount - 1
    std::vector<std::vector<double>> ring_;
    int ringNext_ = 0;
    int ringFilled_ = 0;
    int onBlocks_ = 0;
    int blocks_ = 0;
};

// The figures of one block of volts; the same as a CDistortionAnalysis fed it
// alone. valid is false for arguments Configure refuses.
DistortionMetrics MeasureDistortion(const double* volts, int n, double sampleRate, int bits);

// The figures of a power spectrum made as above (entries 0..n/2, averaged over
// blocks), for bits 0, 8 or 10.
DistortionMetrics DistortionOfPower(const double* power, int n, double sampleRate, int bits,
                                    int blocks);

// The quantisation step in volts at the converter input for bits 8 or 10; 0 otherwise.
double QuantisationStep(int bits);
