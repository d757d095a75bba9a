/*
 * Turns power spectra into levels in six units and keeps their averages. CLevelScale checks a
 * length, a rate and a calibration, and holds the window's figures, the resolution bandwidth and
 * the conversion of a mean square to each unit. CLevels keeps two powers per bin: the converter's,
 * and the probe's with gain and offset applied through the window's own transform. It averages
 * both in Off, On or ring mode as blocks, transforms or powers arrive, and turns them into levels
 * only when they are read: Settle transforms a pending Off block, and Update rebuilds levels
 * marked stale. Band sums a range of bins; the free functions count samples at the rails and
 * calibrate distortion figures through a scale.
 */
#include "analysis/levels.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "analysis/fast_spectrum.h"
#include "analysis/fft.h"
#include "analysis/spectrum_levels.h"
#include "analysis/name_match.h"
#include "analysis/wide_vectors.h"

namespace {

// UnitName indexes this array by the LevelUnit's integer value, so the order has to follow the
// enumeration's.
constexpr const char* kUnitNames[] = {"dBm", "dBV", "dBu", "dBFS", "Vrms", "V/rtHz"};
constexpr int kRingSlots = kAverageRingSlots;
// A sine peaking at kFullScalePeak has mean square peak²/2, so such a sine reads 0 dBFS.
constexpr double kFullScaleMeanSquare = kFullScalePeak * kFullScalePeak / 2.0;
// |v| <= kLargest is false exactly for infinities and NaN, which gives a finiteness test without a
// branch.
constexpr double kLargest = std::numeric_limits<double>::max();


std::string Number(double v) {
    char text[32];
    // %g writes six significant digits and switches to exponent form for very large or very small
    // values.
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

double Decibels(double meanSquare) {
    // The floor gives a zero or negative power a finite level instead of log10's −inf or NaN.
    return 10.0 * std::log10(std::max(meanSquare, kLevelPowerFloor));
}

// Entries 0 and n/2 hold a tone's power twice: the one-sided scale doubles them.
double ToneWeight(int k, int half) {
    // Example: n = 8 gives half = 4, so entries 0 and 4 weigh 0.5 and entries 1..3 weigh 1.
    return (k == 0 || k == half) ? 0.5 : 1.0;
}

// levels[k] = 10 log10 of power[k] x factor (a tone's at 0 and n/2 halved) for
// k = 0..size-1, through the chain's vectorised logarithm (within 3e-12 dB of
// log10, with the same floor): a spectrum's worth of log10 calls would be most of
// a block's work. False, levels untouched, when a power is not finite, which the
// fast logarithm does not take. scratch: size entries.
bool FastDecibels(const double* __restrict power, int size, double factor,
                  double* __restrict scratch, double* levels) {
    int notFinite = 0;
    for (int k = 0; k < size; ++k) {
        const double ms = power[k] * factor;
        scratch[k] = ms;
        // +inf and NaN fail the test. Negative or −inf products pass it, and PowerLevels raises
        // them to its floor.
        notFinite |= ms <= kLargest ? 0 : 1;  // NaN compares false
    }
    if (notFinite != 0) return false;
    // Halving after the check applies ToneWeight to entries 0 and size − 1 in the scratch copy and
    // leaves power untouched.
    scratch[0] *= 0.5;
    scratch[size - 1] *= 0.5;
    PowerLevels(scratch, levels, size);
    return true;
}

// LevelOfReferred's square roots for Vrms (bandwidthHz 0: tones, 0 and n/2
// halved) and V/rtHz (each entry's density), in loops that vectorise.
void RootLevels(const double* __restrict power, int size, double cg2, double bandwidthHz,
                double* __restrict levels) {
    if (bandwidthHz == 0.0) {
        for (int k = 0; k < size; ++k) {
            // Tone reading: dividing by the squared coherent gain gives a tone's mean square from
            // its bin, and a tone at 0 or n/2 is halved.
            const double ms = power[k] * ToneWeight(k, size - 1) / cg2;
            levels[k] = std::sqrt(ms < 0.0 ? 0.0 : ms);  // std::max(ms, 0.0): a NaN stays
        }
        return;
    }
    for (int k = 0; k < size; ++k) {
        // Density reading: each entry's mean square is divided by the bandwidth, with no halving
        // at the ends; a negative bandwidth reads 0 everywhere.
        const double ms = power[k] / cg2;
        levels[k] = bandwidthHz > 0.0 ? std::sqrt((ms < 0.0 ? 0.0 : ms) / bandwidthHz) : 0.0;
    }
}

}  // namespace

PELKOR_WIDE_VECTORS SampleCensus TakeCensus(const double* volts, int n, double fullScale) {
    // Counters as wide as the samples and no branches, so the loop vectorises.
    long long low = 0, high = 0, notFinite = 0;
    // A NaN counts as neither low nor high; an infinity counts as low or high and as not finite.
    for (int i = 0; i < n; ++i) {
        const double v = volts[i];
        low += v <= -fullScale ? 1 : 0;
        high += v >= fullScale ? 1 : 0;
        notFinite += std::fabs(v) <= kLargest ? 0 : 1;  // NaN compares false
    }
    // Each count is at most n, so it fits an int.
    return SampleCensus{static_cast<int>(low), static_cast<int>(high), notFinite == 0};
}

const char* UnitName(LevelUnit unit) {
    return kUnitNames[static_cast<int>(unit)];
}

bool ParseUnit(std::string_view text, LevelUnit* unit, std::string* error) {
    // The first unit in kLevelUnits whose name SameText matches wins; *unit is written only on a
    // match.
    for (const LevelUnit u : kLevelUnits) {
        if (SameText(text, UnitName(u))) {
            *unit = u;
            return true;
        }
    }
    if (error != nullptr)
        *error = "unit '" + std::string(text) + "' is not one of dBm, dBV, dBu, dBFS, Vrms, V/rtHz";
    return false;
}

bool IsDecibelUnit(LevelUnit unit) {
    return unit == LevelUnit::Dbm || unit == LevelUnit::Dbv || unit == LevelUnit::Dbu ||
           unit == LevelUnit::Dbfs;
}

bool IsCalibratedUnit(LevelUnit unit) {
    // These are the units read at the probe, so Level scales their mean square by gain²; dBm and
    // dBFS stay at the converter.
    return unit == LevelUnit::Dbv || unit == LevelUnit::Dbu || unit == LevelUnit::Vrms ||
           unit == LevelUnit::VoltsPerRootHz;
}

bool CheckCalibration(const ChannelCalibration& c, std::string* error) {
    // fabs lets a negative gain through. NaN and infinities fail isfinite, and magnitudes outside
    // 1/kCalibrationLimit..kCalibrationLimit are refused.
    if (!std::isfinite(c.gain) || c.gain == 0.0 || std::fabs(c.gain) > kCalibrationLimit ||
        std::fabs(c.gain) < 1.0 / kCalibrationLimit) {
        if (error != nullptr)
            *error = "gain " + Number(c.gain) +
                     " is not a finite, nonzero number of volts per volt from 1e-09 to 1e+09";
        return false;
    }
    if (!std::isfinite(c.offset) || std::fabs(c.offset) > kCalibrationLimit) {
        if (error != nullptr) *error = "offset " + Number(c.offset) + " is not a finite voltage";
        return false;
    }
    return true;
}

bool CLevelScale::Make(const LevelSettings& settings, int n, double sampleRate, CLevelScale* scale,
                       std::string* error) {
    // All checks run before any field is written, so *scale is left as it was on failure. Lengths
    // below 8 are refused here even though the transform takes them.
    if (!IsTransformLength(n) || n < 8) {
        if (error != nullptr)
            *error = "block length " + std::to_string(n) + " is not a power of two from 8 to 8192";
        return false;
    }
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0) {
        if (error != nullptr)
            *error = "sample rate " + Number(sampleRate) +
                     " is not a positive number of samples per second";
        return false;
    }
    if (!CheckCalibration(settings.calibration, error)) return false;
    scale->settings_ = settings;
    scale->n_ = n;
    scale->rate_ = sampleRate;
    // The window's figures and the bandwidth depend only on window, length and rate, so they are
    // worked out here once for every later Level call.
    scale->figures_ = MeasureWindow(settings.window, n);
    scale->rbwHz_ = ResolutionBandwidth(scale->figures_, sampleRate, n);
    return true;
}

double CLevelScale::Level(double meanSquareAtInput, double bandwidthHz) const {
    // Only the gain applies to a mean square here. Example: gain 10 turns 0.01 V² at the input
    // into 1 V², which reads 0 dBV.
    const double g = settings_.calibration.gain;
    const bool calibrated = IsCalibratedUnit(settings_.unit);
    return LevelOfReferred(calibrated ? meanSquareAtInput * (g * g) : meanSquareAtInput,
                           bandwidthHz);
}

double CLevelScale::LevelOfReferred(double ms, double bandwidthHz) const {
    switch (settings_.unit) {
        case LevelUnit::Dbm: {
            // dBm multiplies the coherent gain back in, so it reads the raw power the chain's
            // formula takes. It is the only unit floored at kNominalFloor.
            const double cg = figures_.coherentGain;
            return std::max(Decibels(ms * (cg * cg)) + kNominalOffset, kNominalFloor);
        }
        case LevelUnit::Dbv:
            return Decibels(ms);
        case LevelUnit::Dbu:
            return Decibels(ms / (kDbuReference * kDbuReference));
        case LevelUnit::Dbfs:
            return Decibels(ms / kFullScaleMeanSquare);
        case LevelUnit::Vrms:
            return std::sqrt(std::max(ms, 0.0));
        case LevelUnit::VoltsPerRootHz:
            // A bandwidth of 0 or less has no density and reads 0.
            return bandwidthHz > 0.0 ? std::sqrt(std::max(ms, 0.0) / bandwidthHz) : 0.0;
    }
    // Reached only by a value outside the enumeration's six cases.
    return 0.0;
}

bool CLevels::Configure(const LevelSettings& settings, int n, double sampleRate,
                        std::string* error) {
    const LevelSettings& now = scale_.Settings();
    // With length, rate, window and calibration values unchanged, the stored powers stay valid.
    if (configured_ && n == scale_.Length() && sampleRate == scale_.SampleRate() &&
        settings.window == now.window && settings.calibration.gain == now.calibration.gain &&
        settings.calibration.offset == now.calibration.offset) {
        // Nothing that affects a reading changed, so the averages and the levels are kept as they
        // are.
        if (settings.unit == now.unit && settings.calibration.name == now.calibration.name)
            return true;
        CLevelScale scale;
        if (!CLevelScale::Make(settings, n, sampleRate, &scale, error)) return false;
        scale_ = scale;
        levelsStale_ = true;  // the averages are powers: a new unit only reads them anew
        return true;
    }
    // Any other change alters the power itself, so the window tables are rebuilt and the averages
    // restart. If Make fails, every member is left as it was.
    CLevelScale scale;
    if (!CLevelScale::Make(settings, n, sampleRate, &scale, error)) return false;
    scale_ = scale;
    configured_ = true;
    // The offset adds offset x w[j] to the windowed block, so offset x W[k] to its transform.
    weights_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) weights_[i] = WindowWeight(settings.window, i, n);
    windowRe_.assign(n, 0.0);
    windowIm_.assign(n, 0.0);
    // The transform is linear, so the probe's windowed block g·x[j]w[j] + o·w[j] transforms to
    // g·X[k] + o·W[k]. W is computed here once per configuration for PowerOf.
    plan_.ForwardOfReal(weights_.data(), windowRe_.data(), windowIm_.data(), n);
    re_.assign(n, 0.0);
    im_.assign(n, 0.0);
    Restart();
    return true;
}

void CLevels::ApplyWindow(double* samples) const {
    // Rect leaves the samples as they are without a pass; any other window multiplies n entries in
    // place.
    if (scale_.Settings().window == WindowKind::Rect) return;
    const int n = static_cast<int>(weights_.size());
    for (int i = 0; i < n; ++i) samples[i] = samples[i] * weights_[i];
}

void CLevels::Clear() {
    Restart();
}

void CLevels::Restart() {
    const int size = configured_ ? scale_.Length() / 2 + 1 : 0;
    // Each block writes the block arrays whole before they are read, and the sums
    // hold anything but zeros only once an "On" block went in: a restart between
    // blocks of averaging Off then costs no pass over the spectrum.
    blockInput_.resize(size);
    blockProbe_.resize(size);
    if (onBlocks_ > 0 || sumInput_.size() != static_cast<size_t>(size)) {
        sumInput_.assign(size, 0.0);
        sumProbe_.assign(size, 0.0);
    }
    onBlocks_ = 0;
    // The ring buffers are freed and allocated again by the first ring block; only the filled
    // flags keep their full size.
    ringInput_.clear();
    ringProbe_.clear();
    ringFilled_.assign(kRingSlots, false);
    ringNext_ = 0;
    blocks_ = 0;
    inputPower_.clear();
    probePower_.clear();
    levels_.clear();
    // An Off block that has not been read is dropped along with the rest.
    pending_ = false;
    levelsStale_ = false;
}

bool CLevels::AddBlock(const double* samples, int averagingMode) {
    if (!configured_ || samples == nullptr || averagingMode < 0 || averagingMode > 2) return false;
    // An Off block is only copied, and the transform waits for a reader in Settle, so each unread
    // Off block costs one copy. The On sums and the ring are not touched.
    if (averagingMode == 0) {
        // This block alone: kept until its power is read.
        pendingSamples_.assign(samples, samples + scale_.Length());
        pending_ = true;
        blocks_ = 1;
        levelsStale_ = true;
        return true;
    }
    // On and ring blocks are transformed at once, because they enter their average whether or not
    // anyone reads it.
    plan_.ForwardOfReal(samples, re_.data(), im_.data(), scale_.Length());
    return AddTransform(re_.data(), im_.data(), averagingMode);
}

void CLevels::PowerOf(const double* re, const double* im) const {
    const int n = scale_.Length();
    const int size = n / 2 + 1;
    const double h = PowerScale(n);
    const double g = scale_.Settings().calibration.gain;
    const double o = scale_.Settings().calibration.offset;
    for (int k = 0; k < size; ++k) {
        // As the chain makes its power spectrum, so the converter's power is the chain's, bit for bit.
        blockInput_[k] = (re[k] * re[k] + im[k] * im[k]) * h;
        // This is the probe's transform g·X + o·W per bin. With o = 0, blockProbe_ is g² times
        // blockInput_ up to rounding.
        const double pr = g * re[k] + o * windowRe_[k];
        const double pi = g * im[k] + o * windowIm_[k];
        blockProbe_[k] = (pr * pr + pi * pi) * h;
    }
}

void CLevels::Settle() const {
    // Readers call this first. Clearing the flag before the transform makes it run at most once
    // per pending block.
    if (!pending_) return;
    pending_ = false;
    plan_.ForwardOfReal(pendingSamples_.data(), re_.data(), im_.data(), scale_.Length());
    PowerOf(re_.data(), im_.data());
    // An Off block's power becomes the whole average, as Accumulate's mode 0 does.
    inputPower_ = blockInput_;
    probePower_ = blockProbe_;
}

const std::vector<double>& CLevels::Levels() const {
    Settle();
    // The returned reference stays valid until a later Update rewrites levels_ or Restart clears
    // it.
    if (levelsStale_) Update();
    return levels_;
}

bool CLevels::AddTransform(const double* re, const double* im, int averagingMode) {
    if (!configured_ || re == nullptr || im == nullptr || averagingMode < 0 || averagingMode > 2)
        return false;
    PowerOf(re, im);
    Accumulate(averagingMode);
    return true;
}

bool CLevels::AddPower(const double* power, int averagingMode) {
    // An offset adds o·W[k] to each bin's transform, and |gX + oW|² needs X's phase, which a power
    // lacks. With offset 0 the probe's power is g² times the converter's.
    if (!configured_ || power == nullptr || averagingMode < 0 || averagingMode > 2 ||
        scale_.Settings().calibration.offset != 0.0)
        return false;
    const int size = scale_.Length() / 2 + 1;
    const double g = scale_.Settings().calibration.gain;
    const double g2 = g * g;
    for (int k = 0; k < size; ++k) {
        blockInput_[k] = power[k];
        blockProbe_[k] = g2 * power[k];
    }
    Accumulate(averagingMode);
    return true;
}

void CLevels::Accumulate(int averagingMode) {
    const int size = scale_.Length() / 2 + 1;
    pending_ = false;  // an Off block not yet read is no part of any other average
    levelsStale_ = true;
    if (averagingMode == 0) {
        inputPower_.assign(blockInput_.begin(), blockInput_.end());
        probePower_.assign(blockProbe_.begin(), blockProbe_.end());
        blocks_ = 1;
        return;
    }
    inputPower_.resize(size);
    probePower_.resize(size);
    switch (averagingMode) {
        case 1: {
            // On keeps running sums since the last restart, so its mean costs one pass per block.
            // Example: a bin reading 1 and then 3 holds sum 4 over 2 blocks, mean 2.
            ++onBlocks_;
            const double count = onBlocks_;
            for (int k = 0; k < size; ++k) {
                sumInput_[k] += blockInput_[k];
                sumProbe_[k] += blockProbe_[k];
                inputPower_[k] = sumInput_[k] / count;
                probePower_[k] = sumProbe_[k] / count;
            }
            blocks_ = onBlocks_;
            break;
        }
        default: {
            // The ring is allocated on first use and holds kRingSlots blocks; once every slot is
            // full, the next slot written is the oldest.
            if (ringInput_.empty()) {
                ringInput_.assign(kRingSlots, std::vector<double>(size, 0.0));
                ringProbe_.assign(kRingSlots, std::vector<double>(size, 0.0));
            }
            ringInput_[ringNext_] = blockInput_;
            ringProbe_[ringNext_] = blockProbe_;
            ringFilled_[ringNext_] = true;
            ringNext_ = (ringNext_ + 1) % kRingSlots;
            // The mean is summed afresh over the filled slots and divided by how many are filled,
            // e.g. 3 after three blocks. It is never divided by 0, because the slot just written
            // counts.
            int filled = 0;
            std::fill(inputPower_.begin(), inputPower_.end(), 0.0);
            std::fill(probePower_.begin(), probePower_.end(), 0.0);
            for (int s = 0; s < kRingSlots; ++s) {
                if (!ringFilled_[s]) continue;
                ++filled;
                for (int k = 0; k < size; ++k) {
                    inputPower_[k] += ringInput_[s][k];
                    probePower_[k] += ringProbe_[s][k];
                }
            }
            for (int k = 0; k < size; ++k) {
                inputPower_[k] /= filled;
                probePower_[k] /= filled;
            }
            blocks_ = filled;
            break;
        }
    }
}

void CLevels::Update() const {
    levelsStale_ = false;
    // Before any power exists, levels_ stays as Restart left it, empty.
    if (inputPower_.empty()) return;
    const int size = static_cast<int>(inputPower_.size());
    const int half = size - 1;
    const LevelUnit unit = scale_.Unit();
    const double cg = scale_.Window().coherentGain;
    const double cg2 = cg * cg;
    levels_.resize(size);
    switch (unit) {
        case LevelUnit::Dbm:
            // dBm applies neither coherent gain nor tone halving, matching the chain's own levels
            // of the converter's power; 20 log10 of the amplitude equals 10 log10 of the power.
            for (int k = 0; k < size; ++k) {
                // The chain's own formula, over the power average.
                const double a = std::sqrt(inputPower_[k]);
                const double v = 20.0 * std::log10(a < kAmplitudeFloor ? kAmplitudeFloor : a) + kNominalOffset;
                levels_[k] = v < kNominalFloor ? kNominalFloor : v;
            }
            return;
        case LevelUnit::Vrms:
            // The volt units read the probe's power, which already carries the gain.
            return RootLevels(probePower_.data(), size, cg2, 0.0, levels_.data());
        case LevelUnit::VoltsPerRootHz:
            return RootLevels(probePower_.data(), size, cg2, scale_.RbwHz(), levels_.data());
        default:
            break;
    }
    // dBFS reads the converter's power, dBV and dBu the probe's.
    const std::vector<double>& power = unit == LevelUnit::Dbfs ? inputPower_ : probePower_;
    // Dividing by reference makes dBV relative to 1 V², dBu relative to kDbuReference², and dBFS
    // relative to the full-scale sine's mean square.
    const double reference = unit == LevelUnit::Dbv   ? 1.0
                             : unit == LevelUnit::Dbu ? kDbuReference * kDbuReference
                                                      : kFullScaleMeanSquare;
    referred_.resize(size);
    // The fast path folds coherent gain and reference into one factor. When a power is not finite,
    // it leaves levels_ alone and the per-entry LevelOfReferred loop below fills them.
    if (FastDecibels(power.data(), size, 1.0 / (cg2 * reference), referred_.data(), levels_.data()))
        return;
    for (int k = 0; k < size; ++k) {
        levels_[k] = scale_.LevelOfReferred(power[k] * ToneWeight(k, half) / cg2, 0.0);
    }
}

bool CLevels::Band(double fromHz, double toHz, BandPower* band, std::string* error) const {
    auto fail = [error](std::string why) {
        if (error != nullptr) *error = std::move(why);
        return false;
    };
    // Settling first makes an Off block that was added but not yet read the power the band sums.
    Settle();
    if (inputPower_.empty()) return fail("band power: no spectrum yet");
    const double rate = scale_.SampleRate();
    const int n = scale_.Length();
    const int half = n / 2;
    const std::string asked = "band " + Number(fromHz) + ":" + Number(toHz) + " Hz";
    // The band must be 0 <= F1 <= F2 <= rate/2 with both edges finite; *band is written only on
    // success.
    if (!std::isfinite(fromHz) || !std::isfinite(toHz) || fromHz < 0.0 || toHz < fromHz ||
        toHz > rate / 2.0) {
        return fail(asked + " is not F1:F2 with 0 <= F1 <= F2 <= " + Number(rate / 2.0) +
                    " Hz (half the sample rate)");
    }
    // A hair of slack, so an edge typed as a bin's frequency takes that bin.
    const double binHz = rate / n;
    // Example: rate 48000 and n 1024 give binHz 46.875, so 1000..2000 Hz takes bins ceil(21.33) =
    // 22 to floor(42.67) = 42, which is 21 bins and 984.375 Hz wide. A ratio a rounding error
    // above 20 still gives bin 20.
    const int first = static_cast<int>(std::ceil(fromHz / binHz - 1e-9));
    const int last = std::min(half, static_cast<int>(std::floor(toHz / binHz + 1e-9)));
    if (first > last) {
        return fail(asked + " holds no bin centre; bins are " + Number(binHz) + " Hz apart");
    }
    // dBm and dBFS are the converter's units, so they sum its power; the other units sum the
    // probe's.
    const bool atInput = scale_.Unit() == LevelUnit::Dbm || scale_.Unit() == LevelUnit::Dbfs;
    const std::vector<double>& power = atInput ? inputPower_ : probePower_;
    double sum = 0.0;
    double bins = 0.0;
    for (int k = first; k <= last; ++k) {
        // The ends at 0 and n/2 count half in both the sum and the bin count, so the bandwidth
        // matches the halved power.
        sum += power[k] * ToneWeight(k, half);
        bins += ToneWeight(k, half);
    }
    const WindowFigures& w = scale_.Window();
    BandPower b;
    b.fromHz = fromHz;
    b.toHz = toHz;
    b.firstBin = first;
    b.lastBin = last;
    b.bandwidthHz = bins * binHz;
    // The summed windowed power of noise is its mean square × cg² × ENBW bins, so dividing by that
    // removes the window and gives the band's mean square.
    b.meanSquare = sum / (w.coherentGain * w.coherentGain * w.enbwBins);
    // The band's width is passed as the bandwidth, so V/rtHz reads the mean density over the band.
    b.power = scale_.LevelOfReferred(b.meanSquare, b.bandwidthHz);
    *band = b;
    return true;
}

OverRange CountOverRangeVolts(const double* volts, int n, double top) {
    OverRange r;
    // Null or empty input returns the OverRange as default-constructed.
    if (volts == nullptr || n <= 0) return r;
    r.total = n;
    for (int j = 0; j < n; ++j) {
        // Low is fixed at the negative full-scale peak and high at the caller's top; a NaN counts
        // as neither.
        if (volts[j] <= -kFullScalePeak) ++r.low;
        if (volts[j] >= top) ++r.high;
    }
    r.samples = r.low + r.high;
    return r;
}

OverRange CountOverRange(const unsigned char* block, int n, bool tenBits) {
    OverRange r;
    if (block == nullptr || n <= 0) return r;
    r.total = n;
    for (int j = 0; j < n; ++j) {
        // A ten-bit sample is two bytes, high byte first and not masked, so a raw value above 1023
        // also counts as high; only raw 0 counts as low.
        const int raw = tenBits ? block[2 * j] * 256 + block[2 * j + 1] : block[j];
        const int top = tenBits ? 1023 : 255;
        if (raw == 0) ++r.low;
        if (raw >= top) ++r.high;
    }
    r.samples = r.low + r.high;
    return r;
}

namespace {

// A lobe's summed power is the tone's mean square x cg^2 x ENBW, wherever the
// tone falls; figures that are mean squares already need nothing.
double ToMeanSquare(const DistortionMetrics& m, const CLevelScale& scale) {
    const WindowFigures& w = scale.Window();
    return m.meanSquares ? 1.0 : 1.0 / (w.coherentGain * w.coherentGain * w.enbwBins);
}

}  // namespace

double CalibratedFundamental(const DistortionMetrics& m, const CLevelScale& scale) {
    // Invalid figures read 0 rather than a level.
    if (!m.valid) return 0.0;
    // The fundamental is a tone, so it reads with the resolution bandwidth, which matters only for
    // V/rtHz.
    return scale.Level(m.fundamentalPower * ToMeanSquare(m, scale), scale.RbwHz());
}

MetricLevels CalibrateMetrics(const DistortionMetrics& m, const CLevelScale& scale) {
    MetricLevels levels;
    if (!m.valid) return levels;
    const double toMeanSquare = ToMeanSquare(m, scale);
    const double rbw = scale.RbwHz();
    levels.fundamental = CalibratedFundamental(m, scale);
    for (int i = 0; i < kHarmonicCount; ++i)
        levels.harmonics[i] = scale.Level(m.harmonicPowers[i] * toMeanSquare, rbw);
    levels.harmonicTotal = scale.Level(m.harmonicPower * toMeanSquare, rbw);
    // A length of 0 makes binHz 0, and the noise's V/rtHz then reads 0.
    const double binHz = scale.Length() > 0 ? scale.SampleRate() / scale.Length() : 0.0;
    // The noise is spread over noiseBins bins, so its bandwidth is noiseBins × binHz; e.g. 500
    // bins at 46.875 Hz give 23437.5 Hz.
    levels.noise = scale.Level(m.noisePower * toMeanSquare, m.noiseBins * binHz);
    return levels;
}
