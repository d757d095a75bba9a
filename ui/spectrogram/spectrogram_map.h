// What the spectrogram shows, without any widget: the colour of a level, the
// bounded history of streamed spectra, and the cursor readout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/run_stats.h"
#include "ui/shared/unit_in_force.h"

// The fixed level scale of the plot, top and bottom, in dB.
inline constexpr double kSpectrogramTopDb = 20.0;
inline constexpr double kSpectrogramBottomDb = -180.0;
// Lines kept, newest first; older ones are dropped.
inline constexpr int kSpectrogramLines = 3000;
// Columns of a line: one per entry up to this, else the highest entry of each group.
inline constexpr int kSpectrogramMaxColumns = 1024;

struct CRgb {
    std::uint8_t r, g, b;
};

// The colour of a level on the fixed scale: matplotlib's "viridis" (perceptually
// uniform, readable in grey and by most colour-blind eyes), dark blue at -180 dB
// to yellow at +20 dB; levels outside the scale take its end colours.
CRgb SpectrogramColour(double level);

// The last kSpectrogramLines spectra of a stream, each pooled to Columns() values.
class CSpectrogramHistory {
  public:
    explicit CSpectrogramHistory(int capacity = kSpectrogramLines) : capacity_(capacity) {}

    // Starts afresh for spectra of entries = N/2 + 1 levels at sampleRate.
    void Reset(int entries, int sampleRate);
    // Adds the spectrum of a block that ends at `time` seconds into the stream,
    // with the block's samples at the converter's rails.
    void Add(double time, const double* levels, int entries, int overRangeSamples = 0,
             const float* figures = nullptr);
    // A gap in the stream (the instrument away) at `time`: `rows` lines with
    // no level, marked with the gap's number (from 1).
    void AddGap(double time, int number, int rows);

    int Size() const { return size_; }
    int Capacity() const { return capacity_; }
    int Columns() const { return columns_; }
    // Line `age` (0 = newest, up to Size() - 1).
    const float* Line(int age) const;
    double Time(int age) const;
    // Samples of line `age`'s block at the rails; lines with any are marked.
    int OverRange(int age) const;
    // The number of the gap line `age` marks, 0 for a line of a spectrum.
    int Gap(int age) const;
    // The block's figures (kRunFigureCount of them, as RunFigureValue gives
    // them), given with Add; null for a line without (a gap, a block without a tone).
    const float* Figures(int age) const;
    // The frequency of a column's first entry, and the entries it covers.
    double ColumnFrequency(int column) const;
    int EntriesPerColumn() const { return perColumn_; }

  private:
    int Slot(int age) const { return (head_ - age + capacity_) % capacity_; }

    int capacity_;
    int columns_ = 0;
    int entries_ = 0;
    int perColumn_ = 1;
    int sampleRate_ = 0;
    int head_ = -1;  // slot of the newest line
    int size_ = 0;
    std::vector<float> values_;  // capacity_ x columns_
    std::vector<double> times_;
    std::vector<int> overRange_;
    std::vector<int> gap_;
    std::vector<float> figures_;  // capacity_ x kRunFigureCount
    std::vector<char> hasFigures_;
};

struct TimeTick {
    int age = 0;         // the line it marks
    double seconds = 0;  // a round time: a whole multiple of the step
    int decimals = 0;    // as its label shows it
};

// Round times (steps of 1, 2 or 5 times a power of ten, at most `most` of them)
// over the newest `rows` lines of history, each at the line whose time lies
// nearest to it; the oldest first.
std::vector<TimeTick> TimeTicks(const CSpectrogramHistory& history, int rows, int most);

// "12.345 s  1.50KHz  -42.3dBm": the time of the line under the cursor, then
// the frequency and level as the plot's cursor readout writes them.
// With a unit other than the nominal one, the level reads in it.
std::string FormatSpectrogramReadout(double time, double frequency, double level,
                                     const UnitScale& unit = {});
