// Statistics of the figures over runs: mean, least, greatest and standard
// deviation of each, over the blocks since the last clear. The figures of one
// block jump with the noise (an SNR from 47.7 to 58.5 dB over eight blocks);
// these show the spread.
#pragma once

#include "analysis/metrics.h"

// One figure over runs. Welford's update: one pass, nothing kept per run, no
// cancellation when the spread is small against the mean.
class CRunningStats {
  public:
    void Add(double x);
    void Clear() { *this = CRunningStats(); }
    long long Count() const { return count_; }
    double Mean() const { return mean_; }  // 0 before the first run
    double Min() const { return min_; }
    double Max() const { return max_; }
    // Sample standard deviation (n - 1 in the divisor); 0 for fewer than 2 runs.
    double StdDev() const;

  private:
    long long count_ = 0;
    double mean_ = 0.0;
    double m2_ = 0.0;  // sum of squared differences from the mean
    double min_ = 0.0;
    double max_ = 0.0;
};

enum class RunFigure { Frequency, Level, ThdPercent, ThdnPercent, SinadDb, SnrDb, Enob, SfdrDb };
inline constexpr int kRunFigureCount = 8;

// "fundamental_hz", "level_db", "thd_percent", "thdn_percent", "sinad_db",
// "snr_db", "enob_bits", "sfdr_db".
const char* RunFigureName(RunFigure figure);
// The figure's value in m.
double RunFigureValue(const DistortionMetrics& m, RunFigure figure);

// Every figure over the runs whose metrics were valid; invalid ones are counted
// apart and change nothing else.
class CMetricsStats {
  public:
    void Add(const DistortionMetrics& m);
    void Clear();
    long long Runs() const { return figures_[0].Count(); }
    long long Skipped() const { return skipped_; }
    const CRunningStats& Of(RunFigure figure) const { return figures_[static_cast<int>(figure)]; }

  private:
    CRunningStats figures_[kRunFigureCount];
    long long skipped_ = 0;
};
