// The moments of a recording that mattered, listed in time order: its gaps,
// stretches of blocks at the converter's rails, and stretches of blocks that
// fail a limit. A click goes to that moment.
#pragma once

#include <QListWidget>
#include <optional>
#include <vector>

#include "measurement/figure_limit.h"
#include "measurement/recording_overview.h"

struct RecordingEvent {
    enum class Kind { Gap, OverRange, FailedLimit };
    Kind kind = Kind::Gap;
    double time = 0;      // seconds from the recording's start
    double seconds = 0;   // how long the stretch lasts (0 for a gap)
    long long blocks = 0; // blocks in the stretch
    long long samples = 0;  // over-range: the most samples at the rails in one block
    // Failed limit: the value furthest past the bound (none when every block
    // of the stretch had no tone, and so no figure).
    double worst = 0;
    bool worstKnown = false;
    QString Text() const;
};

// Gaps at gapSeconds; consecutive over-range blocks, and consecutive blocks
// whose figure fails limit (a block without a tone has none, and fails), each
// as one event; in time order.
std::vector<RecordingEvent> RecordingEvents(const RecordingOverview& o,
                                            const std::vector<double>& gapSeconds,
                                            const std::optional<FigureLimit>& limit);

class CEventList : public QListWidget {
    Q_OBJECT
  public:
    explicit CEventList(QWidget* parent = nullptr);
    void SetEvents(std::vector<RecordingEvent> events);
    const std::vector<RecordingEvent>& Events() const { return events_; }

  signals:
    void eventPicked(double time);

  private:
    std::vector<RecordingEvent> events_;
};
