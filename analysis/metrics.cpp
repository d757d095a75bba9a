/*
 * Measures a tone's distortion from a one-sided power spectrum, entries 0..n/2. It sums the
 * fundamental's lobe around the given bin and finds that lobe's power-weighted centre. It then
 * claims the DC lobe and the lobes of harmonics 2..10, placed at aliased multiples of that centre.
 * Every entry left unclaimed counts as noise. Each entry belongs to the first claim that reaches
 * it, so overlapping lobes never count power twice. THD, THD+N, SINAD, SNR, ENOB and SFDR all come
 * from these sums.
 */
#include "analysis/metrics.h"

#include <algorithm>
#include <cmath>

#include "analysis/analysis.h"
#include "analysis/nominal.h"

namespace {

// What each entry of the spectrum is counted as; the first to claim it keeps it.
enum : unsigned char { kFree = 0, kFundamental, kDc, kHarmonic };

// Entries 0 and n/2 have no mirror image, so they count half.
double Weight(int k, int half) {
    return (k == 0 || k == half) ? 0.5 : 1.0;
}

double Floored(double p) {
    return std::max(p, kMetricsPowerFloor);
}

// Aliased position of frequency x (in entries) in 0..n/2.
double Alias(double x, int n) {
    double r = std::fmod(x, static_cast<double>(n));
    if (r < 0) r += n;
    // Folds into 0..n/2: with n = 64, x = 40 gives 24 and x = -5 gives 5.
    return r > n / 2.0 ? n - r : r;
}

bool IsPowerOfTwo(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

}  // namespace

DistortionMetrics ComputeDistortionMetrics(const double* power, int n, double sampleRate,
                                           bool windowed, int fundamentalBin) {
    // A windowed spectrum gets a lobe of 3 entries each side; an unwindowed one gets 1.
    return ComputeDistortionMetrics(power, n, sampleRate, windowed ? 3 : 1, fundamentalBin);
}

DistortionMetrics ComputeDistortionMetrics(const double* power, int n, double sampleRate,
                                           int lobeHalfWidth, int fundamentalBin) {
    DistortionMetrics m;
    const int half = n / 2;
    if (power == nullptr || !IsPowerOfTwo(n) || n < 8 || n > kMaxSamples || sampleRate <= 0 ||
        fundamentalBin < 1 || fundamentalBin > half || lobeHalfWidth < 1 || lobeHalfWidth > 16) {
        return m;
    }
    const int lobe = lobeHalfWidth;
    unsigned char owner[kMaxSamples / 2 + 1] = {};

    // Claims the unclaimed entries of centre +-lobe for kind; returns their power.
    auto claim = [&](int centre, unsigned char kind) {
        double sum = 0.0;
        for (int k = std::max(0, centre - lobe); k <= std::min(half, centre + lobe); ++k) {
            if (owner[k] != kFree) continue;
            owner[k] = kind;
            sum += power[k] * Weight(k, half);
        }
        return sum;
    };

    const int k0 = fundamentalBin;
    double weighted = 0.0;
    double pf = 0.0;
    // The centre is the lobe's power-weighted mean bin. For example, powers 1, 2, 1 at bins 9, 10,
    // 11 give 10. A tone centred at 10.25 puts harmonic 3 at 30.75, which rounds to bin 31.
    for (int k = std::max(0, k0 - lobe); k <= std::min(half, k0 + lobe); ++k) {
        const double p = power[k] * Weight(k, half);
        weighted += k * p;
        pf += p;
    }
    // A lobe with zero or NaN power leaves m invalid, so the ratios below never divide by it.
    if (!(pf > kMetricsPowerFloor)) return m;  // also refuses NaN
    const double centre = weighted / pf;
    // The fundamental claims first and DC second, so a harmonic falling on either lobe adds only
    // the entries still free.
    claim(k0, kFundamental);
    claim(0, kDc);

    double harmonics = 0.0;
    for (int h = 2; h <= 10; ++h) {
        const int bin = static_cast<int>(std::lround(Alias(h * centre, n)));
        m.harmonicBins[h - 2] = bin;
        m.harmonicPowers[h - 2] = claim(bin, kHarmonic);
        harmonics += m.harmonicPowers[h - 2];
    }

    double noise = 0.0;
    double noiseBins = 0.0;
    int spurBin = -1;
    for (int k = 0; k <= half; ++k) {
        if (owner[k] == kFree) {
            noise += power[k] * Weight(k, half);
            noiseBins += Weight(k, half);
        }
        // The spur is the largest entry outside the fundamental and DC lobes; harmonics count as
        // spurs.
        if ((owner[k] == kFree || owner[k] == kHarmonic) &&
            (spurBin < 0 || power[k] > power[spurBin])) {
            spurBin = k;
        }
    }
    double spur = 0.0;
    if (spurBin >= 0) {
        for (int k = std::max(0, spurBin - lobe); k <= std::min(half, spurBin + lobe); ++k) {
            if (owner[k] == kFree || owner[k] == kHarmonic) spur += power[k] * Weight(k, half);
        }
    }

    m.valid = true;
    m.lobeHalfWidth = lobe;
    m.fundamentalBin = k0;
    m.fundamentalFrequency = centre * sampleRate / n;
    m.fundamentalPower = pf;
    // As ComputeSpectrum levels an entry: 20 log10 of its amplitude, +11, floored.
    m.fundamentalLevel = std::max(10.0 * std::log10(Floored(power[k0])) + kNominalOffset, kNominalFloor);
    m.harmonicPower = harmonics;
    m.noisePower = noise;
    m.noiseBins = noiseBins;
    m.spurBin = std::max(spurBin, 0);
    m.spurPower = spur;

    // Flooring keeps the logarithms finite when there are no harmonics or no noise.
    const double h = Floored(harmonics);
    const double nd = Floored(harmonics + noise);
    m.thdPercent = 100.0 * std::sqrt(h / pf);
    m.thdDb = 10.0 * std::log10(h / pf);
    m.thdnPercent = 100.0 * std::sqrt(nd / pf);
    m.thdnDb = 10.0 * std::log10(nd / pf);
    m.sinadDb = -m.thdnDb;
    m.snrDb = 10.0 * std::log10(pf / Floored(noise));
    // The usual relation SINAD = 6.02 N + 1.76 dB, solved for N.
    m.enob = (m.sinadDb - 1.76) / 6.02;
    m.sfdrDb = 10.0 * std::log10(pf / Floored(spur));
    return m;
}

DistortionMetrics BlockDistortionMetrics(const double* power, int powerSize, int n,
                                         double sampleRate, bool windowed, int fundamentalBin) {
    // A spectrum of any other size gives default, invalid metrics.
    if (power == nullptr || powerSize != n / 2 + 1) return {};
    return ComputeDistortionMetrics(power, n, sampleRate, windowed, fundamentalBin);
}
