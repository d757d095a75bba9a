// The spectrogram's colour controls (palette, automatic range or the
// operator's floor and ceiling) and its colour bar.
#pragma once

#include <QWidget>
#include <functional>

#include "ui/shared/unit_in_force.h"
#include "ui/spectrogram/colour_scale.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QPainter;

class CColourControls final : public QWidget {
    Q_OBJECT
  public:
    // changed runs after every change of scale made here.
    CColourControls(CColourScale& scale, std::function<void()> changed, QWidget* parent = nullptr);
    // Shows the range in use (the automatic one moves as lines come).
    void ShowRange();
    // Shows the palette, the choice of range and the range, after a change made
    // to the scale elsewhere.
    void ShowScale();

  private:
    void Apply();

    CColourScale& scale_;
    std::function<void()> changed_;
    QComboBox* palette_ = nullptr;
    QCheckBox* automatic_ = nullptr;
    QDoubleSpinBox* floor_ = nullptr;
    QDoubleSpinBox* ceiling_ = nullptr;
    bool showing_ = false;
};

// The colour bar over bar, ceiling at the top, with level ticks to its right and
// the unit ("dBm") below them; another unit ticks its own round values.
void PaintColourBar(QPainter& p, const QRect& bar, const CColourScale& scale,
                    const UnitScale& unit = {});

// The frequency axis under a waterfall: 0 to half of sampleRate in five steps,
// "Hz" at the left of width.
void PaintFrequencyAxis(QPainter& p, const QRect& waterfall, int sampleRate, int width);
