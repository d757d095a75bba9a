// A recording opened in the dialog: a window of its own with the overview of
// the whole file (computed in the background, with progress and a cancel), in
// which a click or drag picks a moment. That moment's N samples (N the
// dialog's) go through the cycle's chain, so the main plot, its texts and the
// analyser windows show its spectrum, at the file's own rate.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "files/sample_source.h"
#include "files/sound_file.h"
#include "analysis/chain.h"
#include "measurement/measurement.h"
#include "measurement/recording_overview.h"

class CEventList;
class CTrendTrack;
class QComboBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QProgressBar;
class QPushButton;
class CRecordingView;

class CRecordingDlg : public QDialog {
    Q_OBJECT
  public:
    // ui is the main dialog (its texts, plot and boxes); state the shared record.
    CRecordingDlg(MeasurementState& state, MeasurementUi& ui, QWidget* parent = nullptr);
    // Cancels a running overview and waits for its threads.
    ~CRecordingDlg() override;

    // Opens path and starts its overview. False with *error (the reader's: it
    // names the file and the reason) when it cannot be read; nothing changes then.
    bool Open(const QString& path, QString* error);
    // Opens the segments of one run (in any order) as one recording: one
    // timeline in the order of their first samples, the gaps marked. False
    // with *error when they do not make one.
    bool OpenSet(const QStringList& paths, QString* error);
    // The files of the recording, in order (one unless a set is open).
    const QStringList& Files() const { return files_; }
    // Runs after every moment put into the state (the plot's followers), with
    // the window's own chain, which analysed it.
    std::function<void(const CAnalysisChain&)> onSpectrum;

    void CancelOverview();
    // Starts the overview again (after a cancel or a failure).
    void ComputeOverview();
    bool OverviewRunning() const { return worker_.joinable(); }
    OverviewEnd LastEnd() const { return end_; }
    const RecordingOverview* Overview() const;

    // Puts the N samples about `seconds` through the chain. While the dialog
    // measures (a cycle or a stream), the moment waits and follows after. False
    // (the status says why) when the samples cannot be read.
    bool SelectMoment(double seconds);
    // First sample of the moment shown; -1 before one.
    long long MomentSample() const { return momentSample_; }
    bool MomentPending() const { return pending_ >= 0; }

    const SoundInfo& Info() const { return info_; }
    QString Path() const { return path_; }
    QString StatusText() const;
    QString MomentText() const;
    CRecordingView* View() const { return view_; }
    // The trend of a figure beside the overview, and the list of the moments
    // that mattered (gaps, over-range, a failed limit).
    CTrendTrack* Trend() const { return trend_; }
    CEventList* Events() const { return events_; }
    // A limit such as "thd_percent<0.1" for the trend and the events; empty:
    // none. False with *error when it is not one.
    bool SetLimit(const QString& text, QString* error);
    // Shows the moment at `seconds` in the middle of the view and in the plot.
    void GoTo(double seconds);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

  private:
    void OnPollTick();
    void Finished();
    void StopWorker();
    void UpdateStatus();
    void UpdateEvents();
    bool ReadMoment(long long first, int n, std::vector<double>* volts,
                    std::vector<unsigned char>* bytes, QString* error);

    MeasurementState& state_;
    MeasurementUi& ui_;
    // The moments' chain: at the file's rate, with averages apart from the
    // dialog's, so a moment never enters the live average.
    CAnalysisChain chain_;
    QString path_;                // the first of files_
    QStringList files_;
    std::vector<long long> gaps_;  // the samples after which a set's gaps come
    std::vector<long long> starts_;  // the sample of the set at which each of files_ begins
    SoundInfo info_;
    std::unique_ptr<CSampleSource> reader_;  // the moments' samples, on this thread
    OverviewSettings settings_;
    std::thread worker_;
    std::atomic<bool> workerDone_{false};
    std::unique_ptr<COverviewProgress> progress_;  // a fresh one for every run
    RecordingOverview result_;                     // the worker's, until it is joined
    std::string workerError_;
    OverviewEnd workerEnd_ = OverviewEnd::Failed;
    OverviewEnd end_ = OverviewEnd::Failed;
    std::shared_ptr<const RecordingOverview> overview_;
    int keptColumns_ = 0;  // lines of a cancelled overview still shown, of keptOf_
    int keptOf_ = 0;
    long long momentSample_ = -1;
    int momentCount_ = 0;
    // Samples of the moment that are no number or infinite, taken as 0; the first's index.
    int momentInvalid_ = 0;
    long long momentFirstInvalid_ = -1;
    double pending_ = -1;
    QString momentError_;
    QTimer pollTimer_;
    CRecordingView* view_ = nullptr;
    CTrendTrack* trend_ = nullptr;
    CEventList* events_ = nullptr;
    QComboBox* figure_ = nullptr;
    QLineEdit* limit_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* moment_ = nullptr;
    QLabel* readout_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* whole_ = nullptr;
};

// Opens path in a recording window of dialog, with onSpectrum as above. A file
// that cannot be read is said in ui's box (naming the file and why) and
// changes nothing; null then. A segment of a run whose other files are beside
// it offers to open the whole set instead.
CRecordingDlg* OpenRecording(QWidget* dialog, MeasurementState& state, MeasurementUi& ui,
                             const QString& path, std::function<void(const CAnalysisChain&)> onSpectrum = {});
// Opens the files of one run (one file: that file) as OpenRecording does, asking nothing.
CRecordingDlg* OpenRecordingSet(QWidget* dialog, MeasurementState& state, MeasurementUi& ui,
                                const QStringList& paths, std::function<void(const CAnalysisChain&)> onSpectrum = {});
// The other files of the run `path` is a segment of (its set, in order, path
// among them); empty when it is a file of its own or the only one there.
QStringList SegmentSetOffer(const QString& path);
// Asks for a file ("Open recording…"), then opens it as OpenRecording does.
void OpenRecordingAsked(QWidget* dialog, MeasurementState& state, MeasurementUi& ui,
                        std::function<void(const CAnalysisChain&)> onSpectrum = {});
// The local files among dropped data; empty when there is none (remote URLs,
// text) and the drop is refused.
QStringList DroppedRecordings(const QMimeData* data);

// A cycle measures at the dialog's rate: where a recording's moment gave the
// state its file's rate, this puts the dialog's back. The dialog calls it
// before every cycle.
void EndRecordingMoment(QObject* dialog, MeasurementState& state);
// The file whose moment the dialog shows (of a set, the one holding the
// moment's first sample) and that sample's index in it; empty when the dialog
// shows its own measurement.
QString RecordingMomentSource(QObject* dialog, long long* firstSample = nullptr);
// The volts at the input of the moment shown, when its file keeps volts and
// no counts (a foreign WAV or FLAC); null otherwise.
const std::vector<double>* RecordingMomentVolts(QObject* dialog);
