// The analysis of blocks of volts for the Python module: the chain the dialog
// runs (window, spectrum with its averaging, peak search, THD), the distortion
// figures of the last block, and the spectrum in a calibrated unit. Nothing
// here knows Python, so the module stays a thin binding.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "analysis/levels.h"
#include "analysis/metrics.h"
#include "analysis/windows.h"
#include "measurement/state.h"

struct BlockSettings {
    double sampleRate = 0.0;  // a whole number of samples per second, as the dialog's
    LevelUnit unit = LevelUnit::Dbm;
    WindowKind window = WindowKind::BlackmanHarris;
    double gain = 1.0;      // volts at the probe per volt at the input
    double offset = 0.0;    // volts added at the probe
    int averagingMode = 0;  // 0 Off, 1 "On", 2 "10", as the dialog's
    int lastBlocks = 0;     // K > 0: only the last K rows are analysed (the caller cuts them)
    int bits = 0;           // 8 or 10: the converter's samples, whose floor is its step; 0: doubles
    bool band = false;      // the RMS between bandFromHz and bandToHz is wanted
    double bandFromHz = 0.0;
    double bandToHz = 0.0;
};

// One of the further peaks of the search (the fundamental is not among them).
struct PeakFound {
    int bin = 0;
    double frequencyHz = 0.0;  // the bin's frequency
    double level = 0.0;        // in the unit
    double levelDbm = 0.0;     // on the nominal scale, as the search found it
};

struct BlockAnalysis {
    int n = 0;
    int blocks = 0;
    // Entries 0..n/2 of the spectrum in the unit. For dBm it is the chain's record's
    // spectrum, bit for bit what the dialog computes.
    std::vector<double> spectrum;

    int fundamentalBin = 0;
    int fundamentalHz = 0;          // as the dialog's "Fundamental" field shows it
    double fundamentalLevel = 0.0;  // in the unit
    double fundamentalLevelDbm = 0.0;
    double thdPercent = 0.0;       // the dialog's peak-based THD
    std::vector<PeakFound> peaks;  // the further peaks found, in the search's order

    DistortionMetrics metrics;  // of the last block
    MetricLevels metricLevels;  // their levels in the unit
    WindowFigures windowFigures;
    double rbwHz = 0.0;

    BandPower band;         // when the settings ask for one
    std::string bandError;  // why the band has no power; empty when it has

    int overRangeLow = 0;   // samples at or below -5 V, over every block
    int overRangeHigh = 0;  // samples at or above +5 V
    int sampleTotal = 0;
};

// False with *error naming the value when n is not a power of two from 128 to 8192,
// the rate is not a whole number above 0, the gain is not finite and nonzero, the
// averaging mode is not 0..2, or several blocks come without averaging.
bool CheckBlockSettings(const BlockSettings& settings, int n, int blocks, std::string* error);

// Analyses `blocks` successive blocks of n volts at the converter input (-5..+5 V),
// row after row from samples, with averages restarted first; the results are
// those the dialog shows after the last block. goOn is asked before each block
// and returning false stops the analysis (returns false, *error empty). Each call
// runs on a chain of its own, so calls on several threads run side by side.
// False with *error for settings CheckBlockSettings refuses, and for a sample
// that is not finite ("sample I is nan", I counted from samples[0]).
bool AnalyseBlocks(const double* samples, int n, int blocks, const BlockSettings& settings,
                   const std::function<bool()>& goOn, BlockAnalysis* out, std::string* error);
