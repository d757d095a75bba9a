// The "Statistics" window: mean, least, greatest and standard deviation of
// each figure over the blocks since "Clear" (its own, or the dialog's).
// Non-modal; it shows the statistics it is handed.
#pragma once

#include <QWidget>
#include <QColor>
#include <functional>
#include <vector>

#include "analysis/run_stats.h"
#include "measurement/figure_limit.h"

class QLabel;
class QLineEdit;
class QTableWidget;

class CRunStatsWindow final : public QWidget {
    Q_OBJECT
  public:
    // clear: what "Clear" does (clears the statistics kept elsewhere).
    explicit CRunStatsWindow(std::function<void()> clear, QWidget* parent = nullptr);

    void ShowStats(const CMetricsStats& stats);
    // Cell as shown: row per figure in RunFigure order; columns figure, mean,
    // min, max, standard deviation.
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

  private:
    void Colour();

    QTableWidget* table_ = nullptr;
    QLabel* runs_ = nullptr;
    QLineEdit* limitsField_ = nullptr;
    QLabel* limitsMessage_ = nullptr;
    std::vector<FigureLimit> limits_;
    CMetricsStats shown_;
};
