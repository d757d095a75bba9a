/*
 * Shows a live stream from the instrument as a waterfall, records it, and bridges dropouts.
 * CSpectrogramView keeps a history of lines and an image the waterfall's size: a new line moves
 * the image one row down and paints row 0, and a gap moves it kGapRows. pollTimer_ drives the
 * CStream; each analysed block comes to OnStreamBlock, which adds the spectrum in state_ with the
 * block's own distortion figures for the trend. When a stream ends in a dropout and reconnecting
 * is on, BeginGap marks the gap and frees the port. Each later poll lets CReconnect retry through
 * TryAgain, and GoOn goes on in a new segment, or in a new run when the format changed.
 * state_.busy is held from StartStream until Ended.
 */
#include "ui/spectrogram/spectrogram_dlg.h"

#include "files/iso_time.h"
#include "comlink/port.h"
#include "measurement/instrument_route.h"
#include "ui/shared/save_names.h"
#include "ui/spectrogram/colour_controls.h"
#include "ui/spectrogram/event_list.h"
#include "ui/spectrogram/live_trend.h"
#include "ui/spectrogram/trend_track.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

namespace {

constexpr int kPollMs = 20;   // reads the stream: well inside the port's queue
constexpr int kFrameMs = 33;  // 30 frames a second
constexpr int kLeft = 58, kRight = 70, kTop = 8, kBottom = 22;  // margins of the waterfall
constexpr int kBarWidth = 16;
constexpr int kLinesPerRange = 8;  // lines between two looks at the automatic range
constexpr int kGapRows = 8;        // the height of a gap's band

// Gives e.g. "Gap 2 after 12.500 s: reason". Once the gap is over, a sentence follows whose %1 is
// filled by the second arg, since the first two are already used.
QString GapText(const StreamGap& g) {
    QString text = QStringLiteral("Gap %1 after %2 s: %3")
                       .arg(g.number)
                       .arg(QString::number(g.startSeconds, 'f', 3), QString::fromStdString(g.reason));
    if (g.over) {
        text += g.reconnected ? QStringLiteral(" Back after %1 s.")
                              : QStringLiteral(" Not back after %1 s.");
        text = text.arg(QString::number(g.seconds, 'f', 1));
    }
    return text;
}

QRgb ToQRgb(const CRgb& c) {
    return qRgb(c.r, c.g, c.b);
}

// Decimal megabytes: 1,500,000 bytes reads "1.50 MB".
QString Megabytes(long long bytes) {
    return QString::number(static_cast<double>(bytes) / 1e6, 'f', 2) + QStringLiteral(" MB");
}

QString Clock(qint64 ms) {
    const qint64 s = ms / 1000;
    // Hours do not wrap: 3723000 ms reads "01:02:03", and 100 hours reads "100:…".
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QChar('0'))
        .arg(s / 60 % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

}  // namespace

CSpectrogramView::CSpectrogramView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setMinimumSize(520, 320);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect CSpectrogramView::WaterfallRect() const {
    return QRect(kLeft, kTop, std::max(1, width() - kLeft - kRight),
                 std::max(1, height() - kTop - kBottom));
}

UnitScale CSpectrogramView::Unit() const {
    // The view has N/2 + 1 entries, so 2 * (entries - 1) gives N back. FiguresUnit below passes a
    // window mode of 0 in place of windowMode_.
    return MakeUnitScale(UnitInForce(), 2 * (entries_ - 1), sampleRate_, windowMode_);
}

UnitScale CSpectrogramView::FiguresUnit() const {
    return MakeUnitScale(UnitInForce(), 2 * (entries_ - 1), sampleRate_, 0);
}

void CSpectrogramView::SetWindowMode(int windowMode) {
    windowMode_ = windowMode;
    update();
}

// Also forgets the gap texts and repaints every row from the new, empty history.
void CSpectrogramView::Reset(int entries, int sampleRate) {
    sampleRate_ = sampleRate;
    entries_ = entries;
    history_.Reset(entries, sampleRate);
    gapTexts_.clear();
    Rebuild();
    update();
}

// Row and age are the same count, 0 being the newest line; ages past the history paint black.
void CSpectrogramView::PaintRow(int row, int age) {
    auto* line = reinterpret_cast<QRgb*>(image_.scanLine(row));
    const int w = image_.width();
    if (age >= history_.Size()) {
        std::fill(line, line + w, qRgb(0, 0, 0));
        return;
    }
    if (history_.Gap(age) > 0) {
        // The instrument was away: a hatched band, no colour of the scale.
        for (int x = 0; x < w; ++x) {
            line[x] = ((x + row) / 4) % 2 == 0 ? qRgb(205, 205, 205) : qRgb(96, 96, 96);
        }
        return;
    }
    const float* values = history_.Line(age);
    const int columns = history_.Columns();
    for (int x = 0; x < w; ++x) {
        // The highest column under the pixel, so narrow peaks stay visible.
        const int first = x * columns / w;
        const int last = std::max(first + 1, (x + 1) * columns / w);
        float v = values[first];
        for (int c = first + 1; c < last; ++c) v = std::max(v, values[c]);
        line[x] = ToQRgb(colours_.Colour(v));
    }
    // A block that reached the converter's rails: a red tick at the line's left end.
    if (history_.OverRange(age) > 0) std::fill(line, line + std::min(w, 4), qRgb(224, 0, 0));
}

void CSpectrogramView::Rebuild() {
    const QRect r = WaterfallRect();
    image_ = QImage(r.size(), QImage::Format_RGB32);
    // Repaints every row from the history: after a resize and after a colour change.
    for (int y = 0; y < image_.height(); ++y) PaintRow(y, y);
}

void CSpectrogramView::AddLine(double time, const double* levels, int entries,
                               int overRangeSamples, const float* figures) {
    // The history takes the line even before an image exists.
    history_.Add(time, levels, entries, overRangeSamples, figures);
    if (image_.isNull()) return;
    // Time runs down: everything moves one row down and the new line goes on top.
    const qsizetype stride = image_.bytesPerLine();
    if (image_.height() > 1) {
        // The regions overlap, so memmove is used; the bottom row drops off. No update() here: the
        // frame timer repaints.
        std::memmove(image_.scanLine(1), image_.scanLine(0),
                     static_cast<size_t>(stride) * (image_.height() - 1));
    }
    PaintRow(0, 0);
    // The automatic range follows the lines shown, every few lines.
    if (++linesSinceRange_ >= kLinesPerRange || history_.Size() <= kLinesPerRange) {
        linesSinceRange_ = 0;
        if (colours_.Follow(history_, image_.height())) ColoursChanged();
    }
}

void CSpectrogramView::AddGap(double time, int number, const QString& text) {
    // Texts are keyed by gap number, so SetGapText can later replace one when the gap ends.
    gapTexts_[number] = text;
    history_.AddGap(time, number, kGapRows);
    if (image_.isNull()) return;
    // The band is cut to the image height when the image is shorter than kGapRows.
    const int rows = std::min(kGapRows, image_.height());
    const qsizetype stride = image_.bytesPerLine();
    if (image_.height() > rows) {
        std::memmove(image_.scanLine(rows), image_.scanLine(0),
                     static_cast<size_t>(stride) * (image_.height() - rows));
    }
    // The history now holds the gap at ages 0..rows-1, so PaintRow hatches those rows.
    for (int y = 0; y < rows; ++y) PaintRow(y, y);
    update();
}

void CSpectrogramView::SetGapText(int number, const QString& text) {
    gapTexts_[number] = text;
}

void CSpectrogramView::ColoursChanged() {
    Rebuild();
    update();
    emit coloursMoved();
}

void CSpectrogramView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Rebuild();
}

void CSpectrogramView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRect r = WaterfallRect();
    p.drawImage(r.topLeft(), image_);
    p.setPen(palette().windowText().color());
    p.drawRect(r.adjusted(-1, -1, 0, 0));
    const QFontMetrics fm = p.fontMetrics();

    PaintFrequencyAxis(p, r, sampleRate_, width());
    // Time down: round times, about one every hundred lines drawn (labels apart).
    const int drawn = std::min(r.height(), history_.Size());
    // The count asks for about one tick per hundred rows drawn, and at least one.
    for (const TimeTick& tick : TimeTicks(history_, r.height(), std::max(1, drawn / 100))) {
        const int y = tick.age;
        const QString label = QString::number(tick.seconds, 'f', tick.decimals) + " s";
        p.drawText(r.left() - 4 - fm.horizontalAdvance(label), r.top() + y + fm.ascent() / 2,
                   label);
        p.drawLine(r.left() - 3, r.top() + y, r.left() - 1, r.top() + y);
    }

    // The colour bar over the range in use, its ceiling at the top.
    PaintColourBar(p, QRect(r.right() + 10, r.top(), kBarWidth, r.height()), colours_, Unit());
}

QString CSpectrogramView::ReadoutAt(QPoint point) const {
    const QRect r = WaterfallRect();
    if (!r.contains(point)) return {};
    // The row below the top is the line's age, as in PaintRow.
    const int age = point.y() - r.top();
    if (age >= history_.Size() || history_.Columns() == 0) return {};
    // A gap row reads its gap's text, or an empty one when no text was kept.
    if (const int gap = history_.Gap(age); gap > 0) return gapTexts_.value(gap);
    // x lies inside the rectangle, so the column is below Columns().
    const int column = (point.x() - r.left()) * history_.Columns() / r.width();
    const float level = history_.Line(age)[column];
    return QString::fromStdString(
        FormatSpectrogramReadout(history_.Time(age), history_.ColumnFrequency(column), level,
                                 Unit()));
}

void CSpectrogramView::mouseMoveEvent(QMouseEvent* event) {
    emit readout(ReadoutAt(event->position().toPoint()));
}

// Forwards to the main dialog; a dropout's box stays unshown while the window
// will go on through it, and its text becomes the gap's reason.
class CSpectrogramDlg::CStreamUi final : public MeasurementUi {
  public:
    CStreamUi(MeasurementUi& to, std::function<bool()> goesOn)
        : to_(to), goesOn_(std::move(goesOn)) {}
    void RefreshSettings() override { to_.RefreshSettings(); }
    void ShowValues() override { to_.ShowValues(); }
    void PumpMessages() override { to_.PumpMessages(); }
    void ResetProgress() override { to_.ResetProgress(); }
    void SetProgress(int percent) override { to_.SetProgress(percent); }
    void MessageBox(const std::string& text) override { to_.MessageBox(text); }
    int RateSelection() override { return to_.RateSelection(); }
    void RepaintPlot() override { to_.RepaintPlot(); }
    void BlockReceived(const unsigned char* block, int count) override {
        to_.BlockReceived(block, count);
    }
    void ShowOutcome(Outcome outcome, const std::string& text) override {
        // The dropout's box is swallowed only while goesOn_ says the run will go on; BeginGap then
        // reads the text from kept.
        if (IsDropoutOutcome(outcome) && goesOn_()) {
            kept = text;
            return;
        }
        to_.ShowOutcome(outcome, text);
    }
    std::string kept;  // the last dropout's text

  private:
    MeasurementUi& to_;
    std::function<bool()> goesOn_;
};

CSpectrogramDlg::CSpectrogramDlg(MeasurementState& state, MeasurementUi& ui, QWidget* parent)
    : QDialog(parent), state_(state), ui_(ui), reconnect_([this] { return TryAgain(); }) {
    streamUi_ = std::make_unique<CStreamUi>(ui_, [this] {
        // Goes on only with the box checked and no stop asked, the same test OnPollTick makes
        // before BeginGap.
        return reconnectBox_ != nullptr && reconnectBox_->isChecked() && !stopping_;
    });
    setWindowTitle(QStringLiteral("Spectrogram"));
    setModal(false);
    // The window outlives a close, so OpenSpectrogram finds it again and shows it.
    setAttribute(Qt::WA_DeleteOnClose, false);

    startStop_ = new QPushButton(QStringLiteral("Start"), this);
    overlap_ = new QComboBox(this);
    for (int percent : kStreamOverlaps) {
        // Each item's data is its percent, which Start, Overlap and SetOverlap read.
        overlap_->addItem(QStringLiteral("%1 % overlap").arg(percent), percent);
    }
    overlap_->setCurrentIndex(overlap_->findData(kSpectrogramDefaultOverlap));
    record_ = new QPushButton(QStringLiteral("Record…"), this);
    reconnectBox_ = new QCheckBox(QStringLiteral("Reconnect after a dropout"), this);
    reconnectBox_->setChecked(true);
    reconnectBox_->setToolTip(
        QStringLiteral("When the instrument falls silent or its adapter drops off, try it again "
                       "every second and go on, the recording in a new file"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("SpectrogramStatus"));
    // A longer status is cut short, never a wider window: the whole text is the tip.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setMinimumWidth(0);
    view_ = new CSpectrogramView(this);
    readout_ = new QLabel(QStringLiteral(" "), this);

    auto* top = new QHBoxLayout;
    top->addWidget(startStop_);
    top->addWidget(overlap_);
    top->addWidget(record_);
    top->addWidget(reconnectBox_);
    top->addWidget(status_, 1);
    // A change in the colour controls rebuilds the view's image.
    auto* colours = new CColourControls(view_->Colours(), [this] { view_->ColoursChanged(); }, this);
    colourControls_ = colours;
    connect(view_, &CSpectrogramView::coloursMoved, colours, &CColourControls::ShowRange);
    trendSource_ = std::make_unique<CLiveTrendSource>(view_);
    trend_ = new CTrendTrack(trendSource_.get(), this);
    figure_ = new QComboBox(this);
    figure_->setObjectName(QStringLiteral("trendFigure"));
    for (RunFigure f : {RunFigure::ThdPercent, RunFigure::ThdnPercent, RunFigure::SinadDb,
                        RunFigure::SnrDb, RunFigure::SfdrDb, RunFigure::Level,
                        RunFigure::Frequency, RunFigure::Enob}) {
        figure_->addItem(TrendFigureLabel(f), static_cast<int>(f));
    }
    limit_ = new QLineEdit(this);
    limit_->setObjectName(QStringLiteral("trendLimit"));
    limit_->setPlaceholderText(QStringLiteral("limit, e.g. thd_percent<0.1"));
    events_ = new CEventList(this);
    events_->setMaximumHeight(90);
    events_->SetEvents({});
    auto* second = new QHBoxLayout;
    second->addWidget(colours);
    second->addStretch(1);
    second->addWidget(figure_);
    second->addWidget(limit_);
    auto* pictures = new QHBoxLayout;
    pictures->addWidget(view_, 1);
    pictures->addWidget(trend_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(second);
    layout->addLayout(pictures, 1);
    layout->addWidget(events_);
    layout->addWidget(readout_);
    connect(figure_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        trend_->SetFigure(static_cast<RunFigure>(figure_->currentData().toInt()));
    });
    connect(limit_, &QLineEdit::editingFinished, this, [this] {
        QString why;
        // why starts empty, so the tooltip shows only what SetLimit reported.
        SetLimit(limit_->text(), &why);
        limit_->setToolTip(why);
    });
    // An event's line, while it is kept: its readout.
    connect(events_, &CEventList::eventPicked, this, [this](double time) {
        const CSpectrogramHistory& h = view_->History();
        const QRect r = view_->WaterfallRect();
        // Ages run newest first, so the first line at or before the event's time is the newest
        // such line. Only rows on screen are searched, and nothing changes when the line has
        // scrolled off.
        for (int age = 0; age < h.Size() && age < r.height(); ++age) {
            if (h.Time(age) <= time) {
                readout_->setText(view_->ReadoutAt(QPoint(r.center().x(), r.top() + age)));
                return;
            }
        }
    });

    connect(startStop_, &QPushButton::clicked, this, [this] {
        // Stop also ends a run while it is reconnecting.
        if (Streaming() || Reconnecting()) {
            StopStream();
        } else {
            StartStream();
        }
    });
    connect(record_, &QPushButton::clicked, this, &CSpectrogramDlg::OnRecord);
    connect(view_, &CSpectrogramView::readout, readout_, &QLabel::setText);
    pollTimer_.setInterval(kPollMs);
    connect(&pollTimer_, &QTimer::timeout, this, &CSpectrogramDlg::OnPollTick);
    frameTimer_.setInterval(kFrameMs);
    // AddLine does not repaint; this timer repaints the view about 30 times a second.
    connect(&frameTimer_, &QTimer::timeout, view_, qOverload<>(&QWidget::update));
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        trend_->Changed();
        // UpdateEvents resets the count.
        if (++framesSinceEvents_ >= 15) UpdateEvents();  // twice a second
    });
    resize(760, 560);
    // The scales show the dialog's settings until a stream brings its own.
    view_->SetWindowMode(state_.windowMode);
    // N samples give N/2 + 1 entries.
    view_->Reset(state_.sampleCount / 2 + 1, state_.sampleRate);
    UpdateStatus();
}

CSpectrogramDlg::~CSpectrogramDlg() {
    StopStream();
}

void CSpectrogramDlg::StartStream() {
    if (Streaming() || Reconnecting()) return;
    if (state_.connected != 1) {
        ui_.MessageBox("Please select a valid COM port");
        return;
    }
    // Single Convert and Run wait while the stream has the instrument, and the
    // stream waits for them: the operator hears why nothing starts.
    if (state_.busy || state_.runMode == 1) {
        notStarted_ = state_.runMode == 1
                          ? QStringLiteral("Not started: the dialog is in Run; press Stop there first")
                          : QStringLiteral("Not started: a measurement is running; Start again when it ends");
        UpdateStatus();
        return;
    }
    notStarted_.clear();
    // busy goes up before the stream starts. The failure just below and Ended take it down.
    state_.busy = 1;
    stopping_ = false;
    // The port is kept, so reconnects retry it even if the state's port changes.
    comPort_ = state_.comPort;
    // The dialog's live view: its blocks average with the dialog's cycles, and
    // the dialog's "Clear" restarts them.
    stream_ = std::make_unique<CStream>(state_, *streamUi_, this, &DefaultChain());
    if (!stream_->Start(overlap_->currentData().toInt())) {
        state_.busy = 0;
        UpdateStatus();
        return;
    }
    const StreamFormat& f = stream_->Format();
    // Kept for GoOn to compare with the stream's format after a reconnect.
    runFormat_ = f;
    view_->SetWindowMode(state_.windowMode);
    view_->Reset(f.sampleCount / 2 + 1, f.sampleRate);
    overRange_.Reset(f.resolution == 1);
    // Starts the run's clock and gap count for RunSeconds and the status.
    reconnect_.Start(CReconnect::Clock::now());
    lastBytes_ = CReconnect::Clock::now();
    samplesDone_ = 0;
    blocksDone_ = 0;
    segmentStart_ = 0.0;
    startStop_->setText(QStringLiteral("Stop"));
    // Overlap is fixed while running; SetOverlap refuses too.
    overlap_->setEnabled(false);
    pollTimer_.start();
    frameTimer_.start();
    UpdateStatus();
}

void CSpectrogramDlg::StopStream() {
    if (!stream_) return;
    // While stopping_ is set, CStreamUi shows dropouts again and OnPollTick does not begin a gap.
    stopping_ = true;
    if (Reconnecting()) {
        // During a gap no stream runs: the gap is closed, its text updated, and the run ended at
        // once.
        reconnect_.GiveUp(CReconnect::Clock::now());
        view_->SetGapText(reconnect_.Last().number, GapText(reconnect_.Last()));
        Ended();
        return;
    }
    stream_->Stop();
    // A stream still draining ends later, when Poll returns false in OnPollTick.
    if (!stream_->Running()) Ended();
}

void CSpectrogramDlg::Ended() {
    pollTimer_.stop();
    frameTimer_.stop();
    // The recording is finished while the run's state still stands, before busy comes down.
    if (recorder_.Recording()) StopRecording();
    state_.busy = 0;
    startStop_->setText(QStringLiteral("Start"));
    overlap_->setEnabled(true);
    view_->update();
    UpdateStatus();
}

double CSpectrogramDlg::RunSeconds() const {
    return reconnect_.RunSeconds(CReconnect::Clock::now());
}

void CSpectrogramDlg::BeginGap() {
    // The segment's samples are the run's; the next stream counts from 0 again.
    gapEnd_ = stream_->End();
    samplesDone_ += stream_->SamplesReceived();
    blocksDone_ += stream_->BlocksAnalysed();
    // Named by the route tried again (the COM port), then what the stream and the system said.
    std::string reason = "COM" + std::to_string(comPort_) + ": " + streamUi_->kept;
    if (state_.port != nullptr && !state_.port->osErrorText.empty()) {
        reason += " " + state_.port->osErrorText;
    }
    // The gap begins at the run's sample count and the time bytes last came.
    const StreamGap& gap =
        reconnect_.Begin(samplesDone_, lastBytes_, reason, CReconnect::Clock::now());
    view_->AddGap(gap.startSeconds, gap.number, GapText(gap));
    // The port is gone or useless; the same route is tried again every second.
    ReleaseConnection(state_);
}

bool CSpectrogramDlg::TryAgain() {
    InstrumentRoute route;
    route.comPort = comPort_;
    // On every failed try the port is freed again, so the next try starts afresh.
    if (ConnectRoute(state_, ui_, route).outcome != Outcome::Connected) {
        ReleaseConnection(state_);
        return false;
    }
    // Cleared, so the next dropout's reason is its own.
    streamUi_->kept.clear();
    auto next = std::make_unique<CStream>(state_, *streamUi_, this, &DefaultChain());
    const int overlap = overlap_->currentData().toInt();
    if (!next->Start(overlap)) {
        ReleaseConnection(state_);
        return false;
    }
    // stream_ is replaced only on success, so the old stream's End and Format stay readable
    // through the gap.
    stream_ = std::move(next);
    return true;
}

// The instrument is back: the run goes on, the recording in a new segment.
void CSpectrogramDlg::GoOn() {
    view_->SetGapText(reconnect_.Last().number, GapText(reconnect_.Last()));
    // The silence clock restarts.
    lastBytes_ = CReconnect::Clock::now();
    // The new stream counts samples from 0, so its lines are timed from the run's seconds and
    // follow on after the gap.
    segmentStart_ = RunSeconds();
    const StreamFormat& f = stream_->Format();
    overRange_.Reset(f.resolution == 1);
    const bool sameFormat = f.sampleCount == runFormat_.sampleCount &&
                            f.sampleRate == runFormat_.sampleRate &&
                            f.resolution == runFormat_.resolution && f.channel == runFormat_.channel;
    if (!sameFormat) {
        // The settings changed while the instrument was away: a new run, not a segment.
        if (recorder_.Recording()) StopRecording();
        runFormat_ = f;
        // Resetting the view clears its history and gap texts for the new run.
        view_->Reset(f.sampleCount / 2 + 1, f.sampleRate);
        return;
    }
    if (recorder_.Recording()) {
        std::string why;
        // The next segment gets the old stream's end and a fresh start time.
        if (!recorder_.NextAfterGap(gapEnd_, IsoTimeNow(), &why)) {
            StopRecording();  // its box says why
        }
    }
}

void CSpectrogramDlg::OnPollTick() {
    if (!stream_) return;
    if (Reconnecting()) {
        // Poll reports true once a try has brought the instrument back.
        if (reconnect_.Poll(CReconnect::Clock::now())) GoOn();
        UpdateStatus();
        return;
    }
    const long long before = stream_->BlocksAnalysed();
    const bool running = stream_->Poll();
    // onSpectrum runs once a tick, and only when this tick analysed a block.
    if (stream_->BlocksAnalysed() > before && onSpectrum) onSpectrum();
    if (recorder_.Failed()) StopRecording();  // its box says why, and where the samples are
    if (!running) {
        // A dropout begins a gap only with the box checked and no stop asked; any other end, or a
        // stop, ends the run.
        if (!stopping_ && reconnectBox_->isChecked() && IsDropout(stream_->End())) {
            BeginGap();
            UpdateStatus();
            return;
        }
        Ended();
        return;
    }
    UpdateStatus();
}

void CSpectrogramDlg::OnStreamBytes(const unsigned char* bytes, int count) {
    // The recorder takes the bytes only while open. lastBytes_ is the time BeginGap hands to
    // reconnect_.
    if (recorder_.Recording()) recorder_.OnStreamBytes(bytes, count);
    overRange_.Feed(bytes, count);
    lastBytes_ = CReconnect::Clock::now();
}

void CSpectrogramDlg::OnStreamBlock(long long /*index*/, long long firstSample) {
    const StreamFormat& f = stream_->Format();
    // The time of the block's end within the run. Example: segment start 120 s, first sample
    // 96000, N 4096 at 48000 s/s gives 120 + 2.085 = 122.085 s.
    const double end = segmentStart_ + static_cast<double>(firstSample + f.sampleCount) / f.sampleRate;
    // The block's bytes, as a cycle hands them over, for the calibrated levels.
    const std::vector<unsigned char> block = overRange_.NewestBytes(f.sampleCount);
    // Its figures for the trend, from its own distortion analysis.
    float figures[kRunFigureCount];
    bool measured = false;
    if (!block.empty() &&
        distortion_.Configure(f.sampleCount, f.sampleRate, f.resolution == 1 ? 10 : 8, nullptr)) {
        std::vector<double> volts(static_cast<size_t>(f.sampleCount));
        DecodeInputVolts(block.data(), f.sampleCount, f.resolution == 1, volts.data());
        // "Off": the block alone, nothing of the one before.
        distortion_.AddBlock(volts.data(), 0);
        const DistortionMetrics m = distortion_.Figures();
        measured = m.valid;
        for (int k = 0; k < kRunFigureCount; ++k) {
            figures[k] = static_cast<float>(RunFigureValue(m, static_cast<RunFigure>(k)));
        }
    }
    // The levels are the shared state's spectrum for this block. Figures are null unless the
    // analysis was valid, so the trend gets no value.
    view_->AddLine(end, state_.spectrum, f.sampleCount / 2 + 1,
                   overRange_.Newest(f.sampleCount).samples, measured ? figures : nullptr);
    // The main dialog gets the block's bytes too.
    if (!block.empty()) ui_.BlockReceived(block.data(), static_cast<int>(block.size()));
}

bool CSpectrogramDlg::SetLimit(const QString& text, QString* error) {
    if (!ApplyTrendLimit(text, figure_, limit_, trend_, error)) return false;
    // A limit that is taken refreshes the events at once.
    UpdateEvents();
    return true;
}

void CSpectrogramDlg::UpdateEvents() {
    // The count restarts, so the next periodic refresh is 15 frames on.
    framesSinceEvents_ = 0;
    std::vector<RecordingEvent> events = LiveEvents(view_->History(), trend_->Limit(), view_->FiguresUnit());
    // Only when they changed: the operator may be clicking in the list.
    const std::vector<RecordingEvent>& shown = events_->Events();
    // Events are compared by their text only.
    const bool same = shown.size() == events.size() &&
                      std::equal(shown.begin(), shown.end(), events.begin(),
                                 [](const RecordingEvent& a, const RecordingEvent& b) {
                                     return a.Text() == b.Text();
                                 });
    if (!same) events_->SetEvents(std::move(events));
}

QString CSpectrogramDlg::AskRecordPath() {
    // The format follows the name's extension; the filter gives one when the
    // name has none. A build without libsndfile offers the raw format only.
    QStringList filters{QStringLiteral("Raw streams (*.raw)")};
    if (SoundFilesSupported()) {
        filters << QStringLiteral("WAV, 32-bit float volts / 5 (*.wav)")
                << QStringLiteral("FLAC, lossless counts (*.flac)");
    }
    // The filter used last, or the first (raw) when it is no longer offered, since indexOf gives
    // -1 there.
    QString selected = filters.value(std::max(0, static_cast<int>(filters.indexOf(lastRecordFilter_))));
    const QString chosen = QFileDialog::getSaveFileName(
        this, QStringLiteral("Record stream"),
        SuggestedSavePath(lastRecordFolder_, QDateTime::currentDateTime(),
                          FilterExtension(selected)),
        filters.join(QStringLiteral(";;")), &selected);
    // A cancel returns empty and keeps the remembered folder and filter.
    if (chosen.isEmpty()) return chosen;
    lastRecordFolder_ = QFileInfo(chosen).absolutePath();
    lastRecordFilter_ = selected;
    return WithFilterExtension(chosen, selected);
}

void CSpectrogramDlg::OnRecord() {
    if (recorder_.Recording()) {
        StopRecording();
        return;
    }
    const QString path = AskRecordPath();
    if (path.isEmpty()) return;
    QString error;
    if (!StartRecording(path, &error)) ui_.MessageBox(error.toStdString());
}

bool CSpectrogramDlg::StartRecording(const QString& path, QString* error) {
    if (Reconnecting()) {
        if (error) *error = QStringLiteral("The instrument is away: nothing to record yet.");
        return false;
    }
    // StartStream can fail with no box, only the status, so the stream is checked again.
    if (!Streaming()) StartStream();
    if (!Streaming()) {
        if (error) *error = QStringLiteral("The stream did not start: nothing to record.");
        return false;
    }
    StreamFileHeader header;
    header.format = stream_->Format();
    header.windowMode = state_.windowMode;
    header.averagingMode = state_.averagingMode;
    header.start = IsoTimeNow();
    // The header holds the format, window and averaging modes, start time, and the levels the main
    // dialog puts in.
    ui_.PutRecordingLevels(&header);
    // The name asked for; the segments after a gap follow it as NAME-0002.EXT and on.
    SegmentPlan plan;
    plan.numberAfterGap = true;
    std::string why;
    if (!recorder_.Open(path.toStdString(), RecordingFormatOf(path.toStdString()), header, plan,
                        &why)) {
        if (error) *error = QString::fromStdString(why);
        return false;
    }
    // The clock times the status and the "Saved … s" text.
    recordClock_.start();
    recordPath_ = path;
    // Drops the last recording's "Saved" text from the status.
    saved_.clear();
    record_->setText(QStringLiteral("Stop recording"));
    UpdateStatus();
    return true;
}

void CSpectrogramDlg::StopRecording() {
    if (!recorder_.Recording()) return;
    std::string why;
    // A stream that has ended hands on its end; a live one counts as Stopped.
    const StreamEnd end = stream_ && !stream_->Running() ? stream_->End() : StreamEnd::Stopped;
    const int segments = recorder_.Segment();
    // The segment count and last path are read before Finish closes the recorder.
    const QString last = RecordingPath();
    const bool whole = recorder_.Finish(end, &why);
    record_->setText(QStringLiteral("Record…"));
    // The status says where the recording went once it is in place.
    if (whole) {
        saved_ = QStringLiteral("Saved %1 s to %2")
                     .arg(QString::number(recordClock_.elapsed() / 1000.0, 'f', 1), recordPath_);
        if (segments > 1) {
            saved_ += QStringLiteral(" … %1 (%2 files)").arg(QFileInfo(last).fileName()).arg(segments);
        }
    }
    // A file not finished whole gets a box with the recorder's reason, and no "Saved" text.
    if (!whole) ui_.MessageBox(why);
    UpdateStatus();
}

QString CSpectrogramDlg::StatusText() const {
    QString text;
    if (Reconnecting()) {
        text = QStringLiteral("reconnecting (%1 s)")
                   .arg(reconnect_.SecondsAway(CReconnect::Clock::now()));
    } else if (Streaming()) {
        const StreamFormat& f = stream_->Format();
        text = QStringLiteral("Streaming %1 s/s, N %2: %3 blocks")
                   .arg(f.sampleRate)
                   .arg(f.sampleCount)
                   .arg(blocksDone_ + stream_->BlocksAnalysed());
    } else {
        text = notStarted_.isEmpty() ? QStringLiteral("Stopped") : notStarted_;
    }
    // The gap count shows only between gaps; while away, the reconnect text stands in its place.
    if (reconnect_.Gaps() > 0 && !Reconnecting()) {
        text += reconnect_.Gaps() == 1 ? QStringLiteral(", 1 gap") : QStringLiteral(", %1 gaps").arg(reconnect_.Gaps());
        text += QStringLiteral(" (%1 s)").arg(QString::number(reconnect_.GapSeconds(), 'f', 1));
    }
    if (recorder_.Recording()) {
        const CFormatRecorder& r = recorder_.Current();
        text += QStringLiteral("  —  Recording %1, %2")
                    .arg(r.Format() == RecordingFormat::Raw
                             ? Megabytes(r.RawBytes())
                             : QStringLiteral("%1 samples").arg(recorder_.Samples()),
                         Clock(recordClock_.elapsed()));
    } else if (!saved_.isEmpty()) {
        text += QStringLiteral("  —  ") + saved_;
    }
    return text;
}

void CSpectrogramDlg::UpdateStatus() {
    const QString text = StatusText();
    // Runs on every poll, every 20 ms, so an unchanged text is not set again. The tooltip holds
    // the whole text.
    if (status_->text() == text) return;
    status_->setText(text);
    status_->setToolTip(text);
}

int CSpectrogramDlg::Overlap() const {
    return overlap_->currentData().toInt();
}

bool CSpectrogramDlg::SetOverlap(int percent) {
    const int index = overlap_->findData(percent);
    // An overlap not in the box, or a change while streaming, is refused.
    if (index < 0 || Streaming()) return false;
    overlap_->setCurrentIndex(index);
    return true;
}

void CSpectrogramDlg::ShowColours() {
    colourControls_->ShowScale();
    view_->ColoursChanged();
}

bool CSpectrogramDlg::ConfirmStopRecording(const QString& path) {
    return QMessageBox::question(
               this, windowTitle(),
               QStringLiteral("A recording into %1 is running. Stop it, finish the file there "
                              "and close the window?")
                   .arg(path)) == QMessageBox::Yes;
}

void CSpectrogramDlg::done(int result) {
    // Declining keeps the window open with the recording going.
    if (recorder_.Recording() && !ConfirmStopRecording(recordPath_)) return;
    StopStream();  // the stop byte, the drain, and the recording finished
    QDialog::done(result);
}

void CSpectrogramDlg::closeEvent(QCloseEvent* event) {
    // A visible window closes through done(), which may keep it open.
    QDialog::closeEvent(event);
    // StopStream follows only a close that was accepted.
    if (event->isAccepted()) StopStream();
}

CSpectrogramDlg* OpenSpectrogram(QWidget* dialog, MeasurementState& state, MeasurementUi& ui,
                                 std::function<void()> onSpectrum) {
    // One direct child window per dialog. Later calls show it again and replace its onSpectrum;
    // the dialog, as parent, owns it.
    auto* window = dialog->findChild<CSpectrogramDlg*>(QString(), Qt::FindDirectChildrenOnly);
    if (window == nullptr) window = new CSpectrogramDlg(state, ui, dialog);
    window->onSpectrum = std::move(onSpectrum);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
