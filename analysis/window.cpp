/*
 * Gives the periodic Blackman-Harris weight and applies that window through the default chain; the
 * angle step uses 8 atan(1) for 2 pi.
 */
#include <cmath>

#include "analysis/analysis.h"
#include "analysis/chain.h"
#include "analysis/nominal.h"

double HarrisWeight(int i, int n) {
    const double step = 8.0 * std::atan(1.0) / n;
    const double theta = i * step;
    return kBlackmanHarris[0] - kBlackmanHarris[1] * std::cos(theta) +
           kBlackmanHarris[2] * std::cos(2.0 * theta) - kBlackmanHarris[3] * std::cos(3.0 * theta);
}

void ApplyHarrisWindow(double* samples, int n) {
    DefaultChain().ApplyHarrisWindow(samples, n);
}
