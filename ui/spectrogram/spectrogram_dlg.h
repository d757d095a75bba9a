// The spectrogram window: a non-modal window, opened from the dialog's context
// menu, that streams from the instrument and draws every block's spectrum as a
// line of a waterfall (time down, frequency across, colour the level), with a
// colour bar, a cursor readout and a recorder of the raw stream.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "measurement/calibrated_view.h"
#include "ui/shared/unit_in_force.h"
#include "ui/spectrogram/colour_scale.h"
#include "measurement/stream.h"
#include "measurement/sound_recorder.h"
#include "ui/spectrogram/spectrogram_map.h"

class CColourControls;
class QComboBox;
class QLabel;
class QPushButton;

// The waterfall, its scales and the colour bar.
class CSpectrogramView : public QWidget {
    Q_OBJECT
  public:
    explicit CSpectrogramView(QWidget* parent = nullptr);

    void Reset(int entries, int sampleRate);
    void AddLine(double time, const double* levels, int entries, int overRangeSamples = 0);
    const CSpectrogramHistory& History() const { return history_; }
    // The colours; after a change made to them, ColoursChanged() redraws.
    CColourScale& Colours() { return colours_; }
    void ColoursChanged();
    // The waterfall's rectangle in the widget.
    QRect WaterfallRect() const;
    // The readout at a point of the widget, empty outside the lines drawn.
    QString ReadoutAt(QPoint point) const;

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
    QImage image_;  // the waterfall at its on-screen size, newest line on top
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
    // Starts recording into path (from the next samples on); false with *error.
    bool StartRecording(const QString& path, QString* error);
    void StopRecording();
    bool Recording() const { return recorder_.Recording(); }
    QString RecordingPath() const { return QString::fromStdString(recorder_.Path()); }
    // The window owns its stream: closing it (the title bar, Esc) stops the
    // stream and finishes the recording, after asking while one runs.
    void done(int result) override;

    CSpectrogramView* View() const { return view_; }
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
    void OnPollTick();
    void OnRecord();
    void Ended();
    void UpdateStatus();

    MeasurementState& state_;
    MeasurementUi& ui_;
    std::unique_ptr<CStream> stream_;
    CFormatRecorder recorder_;  // raw, WAV or FLAC, by the name's extension
    COverRangeTracker overRange_;  // the stream's samples at the rails, for each line
    QElapsedTimer recordClock_;
    QString lastRecordFilter_;  // the format chosen last, offered first the next time
    QString lastRecordFolder_;  // where the last recording went; the next is suggested there
    QString recordPath_;
    QString saved_;  // "Saved N s to FILE" after the last recording
    CSpectrogramView* view_ = nullptr;
    QPushButton* startStop_ = nullptr;
    QPushButton* record_ = nullptr;
    QComboBox* overlap_ = nullptr;
    CColourControls* colourControls_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* readout_ = nullptr;
    QTimer pollTimer_;
    QTimer frameTimer_;
};

// Shows the spectrogram window of dialog, creating it on first use; onSpectrum
// runs after every poll that brought new blocks.
CSpectrogramDlg* OpenSpectrogram(QWidget* dialog, MeasurementState& state, MeasurementUi& ui,
                                 std::function<void()> onSpectrum = {});
