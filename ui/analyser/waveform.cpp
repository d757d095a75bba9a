/*
 * Turns a block as the instrument sent it into probe volts with rail marks, and derives time and
 * volt views of it. WaveformOf decodes the converter's volts, applies the channel's gain and
 * offset, and lists the samples whose raw count is at either end. WholeWaveform spans the whole
 * block and both rails. ZoomWaveform and PanWaveform move a view and pass it through Fit, which
 * keeps its time span inside WholeWaveform's.
 */
#include "ui/analyser/waveform.h"

#include <algorithm>

#include "measurement/calibrated_view.h"

Waveform WaveformOf(const unsigned char* block, int n, bool tenBits, double sampleRate,
                    const ChannelCalibration& calibration) {
    Waveform w;
    if (block == nullptr || n <= 0) return w;
    w.sampleRate = sampleRate;
    w.volts.resize(static_cast<size_t>(n));
    DecodeInputVolts(block, n, tenBits, w.volts.data());
    const double gain = calibration.gain;
    const double offset = calibration.offset;
    for (double& v : w.volts) v = gain * v + offset;
    // The converter's ends: -5 V and +5 V at its input.
    const double a = gain * -5.0 + offset;
    const double b = gain * 5.0 + offset;
    // With a negative gain a is above b, so min and max keep lowRail below highRail.
    w.lowRail = std::min(a, b);
    w.highRail = std::max(a, b);
    const int top = tenBits ? 1023 : 255;
    for (int i = 0; i < n; ++i) {
        // The count as sent decides, as the over-range count does: no rounding of volts.
        const int count = tenBits ? (block[2 * i] << 8) | block[2 * i + 1] : block[i];
        // The top count is 255 for 8 bits and 1023 for 10; >= also takes any two-byte count above
        // 1023.
        if (count <= 0 || count >= top) w.railSamples.push_back(i);
    }
    return w;
}

WaveformView WholeWaveform(const Waveform& w) {
    WaveformView v;
    const double rate = w.sampleRate > 0 ? w.sampleRate : 1.0;
    // The time of the last sample, n - 1 intervals: 1000 samples at 1000 s/s give 0.999 s; one
    // sample or none still gets one interval, so the span is never zero.
    v.toSeconds = std::max<double>(static_cast<double>(w.volts.size()) - 1, 1.0) / rate;
    const double room = (w.highRail - w.lowRail) * 0.05;
    v.bottomVolts = w.lowRail - room;
    v.topVolts = w.highRail + room;
    // Equal rails (an empty waveform, a zero gain) or NaN leave no span, so a fixed ±5.5 V is
    // used.
    if (!(v.topVolts > v.bottomVolts)) {
        v.bottomVolts = -5.5;
        v.topVolts = 5.5;
    }
    return v;
}

namespace {

WaveformView Fit(const Waveform& w, WaveformView v) {
    const WaveformView whole = WholeWaveform(w);
    const double rate = w.sampleRate > 0 ? w.sampleRate : 1.0;
    // Four sample intervals, but never more than the whole block, so the clamp below has low <=
    // high.
    const double minSpan = std::min(4.0 / rate, whole.toSeconds);
    double span = std::clamp(v.toSeconds - v.fromSeconds, minSpan, whole.toSeconds);
    // With a span of 0.2 s in a 0.999 s block, a from of 0.9 becomes 0.799.
    double from = std::clamp(v.fromSeconds, 0.0, whole.toSeconds - span);
    v.fromSeconds = from;
    v.toSeconds = from + span;
    return v;
}

}  // namespace

WaveformView ZoomWaveform(const Waveform& w, const WaveformView& view, double t, double factor) {
    if (!(factor > 0)) return view;
    WaveformView v = view;
    // Each edge's distance from t is scaled: 0..1 s about t = 0.5 with factor 0.8 gives 0.1..0.9
    // s.
    v.fromSeconds = t - (t - view.fromSeconds) * factor;
    v.toSeconds = t + (view.toSeconds - t) * factor;
    return Fit(w, v);
}

WaveformView PanWaveform(const Waveform& w, const WaveformView& view, double seconds) {
    WaveformView v = view;
    v.fromSeconds += seconds;
    v.toSeconds += seconds;
    return Fit(w, v);
}
