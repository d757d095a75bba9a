// The live spectrogram's trend track and events: the figures of every block,
// kept with its line of the waterfall, one row each, newest on top.
#pragma once

#include <optional>
#include <vector>

#include "ui/shared/unit_in_force.h"
#include "ui/spectrogram/event_list.h"
#include "ui/spectrogram/spectrogram_map.h"
#include "ui/spectrogram/trend_track.h"

class CSpectrogramView;

class CLiveTrendSource final : public CTrendSource {
  public:
    explicit CLiveTrendSource(const CSpectrogramView* view) : view_(view) {}
    QRect RowsRect() const override;
    std::vector<TrendRow> Rows(RunFigure figure,
                               const std::optional<FigureLimit>& limit) const override;
    std::vector<float> Values(RunFigure figure) const override;
    std::vector<int> GapRows() const override;
    LevelUnit Unit() const override;

  private:
    const CSpectrogramView* view_;
};

// The events among the lines of history, oldest first: each gap band, and each
// run of lines at the rails or failing limit (a line without figures, no tone,
// fails it) as one. A line's time is its block's end. A level is judged in
// unit (the lines keep it on the nominal scale).
std::vector<RecordingEvent> LiveEvents(const CSpectrogramHistory& history,
                                       const std::optional<FigureLimit>& limit,
                                       const UnitScale& unit = UnitScale());
