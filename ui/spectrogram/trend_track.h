// A trend track beside a recording's overview: one figure of every block
// against the same time axis, time down. Each pixel row shows the least and
// the greatest value of the blocks in it as a bar and their mean as a line,
// with a limit's bound drawn across and the rows of blocks that fail it in red.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "analysis/run_stats.h"
#include "measurement/figure_limit.h"
#include "measurement/recording_overview.h"

class CRecordingView;
class CTrendTrack;
class QComboBox;
class QLineEdit;

// The least, greatest and mean of a figure over a row's blocks.
struct TrendRow {
    int blocks = 0;  // valid blocks in the row; 0: nothing to draw
    double least = 0, greatest = 0, mean = 0;
    bool fails = false;  // a block in it fails the limit
};

// Rows of the trend of figure over blocks [from, to) of o: row r covers the
// blocks whose middle lies in [times[r], times[r + 1]). No widget code.
std::vector<TrendRow> TrendRows(const RecordingOverview& o, RunFigure figure,
                                const std::vector<double>& times,
                                const std::optional<FigureLimit>& limit);

// "THD %", "SNR dB", ...: the track's name of a figure.
QString TrendFigureLabel(RunFigure figure);
// The same with the level's unit: "Level dBV", "Level Vrms".
QString TrendFigureLabel(RunFigure figure, LevelUnit unit);

// What a trend track is drawn beside: a picture whose rows each stand for a
// span of blocks, the track at the same height next to it.
class CTrendSource {
  public:
    virtual ~CTrendSource() = default;
    // The rows' rectangle in the picture's widget (its top and height count).
    virtual QRect RowsRect() const = 0;
    // One entry a row of RowsRect, top to bottom.
    virtual std::vector<TrendRow> Rows(RunFigure figure,
                                       const std::optional<FigureLimit>& limit) const = 0;
    // The figure of every block there is, for the track's scale.
    virtual std::vector<float> Values(RunFigure figure) const = 0;
    // Rows (from RowsRect's top) at which a gap lies.
    virtual std::vector<int> GapRows() const { return {}; }
    // The unit the level figure is given in.
    virtual LevelUnit Unit() const { return LevelUnit::Dbm; }
};

class CTrendTrack : public QWidget {
    Q_OBJECT
  public:
    // Beside a recording's overview: follows view's time axis and rows.
    explicit CTrendTrack(CRecordingView* view, QWidget* parent = nullptr);
    // Beside another picture; source outlives the track.
    explicit CTrendTrack(CTrendSource* source, QWidget* parent = nullptr);
    ~CTrendTrack() override;

    // The recording's overview (for a track beside a CRecordingView).
    void SetOverview(std::shared_ptr<const RecordingOverview> overview);
    void SetFigure(RunFigure figure);
    RunFigure Figure() const { return figure_; }
    // A limit on the figure shown draws its bound; none: no line, no red.
    void SetLimit(std::optional<FigureLimit> limit);
    const std::optional<FigureLimit>& Limit() const { return limit_; }
    // The source's blocks changed: a new scale, and a repaint.
    void Changed();
    // The rows as drawn now, top to bottom of the picture's rows.
    std::vector<TrendRow> Rows() const;
    // The name under the track: the figure, and the level's unit.
    QString Label() const;
    // The value range across the track.
    double Least() const { return least_; }
    double Greatest() const { return greatest_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    class CRecordingSource;
    void FindRange();

    std::unique_ptr<CRecordingSource> own_;  // beside a recording
    CTrendSource* source_;
    RunFigure figure_ = RunFigure::ThdPercent;
    std::optional<FigureLimit> limit_;
    double least_ = 0, greatest_ = 1;
};

// Reads a limit typed beside a trend (blank: none). When it reads, the figure
// box shows the limit's figure, the edit holds text and the track draws the
// limit; otherwise *error says why and nothing changes.
bool ApplyTrendLimit(const QString& text, QComboBox* figure, QLineEdit* edit, CTrendTrack* track,
                     QString* error);
