#include "analysis/windows.h"

#include <cctype>
#include <cmath>
#include <vector>

#include "analysis/nominal.h"
#include "analysis/name_match.h"

namespace {

struct CosineSum {
    const char* name;
    int terms;
    // w = a0 - a1 cos(t) + a2 cos(2t) - a3 cos(3t) + a4 cos(4t), t = 2 pi i / n.
    double a[5];
    int lobeHalfWidth;
};

// Indexed by WindowKind.
// blackman-harris: F. J. Harris, Proc. IEEE 66(1), 1978; the sum below is evaluated in
// the order ApplyHarrisWindow evaluates it, so the weights are the same bits.
// hamming: the classic 0.54 / 0.46, R. W. Hamming, "Digital Filters", 1977.
// flattop: A. D'Antona, A. Ferrero, "Digital Signal Processing for Measurement
// Systems", Springer 2006, p. 70 (also MATLAB's flattopwin): scalloping under 0.02 dB.
constexpr CosineSum kWindows[] = {
    {"blackman-harris",
     4,
     {kBlackmanHarris[0], kBlackmanHarris[1], kBlackmanHarris[2], kBlackmanHarris[3], 0.0},
     3},
    {"hann", 2, {0.5, 0.5, 0.0, 0.0, 0.0}, 2},
    {"hamming", 2, {0.54, 0.46, 0.0, 0.0, 0.0}, 2},
    {"flattop", 5, {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368}, 5},
    {"rect", 1, {1.0, 0.0, 0.0, 0.0, 0.0}, 1},
};

const CosineSum& Of(WindowKind kind) {
    return kWindows[static_cast<int>(kind)];
}


}  // namespace

const char* WindowName(WindowKind kind) {
    return Of(kind).name;
}

bool ParseWindow(std::string_view text, WindowKind* kind, std::string* error) {
    for (const WindowKind k : kWindowKinds) {
        if (SameText(text, WindowName(k))) {
            *kind = k;
            return true;
        }
    }
    if (SameText(text, "on") || SameText(text, "off")) {
        *kind = SameText(text, "on") ? WindowKind::BlackmanHarris : WindowKind::Rect;
        return true;
    }
    if (error != nullptr) {
        *error = "window '" + std::string(text) +
                 "' is not one of blackman-harris, hann, hamming, flattop, rect (or on, off)";
    }
    return false;
}

double WindowWeight(WindowKind kind, int i, int n) {
    if (n <= 0 || i < 0 || i >= n) return 0.0;
    const CosineSum& c = Of(kind);
    const double theta = i * (8.0 * std::atan(1.0) / n);
    double w = c.a[0];
    for (int m = 1; m < c.terms; ++m) {
        const double term = c.a[m] * std::cos(m * theta);
        w = (m % 2 == 1) ? w - term : w + term;
    }
    return w;
}

void ApplyWindow(WindowKind kind, double* samples, int n) {
    if (n <= 0 || kind == WindowKind::Rect) return;
    for (int i = 0; i < n; ++i) samples[i] = samples[i] * WindowWeight(kind, i, n);
}

int WindowCosineTerms(WindowKind kind, double c[kMaxWindowTerms]) {
    const CosineSum& w = Of(kind);
    for (int m = 0; m < kMaxWindowTerms; ++m) c[m] = (m % 2 == 1) ? -w.a[m] : w.a[m];
    return w.terms;
}

int WindowLobeHalfWidth(WindowKind kind) {
    return Of(kind).lobeHalfWidth;
}

WindowFigures MeasureWindow(WindowKind kind, int n) {
    WindowFigures f;
    if (n <= 0) return f;
    double sum = 0.0;
    double squares = 0.0;
    for (int i = 0; i < n; ++i) {
        const double v = WindowWeight(kind, i, n);
        sum += v;
        squares += v * v;
    }
    f.coherentGain = sum / n;
    f.enbwBins = n * squares / (sum * sum);
    return f;
}

double ResolutionBandwidth(const WindowFigures& figures, double sampleRate, int n) {
    return n > 0 ? figures.enbwBins * sampleRate / n : 0.0;
}
