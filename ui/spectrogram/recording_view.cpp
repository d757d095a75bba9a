/*
 * Keeps a window of seconds on one recording and draws it from the overview's columns. CTimeAxis
 * holds that window and keeps it inside the recording and no narrower than a set span.
 * CRecordingView maps the window onto the rows of a cached image. Each axis change goes through
 * AxisChanged: the automatic colours refit to the levels in view, the image is rebuilt and
 * repainted, and axisMoved is emitted. The left button picks a moment and emits momentPicked; the
 * other buttons, or shift with the left, pan; the wheel zooms about the pointer. Painting puts
 * time labels, gap lines, the moment's band and the colour bar over the image.
 */
#include "ui/spectrogram/recording_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ui/spectrogram/colour_controls.h"
#include "ui/spectrogram/spectrogram_map.h"

namespace {

// The live spectrogram's margins, a little wider on the left for clock times.
constexpr int kLeft = 64, kRight = 70, kTop = 8, kBottom = 22;
constexpr int kBarWidth = 16;
constexpr int kMinTickGap = 40;  // pixels between two time labels at least
// Levels looked at for the automatic colour range: enough for its percentile.
constexpr size_t kColourSample = 1 << 18;
// A wheel notch shows this share of the span, as the plot's zoom does.
constexpr double kWheelFactor = 0.8;
// Lines of the overview not computed (a cancel came first): hatched grey.
constexpr QRgb kNotComputed = 0xff505050, kNotComputedHatch = 0xff3a3a3a;

QRgb ToQRgb(const CRgb& c) {
    return qRgb(c.r, c.g, c.b);
}

// The smallest of the usual clock steps that keeps labels gap pixels apart.
double TimeStep(double span, int pixels, int gap) {
    // wanted is the seconds that gap pixels stand for. For example, 600 s over 400 pixels with a
    // 40-pixel gap gives 60, so the table's 60 is returned.
    static const double steps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05,  0.1,   0.2,  0.5,
                                   1,     2,     5,     10,   15,   30,    60,    120,  300,
                                   600,   900,   1800,  3600, 7200, 10800, 21600, 43200};
    const double wanted = span * gap / std::max(pixels, 1);
    for (double step : steps) {
        if (step >= wanted) return step;
    }
    // Longer than the table: whole days in steps of 1, 2 and 5 of a power of
    // ten, so the labels stay gap pixels apart for any span.
    for (double days = 86400; std::isfinite(days); days *= 10) {
        for (double m : {1.0, 2.0, 5.0}) {
            if (days * m >= wanted) return days * m;
        }
    }
    // Reached only when wanted is not finite (an infinite or NaN span), since some finite step
    // meets any finite wanted.
    return wanted;
}

}  // namespace

// A negative duration becomes 0, and narrowest is held within 0..duration. That keeps lo <= hi for
// the std::clamp calls in Clamp and Zoom.
void CTimeAxis::Reset(double duration, double narrowest) {
    duration_ = std::max(duration, 0.0);
    narrowest_ = std::min(std::max(narrowest, 0.0), duration_);
    from_ = 0;
    to_ = duration_;
}

void CTimeAxis::Clamp() {
    // The span is fitted first, then from_ is moved so that to_ never passes the end. Example:
    // duration 100 with from 95 and to 110 keeps a 15 s span at 85..100.
    double span = std::clamp(to_ - from_, narrowest_, duration_);
    from_ = std::clamp(from_, 0.0, duration_ - span);
    to_ = from_ + span;
}

void CTimeAxis::Zoom(double factor, double about) {
    // A zero, negative or NaN factor is ignored, and so is an empty recording.
    if (!(factor > 0) || duration_ <= 0) return;
    const double span = Span();
    const double next = std::clamp(span * factor, narrowest_, duration_);
    about = std::clamp(about, from_, to_);
    // about keeps its share of the span. Example: span 0..100, about 25, factor 0.5 gives next 50
    // and from 25 - 25 * 0.5 = 12.5, so the view is 12.5..62.5 and 25 is still a quarter of the
    // way in.
    from_ = about - (about - from_) * (next / span);
    to_ = from_ + next;
    Clamp();
}

void CTimeAxis::Show(double from, double to) {
    from_ = from;
    to_ = to;
    Clamp();
}

void CTimeAxis::Pan(double seconds) {
    from_ += seconds;
    to_ += seconds;
    Clamp();
}

// decimals is 0 from a one-second step up. Below that it is ceil(-log10(step)), at most 3: a step
// of 0.05 gives 1.301, so 2 decimals. The 1e-9 keeps an exact power such as 0.1 from rounding up
// to one decimal too many.
QString FormatRecordingTime(double seconds, double step) {
    const int decimals =
        step >= 1 ? 0 : std::min(3, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    // Clock times once a minute is in view, so an axis speaks one way throughout.
    if (seconds < 60 && step < 60)
        return QString::number(seconds, 'f', decimals) + QStringLiteral(" s");
    const long long whole = static_cast<long long>(std::floor(seconds));
    // rest is the seconds past the last whole minute, with the fraction. Example: 3723.5 s gives
    // whole 3723 and rest 3.5, padded to "03.5"; 62 minutes then print as "1:02:03.5".
    const double rest = seconds - static_cast<double>(whole - whole % 60);
    QString secs = QString::number(rest, 'f', decimals);
    if (rest < 10) secs.prepend(QLatin1Char('0'));
    const long long minutes = whole / 60;
    if (minutes < 60) return QStringLiteral("%1:%2").arg(minutes).arg(secs);
    return QStringLiteral("%1:%2:%3")
        .arg(minutes / 60)
        .arg(minutes % 60, 2, 10, QChar('0'))
        .arg(secs);
}

CRecordingView::CRecordingView(QWidget* parent) : QWidget(parent) {
    // Tracking lets mouseMoveEvent send readouts while no button is held.
    setMouseTracking(true);
    setMinimumSize(520, 320);
    // paintEvent fills the whole widget itself, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setContextMenuPolicy(Qt::PreventContextMenu);  // the right button pans
}

QRect CRecordingView::WaterfallRect() const {
    // At least 1 x 1, so the divisions by the height and width and the image below always have a
    // size.
    return QRect(kLeft, kTop, std::max(1, width() - kLeft - kRight),
                 std::max(1, height() - kTop - kBottom));
}

void CRecordingView::SetRecording(long long frames, int sampleRate) {
    sampleRate_ = sampleRate;
    // A rate of 0 or less gives a zero duration. Until an overview comes, the narrowest span is a
    // thousandth of the recording.
    const double duration = sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0;
    axis_.Reset(duration, duration / 1000);
    AxisChanged();
}

void CRecordingView::SetOverview(std::shared_ptr<const RecordingOverview> overview) {
    overview_ = std::move(overview);
    if (overview_ && overview_->columns > 0 && overview_->sampleRate > 0) {
        // Zoomed in, two columns fill the height: finer than that shows nothing new.
        const double duration = axis_.Duration();
        const double from = axis_.From(), to = axis_.To();
        // Reset shows the whole recording, so the span is read first and Show restores it, clamped
        // to the new narrowest. Example: 3600 s in 1800 columns allows no less than 4 s.
        axis_.Reset(duration, 2.0 * duration / overview_->columns);
        axis_.Show(from, to);
    }
    AxisChanged();
}

void CRecordingView::SetNote(const QString& text) {
    note_ = text;
    update();
}

void CRecordingView::ShowWhole() {
    axis_.ShowWhole();
    AxisChanged();
}

void CRecordingView::AxisChanged() {
    // The colours refit before Rebuild, so the new image already uses the new range.
    FollowColours();
    Rebuild();
    update();
    emit axisMoved();
}

void CRecordingView::SetGaps(std::vector<double> seconds) {
    gaps_ = std::move(seconds);
    update();
}

void CRecordingView::SetMoment(double time, double length) {
    momentTime_ = time;
    momentLength_ = length;
    update();
}

void CRecordingView::ColoursChanged() {
    Rebuild();
    update();
    emit coloursMoved();
}

void CRecordingView::FollowColours() {
    const RecordingOverview* o = overview_.get();
    if (o == nullptr || o->columns <= 0) return;
    // These are the first and last columns in view. c1 is never below c0, so the range of entries
    // never runs backwards.
    const int c0 = std::max(ColumnAt(axis_.From()), 0);
    const int c1 = std::max(ColumnAt(axis_.To()), c0);
    const size_t first = static_cast<size_t>(c0) * o->bins;
    const size_t end = static_cast<size_t>(c1 + 1) * o->bins;
    // The stride keeps the sample near kColourSample. Example: 1000 columns of 1024 bins is
    // 1,024,000 entries, a stride of 3 (integer division), and about 341,000 levels.
    const size_t stride = std::max<size_t>(1, (end - first) / kColourSample);
    std::vector<float> levels;
    levels.reserve((end - first) / stride + 1);
    for (size_t i = first; i < end; i += stride) {
        // A cancelled overview's lines not computed hold the floor, not levels.
        if (o->ColumnComputed(static_cast<int>(i / o->bins))) levels.push_back(o->levels[i]);
    }
    // coloursMoved is emitted only when FollowLevels reports a change.
    if (colours_.FollowLevels(std::move(levels))) emit coloursMoved();
}

double CRecordingView::TimeAt(int y) const {
    const QRect r = WaterfallRect();
    // The +0.5 takes the time at the middle of the row.
    return axis_.From() + (y - r.top() + 0.5) * axis_.Span() / r.height();
}

int CRecordingView::RowOf(double time) const {
    const QRect r = WaterfallRect();
    if (axis_.Span() <= 0) return r.top();
    // floor makes times before From fall on rows above the top, so callers must check the row
    // against the rectangle.
    return r.top() +
           static_cast<int>(std::floor((time - axis_.From()) / axis_.Span() * r.height()));
}

int CRecordingView::ColumnAt(double time) const {
    const RecordingOverview* o = overview_.get();
    if (o == nullptr || o->columns <= 0 || o->blocks <= 0 || o->hop <= 0) return -1;
    // The block whose middle is nearest, then the column that holds it.
    const double sample = time * o->sampleRate - o->n / 2.0;
    const long long block = std::clamp(std::llround(sample / o->hop), 0ll, o->blocks - 1);
    return static_cast<int>(block * o->columns / o->blocks);
}

void CRecordingView::Rebuild() {
    const QRect r = WaterfallRect();
    image_ = QImage(r.size(), QImage::Format_RGB32);
    const RecordingOverview* o = overview_.get();
    if (o == nullptr || o->columns <= 0) {
        image_.fill(qRgb(0, 0, 0));
        return;
    }
    const int w = image_.width(), h = image_.height(), bins = o->bins;
    std::vector<float> row(static_cast<size_t>(bins));
    const double step = axis_.Span() / h;
    for (int y = 0; y < h; ++y) {
        // Every column the row covers, each entry at its highest, so short events stay.
        const int c0 = ColumnAt(axis_.From() + y * step);
        // The row spans From + y*step up to the next row's start. c1 stops one column short of the
        // next row's first, but is never below c0, so zoomed-in rows share a column.
        const int c1 = std::max(c0, ColumnAt(axis_.From() + (y + 1) * step) - 1);
        bool computed = false;
        // lowest() makes the first computed column's levels win each max.
        std::fill(row.begin(), row.end(), std::numeric_limits<float>::lowest());
        for (int c = c0; c <= c1; ++c) {
            if (!o->ColumnComputed(c)) continue;
            computed = true;
            const float* line = o->levels.data() + static_cast<size_t>(c) * bins;
            for (int k = 0; k < bins; ++k) row[k] = std::max(row[k], line[k]);
        }
        // Format_RGB32 scanlines hold one QRgb per pixel.
        auto* out = reinterpret_cast<QRgb*>(image_.scanLine(y));
        if (!computed) {
            // Lines a cancel left out: grey, never a colour of the scale.
            for (int x = 0; x < w; ++x) out[x] = ((x + y) / 4) % 2 ? kNotComputed : kNotComputedHatch;
            continue;
        }
        for (int x = 0; x < w; ++x) {
            // The entries under pixel x; e1 is at least e0 + 1, so every pixel reads one entry
            // even when there are more pixels than bins. Example: 2049 bins over 500 pixels gives
            // x 0 entries 0..3.
            const int e0 = static_cast<int>(static_cast<long long>(x) * bins / w);
            const int e1 =
                std::max(e0 + 1, static_cast<int>(static_cast<long long>(x + 1) * bins / w));
            float v = row[e0];
            for (int k = e0 + 1; k < e1; ++k) v = std::max(v, row[k]);
            out[x] = ToQRgb(colours_.Colour(v));
        }
    }
}

void CRecordingView::resizeEvent(QResizeEvent* event) {
    // The image follows the new WaterfallRect size.
    QWidget::resizeEvent(event);
    Rebuild();
}

void CRecordingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRect r = WaterfallRect();
    p.drawImage(r.topLeft(), image_);
    // The note shows only while no overview is set.
    if (overview_ == nullptr && !note_.isEmpty()) {
        p.setPen(QColor(200, 200, 200));
        p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, note_);
    }
    p.setPen(palette().windowText().color());
    p.drawRect(r.adjusted(-1, -1, 0, 0));
    const QFontMetrics fm = p.fontMetrics();

    PaintFrequencyAxis(p, r, sampleRate_, width());

    // Time down, at round steps of the span shown.
    if (axis_.Span() > 0) {
        // The first label sits on the first multiple of step at or after From. most caps the count
        // in case the summed steps drift.
        const double step = TimeStep(axis_.Span(), r.height(), kMinTickGap);
        // A label every kMinTickGap pixels at most, whatever the span's numbers.
        const int most = r.height() / kMinTickGap + 2;
        int drawn = 0;
        for (double t = std::ceil(axis_.From() / step) * step; t <= axis_.To() && drawn < most;
             t += step, ++drawn) {
            const int y = RowOf(t);
            if (y < r.top() || y > r.bottom()) continue;
            const QString label = FormatRecordingTime(t, step);
            p.drawLine(r.left() - 3, y, r.left() - 1, y);
            // The baseline is held inside the rectangle, so the first and last labels are not cut
            // off.
            const int ty = std::clamp(y + fm.ascent() / 2, r.top() + fm.ascent(), r.bottom());
            p.drawText(r.left() - 10 - fm.horizontalAdvance(label), ty, label);
        }
    }

    // The gaps of a set of segments: a dashed line in red and white at each.
    for (double t : gaps_) {
        const int y = RowOf(t);
        if (y < r.top() || y > r.bottom()) continue;
        p.save();
        p.setClipRect(r);
        // The solid white line goes under the red dashes, so the dashes' spaces show white.
        p.setPen(QPen(QColor(255, 255, 255), 3));
        p.drawLine(r.left(), y, r.right(), y);
        p.setPen(QPen(QColor(224, 0, 0), 3, Qt::DashLine));
        p.drawLine(r.left(), y, r.right(), y);
        p.setPen(QColor(255, 255, 255));
        p.drawText(r.left() + 4, std::max(y - 4, r.top() + fm.ascent()), QStringLiteral("gap"));
        p.restore();
    }

    // The moment picked: its block as a band, outlined so it shows on any colour.
    if (momentTime_ >= 0) {
        const int y0 = RowOf(momentTime_);
        // y1 is never above y0. The translucent band is drawn only when it is two rows tall or
        // more; a shorter moment shows as the middle line alone.
        const int y1 = std::max(y0, RowOf(momentTime_ + momentLength_));
        if (y1 >= r.top() && y0 <= r.bottom()) {
            p.save();
            p.setClipRect(r);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 70));
            if (y1 - y0 >= 2) p.drawRect(QRect(r.left(), y0, r.width(), y1 - y0));
            const int mid = (y0 + y1) / 2;
            p.setPen(QPen(QColor(0, 0, 0), 3));
            p.drawLine(r.left(), mid, r.right(), mid);
            p.setPen(QPen(QColor(255, 255, 255), 1));
            p.drawLine(r.left(), mid, r.right(), mid);
            p.restore();
            // A pointer in the margin, beside the time labels.
            const int y = std::clamp(mid, r.top(), r.bottom());
            p.save();
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(224, 0, 0));
            const QPoint tip[3] = {QPoint(r.left() - 2, y), QPoint(r.left() - 8, y - 4),
                                   QPoint(r.left() - 8, y + 4)};
            p.drawPolygon(tip, 3);
            p.restore();
        }
    }

    const RecordingOverview* shown = overview_.get();
    // Without an overview, or with n of 0, the colour bar gets a default UnitScale.
    const UnitScale unit = shown != nullptr && shown->n > 0
                               ? MakeUnitScale(UnitInForce(), shown->n, shown->sampleRate, 0)
                               : UnitScale{};
    PaintColourBar(p, QRect(r.right() + 10, r.top(), kBarWidth, r.height()), colours_, unit);
}

QString CRecordingView::ReadoutAt(QPoint point) const {
    const QRect r = WaterfallRect();
    const RecordingOverview* o = overview_.get();
    if (!r.contains(point) || o == nullptr || o->columns <= 0) return {};
    const double time = TimeAt(point.y());
    const int column = ColumnAt(time);
    // point lies inside the rectangle, so x - left < width and the entry is below bins. The
    // frequency is entry * rate / n.
    const int entry =
        static_cast<int>(static_cast<long long>(point.x() - r.left()) * o->bins / r.width());
    if (!o->ColumnComputed(column)) return QStringLiteral("not computed (overview cancelled)");
    const float level = o->levels[static_cast<size_t>(column) * o->bins + entry];
    const double frequency = static_cast<double>(entry) * o->sampleRate / o->n;
    // The overview's blocks are Blackman-Harris windowed.
    return QString::fromStdString(FormatSpectrogramReadout(
        time, frequency, level, MakeUnitScale(UnitInForce(), o->n, o->sampleRate, 0)));
}

void CRecordingView::Pick(int y) {
    const QRect r = WaterfallRect();
    // A row outside the waterfall picks its nearest edge row.
    y = std::clamp(y, r.top(), r.bottom());
    // The same row as the last pick emits nothing, so a drag within one row does not pick the
    // moment again.
    if (y == pickedRow_) return;
    pickedRow_ = y;
    emit momentPicked(std::clamp(TimeAt(y), 0.0, axis_.Duration()));
}

void CRecordingView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!WaterfallRect().contains(at)) return;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (event->button() == Qt::LeftButton && !shift) {
        drag_ = Drag::Pick;
        // This forgets the last pick, so a click on the row picked before still emits.
        pickedRow_ = -1;
        Pick(at.y());
    } else if (event->button() == Qt::MiddleButton || event->button() == Qt::RightButton ||
               event->button() == Qt::LeftButton) {
        drag_ = Drag::Pan;
        // The press row and From are kept, so every move is measured from the press and small
        // moves do not add up rounding.
        dragY_ = at.y();
        dragFrom_ = axis_.From();
        setCursor(Qt::ClosedHandCursor);
    }
}

void CRecordingView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (drag_ == Drag::Pick) {
        Pick(at.y());
    } else if (drag_ == Drag::Pan) {
        // The time under the pointer stays under it.
        const double moved = (at.y() - dragY_) * axis_.Span() / WaterfallRect().height();
        // Pan takes a change, so the wanted From minus the current one is passed. Example: 60 s on
        // 600 rows dragged down 100 rows is 10 s, so From goes 10 s earlier.
        axis_.Pan(dragFrom_ - moved - axis_.From());
        AxisChanged();
    }
    // With mouse tracking on, every move updates the readout, with or without a drag.
    emit readout(ReadoutAt(at));
}

void CRecordingView::mouseReleaseEvent(QMouseEvent*) {
    if (drag_ == Drag::Pan) unsetCursor();
    drag_ = Drag::None;
}

void CRecordingView::wheelEvent(QWheelEvent* event) {
    const QPoint at = event->position().toPoint();
    // One wheel notch is 120. Forward gives 0.8 (80 % of the span), and back gives 1 / 0.8 = 1.25.
    const int delta = event->angleDelta().y();
    if (delta == 0 || !WaterfallRect().contains(at)) return;
    axis_.Zoom(std::pow(kWheelFactor, delta / 120.0), TimeAt(at.y()));
    AxisChanged();
    event->accept();
}
