/*
 * A non-modal window holding the shown Waveform, its view and a status line, and a child widget
 * that paints them and turns the wheel and drags into new views. The window keeps all the state;
 * CWaveformView reads it through Shown and View in each paint and writes back only through
 * SetView, which asks for a repaint. Through friendship the paint also refills the window's
 * marked_, so MarkedSamples always reflects the latest paint.
 */
#include "ui/analyser/waveform_window.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/analyser/plot_zoom.h"

namespace {

const QColor kTraceColour(0, 0, 160);
const QColor kRailColour(208, 0, 0);
// One wheel notch (120 units) scales the time span by 0.8.
constexpr double kWheelFactor = 0.8;  // as the spectrum's wheel

QString TimeLabel(double seconds, double step) {
    // Milliseconds with the decimals the step needs.
    const double ms = seconds * 1000.0;
    const double stepMs = step * 1000.0;
    // A 0.2 ms step gives ceil(0.699) = 1 decimal, a 5 ms step a negative count clamped to 0. The
    // 1e-9 keeps an exact power such as 0.1 ms from rounding just above 1 and gaining a decimal.
    const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(stepMs) - 1e-9)), 0, 4);
    return QString::number(ms, 'f', decimals);
}

}  // namespace

CWaveformWindow::CWaveformWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Waveform"));
    setWindowTitle(QStringLiteral("Waveform"));
    plot_ = new CWaveformView(*this);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("waveformStatus"));
    status_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plot_, 1);
    layout->addWidget(status_);
    ShowNothing(QStringLiteral("No block yet: measure one."));
}

void CWaveformWindow::ShowWaveform(const Waveform& waveform) {
    // Only the shape is compared, not the samples, so a new block of the same length, rate and
    // rails keeps the zoom. After ShowNothing, nothing_ is set, so the next block always gets the
    // whole view.
    const bool same = waveform.volts.size() == waveform_.volts.size() &&
                      waveform.sampleRate == waveform_.sampleRate &&
                      waveform.lowRail == waveform_.lowRail &&
                      waveform.highRail == waveform_.highRail && nothing_.isEmpty();
    waveform_ = waveform;
    nothing_.clear();
    if (!same) view_ = WholeWaveform(waveform_);
    UpdateStatus();
    plot_->update();
}

void CWaveformWindow::ShowNothing(const QString& why) {
    waveform_ = Waveform{};
    view_ = WholeWaveform(waveform_);
    nothing_ = why;
    // Emptied here as well, so MarkedSamples is empty before the next paint runs.
    marked_.clear();
    UpdateStatus();
    plot_->update();
}

void CWaveformWindow::SetView(const WaveformView& view) {
    view_ = view;
    plot_->update();
}

void CWaveformWindow::UpdateStatus() {
    if (!nothing_.isEmpty()) {
        status_->setText(nothing_);
        return;
    }
    const int n = static_cast<int>(waveform_.volts.size());
    QString text = QStringLiteral("%1 samples at %2 s/s, volts at the probe; rails %3 V and %4 V")
                       .arg(n)
                       .arg(waveform_.sampleRate)
                       .arg(waveform_.lowRail)
                       .arg(waveform_.highRail);
    const int atRails = static_cast<int>(waveform_.railSamples.size());
    if (atRails > 0) text += QStringLiteral("; %1 at the rails (red)").arg(atRails);
    status_->setText(text);
}

QString CWaveformWindow::StatusText() const {
    return status_->text();
}

CWaveformView::CWaveformView(CWaveformWindow& window) : QWidget(&window), window_(window) {
    setMinimumSize(320, 180);
    setMouseTracking(false);
}

QRect CWaveformView::Frame() const {
    // Margins: 56 px on the left for the volt labels, 24 px below for the time labels and "ms".
    return rect().adjusted(56, 10, -12, -24);
}

int CWaveformView::XOf(double seconds) const {
    const QRect f = Frame();
    const WaveformView& v = window_.View();
    const double span = v.toSeconds - v.fromSeconds;
    // A zero or NaN span puts every time at the left edge instead of dividing by zero.
    if (!(span > 0)) return f.left();
    return f.left() + static_cast<int>(std::lround((seconds - v.fromSeconds) / span * f.width()));
}

double CWaveformView::TimeAt(int x) const {
    const QRect f = Frame();
    const WaveformView& v = window_.View();
    // max(width, 1) keeps a collapsed frame from dividing by zero.
    return v.fromSeconds + static_cast<double>(x - f.left()) / std::max(f.width(), 1) *
                               (v.toSeconds - v.fromSeconds);
}

int CWaveformView::YOf(double volts) const {
    const QRect f = Frame();
    const WaveformView& v = window_.View();
    const double span = v.topVolts - v.bottomVolts;
    if (!(span > 0)) return f.top();
    // Screen y grows downwards, so topVolts maps to the frame's top and bottomVolts to its bottom.
    return f.top() + static_cast<int>(std::lround((v.topVolts - volts) / span * f.height()));
}

void CWaveformView::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRect f = Frame();
    p.fillRect(f, Qt::white);
    const WaveformView& v = window_.View();
    const Waveform& w = window_.Shown();
    QFont small = font();
    small.setPixelSize(10);
    p.setFont(small);

    // Round grid steps in time and volts, as the zoomed spectrum's.
    const double tStep = RoundStep(v.toSeconds - v.fromSeconds, 6);
    const double vStep = RoundStep(v.topVolts - v.bottomVolts, 6);
    p.setPen(QColor(220, 220, 220));
    for (const double t : GridValues(v.fromSeconds, v.toSeconds, tStep)) {
        p.drawLine(XOf(t), f.top(), XOf(t), f.bottom());
    }
    for (const double u : GridValues(v.bottomVolts, v.topVolts, vStep)) {
        p.drawLine(f.left(), YOf(u), f.right(), YOf(u));
    }
    p.setPen(Qt::black);
    for (const double t : GridValues(v.fromSeconds, v.toSeconds, tStep)) {
        p.drawText(QRect(XOf(t) - 30, f.bottom() + 3, 60, 12), Qt::AlignHCenter,
                   TimeLabel(t, tStep));
    }
    p.drawText(QRect(f.right() - 40, f.bottom() + 12, 40, 12), Qt::AlignRight,
               QStringLiteral("ms"));
    for (const double u : GridValues(v.bottomVolts, v.topVolts, vStep)) {
        p.drawText(QRect(0, YOf(u) - 6, f.left() - 4, 12), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(std::fabs(u) < vStep * 1e-6 ? 0.0 : u, 'g', 4));
    }
    p.drawText(QRect(2, f.top() - 10, f.left(), 12), Qt::AlignLeft, QStringLiteral("V"));
    p.drawRect(f.adjusted(0, 0, -1, -1));

    std::vector<int>& marked = window_.marked_;
    // Rebuilt on each paint, so it lists only what this paint draws.
    marked.clear();
    const int n = static_cast<int>(w.volts.size());
    // With fewer than two samples or no rate, only the grid and frame are drawn.
    if (n < 2 || !(w.sampleRate > 0)) return;
    p.setClipRect(f);
    QPen rail(kRailColour);
    rail.setStyle(Qt::DashLine);
    p.setPen(rail);
    p.drawLine(f.left(), YOf(w.lowRail), f.right(), YOf(w.lowRail));
    p.drawLine(f.left(), YOf(w.highRail), f.right(), YOf(w.highRail));

    // floor and ceil take the samples just outside the view, so the line reaches both frame edges;
    // the clip rectangle crops the overshoot.
    const int first = std::clamp(static_cast<int>(std::floor(v.fromSeconds * w.sampleRate)), 0, n - 1);
    const int last = std::clamp(static_cast<int>(std::ceil(v.toSeconds * w.sampleRate)), 0, n - 1);
    p.setPen(kTraceColour);
    QPoint previous(XOf(first / w.sampleRate), YOf(w.volts[first]));
    for (int i = first + 1; i <= last; ++i) {
        const QPoint next(XOf(i / w.sampleRate), YOf(w.volts[i]));
        p.drawLine(previous, next);
        previous = next;
    }
    p.setPen(kRailColour);
    p.setBrush(kRailColour);
    for (const int i : w.railSamples) {
        // Rail samples outside the drawn range are neither drawn nor recorded in marked.
        if (i < first || i > last) continue;
        marked.push_back(i);
        p.drawEllipse(QPoint(XOf(i / w.sampleRate), YOf(w.volts[i])), 2, 2);
    }
}

void CWaveformView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // An empty waveform has nothing to zoom, and a zero delta would change nothing.
    if (delta == 0 || window_.Shown().volts.empty()) return;
    const double t = TimeAt(static_cast<int>(event->position().x()));
    // A notch forward gives 0.8 (zoom in), a notch back 1.25 (zoom out), both about the time under
    // the mouse.
    window_.SetView(ZoomWaveform(window_.Shown(), window_.View(), t,
                                 std::pow(kWheelFactor, delta / 120.0)));
}

void CWaveformView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    dragX_ = static_cast<int>(event->position().x());
}

void CWaveformView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    const int x = static_cast<int>(event->position().x());
    // The view moves by the time between the previous and the current x, so the trace follows the
    // pointer; updating dragX_ makes each move add only its own step.
    window_.SetView(PanWaveform(window_.Shown(), window_.View(), TimeAt(dragX_) - TimeAt(x)));
    dragX_ = x;
}

void CWaveformView::mouseReleaseEvent(QMouseEvent* /*event*/) {
    dragging_ = false;
}

void CWaveformView::mouseDoubleClickEvent(QMouseEvent* /*event*/) {
    // Back to the whole block in time and both rails in volts.
    window_.SetView(WholeWaveform(window_.Shown()));
}
