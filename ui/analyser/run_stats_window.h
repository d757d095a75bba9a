// The "Statistics" window: mean, least, greatest and standard deviation of
// each figure over the blocks since "Clear" (its own, or the dialog's), each
// limit beside its figure with the row's verdict, and an overall PASS or FAIL
// with the count of failing blocks. Non-modal; it shows the statistics it is
// handed.
#pragma once

#include <QWidget>
#include <QColor>
#include <array>
#include <functional>
#include <vector>

#include "analysis/run_stats.h"
#include "measurement/figure_limit.h"
#include "ui/shared/unit_in_force.h"

// The figures of one block, in RunFigure order.
using BlockFigures = std::array<double, kRunFigureCount>;
BlockFigures FiguresOf(const DistortionMetrics& m);

class QLabel;
class QLineEdit;
class QTableWidget;

class CRunStatsWindow final : public QWidget {
    Q_OBJECT
  public:
    // clear: what "Clear" does (clears the statistics kept elsewhere).
    explicit CRunStatsWindow(std::function<void()> clear, QWidget* parent = nullptr);

    // blocks: each block's figures since Clear, for the count of failing
    // blocks (none given: the count is not shown).
    void ShowStats(const CMetricsStats& stats, const std::vector<BlockFigures>* blocks = nullptr);
    // The unit of the Level row (and of a level limit); nominal by default.
    void SetUnit(const UnitScale& unit);
    // Cell as shown: row per figure in RunFigure order; columns figure, mean,
    // min, max, standard deviation, limit, verdict ("PASS", "FAIL" or empty).
    QString Cell(int row, int column) const;
    QString RunsText() const;

    // Limits as pelkor-measure --limit takes them, blank-separated
    // ("thd_percent<0.1 snr_db>=60"), as typed in the window's "Limits" field.
    // Every block must keep them: Min and Max show green when both ends do, red
    // at an end that does not, and so does Mean. False (limits unchanged) with
    // *error naming the bad one.
    bool SetLimits(const QString& text, QString* error);
    // The colour of a cell's text; invalid where no limit applies.
    QColor CellColour(int row, int column) const;
    QString LimitsMessage() const;
    // Replaces the line under the limits field (a note about them).
    void ShowLimitsMessage(const QString& text);
    QString LimitsText() const { return limitsText_; }
    // "PASS", "FAIL", or empty without limits or blocks; and the line below it.
    QString Verdict() const;
    QString VerdictDetail() const;
    // Blocks that broke a limit (-1 when the blocks were not handed over).
    int FailingBlocks() const { return failing_; }

  signals:
    // Limits taken from the field (or SetLimits), as typed.
    void LimitsChanged(const QString& text);

  private:
    void Colour();
    void Judge();
    // A figure's value as shown: the level in the unit.
    double Shown(int row, double value) const;
    double Judged(int row, double value) const;

    QTableWidget* table_ = nullptr;
    QLabel* runs_ = nullptr;
    QLabel* verdict_ = nullptr;
    QLabel* verdictDetail_ = nullptr;
    UnitScale unit_;
    std::vector<BlockFigures> blocks_;
    bool haveBlocks_ = false;
    int failing_ = -1;
    size_t counted_ = 0;  // blocks_ judged into failing_
    QLineEdit* limitsField_ = nullptr;
    QLabel* limitsMessage_ = nullptr;
    std::vector<FigureLimit> limits_;
    QString limitsText_;
    CMetricsStats shown_;
};
