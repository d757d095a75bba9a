// A faster spectrum for the streaming path, with the same contract and the
// same state as ComputeSpectrum (averages, LastPowerSpectrum). The power comes
// from a real-input transform of half the length with exact twiddles, the levels
// from a polynomial logarithm, and the mean of "10" from a sum kept between
// calls. Its levels lie within 1e-9 dB of ComputeSpectrum's down to 60 dB below
// the peak; deeper, where ComputeSpectrum's own twiddle recurrence misses the
// true spectrum by up to some 1e-7 dB, this chain stays within 1e-9 dB of it, or
// within an amplitude error of 1e-15 of the peak's.
#pragma once

// As ComputeSpectrum(samples, spectrum, n, averagingMode, clear), on
// DefaultChain(); CAnalysisChain::ComputeSpectrumFast on a chain of its own.
void ComputeSpectrumFast(const double* samples, double* spectrum, int n, int averagingMode,
                         bool clear);

// The levels of that chain before averaging: level[k] = 10 log10(power[k]) for
// k = 0..size-1, power floored at 1e-28, as ComputeSpectrumFast computes them.
// Pure: safe from any thread.
void PowerLevels(const double* power, double* level, int size);

// Samples 0..n-1 of a block of instrument counts as the stream's chain makes
// them, bit for bit: DecodeBlock's volts (resolution 1: two bytes a sample, high
// first, unmasked), then ScaleToInput, then times weights[j] when weights is not
// null. In one pass; pure, safe from any thread.
void CountsToInput(const unsigned char* bytes, int resolution, int n, const double* weights,
                   double* out);
