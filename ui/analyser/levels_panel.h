// The "Levels" part of the Distortion window: unit, window, the channel's gain,
// offset and name, a band typed in or set on the plot, and what they give:
// the fundamental and the band in the unit, the window's ENBW and RBW, and a
// red warning when the block reached the converter's rails.
#pragma once

#include <QGroupBox>
#include <QString>

#include "measurement/calibrated_view.h"
#include "measurement/calibration_profile.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CLevelsPanel final : public QGroupBox {
    Q_OBJECT
  public:
    explicit CLevelsPanel(QWidget* parent = nullptr);

    // Shows choice, with the gain, offset and name of channel (0..6).
    void SetChoice(const CalibrationChoice& choice, int channel);
    const CalibrationChoice& Choice() const { return choice_; }
    int Channel() const { return channel_; }

    // The band set on the plot.
    void SetBand(double fromHz, double toHz);

    void ShowTexts(const CalibratedTexts& texts);

    // For tests: the text of a child by object name (a label, an edit or a
    // box's current text), and the last input refused (empty when none).
    QString Text(const QString& objectName) const;
    QString Problem() const;
    bool OverRangeShown() const;
    QPushButton* BandOnPlotButton() const { return bandOnPlot_; }

  signals:
    // The choice changed through the panel's controls.
    void ChoiceChanged();
    // "Set on plot" pressed (true) or released.
    void BandPicking(bool on);
    // The over-range warning's link to the waveform.
    void WaveformAsked();

  private:
    void TakeUnitAndWindow();
    void TakeChannelEdits();
    void TakeBandEdits();
    void ShowChoice();
    void Refuse(const QString& why);

    CalibrationChoice choice_;
    int channel_ = 0;
    bool showing_ = false;  // SetChoice fills the controls: no ChoiceChanged from that
    QComboBox* unit_ = nullptr;
    QComboBox* window_ = nullptr;
    QLabel* channelLabel_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* gain_ = nullptr;
    QLineEdit* offset_ = nullptr;
    QLineEdit* bandFrom_ = nullptr;
    QLineEdit* bandTo_ = nullptr;
    QPushButton* bandOnPlot_ = nullptr;
    QLabel* fundamental_ = nullptr;
    QLabel* harmonics_ = nullptr;
    QLabel* noise_ = nullptr;
    QLabel* band_ = nullptr;
    QLabel* enbw_ = nullptr;
    QLabel* rbw_ = nullptr;
    QLabel* overRange_ = nullptr;
    QLabel* showWaveform_ = nullptr;
    QLabel* problem_ = nullptr;
};
