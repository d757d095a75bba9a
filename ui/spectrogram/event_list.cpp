/*
 * Turns a recording overview's per-block figures and its gap times into one list of events and
 * shows the list. RecordingEvents makes one gap event for each time given. Through the stretches
 * helper it also makes one event for each run of consecutive blocks that are over range or fail
 * the limit, timed from the run's first block. CEventList keeps events_ in the same order as its
 * rows, so a clicked row maps back to its event and that event's time goes out as eventPicked.
 */
#include "ui/spectrogram/event_list.h"

#include <algorithm>
#include <cmath>

#include "ui/spectrogram/recording_view.h"

QString RecordingEvent::Text() const {
    const QString at = FormatRecordingTime(time, 0.1);
    switch (kind) {
        case Kind::Gap:
            return QStringLiteral("%1  gap").arg(at);
        case Kind::OverRange:
            return QStringLiteral("%1  over-range: %2 block%3, up to %4 samples at the rails")
                .arg(at)
                .arg(blocks)
                .arg(blocks == 1 ? QString() : QStringLiteral("s"))
                .arg(samples);
        case Kind::FailedLimit:
            return QStringLiteral("%1  limit failed: %2 block%3, worst %4")
                .arg(at)
                .arg(blocks)
                .arg(blocks == 1 ? QString() : QStringLiteral("s"))
                .arg(worstKnown ? QString::number(worst, 'g', 4) : QStringLiteral("no tone"));
    }
    // Reached only for a kind value outside the enum.
    return at;
}

std::vector<RecordingEvent> RecordingEvents(const RecordingOverview& o,
                                            const std::vector<double>& gapSeconds,
                                            const std::optional<FigureLimit>& limit) {
    std::vector<RecordingEvent> events;
    for (double t : gapSeconds) {
        RecordingEvent e;
        e.kind = RecordingEvent::Kind::Gap;
        e.time = t;
        events.push_back(e);
    }
    // The length of one block in seconds; 0 when the rate is not set.
    const double blockSeconds = o.sampleRate > 0 ? static_cast<double>(o.n) / o.sampleRate : 0;
    const long long blocks = static_cast<long long>(o.figures.size());
    // Runs of blocks for which `in` holds, each as one event made by `add`.
    auto stretches = [&](auto in, RecordingEvent::Kind kind, auto add) {
        for (long long b = 0; b < blocks;) {
            if (!in(b)) {
                ++b;
                continue;
            }
            RecordingEvent e;
            e.kind = kind;
            e.time = static_cast<double>(b) * o.hop / o.sampleRate;
            long long last = b;
            // Counts the run's blocks while walking it; last ends on the first block past the run.
            for (; last < blocks && in(last); ++last, ++e.blocks) {
                add(e, o.figures[static_cast<size_t>(last)]);
            }
            // Runs from the first block's start to the last block's end. Example: hop 1024 and n
            // 4096 at 48000 Hz, with blocks 10 to 12, give 2 * 1024 / 48000 + 4096 / 48000 = 0.128
            // s.
            e.seconds = static_cast<double>(last - 1 - b) * o.hop / o.sampleRate + blockSeconds;
            events.push_back(e);
            // Resuming at last skips the run, since last is outside it or at the end.
            b = last;
        }
    };
    stretches([&](long long b) { return o.figures[static_cast<size_t>(b)].overRange > 0; },
              RecordingEvent::Kind::OverRange,
              [](RecordingEvent& e, const OverviewBlockFigures& f) {
                  e.samples = std::max<long long>(e.samples, f.overRange);
              });
    if (limit) {
        const int k = static_cast<int>(limit->figure);
        auto fails = [&](long long b) {
            const OverviewBlockFigures& f = o.figures[static_cast<size_t>(b)];
            // A block without a tone has no figure: it keeps no limit.
            return !f.valid || !limit->Passes(f.value[k]);
        };
        stretches(fails, RecordingEvent::Kind::FailedLimit,
                  [&](RecordingEvent& e, const OverviewBlockFigures& f) {
                      // Blocks without a tone lengthen the run but give no value.
                      if (!f.valid) return;
                      const double v = f.value[k];
                      // Less and LessOrEqual bound the figure from above, so the worst value is
                      // the greatest one; otherwise it is the least.
                      const bool above = limit->op == FigureLimit::Op::Less ||
                                         limit->op == FigureLimit::Op::LessOrEqual;
                      e.worst = !e.worstKnown ? v : above ? std::max(e.worst, v) : std::min(e.worst, v);
                      e.worstKnown = true;
                  });
    }
    // The sort is stable, and events were added as gaps first, then over-range runs, then failed
    // limits, so that order holds among events at the same time.
    std::stable_sort(events.begin(), events.end(),
                     [](const RecordingEvent& a, const RecordingEvent& b) { return a.time < b.time; });
    return events;
}

CEventList::CEventList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int i = row(item);
        // The placeholder row of an empty list has no event behind it, so this check ignores it.
        if (i >= 0 && i < static_cast<int>(events_.size())) emit eventPicked(events_[i].time);
    });
}

void CEventList::SetEvents(std::vector<RecordingEvent> events) {
    events_ = std::move(events);
    clear();
    for (const RecordingEvent& e : events_) {
        auto* item = new QListWidgetItem(e.Text(), this);
        // Gaps keep the default colour; every other kind is shown in red.
        if (e.kind != RecordingEvent::Kind::Gap) item->setForeground(QColor(180, 0, 0));
    }
    if (events_.empty()) addItem(QStringLiteral("No gap, no over-range block, no failed limit."));
}
