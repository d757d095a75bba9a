// The choice of window for the spectrum, with the figures that a level needs:
// coherent gain, equivalent noise bandwidth (ENBW) and resolution bandwidth.
// Every window is periodic (divisor n), as the original's Blackman-Harris is, so
// a sine on a bin centre falls on the main lobe's peak. Plain functions without
// state, safe from any thread.
#pragma once

#include <string>
#include <string_view>

enum class WindowKind { BlackmanHarris, Hann, Hamming, FlatTop, Rect };

inline constexpr WindowKind kWindowKinds[] = {WindowKind::BlackmanHarris, WindowKind::Hann,
                                              WindowKind::Hamming, WindowKind::FlatTop,
                                              WindowKind::Rect};

// "blackman-harris", "hann", "hamming", "flattop" or "rect".
const char* WindowName(WindowKind kind);

// The kind named by text, without regard to case: one of WindowName's names, or "on" and "off", the
// original's choices, for blackman-harris and rect. Otherwise false, *kind
// untouched and *error (when given) naming the text and the choices.
bool ParseWindow(std::string_view text, WindowKind* kind, std::string* error);

// Weight i (0..n-1) of the n-point window; 0 outside that range. The same bits
// as ApplyWindow multiplies by.
double WindowWeight(WindowKind kind, int i, int n);

// Multiplies samples[0..n-1] in place by the window: for blackman-harris the
// bits of ApplyHarrisWindow, with its weights made afresh (a chain or CLevels
// keeps them between blocks); rect leaves the samples as they are.
// With n <= 0 it does nothing.
void ApplyWindow(WindowKind kind, double* samples, int n);

// The window as a sum of cosines: WindowWeight(kind, i, n) is the sum over m of
// c[m] cos(2 pi m i / n), m = 0..terms-1, with the signs in c. Returns terms
// (1 for rect, at most kMaxWindowTerms).
inline constexpr int kMaxWindowTerms = 5;
int WindowCosineTerms(WindowKind kind, double c[kMaxWindowTerms]);

// Half width in bins of the main lobe, as the distortion figures count a tone:
// 1 rect, 2 hann and hamming, 3 blackman-harris (the figures' original width),
// 5 flattop.
int WindowLobeHalfWidth(WindowKind kind);

struct WindowFigures {
    // Mean weight: a sine on a bin centre reads its amplitude times this.
    double coherentGain = 0.0;
    // n * sum(w^2) / sum(w)^2: white noise reads as in this many bins of rect.
    double enbwBins = 0.0;
};

// The figures of the n weights that ApplyWindow uses (zeros for n <= 0),
// summed from WindowWeight.
WindowFigures MeasureWindow(WindowKind kind, int n);

// RBW in Hz: enbwBins * sampleRate / n.
double ResolutionBandwidth(const WindowFigures& figures, double sampleRate, int n);
