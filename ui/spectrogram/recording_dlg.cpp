/*
 * Opens one recording or a run of segment files through a sample source and computes its
 * spectrogram overview on a worker thread, which a timer polls. When the worker ends, a whole
 * overview goes to the picture, the trend track and the event list, while a cancelled one leaves
 * only its computed lines in the picture. Picking a moment reads a block of the state's N samples
 * around it and analyses it in the shared measurement state as a cycle would, or waits on the poll
 * timer while the state is busy. A CRecordingMoment child of the parent window keeps the dialog's
 * own rate and the moment's file and offset, so the free functions at the end can report the
 * moment or restore the rate. StopWorker must run before the reader or the dialog goes, since the
 * worker writes into the dialog's members.
 */
#include "ui/spectrogram/recording_dlg.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analysis.h"
#include "files/segment_set.h"
#include "ui/shared/unit_in_force.h"
#include "ui/spectrogram/colour_controls.h"
#include "ui/spectrogram/event_list.h"
#include "ui/spectrogram/recording_view.h"
#include "ui/spectrogram/trend_track.h"

namespace {

// The timer both advances the progress bar and retries a moment picked while the state was busy.
constexpr int kPollMs = 50;
// The bar's range: the fraction done is scaled to 0..1000.
constexpr int kProgressSteps = 1000;
// The overview's most lines, also the divisor that spreads the blocks over the recording.
constexpr int kOverviewColumns = 2048;
constexpr int kOverviewThreads = 2;

// Blocks of 8192 for an hour's recording; shorter ones get shorter blocks and
// more overlap, so that even a few seconds fill the picture with lines.
OverviewSettings ChooseOverview(long long frames) {
    OverviewSettings s;
    s.maxColumns = kOverviewColumns;
    s.threads = kOverviewThreads;
    // Halves n until the file holds at least 32 blocks or n reaches 512; a 1 s file at 48000 s/s
    // goes 8192, 4096, 2048 and stops at 1024, since 32 × 1024 = 32768 < 48000.
    int n = 8192;
    while (n > 512 && frames < 32ll * n) n /= 2;
    s.n = n;
    // The ceiling of (frames − n) / 2047, the hop that spreads the block starts over 2048 lines; a
    // file no longer than one block gets 1. For 48000 frames and n 1024 it is 49022 / 2047 = 23.
    const long long spread =
        frames > n ? (frames - n + kOverviewColumns - 2) / (kOverviewColumns - 1) : 1;
    // The hop stays between n/8 and 7n/8, so neighbouring blocks overlap by at most seven eighths
    // and at least one eighth: the 1 s example gets 128, an hour at 48000 s/s (raw spread 84413)
    // gets 7168.
    s.hop = static_cast<int>(std::clamp<long long>(spread, n / 8, n - n / 8));
    s.figures = true;  // the trend track and the events
    return s;
}

// The trend's level: in the unit and calibration the recording kept, where it
// kept them (as a replay takes them), otherwise in the session's.
LevelSettings TrendLevels(const SoundSettings& rec) {
    // Starts from the session's settings; a recording whose settings say pelkor is false keeps all
    // of them.
    LevelSettings s = UnitInForce();
    if (!rec.pelkor) return s;
    LevelUnit unit = s.unit;
    // A recorded unit of "V" or one that does not parse leaves the session's unit.
    if (rec.unit != "V" && ParseUnit(rec.unit, &unit, nullptr)) s.unit = unit;
    ChannelCalibration c;
    c.gain = rec.gain;
    c.offset = rec.inputOffset;
    c.name = rec.channelName;
    // Only a calibration other than gain 1 and offset 0, and one CheckCalibration accepts,
    // replaces the session's.
    if ((c.gain != 1.0 || c.offset != 0.0) && CheckCalibration(c, nullptr)) s.calibration = c;
    WindowKind window = s.window;
    // An empty or unparsable recorded window leaves the session's window.
    if (!rec.levelsWindow.empty() && ParseWindow(rec.levelsWindow, &window, nullptr))
        s.window = window;
    return s;
}

// Hundredths of a second below a minute, tenths from a minute on.
QString Duration(double seconds) {
    return FormatRecordingTime(seconds, seconds < 60 ? 0.01 : 0.1);
}

// Which rate the dialog had before a recording's moment gave the state its
// own; a child of the dialog, so that it outlives the recording windows.
class CRecordingMoment final : public QObject {
  public:
    using QObject::QObject;
    // Set by each moment and cleared by EndRecordingMoment; the free functions answer nothing
    // while it is false.
    bool active = false;
    // Only taken from the state when a run of moments starts or the state's rate has left the
    // file's rate since, so it never becomes a file's rate set by an earlier moment.
    int dialogRate = 0;
    // The rate the last moment put into the state; the dialog's rate comes back only while the
    // state still holds it.
    int fileRate = 0;
    QString path;        // the file the moment comes from
    long long first = 0;  // its first sample
    // Empty for a file of counts, whose bytes go to the analyser instead, so RecordingMomentVolts
    // gives null for it.
    std::vector<double> volts;  // its volts at the input, for a file without counts
};

// Looks only at direct children and returns the first keeper found; with create set, a new keeper
// parented to owner is made when none exists.
CRecordingMoment* MomentKeeper(QObject* owner, bool create) {
    // (findChild would take any QObject for a class without a meta-object of its own.)
    for (QObject* child : owner->children()) {
        if (auto* keeper = dynamic_cast<CRecordingMoment*>(child)) return keeper;
    }
    return create ? new CRecordingMoment(owner) : nullptr;
}

}  // namespace

// Builds the controls and wiring only; nothing is read until Open or OpenSet.
CRecordingDlg::CRecordingDlg(MeasurementState& state, MeasurementUi& ui, QWidget* parent)
    : QDialog(parent), state_(state), ui_(ui) {
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose, true);  // the overview's memory goes with the window
    setWindowTitle(QStringLiteral("Recording"));

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    progressBar_ = new QProgressBar(this);
    progressBar_->setRange(0, kProgressSteps);
    progressBar_->setTextVisible(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    whole_ = new QPushButton(QStringLiteral("Whole file"), this);
    whole_->setObjectName(QStringLiteral("wholeFile"));
    whole_->setToolTip(
        QStringLiteral("Show the whole recording again (the wheel zooms, the "
                       "right or middle button or shift+drag pans)"));
    view_ = new CRecordingView(this);
    moment_ = new QLabel(
        QStringLiteral("Click or drag in the picture to see a moment in the plot."), this);
    moment_->setObjectName(QStringLiteral("moment"));
    readout_ = new QLabel(QStringLiteral(" "), this);

    auto* progress = new QHBoxLayout;
    progress->addWidget(progressBar_, 1);
    progress->addWidget(cancel_);
    // The callback repaints the view when the colour controls change its colours; the view's
    // coloursMoved signal updates the controls in turn.
    auto* colours = new CColourControls(
        view_->Colours(), [this] { view_->ColoursChanged(); }, this);
    connect(view_, &CRecordingView::coloursMoved, colours, &CColourControls::ShowRange);
    trend_ = new CTrendTrack(view_, this);
    figure_ = new QComboBox(this);
    figure_->setObjectName(QStringLiteral("trendFigure"));
    for (RunFigure f : {RunFigure::ThdPercent, RunFigure::ThdnPercent, RunFigure::SinadDb,
                        RunFigure::SnrDb, RunFigure::SfdrDb, RunFigure::Level,
                        RunFigure::Frequency, RunFigure::Enob}) {
        // Each entry carries its RunFigure as an int, which the index change below turns back.
        figure_->addItem(TrendFigureLabel(f), static_cast<int>(f));
    }
    limit_ = new QLineEdit(this);
    limit_->setObjectName(QStringLiteral("trendLimit"));
    limit_->setPlaceholderText(QStringLiteral("limit, e.g. thd_percent<0.1"));
    events_ = new CEventList(this);
    events_->setMaximumHeight(110);
    auto* controls = new QHBoxLayout;
    controls->addWidget(colours);
    controls->addStretch(1);
    controls->addWidget(figure_);
    controls->addWidget(limit_);
    controls->addWidget(whole_);
    auto* pictures = new QHBoxLayout;
    pictures->addWidget(view_, 1);
    pictures->addWidget(trend_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addLayout(progress);
    layout->addLayout(controls);
    layout->addLayout(pictures, 1);
    layout->addWidget(events_);
    layout->addWidget(moment_);
    layout->addWidget(readout_);
    // Changing the figure changes only the trend track; the events depend on the limit's text.
    connect(figure_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        trend_->SetFigure(static_cast<RunFigure>(figure_->currentData().toInt()));
    });
    // The reason SetLimit gives becomes the field's tooltip.
    connect(limit_, &QLineEdit::editingFinished, this, [this] {
        QString why;
        SetLimit(limit_->text(), &why);
        limit_->setToolTip(why);
    });
    connect(events_, &CEventList::eventPicked, this, &CRecordingDlg::GoTo);

    // The same button cancels a running overview and, once its text reads "Compute overview",
    // starts a new one.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (OverviewRunning()) {
            CancelOverview();
        } else {
            ComputeOverview();
        }
    });
    connect(whole_, &QPushButton::clicked, view_, &CRecordingView::ShowWhole);
    connect(view_, &CRecordingView::momentPicked, this, [this](double t) { SelectMoment(t); });
    connect(view_, &CRecordingView::readout, readout_, &QLabel::setText);
    // Not started here: ComputeOverview and a postponed moment start it, and OnPollTick stops it
    // when neither is left.
    pollTimer_.setInterval(kPollMs);
    connect(&pollTimer_, &QTimer::timeout, this, &CRecordingDlg::OnPollTick);
    resize(760, 620);
}

// The worker's lambda captures this, so it must be joined before the members it writes are
// destroyed.
CRecordingDlg::~CRecordingDlg() {
    StopWorker();
}

// Fails without touching the dialog, with error set when given, if the file does not open or gives
// no positive rate.
bool CRecordingDlg::Open(const QString& path, QString* error) {
    std::string why;
    // A file whose header does not give its length is counted by the overview's
    // thread, never here: the window opens at once and Cancel answers.
    SampleSourceHints quick;
    quick.countLater = true;
    std::unique_ptr<CSampleSource> reader = OpenSampleSource(path.toStdString(), &why, quick);
    if (!reader) {
        if (error != nullptr) *error = QString::fromStdString(why);
        return false;
    }
    // The rate divides frames and samples into seconds throughout the dialog, so zero or less is
    // refused.
    if (reader->Info().sampleRate <= 0) {
        if (error != nullptr) *error = path + QStringLiteral(": the file gives no sample rate");
        return false;
    }
    // Any running overview is cancelled and joined before its results' members and the reader are
    // replaced.
    StopWorker();
    reader_ = std::move(reader);
    path_ = path;
    files_ = QStringList{path};
    // A single file starts at sample 0, so a moment's offset within its file equals its sample.
    starts_ = {0};
    gaps_.clear();
    info_ = reader_->Info();
    // Chosen from the header's length; when that length is not given, the worker chooses again
    // once it has counted.
    settings_ = ChooseOverview(info_.frames);
    setWindowTitle(QStringLiteral("Recording — %1").arg(QFileInfo(path).fileName()));
    view_->SetRecording(info_.frames, info_.sampleRate);
    view_->SetGaps({});
    ComputeOverview();
    return true;
}

bool CRecordingDlg::OpenSet(const QStringList& paths, QString* error) {
    // A single path goes through Open, so only single files get the count-later hint.
    if (paths.size() == 1) return Open(paths.front(), error);
    std::vector<std::string> names;
    for (const QString& p : paths) names.push_back(p.toStdString());
    std::vector<SegmentPart> parts;
    std::string why;
    std::unique_ptr<CSampleSource> reader;
    // The set is opened only when its order is found; either failure leaves the reason in why.
    if (OrderSegmentSet(names, &parts, &why)) reader = OpenSegmentSetSource(names, &why);
    if (!reader) {
        if (error != nullptr) *error = QString::fromStdString(why);
        return false;
    }
    if (reader->Info().sampleRate <= 0) {
        if (error != nullptr) *error = paths.front() + QStringLiteral(": the file gives no sample rate");
        return false;
    }
    StopWorker();
    reader_ = std::move(reader);
    files_.clear();
    starts_.clear();
    long long start = 0;
    // Each part's first sample in the run: parts of 1000 and 500 frames give starts 0 and 1000.
    for (const SegmentPart& p : parts) {
        files_ << QString::fromStdString(p.path);
        starts_.push_back(start);
        start += p.frames;
    }
    // The first file names the run in the status text and its errors, and its non-empty path lets
    // ComputeOverview start.
    path_ = files_.front();
    gaps_ = SegmentSetGaps(parts);
    info_ = reader_->Info();
    settings_ = ChooseOverview(info_.frames);
    setWindowTitle(QStringLiteral("Recording — %1 … %2 (%3 files)")
                       .arg(QFileInfo(files_.front()).fileName(),
                            QFileInfo(files_.back()).fileName())
                       .arg(files_.size()));
    view_->SetRecording(info_.frames, info_.sampleRate);
    std::vector<double> gapSeconds;
    // Gaps are kept as sample indices and given to the view in seconds.
    for (long long g : gaps_) gapSeconds.push_back(static_cast<double>(g) / info_.sampleRate);
    view_->SetGaps(std::move(gapSeconds));
    ComputeOverview();
    return true;
}

void CRecordingDlg::ComputeOverview() {
    // No-op while a worker runs or before any recording is opened.
    if (OverviewRunning() || path_.isEmpty()) return;
    // A fresh progress object each run; the worker holds its raw pointer, so the object must
    // outlive the worker, which StopWorker and the joins see to.
    progress_ = std::make_unique<COverviewProgress>();
    workerDone_.store(false);
    std::vector<std::string> paths;
    for (const QString& f : files_) paths.push_back(f.toStdString());
    // The worker touches only what it is given and, at its end, the three
    // results, which this thread reads after joining it.
    const bool counted = info_.lengthKnown;
    // Set before the lambda copies settings_, so the worker uses the recording's levels.
    settings_.levels = TrendLevels(info_.settings);
    // The lambda gets copies of the paths and settings, never the reader, so the dialog's reader
    // stays free for moments.
    worker_ = std::thread([this, paths, settings = settings_, counted,
                           progress = progress_.get()] {
        RecordingOverview o;
        std::string error;
        // The settings fit the length, once the overview has counted it.
        const OverviewEnd end = ComputeRecordingOverview(
            paths,
            [settings, counted](long long frames) {
                // With a length from the header the dialog's settings stand; otherwise they are
                // chosen from the counted frames, keeping the levels.
                if (counted) return settings;
                OverviewSettings chosen = ChooseOverview(frames);
                chosen.levels = settings.levels;
                return chosen;
            },
            &o, progress, &error);
        result_ = std::move(o);
        workerError_ = error;
        workerEnd_ = end;
        // The flag is stored after the three results, so a poll that sees it true finds them
        // written; the join in OnPollTick or CancelOverview comes before they are read.
        workerDone_.store(true);
    });
    progressBar_->setValue(0);
    progressBar_->setVisible(true);
    cancel_->setText(QStringLiteral("Cancel"));
    // Polls the progress and the worker's end every 50 ms.
    pollTimer_.start();
    UpdateStatus();
}

bool CRecordingDlg::SetLimit(const QString& text, QString* error) {
    // The event list is rebuilt only when the limit is taken.
    if (!ApplyTrendLimit(text, figure_, limit_, trend_, error)) return false;
    UpdateEvents();
    return true;
}

void CRecordingDlg::UpdateEvents() {
    // Without a whole overview, after a cancel with kept lines for one, the list is empty.
    if (!overview_) {
        events_->SetEvents({});
        return;
    }
    // Empty or unparsable text gives no limit, and the events are taken without one.
    std::optional<FigureLimit> limit;
    FigureLimit l;
    std::string why;
    if (!limit_->text().trimmed().isEmpty() &&
        ParseFigureLimit(limit_->text().trimmed().toStdString(), &l, &why)) {
        limit = l;
    }
    std::vector<double> gaps;
    for (long long g : gaps_) gaps.push_back(static_cast<double>(g) / info_.sampleRate);
    // Gaps go in seconds, the same unit as the overview's times.
    events_->SetEvents(RecordingEvents(*overview_, gaps, limit));
}

void CRecordingDlg::GoTo(double seconds) {
    // Keeps the current span and centres it on the picked time, then analyses the moment there.
    CTimeAxis& axis = view_->Axis();
    const double half = axis.Span() / 2;
    axis.Show(seconds - half, seconds + half);
    view_->AxisChanged();
    SelectMoment(seconds);
}

void CRecordingDlg::CancelOverview() {
    if (!OverviewRunning()) return;
    // Finished reads the worker's own end, which records the cancel, and keeps any lines already
    // computed.
    progress_->Cancel();
    // The workers look at the cancel once a block: this wait is short.
    worker_.join();
    Finished();
}

void CRecordingDlg::StopWorker() {
    // Unlike CancelOverview it does not call Finished: the worker's results never reach the view.
    if (!worker_.joinable()) return;
    progress_->Cancel();
    worker_.join();
}

const RecordingOverview* CRecordingDlg::Overview() const {
    return overview_.get();
}

void CRecordingDlg::OnPollTick() {
    if (OverviewRunning()) {
        if (workerDone_.load()) {
            worker_.join();
            Finished();
        } else {
            // 250 of 1000 done sets the bar to 250; a total of zero leaves the bar as it is.
            const long long total = progress_->Total();
            if (total > 0) {
                progressBar_->setValue(
                    static_cast<int>(progress_->Done() * kProgressSteps / total));
            }
        }
    }
    // A moment picked while the dialog measured follows once it is free.
    if (pending_ >= 0 && !state_.busy) SelectMoment(pending_);
    // Stops once no worker runs and no moment waits.
    if (!OverviewRunning() && pending_ < 0) pollTimer_.stop();
}

void CRecordingDlg::Finished() {
    end_ = workerEnd_;
    if (end_ == OverviewEnd::Done && !info_.lengthKnown) {
        // Its length is counted now: the moments' reader takes it, uncounted again.
        SampleSourceHints known;
        // The counted length and truncation go to the new reader, so it need not count the file
        // again.
        known.knownFrames = result_.frames;
        known.knownTruncated = result_.truncated;
        std::string why;
        std::unique_ptr<CSampleSource> reader = OpenSampleSource(path_.toStdString(), &why, known);
        if (reader) {
            reader_ = std::move(reader);
            info_ = reader_->Info();
            // Settings, view and info now follow the counted length.
            settings_ = ChooseOverview(info_.frames);
            view_->SetRecording(info_.frames, info_.sampleRate);
        } else {
            // A done overview whose file cannot be reopened counts as failed, with the reopening's
            // reason.
            end_ = OverviewEnd::Failed;
            workerError_ = why;
        }
    }
    if (end_ == OverviewEnd::Done) {
        // Shared, so the view and trend track hold the same overview the dialog keeps.
        overview_ = std::make_shared<const RecordingOverview>(std::move(result_));
        view_->SetOverview(overview_);
        trend_->SetOverview(overview_);
        UpdateEvents();
        progressBar_->setValue(kProgressSteps);
        progressBar_->setVisible(false);
        cancel_->setVisible(false);
        // Clears a partial count left by an earlier cancel, so the status text no longer reports
        // it.
        keptColumns_ = keptOf_ = 0;
    } else {
        if (end_ == OverviewEnd::Cancelled && result_.ColumnsDone() > 0) {
            // The lines computed before the cancel stay in the picture; the
            // trend and events wait for a whole overview.
            keptColumns_ = result_.ColumnsDone();
            keptOf_ = result_.columns;
            view_->SetOverview(std::make_shared<const RecordingOverview>(std::move(result_)));
        }
        progressBar_->setVisible(false);
        cancel_->setText(QStringLiteral("Compute overview"));
    }
    // Both branches leave result_ empty, moved from or unused, before the next run writes it.
    result_ = RecordingOverview();
    UpdateStatus();
}

QString CRecordingDlg::StatusText() const {
    if (path_.isEmpty()) return QStringLiteral("No recording");
    // Seconds from the frames and rate; the length text shows it only when the header gave the
    // length.
    const double seconds = static_cast<double>(info_.frames) / info_.sampleRate;
    // One arg() for all: a '%' in the file's name stays as it is.
    const QString format = QString::fromStdString(info_.format);
    const QString kind =
        info_.encoding.empty() ? format : format + ' ' + QString::fromStdString(info_.encoding);
    // A raw stream's format names Pelkor already.
    const QString whose =
        format.startsWith(QStringLiteral("Pelkor's")) ? QString() : QStringLiteral(", Pelkor's");
    // Channel and bits appear only when the recording's settings say pelkor.
    const QString pelkor = info_.settings.pelkor ? QStringLiteral("%1, channel %2, %3 bits")
                                                       .arg(whose)
                                                       .arg(info_.settings.channel)
                                                       .arg(info_.settings.bits)
                                                 : QString();
    const QString length =
        info_.lengthKnown
            ? QStringLiteral("%1 (%2 samples)").arg(Duration(seconds), QString::number(info_.frames))
            : QStringLiteral("a length its header does not give");
    QString text = QStringLiteral("%1: %2, %3 s/s, %4%5.")
                       .arg(QFileInfo(path_).fileName(), kind, QString::number(info_.sampleRate),
                            length, pelkor);
    if (files_.size() > 1) {
        text += QStringLiteral(" A run in %1 files (the last %2)")
                    .arg(files_.size())
                    .arg(QFileInfo(files_.back()).fileName());
        // No gap, one gap, or a count of gaps.
        text += gaps_.empty() ? QStringLiteral(", without a gap.")
                : gaps_.size() == 1 ? QStringLiteral(", 1 gap marked.")
                                    : QStringLiteral(", %1 gaps marked.").arg(gaps_.size());
    }
    if (info_.settings.pelkor && !info_.settings.complete) {
        text += QStringLiteral(" Flagged incomplete (end=%1): the samples present are shown.")
                    .arg(QString::fromStdString(info_.settings.end));
    }
    if (!info_.note.empty()) {
        QString note = QString::fromStdString(info_.note);
        // The note is known not to be empty here, so its first letter can be raised.
        note[0] = note[0].toUpper();
        text += ' ' + note + '.';
    }
    if (OverviewRunning()) {
        text += info_.lengthKnown
                    ? QStringLiteral(" Computing the overview (N %1)…").arg(settings_.n)
                    : QStringLiteral(" Counting its samples, then computing the overview…");
    } else if (end_ == OverviewEnd::Done && overview_) {
        text +=
            QStringLiteral(" Overview: %1 blocks of N %2 in %3 lines%4.")
                .arg(overview_->blocks)
                .arg(overview_->n)
                .arg(overview_->columns)
                .arg(overview_->truncated ? QStringLiteral(" (the file is cut short)") : QString());
        // The first invalid sample is given with its time, at millisecond steps.
        if (overview_->invalidBlocks > 0) {
            const long long at = overview_->firstInvalidSample;
            text += QStringLiteral(
                        " %1 of its blocks hold samples that are no number or infinite (the first "
                        "is sample %2, at %3): they count as 0 in the picture, and those blocks "
                        "have no figures.")
                        .arg(overview_->invalidBlocks)
                        .arg(at)
                        .arg(FormatRecordingTime(static_cast<double>(at) / info_.sampleRate, 0.001));
        }
    } else if (end_ == OverviewEnd::Cancelled && !info_.lengthKnown) {
        text += QStringLiteral(
            " Overview cancelled while its samples were counted: no picture; "
            "\"Compute overview\" starts it again.");
    } else if (end_ == OverviewEnd::Cancelled && keptColumns_ > 0) {
        text += QStringLiteral(
                    " Overview cancelled: the %1 of its %2 lines computed are kept, the rest "
                    "left grey. Moments can still be picked; \"Compute overview\" starts it "
                    "again.")
                    .arg(keptColumns_)
                    .arg(keptOf_);
    } else if (end_ == OverviewEnd::Cancelled) {
        text += QStringLiteral(
            " Overview cancelled: no picture. Moments can still be picked; "
            "\"Compute overview\" starts it again.");
    } else {
        text +=
            QStringLiteral(" The overview failed: %1").arg(QString::fromStdString(workerError_));
    }
    return text;
}

QString CRecordingDlg::MomentText() const {
    // A moment error wins, then a moment waiting for the state, then the hint when none is picked.
    if (!momentError_.isEmpty()) return momentError_;
    if (pending_ >= 0) {
        return QStringLiteral("%1: shown when the dialog's measurement ends.")
            .arg(FormatRecordingTime(pending_, 0.001));
    }
    if (momentSample_ < 0)
        return QStringLiteral("Click or drag in the picture to see a moment in the plot.");
    const double rate = info_.sampleRate;
    // The last sample is clipped to the file's end: a 1000-frame file at N 4096 gives samples 0 to
    // 999, and the line below adds padding.
    const long long last = std::min(momentSample_ + momentCount_, info_.frames) - 1;
    QString text = QStringLiteral("Moment %1 to %2: samples %3 to %4 (N %5) at %6 s/s")
                       .arg(FormatRecordingTime(momentSample_ / rate, 0.001),
                            FormatRecordingTime((last + 1) / rate, 0.001))
                       .arg(momentSample_)
                       .arg(last)
                       .arg(momentCount_)
                       .arg(info_.sampleRate);
    if (last + 1 - momentSample_ < momentCount_) text += QStringLiteral(", padded with silence");
    if (momentInvalid_ > 0) {
        text += QStringLiteral(", %1 of them no number or infinite (the first, sample %2), "
                               "taken as 0")
                    .arg(momentInvalid_)
                    .arg(momentFirstInvalid_);
    }
    return text + QStringLiteral(" — in the plot.");
}

void CRecordingDlg::UpdateStatus() {
    status_->setText(StatusText());
    moment_->setText(MomentText());
    // A done overview leaves the view's note as it was.
    if (OverviewRunning()) {
        view_->SetNote(QStringLiteral("Computing the overview…"));
    } else if (end_ == OverviewEnd::Cancelled) {
        view_->SetNote(QStringLiteral("Overview cancelled"));
    } else if (end_ == OverviewEnd::Failed) {
        view_->SetNote(QStringLiteral("No overview"));
    }
}

bool CRecordingDlg::ReadMoment(long long first, int n, std::vector<double>* volts,
                               std::vector<unsigned char>* bytes, QString* error) {
    std::string why;
    // Zeroed first, so a read that stops short leaves silence after what was read.
    volts->assign(static_cast<size_t>(n), 0.0);
    bytes->clear();
    if (!reader_->Seek(first, &why)) {
        *error = QString::fromStdString(why);
        return false;
    }
    // Only a recording whose settings say pelkor, with 8 or 10 bits, is read as counts.
    const int bits = info_.settings.pelkor ? info_.settings.bits : 0;
    long long got = 0;
    if (bits == 8 || bits == 10) {
        // The instrument's counts: the volts are the cycle's, and the analyser
        // gets the block's bytes as a cycle hands them over.
        std::vector<int> counts(static_cast<size_t>(n));
        got = reader_->ReadCounts(counts.data(), n, &why);
        if (got == n) {
            for (int j = 0; j < n; ++j) {
                // Ten bits go as a high and a low byte: count 0x2A5 gives 0x02 then 0xA5; eight
                // bits give one byte.
                if (bits == 10) {
                    bytes->push_back(static_cast<unsigned char>(counts[j] >> 8));
                    bytes->push_back(static_cast<unsigned char>(counts[j] & 0xFF));
                } else {
                    bytes->push_back(static_cast<unsigned char>(counts[j]));
                }
            }
        }
        // Volts are converted for what was read even when the block fell short, though bytes then
        // stay empty.
        for (long long j = 0; j < got; ++j) (*volts)[j] = CountToVolts(counts[j], bits);
    } else {
        got = reader_->ReadVolts(volts->data(), n, &why);
    }
    // A negative count is a read error; a short but non-zero read succeeds with the rest silent.
    if (got < 0) {
        *error = QString::fromStdString(why);
        return false;
    }
    if (got == 0 && n > 0) {
        *error = path_ + QStringLiteral(": no samples at %1").arg(first);
        return false;
    }
    return true;
}

bool CRecordingDlg::SelectMoment(double seconds) {
    if (path_.isEmpty()) return false;
    // N is the state's sample count, so a moment always matches the dialog's block size.
    const int n = state_.sampleCount;
    momentError_.clear();
    if (!info_.lengthKnown) {
        momentError_ = QStringLiteral(
            "The file's length is not yet known: moments can be picked once the overview has "
            "counted its samples (\"Compute overview\").");
        UpdateStatus();
        return false;
    }
    // N must be a power of two from 4 to kMaxSamples: 4096 passes, 3000 fails n & (n − 1).
    if (n < 4 || n > kMaxSamples || (n & (n - 1)) != 0) {
        momentError_ = QStringLiteral("N %1 is not a block size: choose one in the dialog.").arg(n);
        UpdateStatus();
        return false;
    }
    if (state_.busy) {
        // A cycle or a stream owns the state's buffers until it returns.
        pending_ = seconds;
        pollTimer_.start();
        UpdateStatus();
        return true;
    }
    // A moment taken now ends any one waiting.
    pending_ = -1;
    const int rate = info_.sampleRate;
    // Negative times start at 0; at 1.0 s, 48000 s/s and N 4096 the centre is 48000 and the first
    // sample 45952.
    const long long centre = std::llround(std::max(seconds, 0.0) * rate);
    // The block stays inside the file: near the end it starts at frames − N, and a file shorter
    // than N starts at 0.
    const long long first = std::clamp(centre - n / 2, 0ll, std::max(0ll, info_.frames - n));
    std::vector<double> volts;
    std::vector<unsigned char> bytes;
    QString why;
    if (!ReadMoment(first, n, &volts, &bytes, &why)) {
        momentError_ = QStringLiteral("Cannot read the moment: %1").arg(why);
        UpdateStatus();
        return false;
    }
    // A float file's NaN would make the whole spectrum no number: it is taken
    // as 0, and said.
    int invalid = 0;
    long long firstInvalid = -1;
    for (size_t j = 0; j < volts.size(); ++j) {
        if (std::isfinite(volts[j])) continue;
        if (invalid++ == 0) firstInvalid = first + static_cast<long long>(j);
        volts[j] = 0.0;
    }

    // The state shows this block at the file's rate until a cycle measures again.
    CRecordingMoment* keeper = MomentKeeper(parent() != nullptr ? parent() : this, true);
    if (!keeper->active || state_.sampleRate != keeper->fileRate) {
        keeper->dialogRate = state_.sampleRate;
    }
    keeper->active = true;
    keeper->fileRate = rate;
    // Named by the file that holds its first sample, and its place in that file.
    size_t part = 0;
    while (part + 1 < starts_.size() && starts_[part + 1] <= first) ++part;
    // Falls back to the recording's path when no part is found; starts {0, 1000} and first 1200
    // give the second file and an offset of 200.
    keeper->path = part < static_cast<size_t>(files_.size()) ? files_[static_cast<int>(part)] : path_;
    keeper->first = first - (part < starts_.size() ? starts_[part] : 0);
    // Volts are kept only for files whose moment has no bytes.
    if (bytes.empty()) {
        keeper->volts = volts;
    } else {
        keeper->volts.clear();
    }

    ui_.RefreshSettings();  // window, averaging and THD as the controls say
    state_.sampleRate = rate;
    // Both buffers are cleared whole, so nothing from an earlier block stays past the N volts
    // copied in.
    std::fill(std::begin(state_.spectrum), std::end(state_.spectrum), 0.0);
    std::fill(std::begin(state_.samples), std::end(state_.samples), 0.0);
    std::copy(volts.begin(), volts.end(), state_.samples);
    // A moment stands alone: it is not averaged with other moments either.
    chain_.Clear();
    const int averaging = state_.averagingMode;
    // Averaging is off only for this analysis and restored right after.
    state_.averagingMode = 0;
    chain_.AnalyseState(state_, n);
    state_.averagingMode = averaging;
    FormatResultTexts(state_);
    // A file of counts also hands its bytes to the UI, as a cycle would.
    if (!bytes.empty()) ui_.BlockReceived(bytes.data(), static_cast<int>(bytes.size()));
    ui_.ShowValues();
    ui_.RepaintPlot();
    // The callback is optional; it gets the chain that analysed the moment.
    if (onSpectrum) onSpectrum(chain_);

    momentSample_ = first;
    momentCount_ = n;
    momentInvalid_ = invalid;
    momentFirstInvalid_ = firstInvalid;
    view_->SetMoment(static_cast<double>(first) / rate, static_cast<double>(n) / rate);
    UpdateStatus();
    return true;
}

// Stops the worker and the timer before the dialog closes; closeEvent does the same for the
// window's close.
void CRecordingDlg::done(int result) {
    StopWorker();
    pollTimer_.stop();
    QDialog::done(result);
}

void CRecordingDlg::closeEvent(QCloseEvent* event) {
    StopWorker();
    pollTimer_.stop();
    QDialog::closeEvent(event);
}

CRecordingDlg* OpenRecordingSet(QWidget* dialog, MeasurementState& state, MeasurementUi& ui,
                                const QStringList& paths, std::function<void(const CAnalysisChain&)> onSpectrum) {
    // Parented to dialog, and deleted on close through WA_DeleteOnClose; the returned pointer is
    // not an owner.
    auto* window = new CRecordingDlg(state, ui, dialog);
    QString error;
    if (!window->OpenSet(paths, &error)) {
        // A window that failed to open is deleted at once, and the reason shown in a message box.
        delete window;
        ui.MessageBox(QStringLiteral("Cannot open the recording %1").arg(error).toStdString());
        return nullptr;
    }
    // The callback is set only after a successful open.
    window->onSpectrum = std::move(onSpectrum);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

CRecordingDlg* OpenRecording(QWidget* dialog, MeasurementState& state, MeasurementUi& ui,
                             const QString& path, std::function<void(const CAnalysisChain&)> onSpectrum) {
    // A segment of a run, its other files beside it: the whole run, if wanted.
    const QStringList set = SegmentSetOffer(path);
    // The question is asked only when siblings exist; No opens the single file.
    const bool whole =
        !set.isEmpty() &&
        QMessageBox::question(
            dialog, QStringLiteral("Open recording"),
            QStringLiteral("%1 is one of %2 files of a run recorded in segments. Open the whole "
                           "run as one recording, its gaps marked?")
                .arg(QFileInfo(path).fileName())
                .arg(set.size())) == QMessageBox::Yes;
    return OpenRecordingSet(dialog, state, ui, whole ? set : QStringList{path},
                            std::move(onSpectrum));
}

void OpenRecordingAsked(QWidget* dialog, MeasurementState& state, MeasurementUi& ui,
                        std::function<void(const CAnalysisChain&)> onSpectrum) {
    // The next recording is usually beside the last one.
    static QString lastFolder;
    // The folder is remembered for as long as the program runs; a cancelled choice leaves it
    // unchanged.
    const QString path = QFileDialog::getOpenFileName(
        dialog, QStringLiteral("Open recording"), lastFolder,
        QStringLiteral("Recordings (*.raw *.wav *.flac *.aif *.aiff *.aifc);;All files (*)"));
    if (path.isEmpty()) return;
    lastFolder = QFileInfo(path).absolutePath();
    OpenRecording(dialog, state, ui, path, std::move(onSpectrum));
}

QStringList SegmentSetOffer(const QString& path) {
    std::string why;
    // Opened only to read its settings, here with no hints.
    const std::unique_ptr<CSampleSource> source = OpenSampleSource(path.toStdString(), &why);
    // Only a file whose settings give a positive segment number is offered.
    if (!source || source->Info().settings.segment <= 0) return {};
    const std::vector<std::string> set = SegmentSiblings(path.toStdString());
    // A lone segment without siblings is opened on its own.
    if (set.size() < 2) return {};
    QStringList files;
    for (const std::string& f : set) files << QString::fromStdString(f);
    return files;
}

QStringList DroppedRecordings(const QMimeData* data) {
    QStringList paths;
    // Null data or data without URLs gives an empty list.
    if (data == nullptr || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        // Only local files are kept, in the order dropped; their kind is not checked here.
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

const std::vector<double>* RecordingMomentVolts(QObject* dialog) {
    const CRecordingMoment* keeper = MomentKeeper(dialog, false);
    // Null when there is no keeper, no active moment, or a moment of counts.
    if (keeper == nullptr || !keeper->active || keeper->volts.empty()) return nullptr;
    return &keeper->volts;
}

QString RecordingMomentSource(QObject* dialog, long long* firstSample) {
    const CRecordingMoment* keeper = MomentKeeper(dialog, false);
    // With no active moment the result is empty and firstSample is left untouched.
    if (keeper == nullptr || !keeper->active) return {};
    if (firstSample != nullptr) *firstSample = keeper->first;
    return keeper->path;
}

void EndRecordingMoment(QObject* dialog, MeasurementState& state) {
    CRecordingMoment* keeper = MomentKeeper(dialog, false);
    if (keeper == nullptr || !keeper->active) return;
    // The volts are dropped at once, so an earlier pointer from RecordingMomentVolts points to an
    // empty vector.
    keeper->active = false;
    keeper->volts.clear();
    // A rate chosen in the list since then stands.
    if (state.sampleRate == keeper->fileRate) state.sampleRate = keeper->dialogRate;
}
