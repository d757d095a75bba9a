// A spectral mask: the highest (and optionally lowest) level each frequency of a
// spectrum may take, relative to the fundamental (dBc) or in a dB unit, read from
// a CSV of breakpoints; and a mask made from a known-good unit's spectra.
#pragma once

#include <string>
#include <vector>

#include "analysis/levels.h"

struct SpectralMask {
    std::string path;
    bool relative = true;            // dBc; otherwise in unit
    LevelUnit unit = LevelUnit::Dbm;
    std::vector<double> frequencies;  // Hz, strictly increasing
    std::vector<double> max, min;     // either may be empty (no such bound)

    // The bound at frequency f: linear between the points, the end values beyond them.
    double MaxAt(double f) const;
    double MinAt(double f) const;
    // "dBc" or the unit's name.
    std::string UnitText() const;
};

// Reads a mask: a header "frequency_hz,max_dBc" (or max_dBV, ..., any dB unit),
// optionally with a min_ column in the same unit, then one row of numbers a
// point; '#' lines are comments. False with *error "FILE:LINE: reason".
bool ParseSpectralMask(const std::string& text, const std::string& path, SpectralMask* mask,
                       std::string* error);
bool ReadSpectralMask(const std::string& path, SpectralMask* mask, std::string* error);

struct MaskVerdict {
    bool pass = true;
    double worstMarginDb = 0.0;     // the least distance inside a bound; negative when over
    double worstFrequencyHz = 0.0;  // where it is
    int entriesOver = 0;            // entries outside a bound
    bool checked = false;           // any entry was checked
};

// The verdict of a spectrum (entries 0..n/2, levelsDb in dB: relative to the
// fundamental's peak for a dBc mask, else in the mask's unit), entry k at
// k * binHz. The entries within lobeHalfWidth of fundamentalBin are the
// fundamental's own and exempt.
MaskVerdict CheckSpectralMask(const SpectralMask& mask, const std::vector<double>& levelsDb,
                              double binHz, int fundamentalBin, int lobeHalfWidth);
// The same entry by entry: each entry's least distance inside a bound (negative
// when outside, -inf for a level that is no number), NaN for the exempt ones.
std::vector<double> SpectralMaskMargins(const SpectralMask& mask, const std::vector<double>& levelsDb,
                                        double binHz, int fundamentalBin, int lobeHalfWidth);

// Entry by entry the dB of power relative to the highest entry within
// lobeHalfWidth of fundamentalBin (the fundamental's peak).
std::vector<double> RelativeLevelsDb(const std::vector<double>& power, int fundamentalBin,
                                     int lobeHalfWidth);

// Keeps the highest of each entry's dBc over the spectra it is given, and writes
// a mask of it: each entry's highest over its neighbours within the window's lobe
// (so a tone that moves by a bin stays inside), plus the margin.
class CMaskMaker {
  public:
    void Add(const std::vector<double>& relativeDb);
    int Spectra() const { return spectra_; }
    // The CSV text; binHz the spacing of the entries.
    std::string Format(double binHz, int lobeHalfWidth, double marginDb) const;

  private:
    std::vector<double> hold_;
    int spectra_ = 0;
};
