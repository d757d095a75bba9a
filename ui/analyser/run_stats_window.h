// The "Statistics" window: mean, least, greatest and standard deviation of
// each figure over the blocks since "Clear" (its own, or the dialog's).
// Non-modal; it shows the statistics it is handed.
#pragma once

#include <QWidget>
#include <functional>

#include "analysis/run_stats.h"

class QLabel;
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

  private:
    QTableWidget* table_ = nullptr;
    QLabel* runs_ = nullptr;
};
