// The spectrogram window: a non-modal window, opened from the dialog's context
// menu, that streams from the instrument and draws every block's spectrum as a
// line of a waterfall (time down, frequency across, colour the level), with a
// colour bar, a cursor readout and a recorder of the raw stream.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QMap>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "analysis/distortion.h"
#include "measurement/calibrated_view.h"
#include "ui/shared/unit_in_force.h"
#include "ui/spectrogram/colour_scale.h"
#include "measurement/stream.h"
#include "measurement/segmented_recorder.h"
#include "measurement/stream_reconnect.h"
#include "ui/spectrogram/spectrogram_map.h"

class CColourControls;
class CEventList;
class CLiveTrendSource;
class CTrendTrack;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QLabel;
class QPushButton;

// The waterfall, its scales and the colour bar.
class CSpectrogramView : public QWidget {
    Q_OBJECT
  public:
    explicit CSpectrogramView(QWidget* parent = nullptr);

    void Reset(int entries, int sampleRate);
    // The chain's window of the lines to come (the dialog's windowMode: 0
    // Blackman-Harris, otherwise none), for the levels in the session's unit.
    void SetWindowMode(int windowMode);
    // figures: the block's kRunFigureCount figures for the trend, null when none.
    void AddLine(double time, const double* levels, int entries, int overRangeSamples = 0,
                 const float* figures = nullptr);
    // A gap in the stream, drawn as a hatched band across the waterfall; its
    // readout is `text` (SetGapText changes it once the gap's length is known).
    void AddGap(double time, int number, const QString& text);
    void SetGapText(int number, const QString& text);
    const CSpectrogramHistory& History() const { return history_; }
    // The colours; after a change made to them, ColoursChanged() redraws.
    CColourScale& Colours() { return colours_; }
    void ColoursChanged();
    // The waterfall's rectangle in the widget.
    QRect WaterfallRect() const;
    // The readout at a point of the widget, empty outside the lines drawn.
    QString ReadoutAt(QPoint point) const;

    // The session's unit for the lines' figures: their level is the nominal
    // scale's as the default window reads the tone, whatever the chain's window.
    UnitScale FiguresUnit() const;

  signals:
    void readout(const QString& text);
    void coloursMoved();  // the range in use changed

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    // The session's unit for lines of this length and rate (the chain's window).
    UnitScale Unit() const;
    void PaintRow(int row, int age);
    void Rebuild();

    CSpectrogramHistory history_;
    CColourScale colours_;
    int linesSinceRange_ = 0;
    int sampleRate_ = 0;
    int entries_ = 0;
    int windowMode_ = 0;
    QImage image_;  // the waterfall at its on-screen size, newest line on top
    QMap<int, QString> gapTexts_;
};

// The overlap a new window streams with, in percent.
inline constexpr int kSpectrogramDefaultOverlap = 75;

class CSpectrogramDlg : public QDialog, public StreamListener {
    Q_OBJECT
  public:
    // ui is the main dialog (its settings, plot and message boxes); state the
    // shared record. The window streams on state.link while it is open.
    CSpectrogramDlg(MeasurementState& state, MeasurementUi& ui, QWidget* parent = nullptr);
    // Called after each poll that analysed new blocks (the plot's followers).
    std::function<void()> onSpectrum;
    ~CSpectrogramDlg() override;

    void StartStream();
    void StopStream();
    bool Streaming() const { return stream_ && stream_->Running(); }
    // The stream dropped out and the window tries the instrument again every
    // second ("Reconnect after a dropout"); the recording goes on after it.
    bool Reconnecting() const { return reconnect_.Away(); }
    const CReconnect& Gaps() const { return reconnect_; }
    // The "Reconnect after a dropout" box, on by default.
    QCheckBox* ReconnectBox() const { return reconnectBox_; }
    // Starts recording into path (from the next samples on); false with *error.
    bool StartRecording(const QString& path, QString* error);
    void StopRecording();
    bool Recording() const { return recorder_.Recording(); }
    // The file being written: after a gap, the set's next segment.
    QString RecordingPath() const { return QString::fromStdString(recorder_.Path()); }
    // The window owns its stream: closing it (the title bar, Esc) stops the
    // stream and finishes the recording, after asking while one runs.
    void done(int result) override;

    CSpectrogramView* View() const { return view_; }
    // The trend of a figure beside the waterfall, one row a line, and the
    // list of the gaps, over-range and failed limits among the lines kept.
    CTrendTrack* Trend() const { return trend_; }
    CEventList* Events() const { return events_; }
    // A limit such as "thd_percent<0.1" for the trend and the events; empty:
    // none. False with *error when it is not one.
    bool SetLimit(const QString& text, QString* error);
    // The events, made again from the lines kept (the window does it twice a second).
    void UpdateEvents();
    // The overlap of the blocks streamed, in percent (one of kStreamOverlaps);
    // false, and nothing changed, for another value or while streaming.
    int Overlap() const;
    bool SetOverlap(int percent);
    // After a change made to View()->Colours() from outside: the controls and
    // the picture follow.
    void ShowColours();
    QString StatusText() const;
    CStream* Stream() const { return stream_.get(); }

    // StreamListener
    void OnStreamBytes(const unsigned char* bytes, int count) override;
    void OnStreamBlock(long long index, long long firstSample) override;

  protected:
    // Where to record; empty when the operator cancels. Tests answer it.
    virtual QString AskRecordPath();
    // Whether to stop the running recording into path and close; tests answer it.
    virtual bool ConfirmStopRecording(const QString& path);
    void closeEvent(QCloseEvent* event) override;

  private:
    // What the stream says goes to the main dialog, but for the box of a
    // dropout the window goes on through.
    class CStreamUi;

    void OnPollTick();
    void OnRecord();
    void Ended();
    void UpdateStatus();
    void BeginGap();
    bool TryAgain();
    void GoOn();
    double RunSeconds() const;

    MeasurementState& state_;
    MeasurementUi& ui_;
    std::unique_ptr<CStreamUi> streamUi_;
    std::unique_ptr<CLiveTrendSource> trendSource_;
    CDistortionAnalysis distortion_;  // each block's figures, for the trend
    std::unique_ptr<CStream> stream_;
    // Raw, WAV or FLAC, by the name's extension; after a gap, NAME-0002.EXT and on.
    CSegmentedRecorder recorder_;
    CReconnect reconnect_;
    int comPort_ = 0;              // the route the stream took, tried again after a dropout
    StreamFormat runFormat_;       // the first segment's
    long long samplesDone_ = 0;    // by the segments before the current one
    long long blocksDone_ = 0;
    double segmentStart_ = 0.0;    // run time at which the current segment's stream started
    CReconnect::Clock::time_point lastBytes_{};
    StreamEnd gapEnd_ = StreamEnd::None;  // how the segment before the current gap ended
    bool stopping_ = false;        // the operator stops: a lost device then is no dropout
    COverRangeTracker overRange_;  // the stream's samples at the rails, for each line
    QElapsedTimer recordClock_;
    QString lastRecordFilter_;  // the format chosen last, offered first the next time
    QString lastRecordFolder_;  // where the last recording went; the next is suggested there
    QString recordPath_;
    QString saved_;  // "Saved N s to FILE" after the last recording
    QString notStarted_;  // why the last Start did nothing, until one works
    CSpectrogramView* view_ = nullptr;
    QPushButton* startStop_ = nullptr;
    QPushButton* record_ = nullptr;
    QComboBox* overlap_ = nullptr;
    CColourControls* colourControls_ = nullptr;
    QCheckBox* reconnectBox_ = nullptr;
    QLabel* status_ = nullptr;
    CTrendTrack* trend_ = nullptr;
    CEventList* events_ = nullptr;
    QComboBox* figure_ = nullptr;
    QLineEdit* limit_ = nullptr;
    int framesSinceEvents_ = 0;
    QLabel* readout_ = nullptr;
    QTimer pollTimer_;
    QTimer frameTimer_;
};

// Shows the spectrogram window of dialog, creating it on first use; onSpectrum
// runs after every poll that brought new blocks.
CSpectrogramDlg* OpenSpectrogram(QWidget* dialog, MeasurementState& state, MeasurementUi& ui,
                                 std::function<void()> onSpectrum = {});
