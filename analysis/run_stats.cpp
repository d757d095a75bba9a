/*
 * Each valid block's eight figures are folded into running statistics: CMetricsStats::Add reads
 * each one through RunFigureValue into its own CRunningStats. An invalid block only raises the
 * skipped count, so every figure's count stays equal and Runs can read the first.
 */
#include "analysis/run_stats.h"

#include <algorithm>
#include <cmath>

void CRunningStats::Add(double x) {
    ++count_;
    // The first value sets both extremes, since min_ and max_ start at 0 and would otherwise keep
    // a 0 that was never added.
    if (count_ == 1) {
        min_ = max_ = x;
    } else {
        min_ = std::min(min_, x);
        max_ = std::max(max_, x);
    }
    const double delta = x - mean_;
    mean_ += delta / static_cast<double>(count_);
    // This uses the mean after its update. With 2 then 4, delta is 2, the mean becomes 3 and m2_
    // gains 2 x 1 = 2, the sum of squared differences from 3.
    m2_ += delta * (x - mean_);
}

double CRunningStats::StdDev() const {
    if (count_ < 2) return 0.0;
    return std::sqrt(std::max(m2_, 0.0) / static_cast<double>(count_ - 1));
}

const char* RunFigureName(RunFigure figure) {
    switch (figure) {
        case RunFigure::Frequency:
            return "fundamental_hz";
        case RunFigure::Level:
            return "level_db";
        case RunFigure::ThdPercent:
            return "thd_percent";
        case RunFigure::ThdnPercent:
            return "thdn_percent";
        case RunFigure::SinadDb:
            return "sinad_db";
        case RunFigure::SnrDb:
            return "snr_db";
        case RunFigure::Enob:
            return "enob_bits";
        case RunFigure::SfdrDb:
            return "sfdr_db";
    }
    return "";
}

double RunFigureValue(const DistortionMetrics& m, RunFigure figure) {
    switch (figure) {
        case RunFigure::Frequency:
            return m.fundamentalFrequency;
        case RunFigure::Level:
            return m.fundamentalLevel;
        case RunFigure::ThdPercent:
            return m.thdPercent;
        case RunFigure::ThdnPercent:
            return m.thdnPercent;
        case RunFigure::SinadDb:
            return m.sinadDb;
        case RunFigure::SnrDb:
            return m.snrDb;
        case RunFigure::Enob:
            return m.enob;
        case RunFigure::SfdrDb:
            return m.sfdrDb;
    }
    return 0.0;
}

void CMetricsStats::Add(const DistortionMetrics& m) {
    if (!m.valid) {
        ++skipped_;
        return;
    }
    for (int i = 0; i < kRunFigureCount; ++i) {
        figures_[i].Add(RunFigureValue(m, static_cast<RunFigure>(i)));
    }
}

void CMetricsStats::Clear() {
    for (CRunningStats& s : figures_) s.Clear();
    skipped_ = 0;
}
