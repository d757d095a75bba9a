/*
 * Feeds the trend track and the event list from the live spectrogram's history rather than from a
 * recording. Each age in the history is one line, and row y of the track shows age y. Only the
 * Level figure is converted into the session's unit, through the view's FiguresUnit, and limits
 * are checked on the value as shown. A gap shows in the history as a nonzero Gap value repeated
 * over a band of lines, and it is counted at the band's oldest line.
 */
#include "ui/spectrogram/live_trend.h"

#include <cmath>

#include "ui/spectrogram/spectrogram_dlg.h"

namespace {

// A line's figure as the track shows it: the level in the session's unit.
double Shown(const UnitScale& unit, int k, float value) {
    // Other figures have no level unit, and in the nominal unit the stored value is the one shown.
    if (k != static_cast<int>(RunFigure::Level) || unit.Nominal()) return value;
    // Example: an offset of 3 dB in a decibel unit shows a stored -20 as -17.
    return unit.Value(value);
}

}  // namespace

LevelUnit CLiveTrendSource::Unit() const {
    return UnitInForce().unit;
}

QRect CLiveTrendSource::RowsRect() const {
    return view_->WaterfallRect();
}

std::vector<TrendRow> CLiveTrendSource::Rows(RunFigure figure,
                                             const std::optional<FigureLimit>& limit) const {
    const CSpectrogramHistory& h = view_->History();
    const int height = view_->WaterfallRect().height();
    // There is one row per pixel of the waterfall's height. Rows past the history, or whose figure
    // is missing or not finite, keep their default TrendRow values.
    std::vector<TrendRow> rows(static_cast<size_t>(std::max(height, 0)));
    const int k = static_cast<int>(figure);
    const UnitScale unit = view_->FiguresUnit();
    // Row y shows line y, as the waterfall does.
    for (int age = 0; age < height && age < h.Size(); ++age) {
        const float* f = h.Figures(age);
        if (f == nullptr || !std::isfinite(f[k])) continue;
        TrendRow& row = rows[static_cast<size_t>(age)];
        const double v = Shown(unit, k, f[k]);
        row.blocks = 1;
        // One line per row, so least, greatest and mean are the same value.
        row.least = row.greatest = row.mean = v;
        // A row is marked as failing only when the limit is on the figure being drawn.
        row.fails = limit && limit->figure == figure && !limit->Passes(v);
    }
    return rows;
}

std::vector<float> CLiveTrendSource::Values(RunFigure figure) const {
    const CSpectrogramHistory& h = view_->History();
    // Only the lines the waterfall shows count, and only their finite values.
    const int shown = std::min(h.Size(), view_->WaterfallRect().height());
    std::vector<float> values;
    values.reserve(static_cast<size_t>(std::max(shown, 0)));
    const UnitScale unit = view_->FiguresUnit();
    const int k = static_cast<int>(figure);
    for (int age = 0; age < shown; ++age) {
        const float* f = h.Figures(age);
        if (f != nullptr && std::isfinite(f[k])) values.push_back(static_cast<float>(Shown(unit, k, f[k])));
    }
    return values;
}

// Rows are capped at the waterfall's height, so a band whose oldest line lies beyond the shown
// rows gives no mark.
std::vector<int> CLiveTrendSource::GapRows() const {
    const CSpectrogramHistory& h = view_->History();
    std::vector<int> rows;
    const int height = view_->WaterfallRect().height();
    for (int age = 0; age < height && age < h.Size(); ++age) {
        // The band's oldest row: where the stream stopped.
        if (h.Gap(age) > 0 && (age + 1 >= h.Size() || h.Gap(age + 1) != h.Gap(age)))
            rows.push_back(age);
    }
    return rows;
}

std::vector<RecordingEvent> LiveEvents(const CSpectrogramHistory& h,
                                       const std::optional<FigureLimit>& limit,
                                       const UnitScale& unit) {
    std::vector<RecordingEvent> events;
    // Oldest first: age Size() - 1 down to 0.
    auto stretches = [&](auto in, RecordingEvent::Kind kind, auto add) {
        // Walks from the oldest age down to 0, so each run's first line is its oldest.
        for (int age = h.Size() - 1; age >= 0;) {
            if (!in(age)) {
                --age;
                continue;
            }
            RecordingEvent e;
            e.kind = kind;
            e.time = h.Time(age);
            int last = age;
            for (; last >= 0 && in(last); --last, ++e.blocks) add(e, last);
            // last + 1 is the run's newest line. The duration is the newest line's time less the
            // oldest's, so a one-line run lasts 0.
            e.seconds = h.Time(last + 1) - e.time;
            events.push_back(e);
            age = last;
        }
    };
    for (int age = h.Size() - 1; age >= 0; --age) {
        // The same test as GapRows, but over the whole history rather than only the shown rows.
        if (h.Gap(age) > 0 && (age + 1 >= h.Size() || h.Gap(age + 1) != h.Gap(age))) {
            RecordingEvent e;
            e.kind = RecordingEvent::Kind::Gap;
            e.time = h.Time(age);
            events.push_back(e);
        }
    }
    // Gap lines break runs and never count as over range or as failing.
    stretches([&](int age) { return h.Gap(age) == 0 && h.OverRange(age) > 0; },
              RecordingEvent::Kind::OverRange, [&](RecordingEvent& e, int age) {
                  e.samples = std::max<long long>(e.samples, h.OverRange(age));
              });
    if (limit) {
        const int k = static_cast<int>(limit->figure);
        // Worked out once: for an upper bound the worst value is the greatest shown, otherwise the
        // least.
        const bool above =
            limit->op == FigureLimit::Op::Less || limit->op == FigureLimit::Op::LessOrEqual;
        stretches(
            [&](int age) {
                if (h.Gap(age) > 0) return false;
                const float* f = h.Figures(age);
                // A line without figures counts as failing, as a block without a tone does in a
                // recording.
                return f == nullptr || !limit->Passes(Shown(unit, k, f[k]));
            },
            RecordingEvent::Kind::FailedLimit, [&](RecordingEvent& e, int age) {
                const float* f = h.Figures(age);
                if (f == nullptr) return;
                const double v = Shown(unit, k, f[k]);
                e.worst = !e.worstKnown ? v : above ? std::max(e.worst, v) : std::min(e.worst, v);
                e.worstKnown = true;
            });
    }
    // The sort is stable by time, as for recordings: at equal times, gaps stay before over-range
    // runs, and those before failed limits.
    std::stable_sort(events.begin(), events.end(),
                     [](const RecordingEvent& a, const RecordingEvent& b) { return a.time < b.time; });
    return events;
}
