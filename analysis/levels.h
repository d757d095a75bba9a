// Levels you can check against a meter: units, the channel's gain and offset,
// power averaging, band power, and the converter's over-range count. They stand
// beside the original chain: ComputeSpectrum, its dB averaging and its nominal
// "dBm" levels stay as they are and need nothing from here.
//
// Scale. The chain's samples are volts at the converter input, -5..+5 V (counts
// x 5/255 or x 5/1023, then (v - 2.5) x 2). Its power spectrum is |X[k]|^2 x 2/n^2
// of the windowed block, so a sine of RMS V on a bin centre puts (V x coherent
// gain)^2 into its bin, and white noise of density S puts S x RBW x gain^2 into
// each. The levels here undo the window's gain, so a bin-centre sine reads its
// true RMS whatever the window.
//
// Calibration. Volts at the probe = gain x volts at the input + offset. It
// applies to dBV, dBu, Vrms and V/rtHz; dBFS stays referenced to the converter
// and dBm stays the original's nominal scale, so neither sees gain or offset.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/fft.h"
#include "analysis/metrics.h"
#include "analysis/nominal.h"
#include "analysis/windows.h"

enum class LevelUnit { Dbm, Dbv, Dbu, Dbfs, Vrms, VoltsPerRootHz };

inline constexpr LevelUnit kLevelUnits[] = {LevelUnit::Dbm,  LevelUnit::Dbv,
                                            LevelUnit::Dbu,  LevelUnit::Dbfs,
                                            LevelUnit::Vrms, LevelUnit::VoltsPerRootHz};

constexpr double kDbuReference = 0.7746;    // V RMS of 0 dBu
constexpr double kFullScalePeak = 5.0;      // V peak at the converter input of a 0 dBFS sine
constexpr double kLevelPowerFloor = kNominalPowerFloor;  // V^2; the dB units read no lower (-280 dB)

// "dBm", "dBV", "dBu", "dBFS", "Vrms" or "V/rtHz".
const char* UnitName(LevelUnit unit);

// The unit named by text, compared without regard to case. Otherwise false,
// *unit untouched and *error (when given) naming the text and the choices.
bool ParseUnit(std::string_view text, LevelUnit* unit, std::string* error);

// dBm, dBV, dBu and dBFS.
bool IsDecibelUnit(LevelUnit unit);

// The units the channel's gain and offset apply to: dBV, dBu, Vrms, V/rtHz.
bool IsCalibratedUnit(LevelUnit unit);

struct ChannelCalibration {
    double gain = 1.0;    // volts at the probe per volt at the input: 10 for a x10 divider
    double offset = 0.0;  // volts added at the probe
    std::string name;     // the channel's name, for the texts; any text
};

// How large a gain (and how small) and an offset may be: beyond, a level's
// power (volts squared) leaves what a double holds.
constexpr double kCalibrationLimit = 1e9;

// True for a finite, nonzero gain and a finite offset, each within
// kCalibrationLimit (a gain's size at least 1 / kCalibrationLimit); otherwise
// false with *error (when given) naming the value.
bool CheckCalibration(const ChannelCalibration& calibration, std::string* error);

struct LevelSettings {
    LevelUnit unit = LevelUnit::Dbm;
    WindowKind window = WindowKind::BlackmanHarris;
    ChannelCalibration calibration;
};

// Turns mean squares (V^2) into levels, for one setting, block length n and rate.
class CLevelScale {
  public:
    // dBm, blackman-harris, n = 0: Level still answers, on the nominal scale.
    CLevelScale() = default;

    // False with *error (when given), *scale untouched, for an n that is not a
    // power of two from 8 to 8192, a rate that is not finite and above 0, or a
    // calibration that CheckCalibration refuses.
    static bool Make(const LevelSettings& settings, int n, double sampleRate, CLevelScale* scale,
                     std::string* error);

    const LevelSettings& Settings() const { return settings_; }
    LevelUnit Unit() const { return settings_.unit; }
    int Length() const { return n_; }
    double SampleRate() const { return rate_; }
    const WindowFigures& Window() const { return figures_; }
    double RbwHz() const { return rbwHz_; }

    // A tone or band of mean square ms (V^2) at the converter input, in the unit:
    // x gain^2 for the calibrated units; dBFS against the full-scale sine; dBm as
    // the nominal scale reads a bin-centre sine of that RMS, 10 log10(ms cg^2) + 11
    // floored at -179.9; V/rtHz as spread evenly over bandwidthHz (0 gives 0).
    double Level(double meanSquareAtInput, double bandwidthHz) const;

    // As Level, for a mean square already in the unit's reference (at the probe
    // for the calibrated units, at the converter for dBFS and dBm).
    double LevelOfReferred(double meanSquare, double bandwidthHz) const;

  private:
    LevelSettings settings_;
    int n_ = 0;
    double rate_ = 0.0;
    // Blackman-Harris's closed forms, a0 and (a0^2 + (a1^2 + a2^2 + a3^2) / 2) / a0^2.
    WindowFigures figures_ = {
        kBlackmanHarris[0],
        (kBlackmanHarris[0] * kBlackmanHarris[0] +
         (kBlackmanHarris[1] * kBlackmanHarris[1] + kBlackmanHarris[2] * kBlackmanHarris[2] +
          kBlackmanHarris[3] * kBlackmanHarris[3]) /
             2) /
            (kBlackmanHarris[0] * kBlackmanHarris[0])};
    double rbwHz_ = 0.0;
};

// What one pass over a block of volts finds: the samples at or below -fullScale
// and at or above +fullScale, and whether every sample is finite.
struct SampleCensus {
    int low = 0;
    int high = 0;
    bool finite = true;
};
SampleCensus TakeCensus(const double* volts, int n, double fullScale);

struct BandPower {
    double fromHz = 0.0;  // as asked
    double toHz = 0.0;
    int firstBin = 0;  // the bins whose centres lie in fromHz..toHz
    int lastBin = -1;
    double bandwidthHz = 0.0;  // the bins' width, rate / n each (bins 0 and n/2 half)
    double meanSquare = 0.0;   // V^2 of the band, in the unit's reference
    double power = 0.0;        // the band's RMS in the unit; for V/rtHz its mean density
};

// The calibrated spectrum of successive blocks, averaged in power: a state of its
// own, apart from the original's dB averages. Not safe to share between threads.
class CLevels {
  public:
    // The settings of the blocks to come. A change of anything but the unit or the
    // channel's name restarts the averages; an unchanged call costs a comparison.
    // False with *error (when given), nothing changed, for settings that
    // CLevelScale::Make refuses.
    bool Configure(const LevelSettings& settings, int n, double sampleRate, std::string* error);

    const CLevelScale& Scale() const { return scale_; }

    // Multiplies samples[0..n-1] by the configured window's weights, the bits
    // ApplyWindow multiplies by; nothing before a Configure.
    void ApplyWindow(double* samples) const;

    // Restarts the averages (the dialog's "Clear").
    void Clear();

    // Adds one block: samples[0..n-1] after ApplyWindow of the configured window,
    // as the chain transforms it. averagingMode 0 "Off": this block alone; 1 "On":
    // the mean power of the "On" blocks since the last clear; 2 "10": the mean
    // power of a ring of 20 slots, like the original's, over the slots filled since
    // the last clear. False, nothing changed, before a Configure or for another mode.
    bool AddBlock(const double* windowedSamples, int averagingMode);

    // AddBlock of a block already transformed: re/im[0..n/2] of the windowed
    // samples as CFftPlan::ForwardOfReal makes them (CAnalysisChain::LastTransform),
    // so a consumer that has the chain's transform need not make it again.
    bool AddTransform(const double* re, const double* im, int averagingMode);

    // AddBlock of a block whose power is at hand: power[0..n/2], PowerScale(n)
    // |X[k]|^2 of the windowed samples (CAnalysisChain::LastPowerSpectrum). The
    // probe's power is then gain^2 times it, which holds for an offset of 0 only:
    // false, nothing changed, with another offset.
    bool AddPower(const double* power, int averagingMode);

    // Blocks in the current average (0 before the first since a clear).
    int Blocks() const { return blocks_; }

    // Entries 0..n/2 of the average in the unit, or an empty vector before the first
    // block since a clear. Tones read their RMS (entries 0 and n/2, which the
    // transform doubles, are halved); V/rtHz is each bin's density, not halved, as
    // noise puts the same power there as anywhere. dBm is the nominal formula over
    // the power average (show the chain's own spectrum for the original's view).
    const std::vector<double>& Levels() const;

    // Power of the average, entries 0..n/2, at the converter (as LastPowerSpectrum)
    // and at the probe (gain and offset applied).
    const std::vector<double>& InputPower() const {
        Settle();
        return inputPower_;
    }
    const std::vector<double>& ProbePower() const {
        Settle();
        return probePower_;
    }

    // The RMS of the average between fromHz and toHz, corrected for the window's
    // ENBW. False with *error (when given), *band untouched, before the first block,
    // for edges that are not finite or not 0 <= fromHz <= toHz <= rate/2, or for a
    // band that holds no bin centre.
    bool Band(double fromHz, double toHz, BandPower* band, std::string* error) const;

  private:
    void Restart();
    // A block of averaging Off given by AddBlock is transformed when its power
    // or levels are first read, and the levels made when they are: a record that
    // wants only the distortion figures (their own analysis) pays for neither.
    void Settle() const;
    void PowerOf(const double* re, const double* im) const;  // into blockInput_/blockProbe_
    void Accumulate(int averagingMode);  // blockInput_/blockProbe_ into the averages
    void Update() const;

    CLevelScale scale_;
    bool configured_ = false;
    std::vector<double> weights_;              // the window's, for n
    std::vector<double> windowRe_, windowIm_;  // transform of the window (the offset's spectrum)
    mutable CFftPlan plan_;
    mutable std::vector<double> re_, im_;
    mutable std::vector<double> blockInput_, blockProbe_;
    std::vector<double> sumInput_, sumProbe_;
    int onBlocks_ = 0;
    std::vector<std::vector<double>> ringInput_, ringProbe_;
    std::vector<bool> ringFilled_;
    int ringNext_ = 0;
    int blocks_ = 0;
    mutable bool pending_ = false;  // pendingSamples_ is the average, not yet transformed
    mutable std::vector<double> pendingSamples_;
    mutable bool levelsStale_ = false;  // levels_ does not yet read the average
    mutable std::vector<double> inputPower_, probePower_, levels_;
    mutable std::vector<double> referred_;  // Update's mean squares before the logarithm
};

// Samples at or beyond the converter's rails in one block, as it came from the
// instrument (one byte a sample at 8 bits; two, high byte first, at 10 bits).
struct OverRange {
    int samples = 0;  // low + high
    int low = 0;      // count 0
    int high = 0;     // 255 at 8 bits, 1023 and above at 10 bits
    int total = 0;    // samples in the block
};

// Counts block[0..n-1] (n samples). n <= 0 or a null block gives all zeros.
OverRange CountOverRange(const unsigned char* block, int n, bool tenBits);
// The same for volts at the converter input (a file of volts, whose +-1.0
// full scale is +-5 V): low at or below -kFullScalePeak, high at or above top
// (an integer file's highest value is one step below +1.0).
OverRange CountOverRangeVolts(const double* volts, int n, double top = kFullScalePeak);

// The distortion figures' levels in the scale's unit; their ratios stay ratios.
struct MetricLevels {
    double fundamental = 0.0;               // the lobe's power, as the tone's RMS
    double harmonics[kHarmonicCount] = {};  // harmonic h at [h - 2]
    double harmonicTotal = 0.0;             // H, as one tone
    double noise = 0.0;                     // Nn; V/rtHz: its mean density
};

// From figures of a block windowed as scale says (invalid figures give zeros).
// Tones read their RMS; in V/rtHz a tone reads as in one RBW, as its bin does.
MetricLevels CalibrateMetrics(const DistortionMetrics& metrics, const CLevelScale& scale);
// Its fundamental alone (0 for invalid figures): a trend of every block needs no more.
double CalibratedFundamental(const DistortionMetrics& metrics, const CLevelScale& scale);
