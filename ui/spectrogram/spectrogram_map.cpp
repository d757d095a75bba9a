/*
 * Maps a dB level onto a fixed viridis colour scale, keeps a ring of recent spectrum lines, and
 * derives the time-axis ticks and the cursor readout text. The ring keeps several arrays indexed
 * by the same slot: pooled column levels, time, over-range count, gap number and optional figures.
 * Reset sizes them all and must run before Add or AddGap stores anything, because both return
 * early while columns_ is zero. Readers pass an age, where 0 is the newest line, and Slot counts
 * back from head_ to find the slot.
 */
#include "ui/spectrogram/spectrogram_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "ui/shared/readouts.h"

namespace {

// matplotlib's viridis (S. van der Walt and N. Smith, 2015) at nine equally
// spaced points; the map between them is interpolated linearly.
constexpr CRgb kViridis[] = {{68, 1, 84},    {71, 45, 123},  {59, 82, 139},
                             {44, 114, 142}, {33, 145, 140}, {40, 174, 128},
                             {94, 201, 98},  {173, 220, 48}, {253, 231, 37}};
constexpr int kStops = sizeof kViridis / sizeof kViridis[0];

}  // namespace

CRgb SpectrogramColour(double level) {
    if (!(level > kSpectrogramBottomDb)) level = kSpectrogramBottomDb;  // NaN too
    if (level > kSpectrogramTopDb) level = kSpectrogramTopDb;
    // Worked example: a level of -80 dB gives x = 100 / 200 × 8 = 4, which lands exactly on the
    // fifth stop.
    const double x =
        (level - kSpectrogramBottomDb) / (kSpectrogramTopDb - kSpectrogramBottomDb) * (kStops - 1);
    // At the top of the scale x equals 8, and this clamp keeps i at 7 with f = 1, so the last stop
    // is used without reading past the table.
    const int i = std::min(static_cast<int>(x), kStops - 2);
    const double f = x - i;
    auto mix = [f](std::uint8_t a, std::uint8_t b) {
        // The mix lies between a and b, so the rounded value always fits in a byte.
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * f));
    };
    const CRgb& a = kViridis[i];
    const CRgb& b = kViridis[i + 1];
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

void CSpectrogramHistory::Reset(int entries, int sampleRate) {
    entries_ = std::max(entries, 1);
    sampleRate_ = sampleRate;
    // This is a ceiling division. For example, 4097 entries give 5 entries per column and 820
    // columns, while 513 entries give one entry per column and 513 columns.
    perColumn_ = (entries_ + kSpectrogramMaxColumns - 1) / kSpectrogramMaxColumns;
    columns_ = (entries_ + perColumn_ - 1) / perColumn_;
    // Every array is sized from capacity_, which is fixed at construction, and all slots are
    // zeroed. With head_ at -1, the first line lands in slot 0.
    values_.assign(static_cast<size_t>(capacity_) * columns_, 0.0f);
    times_.assign(static_cast<size_t>(capacity_), 0.0);
    overRange_.assign(static_cast<size_t>(capacity_), 0);
    gap_.assign(static_cast<size_t>(capacity_), 0);
    figures_.assign(static_cast<size_t>(capacity_) * kRunFigureCount, 0.0f);
    hasFigures_.assign(static_cast<size_t>(capacity_), 0);
    head_ = -1;
    size_ = 0;
}

void CSpectrogramHistory::Add(double time, const double* levels, int entries,
                              int overRangeSamples, const float* figures) {
    if (columns_ == 0 || entries <= 0) return;
    // Once the ring is full, the oldest slot is overwritten; size_ stops growing at capacity_.
    head_ = (head_ + 1) % capacity_;
    size_ = std::min(size_ + 1, capacity_);
    float* line = values_.data() + static_cast<size_t>(head_) * columns_;
    // If a spectrum has fewer entries than Reset declared, its trailing columns get an empty range
    // and keep the bottom dB. Entries beyond entries_ are ignored.
    const int n = std::min(entries, entries_);
    for (int c = 0; c < columns_; ++c) {
        // The highest entry of the group, so a narrow peak keeps its level.
        const int first = c * perColumn_;
        const int last = std::min(first + perColumn_, n);
        double v = kSpectrogramBottomDb;
        for (int k = first; k < last; ++k) v = std::max(v, levels[k]);
        line[c] = static_cast<float>(v);
    }
    times_[static_cast<size_t>(head_)] = time;
    overRange_[static_cast<size_t>(head_)] = overRangeSamples;
    gap_[static_cast<size_t>(head_)] = 0;
    // Figures() tests this flag so that it can return null for a line that was added without
    // figures.
    hasFigures_[static_cast<size_t>(head_)] = figures != nullptr;
    if (figures != nullptr) {
        std::copy(figures, figures + kRunFigureCount,
                  figures_.begin() + static_cast<std::ptrdiff_t>(head_) * kRunFigureCount);
    }
}

void CSpectrogramHistory::AddGap(double time, int number, int rows) {
    if (columns_ == 0) return;
    // Each gap row advances the ring as Add does. All rows of one gap share the same time and
    // number.
    for (int r = 0; r < rows; ++r) {
        head_ = (head_ + 1) % capacity_;
        size_ = std::min(size_ + 1, capacity_);
        float* line = values_.data() + static_cast<size_t>(head_) * columns_;
        // No level: the automatic colour range passes over it.
        std::fill(line, line + columns_, std::numeric_limits<float>::quiet_NaN());
        times_[static_cast<size_t>(head_)] = time;
        overRange_[static_cast<size_t>(head_)] = 0;
        gap_[static_cast<size_t>(head_)] = number;
        hasFigures_[static_cast<size_t>(head_)] = 0;
    }
}

const float* CSpectrogramHistory::Line(int age) const {
    // Callers must keep age within 0..Size()-1; Slot only wraps the value around the ring and does
    // not check it.
    return values_.data() + static_cast<size_t>(Slot(age)) * columns_;
}

double CSpectrogramHistory::Time(int age) const {
    return times_[static_cast<size_t>(Slot(age))];
}

int CSpectrogramHistory::OverRange(int age) const {
    return overRange_[static_cast<size_t>(Slot(age))];
}

const float* CSpectrogramHistory::Figures(int age) const {
    const int slot = Slot(age);
    if (!hasFigures_[static_cast<size_t>(slot)]) return nullptr;
    return figures_.data() + static_cast<size_t>(slot) * kRunFigureCount;
}

int CSpectrogramHistory::Gap(int age) const {
    return gap_[static_cast<size_t>(Slot(age))];
}

double CSpectrogramHistory::ColumnFrequency(int column) const {
    // Entry k is k x rate / N, and N = 2 (entries - 1).
    const int n = 2 * (entries_ - 1);
    // Worked example: 4097 entries give N = 8192. At 48000 Hz with 5 entries per column, column 2
    // starts at 2 × 5 × 48000 / 8192 ≈ 58.59 Hz. A single entry gives N = 0, and the function
    // returns 0.
    return n > 0 ? static_cast<double>(column) * perColumn_ * sampleRate_ / n : 0.0;
}

std::vector<TimeTick> TimeTicks(const CSpectrogramHistory& history, int rows, int most) {
    std::vector<TimeTick> ticks;
    const int n = std::min(rows, history.Size());
    if (n < 2 || most < 1) return ticks;
    const double newest = history.Time(0);
    const double oldest = history.Time(n - 1);
    const double span = newest - oldest;
    if (!(span > 0.0)) return ticks;
    // The step is the smallest of 1, 2 or 5 times this power that gives no more than `most` ticks.
    // For a span of 7.3 s with most = 5, the power is 1 and 1 s would give 7.3 ticks, so the step
    // becomes 2.
    const double power = std::pow(10.0, std::floor(std::log10(span / most)));
    double step = 10.0 * power;
    for (const double m : {1.0, 2.0, 5.0}) {
        if (span / (m * power) <= most) {
            step = m * power;
            break;
        }
    }
    // At least one tick: a smaller round step while none falls on the lines.
    for (int smaller = 0; smaller < 3 && std::ceil(oldest / step - 1e-9) * step > newest + 1e-9;
         ++smaller) {
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        step *= mantissa < 1.5 ? 0.5 : mantissa < 3.0 ? 0.5 : 0.4;  // 1 -> 0.5, 2 -> 1, 5 -> 2
    }
    // The number of decimals follows the step: a step of 0.5 gives 1 decimal and a step of 2 gives
    // 0.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    // Ticks rise in value while ages fall, so the search starts at the oldest line and only ever
    // moves toward newer lines.
    int age = n - 1;
    for (double k = std::ceil(oldest / step - 1e-9); k * step <= newest + 1e-9; k += 1.0) {
        const double v = k * step;
        // Times fall with age: walk up to the line nearest v.
        while (age > 0 && std::fabs(history.Time(age - 1) - v) <= std::fabs(history.Time(age) - v))
            --age;
        ticks.push_back(TimeTick{age, v, decimals});
    }
    return ticks;
}

std::string FormatSpectrogramReadout(double time, double frequency, double level,
                                     const UnitScale& unit) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f s  ", time);
    // Only a unit other than the nominal one converts the level. The nominal case hands frequency
    // and level to the plot's own cursor text.
    if (!unit.Nominal()) {
        return text + FormatCursorFrequency(frequency) + "  " +
               UnitLevelText(unit.UnitDb(level), unit.unit, 1, false);
    }
    return text + FormatCursorText(frequency, level);
}
