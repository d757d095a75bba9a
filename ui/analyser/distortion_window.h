// The "Distortion" window: the figures of `pelkor-measure --metrics` for the
// newest block, beside the dialog, with a "Copy" button. Non-modal.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/metrics.h"
#include "ui/shared/unit_in_force.h"

class QLabel;
class QPushButton;
class QTableWidget;

class CDistortionWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit CDistortionWindow(QWidget* parent = nullptr);

    // Shows the figures of m, a block of n samples at sampleRate. The one entry
    // point for every source of spectra (the dialog's cycle, streaming).
    void ShowMetrics(const DistortionMetrics& m, int sampleRate, int n);

    // The unit the levels are shown in (the fundamental's "Level" and the
    // harmonics' level column); it takes effect at the next ShowMetrics.
    void SetUnit(const UnitScale& unit) { unit_ = unit; }
    // The fundamental's level as another part of the window reads it, in the
    // unit's dB (none: the chain's own level through the unit's offset).
    void SetFundamentalLevel(const std::function<std::optional<double>()>& level) {
        level_ = level;
    }
    // Lines that "Copy" adds after the figures (the Levels part).
    void SetExtraText(const std::function<QString()>& extra) { extra_ = extra; }

    // What "Copy" puts on the clipboard.
    QString Text() const;
    // The shown value of a figure ("THD(2..10)", ..., "SFDR"), of the fundamental
    // ("Frequency", "Level"), or empty when there is no such row.
    QString Value(const QString& name) const;
    // Harmonic table cell: row 0 is harmonic 2; columns order, frequency, dBc,
    // %, level in the unit.
    QString HarmonicCell(int row, int column) const;

    void Copy();

    // Puts section below the harmonics, above the buttons (the window owns it).
    void AddSection(QWidget* section);

  private:
    QTableWidget* harmonics_ = nullptr;
    QPushButton* copy_ = nullptr;
    QString text_;
    UnitScale unit_;
    std::function<std::optional<double>()> level_;
    std::function<QString()> extra_;
    std::vector<std::pair<QString, QLabel*>> values_;
};
