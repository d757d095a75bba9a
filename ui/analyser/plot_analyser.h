// The analyser additions of the dialog: the Distortion window, harmonic
// markers, trace holds and zoom. It reaches the dialog through a few hooks (the
// paint layers, the call after each spectrum, the cursor reading, the CSV
// columns and the context menu), filters the dialog's mouse for zoom, and keeps
// its state in the profile section "Analyser".
#pragma once

#include <QAction>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <optional>
#include <vector>

#include "analysis/metrics.h"
#include "measurement/calibrated_view.h"
#include "measurement/calibration_profile.h"
#include "measurement/measurement.h"
#include "plot/plot.h"
#include "ui/analyser/plot_zoom.h"
#include "ui/shared/readouts.h"
#include "ui/analyser/trace_holds.h"

class QMenu;
class QWidget;
#include "ui/analyser/levels_panel.h"
#include "ui/analyser/mask_window.h"
#include "ui/analyser/distortion_window.h"
#include "ui/analyser/peak_markers_window.h"
#include "ui/analyser/run_stats_window.h"
#include "ui/analyser/waveform_window.h"
#include "analysis/run_stats.h"

inline constexpr const char* kAnalyserSection = "Analyser";

class CPlotAnalyser final : public QObject {
    Q_OBJECT
  public:
    // The distortion figures of the blocks shown (the calibrated view's).
    const DistortionMetrics& Metrics() const { return metrics_; }
    // dialog: the window that paints the plot and gets the mouse. Reads the
    // section "Analyser" of profile now; writes it as the state changes.
    CPlotAnalyser(QWidget& dialog, MeasurementState& state, PlotArea& area, Profile& profile);
    ~CPlotAnalyser() override;

    // Call after every new spectrum in state (a measurement cycle, a streamed
    // block, a recording's moment) with the chain that made it: the holds take
    // it, the harmonic markers and the Distortion window follow its power
    // spectrum. Without a chain, the dialog's (DefaultChain()).
    void OnSpectrumUpdated(const CAnalysisChain& chain);
    void OnSpectrumUpdated();
    // The cycle's block as the instrument sent it, for the calibrated levels and
    // the over-range count of the spectrum that follows.
    void OnBlockReceived(const unsigned char* block, int count);
    // The volts at the input of the spectrum to come, for a source that has no
    // bytes (a moment of a foreign sound file); used by the next OnSpectrumUpdated.
    void OnInputVolts(const std::vector<double>& volts);
    // The dialog's "Clear": the calibrated power averages start again too.
    void ClearAverages() {
        calibrated_.Clear();
        moment_.Clear();
    }
    // The next spectrum is a recording's moment: the calibrated view shows it
    // alone, on a view of its own, and the live averages go on without it.
    void NextSpectrumIsMoment() { nextMoment_ = true; }
    // A recording's moment (moment true) reads in the levels its recording was
    // made with (unit, window, gain, offset, name), shown in place of the
    // Levels part's for the dialog's channel while the moment is; recorded
    // null: the Levels part's own. The operator's choice and the profile are
    // not touched: moment false shows them again.
    void SetMoment(bool moment, const LevelSettings* recorded = nullptr);
    bool ShowsMoment() const { return showsMoment_; }

    // The layers for the next paint (the default view adds holds, markers and
    // legend only; a zoomed view draws scales, trace and marks too).
    const PlotLayers* Layers();
    // The cursor reading at (x, y) on the scales shown.
    std::optional<CursorReading> ReadCursor(int x, int y) const;
    // Extra CSV columns: the holds shown, and the spectrum in the unit when it
    // is not the nominal one ("level_dbv").
    std::vector<CsvColumn> CsvColumns();
    // The unit of the session for the state's block (nominal: offset 0).
    UnitScale Unit() const;
    // With a unit other than the nominal one, the Amplitude text in it
    // ("0.0 dBV", the Levels part's fundamental); true when that changed the
    // state's text.
    bool ApplyUnitToAmplitude();
    // The Levels part as text lines for the copies and exports: unit, window,
    // channel name, and the calibrated figures.
    std::string LevelsText() const;
    // The Levels part's fundamental in the unit's dB, when it has one in the
    // unit in force.
    std::optional<double> FundamentalUnitDb() const;
    // One line of what the plot shows: unit, channel name and settings, for
    // captions ("unit dBV, channel Mic, 6000 s/s, 1024 samples, ...").
    std::string SessionText() const;
    // The channel's name in the Levels part (empty when none).
    std::string ChannelName() const;
    // The analyser's entries at the end of the context menu.
    void AddMenuEntries(QMenu& menu);

    // For tests and scripting.
    const PlotView& View() const { return view_; }
    void SetView(const PlotView& view);
    void ResetZoom();
    const CTraceHolds& Holds() const { return holds_; }
    CDistortionWindow* DistortionWindow() const { return window_; }
    void ShowDistortionWindow();
    CPeakMarkersWindow* PeakMarkersWindow() const { return peakMarkers_; }
    void ShowPeakMarkersWindow();
    // The figures' statistics over the spectra since the last clear (the
    // dialog's "Clear" clears them too).
    const CMetricsStats& Statistics() const { return stats_; }
    void ClearStatistics();
    CRunStatsWindow* StatisticsWindow() const { return statsWindow_; }
    void ShowStatisticsWindow();
    // The block shown as volts against time ("Waveform…", Ctrl+W).
    CWaveformWindow* WaveformWindow() const { return waveform_; }
    void ShowWaveformWindow();
    // A spectral mask over the plot, judging each cycle ("Mask…").
    CMaskWindow* MaskWindow() const { return maskWindow_; }
    void ShowMaskWindow();
    QAction* Action(const QString& objectName) const;
    // The calibrated view of the blocks received, its choice (section
    // "Calibration" of the profile), and the Levels part of the Distortion window.
    const CCalibratedView& Calibrated() const { return *shown_; }
    const CalibrationChoice& Calibration() const { return calibration_; }
    void SetCalibration(const CalibrationChoice& choice);
    CLevelsPanel* LevelsPanel() const { return panel_; }
    // Over-range samples of the block shown (0 when it came without its bytes).
    int OverRangeSamples() const { return overRange_.samples; }

  signals:
    // The unit, the gain or the channel's name in force changed: texts in the
    // unit are to be shown again.
    void UnitChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The unit, window and calibration of the block shown: a moment's recorded
    // ones, or the Levels part's for the dialog's channel.
    LevelSettings Levels() const;
    // The choice the Levels part shows: the operator's, with a moment's
    // recorded levels in place for the dialog's channel.
    CalibrationChoice ShownChoice() const;
    // A change made in the Levels part: the operator's choice, or, while a
    // moment's recorded levels are shown, the moment's view (and the band).
    void TakePanelChoice();
    bool HasTransformedBlock(const MeasurementState& state) const;
    // The distortion figures from the power spectrum shown (valid = false before one).
    DistortionMetrics PowerMetrics() const;
    QAction* AddAction(const QString& text, const char* name, const QKeySequence& key,
                       bool checkable);
    void Restore();
    // The frames of the dialog's windows on the screen, for a new one to keep clear of.
    QList<QRect> OpenWindowFrames() const;
    void SaveFlag(const char* key, bool on);
    void SaveView();
    void SetHold(HoldKind kind, bool on);
    void Repaint();
    int HalfCount() const { return state_.sampleCount / 2; }
    bool InFrame(QPoint p) const;
    // Reconfigures the calibrated view for the state's block, adds bytes when
    // given, and shows the texts.
    void UpdateCalibrated(const unsigned char* bytes);
    // Configures the calibrated view for the state and adds bytes (when given);
    // false when the state's settings are refused.
    bool AddCalibrated(const unsigned char* bytes);
    // The received bytes hold one block of the state's N and resolution.
    bool ReceivedFits() const;
    // 1 when the received bytes hold two a sample.
    int ReceivedTenBits() const;
    void ShowCalibratedTexts();
    void DrawBand(CPlotCanvas& canvas, const CPlotMapping& m) const;
    // Names unit and window of the Levels part inside the frame's top left
    // corner, when they are not the nominal ones.
    void DrawUnitIndicator(CPlotCanvas& canvas, const PlotRect& r) const;
    // Hands the unit to the session and to the windows that show levels.
    void PublishUnit();
    // The waveform window follows the block shown.
    void ShowBlockWaveform();
    // The chain's fundamental on the plot's nominal scale: the peak of its lobe.
    double PlotFundamentalDb() const;

    QWidget& dialog_;
    MeasurementState& state_;
    PlotArea& area_;
    Profile& profile_;
    CTraceHolds holds_;
    PlotView view_;
    std::vector<double> power_;  // the power spectrum of the spectrum shown
    DistortionMetrics metrics_;  // of the last spectrum, for the markers
    bool calibratedFresh_ = false;  // a block entered the calibrated view since the last spectrum
    int metricsCount_ = 0;       // the sample count they were computed for
    QPointer<CDistortionWindow> window_;
    QPointer<CPeakMarkersWindow> peakMarkers_;
    CMetricsStats stats_;
    std::vector<double> statsSpectrum_;  // the spectrum last counted
    std::vector<BlockFigures> statsBlocks_;  // each counted block's figures
    QPointer<CRunStatsWindow> statsWindow_;
    QPointer<CWaveformWindow> waveform_;
    QPointer<CMaskWindow> maskWindow_;
    PlotLayers layers_;
    QTimer saveViewTimer_;

    CalibrationChoice calibration_;
    // The averaging of the view shown: a moment's is Off.
    int Averaging() const { return shown_ == &moment_ ? 0 : state_.averagingMode; }
    CCalibratedView calibrated_;  // the live blocks' averages
    CCalibratedView moment_;      // a recording's moment, alone
    CCalibratedView* shown_ = &calibrated_;  // the view of the spectrum shown
    bool nextMoment_ = false;
    bool showsMoment_ = false;
    std::optional<LevelSettings> momentLevels_;
    std::vector<double> unitColumn_;  // the spectrum in the unit, for the CSV
    std::vector<unsigned char> received_;  // the newest block's bytes, until its spectrum
    bool haveReceived_ = false;
    std::vector<double> inputVolts_;  // for the next spectrum, from a file without bytes
    std::vector<unsigned char> lastBlock_;  // the bytes of the block shown
    int lastTenBits_ = 0;
    OverRange overRange_;
    QPointer<CLevelsPanel> panel_;
    bool pickingBand_ = false;
    bool bandDragging_ = false;
    int bandFromX_ = 0;
    int bandToX_ = 0;

    bool dragging_ = false;
    bool forwarding_ = false;
    QPoint dragFrom_;
    QPoint dragTo_;

    QAction* distortion_ = nullptr;
    QAction* waveformAction_ = nullptr;
    QAction* markers_ = nullptr;
    QAction* maxHold_ = nullptr;
    QAction* minHold_ = nullptr;
    QAction* freeze_ = nullptr;
    QAction* clearMax_ = nullptr;
    QAction* clearMin_ = nullptr;
    QAction* clearReference_ = nullptr;
    QAction* zoomMode_ = nullptr;
    QAction* resetZoom_ = nullptr;
};
