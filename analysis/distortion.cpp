#include "analysis/distortion.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "analysis/nominal.h"
#include "analysis/real_fft.h"
#include "analysis/wide_vectors.h"
#include "protocol/tables.h"

namespace {

constexpr int kLobe = kDistortionLobeHalfWidth;
constexpr int kRingSlots = 20;  // as the levels' "10"
// 7-term Blackman-Harris: highest side lobe -180 dB, lobe zeros at +-7 bins.
constexpr int kTermCount = 7;
constexpr double kTerms[kTermCount] = {0.27105140069342,  -0.43329793923448, 0.21812299954311,
                              -0.06592544638803, 0.01081174209837,  -0.00077658482522,
                              0.00001388721735};
// Doubles: what the window's side lobes leave over the band stays this far
// under the fundamental (-150 dB; a pure sine between bins reads some -160 dB).
constexpr double kDoubleFloorRatio = 1e-15;
constexpr double kPowerFloor = 1e-30;

// What each entry is counted as; the first to claim it keeps it.
enum : unsigned char { kFree = 0, kFundamental, kDc, kHarmonic, kMixed, kUnmeasured };
constexpr double kMinFreeBins = 4.0;  // left for the noise's estimate, however short the block

bool IsPowerOfTwo(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// Entries 0 and n/2 stand for half a bin of noise (see the scale in AddBlock).
double BinWeight(int k, int half) {
    return (k == 0 || k == half) ? 0.5 : 1.0;
}

// Aliased position of x (in bins) in 0..n/2.
double Alias(double x, int n) {
    double r = std::fmod(x, static_cast<double>(n));
    if (r < 0) r += n;
    return r > n / 2.0 ? n - r : r;
}

// out[k] = scale x |sum over t of kTerms[|t|] / 2^(t != 0) X[k + t]|^2 for k in
// 0..count-1: the power through the window, from X given kTermCount - 1
// entries beyond each end.
PELKOR_WIDE_VECTORS void WindowedPower(const double* __restrict r, const double* __restrict i,
                                       int count, double scale, double* __restrict out) {
    for (int k = 0; k < count; ++k) {
        double yr = kTerms[0] * r[k], yi = kTerms[0] * i[k];
        for (int t = 1; t < kTermCount; ++t) {
            const double h = 0.5 * kTerms[t];
            yr += h * (r[k - t] + r[k + t]);
            yi += h * (i[k - t] + i[k + t]);
        }
        out[k] = (yr * yr + yi * yi) * scale;
    }
}

double Db(double ratio) {
    return 10.0 * std::log10(std::max(ratio, kPowerFloor));
}

}  // namespace

double QuantisationStep(int bits) {
    // Counts x 5/255 (or 5/1023) V, then (v - 2.5) x 2 at the input.
    if (bits == 8) return 2.0 * kVoltsPerCount8;
    if (bits == 10) return 2.0 * kVoltsPerCount10;
    return 0.0;
}

CDistortionAnalysis::CDistortionAnalysis() = default;
CDistortionAnalysis::~CDistortionAnalysis() = default;
CDistortionAnalysis::CDistortionAnalysis(CDistortionAnalysis&&) noexcept = default;
CDistortionAnalysis& CDistortionAnalysis::operator=(CDistortionAnalysis&&) noexcept = default;

bool CDistortionAnalysis::Configure(int n, double sampleRate, int bits, std::string* error) {
    auto fail = [error](std::string why) {
        if (error != nullptr) *error = std::move(why);
        return false;
    };
    if (!IsPowerOfTwo(n) || n < 16 || n > kMaxSamples) {
        return fail("distortion figures: " + std::to_string(n) +
                    " samples is not a power of two from 16 to " + std::to_string(kMaxSamples));
    }
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0) {
        return fail("distortion figures: the sample rate is not a number above 0");
    }
    if (bits != 0 && bits != 8 && bits != 10) {
        return fail("distortion figures: " + std::to_string(bits) + " bits is not 8, 10 or 0");
    }
    if (n == n_ && sampleRate == rate_ && bits == bits_) return true;
    n_ = n;
    rate_ = sampleRate;
    bits_ = bits;
    window_.resize(n);
    windowPower_ = 0.0;
    windowSum_ = 0.0;
    const double pi = 4.0 * std::atan(1.0);
    for (int i = 0; i < n; ++i) {
        double w = 0.0;
        for (int t = 0; t < 7; ++t) w += kTerms[t] * std::cos(2.0 * pi * t * i / n);
        window_[i] = w;
        windowSum_ += w;
        windowPower_ += w * w;
    }
    if (!dft_) dft_ = std::make_unique<CRealDftPower>();
    work_.assign(n, 0.0);
    Restart();
    return true;
}

void CDistortionAnalysis::Clear() {
    Restart();
}

void CDistortionAnalysis::Restart() {
    const size_t size = n_ > 0 ? static_cast<size_t>(n_ / 2 + 1) : 0;
    // The block is written whole before it is read; the sum holds anything but
    // zeros only once an "On" block went in.
    block_.resize(size);
    if (onBlocks_ > 0 || sum_.size() != size) sum_.assign(size, 0.0);
    power_.clear();
    ring_.clear();
    ringNext_ = 0;
    ringFilled_ = 0;
    onBlocks_ = 0;
    blocks_ = 0;
}

bool CDistortionAnalysis::AddBlock(const double* volts, int averagingMode) {
    if (n_ <= 0 || volts == nullptr || averagingMode < 0 || averagingMode > 2) return false;
    const int n = n_;
    const int half = n / 2;
    // Less the weighted mean, so an offset leaves no lobe at DC to hide a tone near it.
    double mean = 0.0;
    for (int i = 0; i < n; ++i) mean += volts[i] * window_[i];
    mean /= windowSum_;
    for (int i = 0; i < n; ++i) work_[i] = (volts[i] - mean) * window_[i];
    // One-sided and divided by n x sum(w^2): a lobe adds up to its tone's mean
    // square, and the bins (0 and n/2 as halves) to the block's mean square.
    (*dft_)(work_.data(), n, 2.0 / (n * windowPower_), block_.data());
    block_[0] *= 0.5;
    block_[half] *= 0.5;
    Average(averagingMode);
    return true;
}

bool CDistortionAnalysis::AddSpectrum(const double* re, const double* im, int averagingMode) {
    if (n_ <= 0 || re == nullptr || im == nullptr || averagingMode < 0 || averagingMode > 2)
        return false;
    const int n = n_;
    const int half = n / 2;
    constexpr int kReach = kTermCount - 1;  // neighbours on each side
    // X beyond 0..n/2 from its symmetry: X[-k] and X[n - k] are conj X[k].
    wideRe_.resize(static_cast<size_t>(half + 1 + 2 * kReach));
    wideIm_.resize(wideRe_.size());
    double* xr = wideRe_.data() + kReach;
    double* xi = wideIm_.data() + kReach;
    for (int k = 0; k <= half; ++k) xr[k] = re[k], xi[k] = im[k];
    for (int k = 1; k <= kReach; ++k) {
        xr[-k] = re[k], xi[-k] = -im[k];
        xr[half + k] = re[half - k], xi[half + k] = -im[half - k];
    }
    // The weighted mean: sum(v w) is X at 0 of v cos(t theta), Re X[t], in the terms' sum.
    double weighted = kTerms[0] * re[0];
    for (int t = 1; t < kTermCount; ++t) weighted += kTerms[t] * re[t];
    const double mean = weighted / windowSum_;
    // (v - mean) w: X through the window's terms, less the mean times the
    // window's own transform (n kTerms[0] at 0, n kTerms[t] / 2 at +-t).
    const double scale = 2.0 / (n * windowPower_);
    double* out = block_.data();
    WindowedPower(xr, xi, half + 1, scale, out);
    // The mean's share sits within the terms' reach of DC (and of n/2 only for
    // n < 2 x kTermCount, which Configure refuses).
    for (int k = 0; k < kTermCount; ++k) {
        double yr = kTerms[0] * xr[k], yi = kTerms[0] * xi[k];
        for (int t = 1; t < kTermCount; ++t) {
            const double h = 0.5 * kTerms[t];
            yr += h * (xr[k - t] + xr[k + t]);
            yi += h * (xi[k - t] + xi[k + t]);
        }
        yr -= mean * n * (k == 0 ? kTerms[0] : 0.5 * kTerms[k]);
        out[k] = (yr * yr + yi * yi) * scale;
    }
    out[0] *= 0.5;
    out[half] *= 0.5;
    Average(averagingMode);
    return true;
}

void CDistortionAnalysis::Average(int averagingMode) {
    const size_t size = block_.size();
    if (averagingMode == 0) {
        power_.assign(block_.begin(), block_.end());
        blocks_ = 1;
        return;
    }
    power_.resize(size);
    switch (averagingMode) {
        case 1:
            ++onBlocks_;
            for (size_t k = 0; k < size; ++k) {
                sum_[k] += block_[k];
                power_[k] = sum_[k] / onBlocks_;
            }
            blocks_ = onBlocks_;
            break;
        default: {
            if (ring_.empty()) ring_.assign(kRingSlots, std::vector<double>(size, 0.0));
            ring_[ringNext_] = block_;
            ringNext_ = (ringNext_ + 1) % kRingSlots;
            ringFilled_ = std::min(ringFilled_ + 1, kRingSlots);
            std::fill(power_.begin(), power_.end(), 0.0);
            for (int s = 0; s < ringFilled_; ++s) {
                for (size_t k = 0; k < size; ++k) power_[k] += ring_[s][k];
            }
            for (size_t k = 0; k < size; ++k) power_[k] /= ringFilled_;
            blocks_ = ringFilled_;
            break;
        }
    }
}

DistortionMetrics CDistortionAnalysis::Figures() const {
    if (power_.empty()) return {};
    return DistortionOfPower(power_.data(), n_, rate_, bits_, blocks_);
}

DistortionMetrics MeasureDistortion(const double* volts, int n, double sampleRate, int bits) {
    CDistortionAnalysis a;
    if (!a.Configure(n, sampleRate, bits, nullptr) || !a.AddBlock(volts, 0)) return {};
    return a.Figures();
}

DistortionMetrics DistortionOfPower(const double* p, int n, double sampleRate, int bits,
                                    int blocks) {
    DistortionMetrics m;
    const int half = n / 2;
    if (p == nullptr || !IsPowerOfTwo(n) || n < 16 || n > kMaxSamples || !(sampleRate > 0)) {
        return m;
    }
    std::vector<unsigned char> owner(static_cast<size_t>(half) + 1, kFree);
    const double binHz = sampleRate / n;

    // The fundamental: the highest entry above the DC lobe.
    // (The highest so far is held, not read back through k0: a load that waits on
    // the last comparison would set the loop's pace.)
    int k0 = -1;
    double highest = 0.0;
    for (int k = kLobe + 1; k <= half; ++k) {
        if (k0 < 0 || p[k] > highest) k0 = k, highest = p[k];
    }
    if (k0 < 0 || !(p[k0] > kPowerFloor)) return m;  // also refuses NaN

    // Its centre from the phase of the lobe's power around the circle: the
    // window's lobe power sums to the same complex figure times e^(i 2 pi c / n)
    // for every c.
    const double pi = 4.0 * std::atan(1.0);
    std::complex<double> turn = 0.0;
    for (int k = std::max(0, k0 - kLobe); k <= std::min(half, k0 + kLobe); ++k) {
        turn += p[k] * std::polar(1.0, 2.0 * pi * (k - k0) / n);
    }
    // A tone lies within a bin of its highest entry; noise alone may point anywhere.
    const double offset = std::clamp(std::arg(turn) * n / (2.0 * pi), -1.0, 1.0);
    const double centre = std::clamp(k0 + offset, 0.0, static_cast<double>(half));

    // Claims the free entries within kLobe of centre for kind; sums their power and
    // their weight in bins.
    auto claim = [&](double at, unsigned char kind, double* bins) {
        double sum = 0.0;
        double count = 0.0;
        const int from = std::max(0, static_cast<int>(std::ceil(at - kLobe - 0.5)));
        const int to = std::min(half, static_cast<int>(std::floor(at + kLobe + 0.5)));
        for (int k = from; k <= to; ++k) {
            if (owner[k] != kFree) continue;
            owner[k] = kind;
            sum += p[k];
            count += BinWeight(k, half);
        }
        if (bins != nullptr) *bins = count;
        return sum;
    };

    double fundamentalBins = 0.0;
    const double fundamentalSum = claim(centre, kFundamental, &fundamentalBins);

    double dcBins = 0.0;
    claim(0.0, kDc, &dcBins);

    // Harmonics while a few entries stay free for the noise (short blocks); those
    // past that, and those in the fundamental's lobe, are distortion not told apart.
    // Whole and half bins: counted exactly as integers, then the two halves taken off.
    int freeCount = 0;
    for (int k = 0; k <= half; ++k) freeCount += owner[k] == kFree ? 1 : 0;
    double free = freeCount;
    if (owner[0] == kFree) free -= 0.5;
    if (owner[half] == kFree) free -= 0.5;
    double harmonicSums[kHarmonicCount] = {};
    double harmonicBins[kHarmonicCount] = {};
    for (int h = 2; h <= 10; ++h) {
        const int i = h - 2;
        const double at = Alias(h * centre, n);
        m.harmonicFrequencies[i] = at * binHz;
        m.harmonicBins[i] = static_cast<int>(std::lround(at));
        if (std::abs(at - centre) <= 2.0 * kLobe) {
            // Its lobe meets the fundamental's: not a figure mixed from both.
            m.harmonicMixed[i] = true;
            m.mixed = true;
            double bins = 0.0;
            claim(at, kMixed, &bins);
            free -= bins;
            continue;
        }
        double wanted = 0.0;
        for (int k = std::max(0, static_cast<int>(std::ceil(at - kLobe - 0.5)));
             k <= std::min(half, static_cast<int>(std::floor(at + kLobe + 0.5))); ++k) {
            wanted += owner[k] == kFree ? BinWeight(k, half) : 0.0;
        }
        if (free - wanted < kMinFreeBins) {
            double bins = 0.0;
            claim(at, kUnmeasured, &bins);
            free -= bins;
            continue;
        }
        harmonicSums[i] = claim(at, kHarmonic, &harmonicBins[i]);
        free -= harmonicBins[i];
        m.harmonicMeasured[i] = true;
    }

    // The noise per bin from the free entries; the noise and distortion, every
    // entry outside DC and the fundamental plus the noise under those two lobes.
    double noiseSum = 0.0;
    double noiseBins = 0.0;
    double outside = 0.0;
    int spurBin = -1;
    double spurHighest = 0.0;
    for (int k = 0; k <= half; ++k) {
        if (owner[k] != kFundamental && owner[k] != kDc) outside += p[k];
        if (owner[k] != kFree) continue;
        noiseSum += p[k];
        noiseBins += BinWeight(k, half);
        if (spurBin < 0 || p[k] > spurHighest) spurBin = k, spurHighest = p[k];
    }
    const double binNoise = noiseBins > 0.0 ? noiseSum / noiseBins : 0.0;

    const double pf = fundamentalSum - binNoise * fundamentalBins;
    if (!(pf > kPowerFloor)) return m;

    const double lobeNoise = binNoise * (2 * kLobe + 1);
    const double harmonicFloor = 4.0 * lobeNoise;  // 6 dB above the noise in a lobe
    double harmonics = 0.0;
    double spur = 0.0;
    int spurHarmonic = -1;
    for (int i = 0; i < kHarmonicCount; ++i) {
        if (!m.harmonicMeasured[i]) continue;
        const double ph = harmonicSums[i] - binNoise * harmonicBins[i];
        harmonics += ph;
        m.harmonicPowers[i] = std::max(ph, 0.0);
        m.harmonicBelowFloor[i] = ph < harmonicFloor;
        if (spurHarmonic < 0 || ph > spur) {
            spur = ph;
            spurHarmonic = i;
        }
    }
    harmonics = std::max(harmonics, 0.0);
    const double noise = std::max(outside + binNoise * (fundamentalBins + dcBins) - harmonics, 0.0);

    // The largest spur outside the harmonics: its lobe's free entries less their
    // noise, at least its highest entry (for noise alone, the noise's peak).
    double freeSpur = 0.0;
    if (spurBin >= 0) {
        double sum = 0.0;
        double bins = 0.0;
        for (int k = std::max(0, spurBin - kLobe); k <= std::min(half, spurBin + kLobe); ++k) {
            if (owner[k] != kFree) continue;
            sum += p[k];
            bins += BinWeight(k, half);
        }
        freeSpur = std::max(sum - binNoise * bins, p[spurBin]);
    }
    const bool harmonicSpur = spurHarmonic >= 0 && spur >= freeSpur;
    if (!harmonicSpur) spur = freeSpur;

    const double step = QuantisationStep(bits);
    const double noiseFloor = step > 0 ? step * step / 12.0 : pf * kDoubleFloorRatio;

    m.valid = true;
    m.meanSquares = true;
    m.blocks = blocks;
    m.lobeHalfWidth = kLobe;
    m.fundamentalBin = k0;
    m.binFrequency = k0 * binHz;
    m.fundamentalFrequency = centre * binHz;
    m.fundamentalPower = pf;
    // On the nominal scale: as the default window's entry reads a sine of this RMS on its centre.
    m.fundamentalLevel =
        std::max(Db(pf * kBlackmanHarris[0] * kBlackmanHarris[0]) + kNominalOffset, kNominalFloor);
    m.harmonicPower = harmonics;
    m.noisePower = noise;
    m.noiseBins = half;
    m.spurBin = harmonicSpur ? m.harmonicBins[spurHarmonic] : std::max(spurBin, 0);
    m.spurPower = spur;
    m.spurFrequency = harmonicSpur ? m.harmonicFrequencies[spurHarmonic] : m.spurBin * binHz;

    m.harmonicFloorPower = harmonicFloor;
    m.noiseFloorPower = noiseFloor;
    m.thdFloorPercent = 100.0 * std::sqrt(harmonicFloor / pf);
    m.sfdrFloorDb = Db(pf / harmonicFloor);
    m.snrFloorDb = Db(pf / noiseFloor);
    m.thdBelowFloor = harmonics < harmonicFloor;
    m.sfdrBelowFloor = spur < harmonicFloor;
    m.snrBelowFloor = noise < noiseFloor / 2.0;
    m.sinadBelowFloor = noise + harmonics < noiseFloor / 2.0;

    const double nd = std::max(harmonics + noise, kPowerFloor);
    m.thdPercent = 100.0 * std::sqrt(harmonics / pf);
    m.thdDb = Db(harmonics / pf);
    m.thdnPercent = 100.0 * std::sqrt(nd / pf);
    m.thdnDb = Db(nd / pf);
    m.sinadDb = -m.thdnDb;
    m.snrDb = Db(pf / std::max(noise, kPowerFloor));
    m.enob = (m.sinadDb - 1.76) / 6.02;
    m.sfdrDb = Db(pf / std::max(spur, kPowerFloor));
    return m;
}
