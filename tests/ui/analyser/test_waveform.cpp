// The waveform of a block: volts at the probe against time, and exactly the
// samples that the converter put at its rails marked, as an analogue signal
// beyond the rails predicts them.
#include <QtTest>
#include <cmath>
#include <vector>

#include "ui/analyser/waveform.h"
#include "ui/analyser/waveform_window.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Clipped {
    std::vector<unsigned char> bytes;
    std::vector<int> atRails;  // from the analogue values
    std::vector<double> volts;  // at the input, before the converter
};

// A sine of peak volts at the input, through the converter of `bits` (counts =
// round((v/2 + 2.5) x top / 5), clamped): the samples whose analogue value lies
// beyond the last step's midpoint land on a rail.
Clipped ClippedSine(double peak, int n, bool tenBits) {
    const int top = tenBits ? 1023 : 255;
    Clipped c;
    for (int t = 0; t < n; ++t) {
        const double v = peak * std::sin(2 * kPi * 3.3 * t / n + 0.1);
        const double position = (v / 2 + 2.5) * top / 5;
        const long count = std::clamp<long>(std::lround(position), 0, top);
        if (position >= top - 0.5 || position < 0.5) c.atRails.push_back(t);
        c.volts.push_back(v);
        if (tenBits) c.bytes.push_back(static_cast<unsigned char>(count >> 8));
        c.bytes.push_back(static_cast<unsigned char>(count & 0xFF));
    }
    return c;
}

}  // namespace

class TestWaveform : public QObject {
    Q_OBJECT
  private slots:
    void clippedBlockMarksExactlyTheSamplesAtTheRails_data();
    void clippedBlockMarksExactlyTheSamplesAtTheRails();
    void zoomAndPanStayInsideTheBlock();
};

void TestWaveform::clippedBlockMarksExactlyTheSamplesAtTheRails_data() {
    QTest::addColumn<bool>("tenBits");
    QTest::addColumn<double>("peak");
    QTest::addColumn<double>("gain");
    QTest::newRow("8-bit, 7 V peak") << false << 7.0 << 1.0;
    QTest::newRow("10-bit, 5.3 V peak, x10 probe") << true << 5.3 << 10.0;
    QTest::newRow("10-bit inside the rails") << true << 4.0 << 1.0;
}

void TestWaveform::clippedBlockMarksExactlyTheSamplesAtTheRails() {
    QFETCH(bool, tenBits);
    QFETCH(double, peak);
    QFETCH(double, gain);
    const int n = 512;
    const Clipped c = ClippedSine(peak, n, tenBits);
    ChannelCalibration calibration;
    calibration.gain = gain;
    const Waveform w = WaveformOf(c.bytes.data(), n, tenBits, 1000.0, calibration);
    QCOMPARE(w.railSamples, c.atRails);
    QCOMPARE(w.lowRail, -5.0 * gain);
    QCOMPARE(w.highRail, 5.0 * gain);
    // Inside the rails each sample reads its analogue volts at the probe, to
    // within one step of the converter.
    const double step = 10.0 / (tenBits ? 1023 : 255);
    for (int t = 0; t < n; ++t) {
        if (std::fabs(c.volts[t]) < 4.9) {
            QVERIFY2(std::fabs(w.volts[t] / gain - c.volts[t]) <= step, qPrintable(QString::number(t)));
        }
    }

    // The window marks them, and only them, in red.
    CWaveformWindow window;
    window.resize(640, 360);
    window.ShowWaveform(w);
    window.Plot()->grab();
    QCOMPARE(window.MarkedSamples(), c.atRails);
    if (!c.atRails.empty()) {
        QVERIFY(window.StatusText().contains(QStringLiteral("%1 at the rails").arg(c.atRails.size())));
    }
}

void TestWaveform::zoomAndPanStayInsideTheBlock() {
    const int n = 256;
    const Clipped c = ClippedSine(7.0, n, false);
    const Waveform w = WaveformOf(c.bytes.data(), n, false, 1000.0, ChannelCalibration{});
    const WaveformView whole = WholeWaveform(w);
    QCOMPARE(whole.toSeconds, (n - 1) / 1000.0);
    QVERIFY(whole.bottomVolts < -5.0 && whole.topVolts > 5.0);
    WaveformView v = ZoomWaveform(w, whole, 0.1, 0.5);
    QVERIFY(std::fabs((v.toSeconds - v.fromSeconds) - whole.toSeconds * 0.5) < 1e-12);
    QVERIFY(v.fromSeconds < 0.1 && v.toSeconds > 0.1);
    v = PanWaveform(w, v, 10.0);  // far past the end: stops at it
    QCOMPARE(v.toSeconds, whole.toSeconds);
    for (int i = 0; i < 50; ++i) v = ZoomWaveform(w, v, 0.2, 0.5);
    QVERIFY(v.toSeconds - v.fromSeconds >= 4.0 / 1000.0 - 1e-12);  // never below 4 samples
}

QTEST_MAIN(TestWaveform)
#include "test_waveform.moc"
