// The calibrated view of measured blocks: from the bytes the instrument sent
// (or the volts at the converter input) and the chosen unit, window, channel
// gain and offset, to levels, band power, the over-range count and the
// distortion figures in that unit. Shared by the analyser window, the console
// tool and the Python module, so all of them read the same for the same block.
// The original chain (ApplyHarrisWindow, ComputeSpectrum, its dB averages and
// "dBm" texts) is left alone: this keeps a state of its own beside it.
#pragma once

#include <string>
#include <vector>

#include "analysis/distortion.h"
#include "analysis/levels.h"
#include "analysis/metrics.h"

// "over range: 37 of 1024 samples at the rails; the figures include clipping",
// or empty for a count of 0.
std::string OverRangeWarning(const OverRange& overRange);

// "Over range: 37 of 1024 samples" for the window's warning; empty for 0.
std::string OverRangeLabel(const OverRange& overRange);

// "-12.34 dBV" for the dB units, "0.01234 Vrms" (4 significant digits) for the
// linear ones; '.' whatever the locale.
std::string LevelText(double value, LevelUnit unit);

// Bytes -> volts at the converter input, -5..+5 V, as the cycle decodes and
// scales them: one byte a sample at 8 bits, two (high first) at 10 bits.
// block holds (tenBits ? 2 : 1) x n bytes; volts gets n values.
void DecodeInputVolts(const unsigned char* block, int n, bool tenBits, double* volts);

// The distortion figures of a calibrated view, in its unit.
struct CalibratedMetrics {
    DistortionMetrics figures;  // ratios as the Distortion window shows them
    MetricLevels levels;        // levels in the unit (zeros when figures.valid is false)
};

class CCalibratedView {
  public:
    // The settings of the blocks to come; see CLevels::Configure. False with
    // *error naming the value, nothing changed, for settings it refuses.
    bool Configure(const LevelSettings& settings, int n, double sampleRate, std::string* error);
    bool Configured() const { return configured_; }
    const LevelSettings& Settings() const { return levels_.Scale().Settings(); }
    const CLevelScale& Scale() const { return levels_.Scale(); }

    // Restarts the power averages.
    void Clear();

    // One block as the instrument sent it, (tenBits ? 2 : 1) x n bytes, n the
    // configured length: counts its over-range samples, decodes, windows and
    // adds it with averagingMode (0 Off, 1 On, 2 "10"). False with *error,
    // nothing changed, before Configure, for another n, a null block or another mode.
    bool AddBlock(const unsigned char* block, int n, bool tenBits, int averagingMode,
                  std::string* error);

    // The same for volts at the converter input (not windowed), with the block's
    // over-range count given, for sources that keep no bytes.
    bool AddInputVolts(const double* volts, int n, const OverRange& overRange, int averagingMode,
                       std::string* error);

    bool HasBlock() const { return levels_.Blocks() > 0; }
    // The over-range count of the last block added.
    const OverRange& LastOverRange() const { return overRange_; }
    // Entries 0..n/2 of the averaged spectrum in the unit.
    const std::vector<double>& Levels() const { return levels_.Levels(); }
    const CLevels& Spectrum() const { return levels_; }

    // The band's RMS in the unit; see CLevels::Band.
    bool Band(double fromHz, double toHz, BandPower* band, std::string* error) const {
        return levels_.Band(fromHz, toHz, band, error);
    }

    // The distortion figures of the same blocks, power-averaged as the levels
    // are: from an analysis of their own (CDistortionAnalysis), whatever the
    // window of the levels; 8 or 10 bits for blocks of bytes, doubles for volts.
    CalibratedMetrics Metrics() const;

    // The highest entry above the DC lobe (0 before the first block).
    int HighestBin() const;

  private:
    bool Check(const void* block, int n, int averagingMode, std::string* error) const;
    // Adds volts_ to the figures, then windows it and adds it to the levels.
    void Add(const OverRange& overRange, int averagingMode, int bits);

    CLevels levels_;
    CDistortionAnalysis distortion_;
    bool configured_ = false;
    OverRange overRange_;
    std::vector<double> volts_;
};

// The texts of a calibrated view, as the analyser window and the console show them.
struct CalibratedTexts {
    std::string fundamental = "-";  // LevelText of the fundamental
    std::string harmonics = "-";    // of harmonics 2..10 together, as one tone
    std::string noise = "-";        // of the noise outside them (V/rtHz: its mean density)
    std::string band = "-";         // LevelText of the band power
    std::string bandProblem;        // why the band has no power (empty when it has)
    std::string enbw = "-";         // "3.77 bins"
    std::string rbw = "-";          // "22.09 Hz"
    std::string overRange;          // OverRangeLabel of the last block
};

// The texts of view, with the band fromHz..toHz when band is set.
CalibratedTexts FormatCalibratedTexts(const CCalibratedView& view, bool band, double fromHz,
                                      double toHz);

// Over-range counts of the blocks cut from a stream: fed every sample once, in
// order, it answers for the newest n samples (a block ends at the newest
// sample when it is analysed).
class COverRangeTracker {
  public:
    // Starts afresh for samples of one or two bytes.
    void Reset(bool tenBits);
    // Whole samples, (tenBits ? 2 : 1) bytes each.
    void Feed(const unsigned char* bytes, int count);
    // The count over the newest n samples (fewer when fewer have come); n is at
    // most kMaxSamples.
    OverRange Newest(int n) const;
    // The newest n samples' bytes as they came, oldest first; empty unless n
    // samples (at most kMaxSamples) have come.
    std::vector<unsigned char> NewestBytes(int n) const;

  private:
    bool tenBits_ = false;
    long long samples_ = 0;
    unsigned char flags_[kMaxSamples] = {};  // 0 in range, 1 low rail, 2 high rail; ring by sample
    unsigned char bytes_[2 * kMaxSamples] = {};  // each sample's bytes, ring by sample
};
