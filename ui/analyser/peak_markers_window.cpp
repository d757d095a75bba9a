/*
 * Shows the newest spectrum with up to four peak markers, a table of them and a note line, and
 * answers buttons, keys and clicks on the trace. Marker state is slots_: slot i holds the entry of
 * marker number i + 1, or -1 when there is none, and selectedSlot_ names the selected slot.
 * Frequencies from SetMarkerFrequencies wait in pendingHz_ until a spectrum gives them entries in
 * ResolvePending. Each action changes slots_ or selectedSlot_ and then calls Update, which
 * rebuilds the table through MarkerTable and repaints CMarkerTraceView. The view maps entries and
 * levels onto its frame, draws the trace from entry 1, and records where each marker's number
 * label went.
 */
#include "ui/analyser/peak_markers_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/analyser/peak_search.h"
#include "ui/analyser/plot_zoom.h"

namespace {

// The trace's fixed vertical scale spans 200 dB, so each of the five grid divisions is 40 dB.
constexpr double kTopDb = 20.0;
constexpr double kBottomDb = -180.0;
// SetMarkerNear turns this pixel distance into a radius in entries, using the view's width.
constexpr int kSnapPixels = 8;  // a click finds a peak this close
// Indexed by marker number minus 1, so a marker keeps its colour whatever other markers are
// deleted.
const QColor kMarkerColours[kMaxMarkers] = {QColor(0, 0, 255), QColor(0, 140, 0),
                                            QColor(200, 100, 0), QColor(140, 0, 160)};

QString Hz(double hz) {
    return QString::number(hz, 'f', 1) + QStringLiteral(" Hz");
}

QString Db(double db) {
    return QString::number(db, 'f', 1) + QStringLiteral(" dB");
}

QString Signed(double v, const QString& unit) {
    return (v >= 0 ? QStringLiteral("+") : QString()) + QString::number(v, 'f', 1) + unit;
}

}  // namespace

CPeakMarkersWindow::CPeakMarkersWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("PeakMarkers"));
    setWindowTitle(QStringLiteral("Peak markers"));
    view_ = new CMarkerTraceView(*this);
    auto* left = new QPushButton(QStringLiteral("◀ Peak"), this);
    auto* right = new QPushButton(QStringLiteral("Peak ▶"), this);
    auto* highest = new QPushButton(QStringLiteral("Highest"), this);
    auto* remove = new QPushButton(QStringLiteral("Delete"), this);
    auto* clear = new QPushButton(QStringLiteral("Clear"), this);
    left->setToolTip(QStringLiteral("Next peak to the left (Left)"));
    right->setToolTip(QStringLiteral("Next peak to the right (Right)"));
    highest->setToolTip(QStringLiteral("Highest peak (H)"));
    // The buttons take no focus, so Left, Right, H, Delete and 1 to 4 keep reaching this window's
    // keyPressEvent.
    for (QPushButton* b : {left, right, highest, remove, clear}) b->setFocusPolicy(Qt::NoFocus);
    connect(left, &QPushButton::clicked, this, &CPeakMarkersWindow::PeakLeft);
    connect(right, &QPushButton::clicked, this, &CPeakMarkersWindow::PeakRight);
    connect(highest, &QPushButton::clicked, this, &CPeakMarkersWindow::Highest);
    connect(remove, &QPushButton::clicked, this, &CPeakMarkersWindow::DeleteSelected);
    connect(clear, &QPushButton::clicked, this, &CPeakMarkersWindow::Clear);

    table_ = new QTableWidget(0, 5, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Marker"), QStringLiteral("Frequency"),
                                       QStringLiteral("Level"), QStringLiteral("Δf"),
                                       QStringLiteral("ΔdB")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Sized for the header plus kMaxMarkers rows (+4 for the frame), so the table never scrolls
    // and never changes height.
    table_->setFixedHeight(table_->horizontalHeader()->sizeHint().height() +
                           kMaxMarkers * table_->verticalHeader()->defaultSectionSize() + 4);
    // Update itself calls selectRow and clearSelection, which emit this signal; updating_ makes
    // the lambda ignore those changes.
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        if (updating_) return;
        const QList<QTableWidgetItem*> items = table_->selectedItems();
        // Rows are in number order, so the row is an index into Markers(), which Select maps back
        // to a slot.
        if (!items.isEmpty()) Select(items.front()->row());
    });

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {left, right, highest, remove, clear}) buttons->addWidget(b);
    buttons->addStretch();
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("PeakMarkersNote"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);
    layout->addWidget(note_);
    layout->addWidget(table_);
    // StrongFocus lets the window take focus, so the marker keys arrive here.
    setFocusPolicy(Qt::StrongFocus);
}

void CPeakMarkersWindow::ShowSpectrum(const double* spectrum, int n, int sampleRate) {
    n_ = n;
    sampleRate_ = sampleRate;
    // Entries 0 .. n/2 - 1, as the plot draws them.
    levels_.assign(spectrum, spectrum + std::max(n / 2, 0));
    // Existing markers are clamped into 1..last, keeping them off entry 0 (DC). A marker at 700 on
    // a new 512-entry trace moves to 511. With fewer than two entries they go to 1, and
    // MarkerTable and the paint then skip them.
    const int last = static_cast<int>(levels_.size()) - 1;
    for (int& m : slots_) {
        if (m >= 0) m = std::clamp(m, 1, std::max(last, 1));
    }
    // Runs after levels_, n_ and sampleRate_ are set, because the conversion to entries needs all
    // three.
    ResolvePending();
    Update();
}

std::vector<int> CPeakMarkersWindow::Markers() const {
    std::vector<int> entries;
    for (int m : slots_) {
        if (m >= 0) entries.push_back(m);
    }
    return entries;
}

// Same order as Markers(), so numbers[r] is the number of the marker in row r.
std::vector<int> CPeakMarkersWindow::Numbers() const {
    std::vector<int> numbers;
    for (int i = 0; i < kMaxMarkers; ++i) {
        if (slots_[static_cast<size_t>(i)] >= 0) numbers.push_back(i + 1);
    }
    return numbers;
}

// The index counts the occupied slots below the selected one: with slots {10, -1, 30, 40} and
// selectedSlot_ 2 the result is 1.
int CPeakMarkersWindow::Selected() const {
    if (selectedSlot_ < 0 || slots_[static_cast<size_t>(selectedSlot_)] < 0) return -1;
    int index = 0;
    for (int i = 0; i < selectedSlot_; ++i) index += slots_[static_cast<size_t>(i)] >= 0 ? 1 : 0;
    return index;
}

// Inverse of Selected(): with slots {10, -1, 30, 40}, index 1 gives slot 2. Negative or too-large
// indexes give -1.
int CPeakMarkersWindow::SlotOfIndex(int index) const {
    for (int i = 0; i < kMaxMarkers; ++i) {
        if (slots_[static_cast<size_t>(i)] < 0) continue;
        if (index-- == 0) return i;
    }
    return -1;
}

std::vector<double> CPeakMarkersWindow::MarkerFrequencies() const {
    std::vector<double> hz(kMaxMarkers, std::nan(""));
    for (int i = 0; i < kMaxMarkers; ++i) {
        const int m = slots_[static_cast<size_t>(i)];
        // Frequencies still waiting for a spectrum are reported as given, so saving before any
        // spectrum arrives keeps them.
        if (!pendingHz_.empty()) {
            hz[static_cast<size_t>(i)] = pendingHz_[static_cast<size_t>(i)];
        } else if (m >= 0 && n_ > 0) {
            // Entry times the bin width: entry 100 at 48000 Hz with n = 4096 gives 1171.875 Hz.
            hz[static_cast<size_t>(i)] = static_cast<double>(m) * sampleRate_ / n_;
        }
    }
    return hz;
}

void CPeakMarkersWindow::SetMarkerFrequencies(const std::vector<double>& hz) {
    pendingHz_.assign(kMaxMarkers, std::nan(""));
    for (int i = 0; i < kMaxMarkers && i < static_cast<int>(hz.size()); ++i) {
        const double f = hz[static_cast<size_t>(i)];
        // NaN, infinite or negative frequencies leave that number without a marker.
        if (std::isfinite(f) && f >= 0.0) pendingHz_[static_cast<size_t>(i)] = f;
    }
    // Every current marker and the selection are dropped. If no spectrum is shown yet, the slots
    // stay empty until ShowSpectrum resolves the pending frequencies.
    std::fill(slots_.begin(), slots_.end(), -1);
    selectedSlot_ = -1;
    ResolvePending();
    Update();
}

void CPeakMarkersWindow::ResolvePending() {
    // Without at least two entries and a valid size and rate, the frequencies stay pending for a
    // later spectrum.
    if (pendingHz_.empty() || levels_.size() < 2 || n_ <= 0 || sampleRate_ <= 0) return;
    const int last = static_cast<int>(levels_.size()) - 1;
    for (int i = 0; i < kMaxMarkers; ++i) {
        const double f = pendingHz_[static_cast<size_t>(i)];
        if (!std::isfinite(f)) continue;
        // Beyond the trace (another rate): its last entry.
        const double entry = std::min(f * n_ / sampleRate_, static_cast<double>(last));
        slots_[static_cast<size_t>(i)] = std::clamp(static_cast<int>(std::lround(entry)), 1, last);
        // The highest-numbered marker resolved ends up selected.
        selectedSlot_ = i;
    }
    // Cleared even when every value was NaN, so MarkerFrequencies reads the slots from here on.
    pendingHz_.clear();
}

QString CPeakMarkersWindow::Note() const {
    return note_->text();
}

void CPeakMarkersWindow::SetNote(const QString& text) {
    if (note_->text() != text) note_->setText(text);
}

int CPeakMarkersWindow::Rows() const {
    return table_->rowCount();
}

QString CPeakMarkersWindow::Cell(int row, int column) const {
    const QTableWidgetItem* item = table_->item(row, column);
    return item ? item->text() : QString();
}

void CPeakMarkersWindow::SetMarkerNear(int entry) {
    // Radius in entries = kSnapPixels × entries per pixel: 2048 entries over a 400-pixel frame
    // gives 8 × 5.12 = 40.96, so 41, and never less than 1.
    const int radius =
        std::max(1, static_cast<int>(std::lround(kSnapPixels * static_cast<double>(levels_.size()) /
                                                 std::max(view_->Frame().width(), 1))));
    const std::optional<int> at = SnapToPeak(levels_, entry, radius);
    // SnapToPeak scans the whole trace, and the radius only ranks candidates, so no result means
    // no entry qualifies as a peak anywhere.
    if (!at) {
        SetNote(QStringLiteral("No peak in this trace"));
        return;
    }
    SetNote(QString());
    const auto free = std::find(slots_.begin(), slots_.end(), -1);
    if (free != slots_.end()) {
        // A new marker takes the lowest free number.
        *free = *at;
        selectedSlot_ = static_cast<int>(free - slots_.begin());
        Update();
    } else {
        MoveSelected(*at);
    }
}

void CPeakMarkersWindow::Select(int index) {
    const int slot = SlotOfIndex(index);
    // Unknown indexes are ignored, and re-selecting the current slot skips an Update that would
    // only re-select the same row.
    if (slot < 0 || slot == selectedSlot_) return;
    selectedSlot_ = slot;
    Update();
}

void CPeakMarkersWindow::MoveSelected(int entry) {
    // With no selection, the entry becomes a new marker in the lowest free slot; when all slots
    // are taken nothing changes.
    if (Selected() < 0) {
        const auto free = std::find(slots_.begin(), slots_.end(), -1);
        if (free == slots_.end()) return;
        *free = entry;
        selectedSlot_ = static_cast<int>(free - slots_.begin());
    } else {
        slots_[static_cast<size_t>(selectedSlot_)] = entry;
    }
    Update();
}

void CPeakMarkersWindow::PeakLeft() {
    // Without a selected marker, Left and Right place one on the highest peak instead.
    if (Selected() < 0) return Highest();
    if (auto k = NextPeakLeft(levels_, slots_[static_cast<size_t>(selectedSlot_)])) {
        SetNote(QString());
        MoveSelected(*k);
    } else {
        SetNote(QStringLiteral("No further peak to the left"));
    }
}

void CPeakMarkersWindow::PeakRight() {
    if (Selected() < 0) return Highest();
    if (auto k = NextPeakRight(levels_, slots_[static_cast<size_t>(selectedSlot_)])) {
        SetNote(QString());
        MoveSelected(*k);
    } else {
        SetNote(QStringLiteral("No further peak to the right"));
    }
}

void CPeakMarkersWindow::Highest() {
    SetNote(QString());
    // HighestPeak takes the largest level among entries 1 onwards without the peak test, so it
    // fails only on a trace shorter than two entries.
    if (auto k = HighestPeak(levels_)) MoveSelected(*k);
}

void CPeakMarkersWindow::DeleteSelected() {
    if (Selected() < 0) return;
    // Other markers keep their numbers. With slots {10, 20, 30, -1}, deleting slot 1 selects slot
    // 2; with {10, -1, 30, -1}, deleting slot 2 finds nothing above and selects slot 0.
    slots_[static_cast<size_t>(selectedSlot_)] = -1;
    // The next marker up is selected, else the one below; the numbers stay.
    int next = -1;
    for (int i = selectedSlot_ + 1; i < kMaxMarkers && next < 0; ++i) {
        if (slots_[static_cast<size_t>(i)] >= 0) next = i;
    }
    for (int i = selectedSlot_ - 1; i >= 0 && next < 0; --i) {
        if (slots_[static_cast<size_t>(i)] >= 0) next = i;
    }
    selectedSlot_ = next;
    SetNote(QString());
    Update();
}

void CPeakMarkersWindow::Clear() {
    std::fill(slots_.begin(), slots_.end(), -1);
    // Pending frequencies are dropped too, so a spectrum arriving later does not bring back
    // markers.
    pendingHz_.clear();
    selectedSlot_ = -1;
    SetNote(QString());
    Update();
}

void CPeakMarkersWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left:
            PeakLeft();
            return;
        case Qt::Key_Right:
            PeakRight();
            return;
        case Qt::Key_H:
            Highest();
            return;
        case Qt::Key_Delete:
            DeleteSelected();
            return;
        case Qt::Key_1:
        case Qt::Key_2:
        case Qt::Key_3:
        case Qt::Key_4:
        {
            // The key names the marker's number, whatever markers are gone.
            const int slot = event->key() - Qt::Key_1;
            if (slots_[static_cast<size_t>(slot)] >= 0 && slot != selectedSlot_) {
                selectedSlot_ = slot;
                Update();
            }
            return;
        }
        default:
            // Any other key goes to QWidget's default handling.
            QWidget::keyPressEvent(event);
    }
}

void CPeakMarkersWindow::SetUnit(const UnitScale& unit) {
    // Only the unit and its offset are compared; an unchanged pair skips the rebuild.
    if (unit.unit == unit_.unit && unit.offsetDb == unit_.offsetDb) return;
    unit_ = unit;
    Update();
}

void CPeakMarkersWindow::Update() {
    updating_ = true;
    // MarkerTable computes each row's frequency, level and its differences to the first row.
    const std::vector<MarkerRow> rows = MarkerTable(Markers(), levels_, sampleRate_, n_);
    const std::vector<int> numbers = Numbers();
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const MarkerRow& row = rows[static_cast<size_t>(r)];
        const QStringList texts = {
            QString::number(numbers[static_cast<size_t>(r)]), Hz(row.hz),
            unit_.Nominal() ? Db(row.db)
                            : QString::fromStdString(
                                  UnitLevelText(unit_.UnitDb(row.db), unit_.unit, 1, true)),
            r == 0 ? QStringLiteral("ref") : Signed(row.deltaHz, QStringLiteral(" Hz")),
            r == 0 ? QStringLiteral("ref") : Signed(row.deltaDb, QStringLiteral(" dB"))};
        for (int c = 0; c < texts.size(); ++c) {
            auto* item = new QTableWidgetItem(texts[c]);
            item->setTextAlignment(c == 0 ? Qt::AlignCenter : Qt::AlignRight | Qt::AlignVCenter);
            if (c == 0) item->setForeground(kMarkerColours[numbers[static_cast<size_t>(r)] - 1]);
            table_->setItem(r, c, item);
        }
    }
    // Selected() is an index into Markers(), which is also the table row.
    if (Selected() >= 0) {
        table_->selectRow(Selected());
    } else {
        table_->clearSelection();
    }
    updating_ = false;
    view_->update();
}

CMarkerTraceView::CMarkerTraceView(CPeakMarkersWindow& window)
    : QWidget(&window), window_(window) {
    setMinimumSize(300, 160);
}

QRect CMarkerTraceView::Frame() const {
    // The margins leave 40 pixels on the left for level labels and 20 below for frequency labels.
    return rect().adjusted(40, 8, -10, -20);
}

int CMarkerTraceView::XOfEntry(double entry) const {
    const QRect f = Frame();
    const double h = std::max<double>(static_cast<double>(window_.Trace().size()), 1.0);
    // x = left + entry / count × width: entry 512 of 2048 over a 400-pixel frame lies 100 pixels
    // in. The count is at least 1, so an empty trace does not divide by zero.
    return f.left() + static_cast<int>(std::lround(entry / h * f.width()));
}

double CMarkerTraceView::EntryAtX(int x) const {
    const QRect f = Frame();
    const double h = static_cast<double>(window_.Trace().size());
    // Inverse of XOfEntry: the frame's left edge gives entry 0 and its right edge the trace's
    // length.
    return (x - f.left()) * h / std::max(f.width(), 1);
}

int CMarkerTraceView::YOfLevel(double db) const {
    const QRect f = Frame();
    const double clamped = std::clamp(db, kBottomDb, kTopDb);
    // Levels outside +20..-180 dB are clamped onto the frame's edges; +20 maps to the top, -80 to
    // the middle, -180 to the bottom.
    return f.top() + static_cast<int>(std::lround((kTopDb - clamped) / (kTopDb - kBottomDb) *
                                                  f.height()));
}

void CMarkerTraceView::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRect f = Frame();
    p.fillRect(f, Qt::white);
    p.setPen(QColor(220, 220, 220));
    // Four inner lines each way divide the frame into fifths.
    for (int i = 1; i < 5; ++i) {
        const int x = f.left() + f.width() * i / 5;
        const int y = f.top() + f.height() * i / 5;
        p.drawLine(x, f.top(), x, f.bottom());
        p.drawLine(f.left(), y, f.right(), y);
    }
    p.setPen(Qt::black);
    p.drawRect(f);
    QFont small = font();
    small.setPixelSize(10);
    p.setFont(small);
    const UnitScale& unit = window_.Unit();
    if (unit.Nominal()) {
        // Labels from +20 down to -180 in 40 dB steps, one per grid line.
        for (int i = 0; i <= 5; ++i) {
            const int y = f.top() + f.height() * i / 5;
            p.drawText(QRect(0, y - 6, f.left() - 4, 12), Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(static_cast<int>(kTopDb - 40 * i)));
        }
        p.drawText(QRect(2, f.top() - 8, f.left(), 12), Qt::AlignLeft, QStringLiteral("dB"));
    } else {
        // Round values of the unit, each where its nominal level lies.
        const double top = unit.UnitDb(kTopDb);
        const double step = RoundStep(kTopDb - kBottomDb, 5);
        // Round values over the unit's range, each placed at the y of its nominal level, so the
        // labels line up with the trace whatever the unit's offset.
        for (const double u : GridValues(unit.UnitDb(kBottomDb), top, step)) {
            const int y = YOfLevel(unit.NominalDb(u));
            p.drawText(QRect(0, y - 6, f.left() - 4, 12), Qt::AlignRight | Qt::AlignVCenter,
                       QString::fromStdString(FormatUnitLabel(u, step, unit)));
        }
        p.drawText(QRect(2, f.top() - 8, f.left() + 40, 12), Qt::AlignLeft,
                   QString::fromLatin1(unit.Name()));
    }
    for (int i = 0; i <= 5; ++i) {
        const int x = f.left() + f.width() * i / 5;
        // Five divisions from 0 Hz to half the rate: at 48000 Hz the labels read 0 Hz, 4.80 kHz
        // and so on up to 24.00 kHz.
        const double hz = window_.SampleRate() * 0.5 * i / 5;
        const QString text = hz >= 1000 ? QString::number(hz / 1000, 'f', 2) + QStringLiteral(" kHz")
                                        : QString::number(hz, 'f', 0) + QStringLiteral(" Hz");
        const Qt::Alignment align = i == 0 ? Qt::AlignLeft : i == 5 ? Qt::AlignRight : Qt::AlignHCenter;
        // The 80-pixel box starts at the first line, ends at the last line, or is centred
        // elsewhere, so the end labels stay inside the widget.
        const int left = i == 0 ? x : i == 5 ? x - 80 : x - 40;
        p.drawText(QRect(left, f.bottom() + 3, 80, 14), align, text);
    }

    const std::vector<double>& levels = window_.Trace();
    // Rebuilt on each paint; a trace shorter than two entries draws no trace and no markers and
    // leaves Labels() empty.
    labels_.clear();
    if (levels.size() < 2) return;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(255, 0, 0));
    // The trace starts at entry 1; entry 0 (DC) is not drawn.
    QPoint last(XOfEntry(1), YOfLevel(levels[1]));
    for (size_t k = 2; k < levels.size(); ++k) {
        const QPoint next(XOfEntry(static_cast<double>(k)), YOfLevel(levels[k]));
        p.drawLine(last, next);
        last = next;
    }
    const std::vector<int> markers = window_.Markers();
    const std::vector<int> numbers = window_.Numbers();
    // Each label above its triangle; one that would meet a label drawn before
    // (markers on the same peak, or close) goes up until it is clear.
    std::vector<QRect>& labels = labels_;
    const QFontMetrics fm(small);
    for (int i = 0; i < static_cast<int>(markers.size()); ++i) {
        const int k = markers[static_cast<size_t>(i)];
        // Skips markers outside the trace, such as ones clamped to entry 1 while the trace is
        // empty.
        if (k < 0 || k >= static_cast<int>(levels.size())) continue;
        const QPoint tip(XOfEntry(k), YOfLevel(levels[static_cast<size_t>(k)]));
        const int number = numbers[static_cast<size_t>(i)];
        const QColor colour = kMarkerColours[number - 1];
        p.setPen(colour);
        // i is an index into Markers(), the same index Selected() returns, so only the selected
        // marker's triangle is filled.
        p.setBrush(i == window_.Selected() ? QBrush(colour) : QBrush(Qt::white));
        // The triangle points down with its tip on the level, 10 pixels wide and 9 high.
        const QPoint triangle[3] = {tip, tip + QPoint(-5, -9), tip + QPoint(5, -9)};
        p.drawPolygon(triangle, 3);
        const QString text = QString::number(number);
        QRect label(tip.x() - fm.horizontalAdvance(text) / 2 - 1, tip.y() - 12 - fm.ascent(),
                    fm.horizontalAdvance(text) + 2, fm.height());
        auto meets = [&](const QRect& at) {
            return std::any_of(labels.begin(), labels.end(),
                               [&](const QRect& l) { return l.intersects(at); });
        };
        // Up while there is room above, else beside the triangle, to its right.
        QRect first = label;
        // A label that meets an earlier one moves up one line height at a time, at most
        // kMaxMarkers times; two markers on one peak stack their numbers.
        for (int tries = 0; tries < kMaxMarkers && meets(label); ++tries) {
            label.translate(0, -fm.height());
        }
        // A label pushed above the widget restarts beside the triangle, to its right, not above
        // the widget's top. From there it steps right by its width plus 2 until it is clear.
        if (label.top() < rect().top()) {
            first.moveTopLeft(QPoint(tip.x() + 7, std::max(rect().top(), tip.y() - 9)));
            label = first;
            for (int tries = 0; tries < kMaxMarkers && meets(label); ++tries) {
                label.translate(first.width() + 2, 0);
            }
        }
        // Kept even if the tries ran out while it still overlaps, so Labels() has one rectangle
        // for each marker drawn.
        labels.push_back(label);
        p.drawText(label, Qt::AlignCenter, text);
    }
}

void CMarkerTraceView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    // The frame is widened by one pixel at its right and bottom. Clicks outside it, or on a trace
    // shorter than two entries, are ignored.
    if (!Frame().adjusted(0, 0, 1, 1).contains(at) || window_.Trace().size() < 2) return;
    // The click's x, rounded to the nearest entry, is where the search for a nearby peak starts.
    window_.SetMarkerNear(static_cast<int>(std::lround(EntryAtX(at.x()))));
    // Focus returns to the window, so the marker keys work right after a click.
    window_.setFocus();
}
