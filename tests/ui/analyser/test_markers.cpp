// Peak search and the "Peak markers" window over a trace recorded through the
// whole chain: the stand-in's signal model (tones of 1 V at 150 Hz, 0.1 V at
// 450 Hz and 30 mV at 750 Hz, with noise), quantised at 10 bits, 1024 samples
// at 1800 s/s, scaled, windowed and transformed as a cycle does.
#include <QKeyEvent>
#include <QTableWidget>
#include <QtTest>
#include <cmath>
#include <random>
#include <vector>

#include "analysis/analysis.h"
#include "instrument/instrument.h"
#include "ui/analyser/peak_markers_window.h"
#include "ui/analyser/peak_search.h"

namespace {

constexpr int kN = 1024;
constexpr int kRate = 1800;

std::vector<double> RecordedSpectrum() {
    instrument::ChannelSignal signal;
    signal.tones = {{150.0, 1.0}, {450.0, 0.1}, {750.0, 0.03}};
    std::mt19937 random(7);
    // About one step of the converter: enough to hide its quantisation spurs.
    std::normal_distribution<double> noise(0.0, 0.01);
    static double samples[9000];
    static double spectrum[9000];
    for (int j = 0; j < kN; ++j) {
        const double v = instrument::SignalValue(signal, static_cast<double>(j) / kRate) + noise(random);
        const int counts = instrument::Quantise(v, 1);
        samples[j] = (counts * 5.0 / 1023.0 - 2.5) * 2.0;
    }
    ApplyHarrisWindow(samples, kN);
    ComputeSpectrum(samples, spectrum, kN, 0, false);
    return std::vector<double>(spectrum, spectrum + kN / 2);
}

// The bin nearest to a frequency.
int Bin(double hz) {
    return static_cast<int>(std::lround(hz * kN / kRate));
}

}  // namespace

class TestMarkers : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void peakSearchFindsTheTonesAndSkipsTheNoise();
    void snapTakesThePeakNearTheClick_data();
    void snapTakesThePeakNearTheClick();
    void windowPlacesMovesAndTabulatesMarkers();

  private:
    std::vector<double> trace_;
};

void TestMarkers::initTestCase() {
    trace_ = RecordedSpectrum();
    QCOMPARE(static_cast<int>(trace_.size()), kN / 2);
}

void TestMarkers::peakSearchFindsTheTonesAndSkipsTheNoise() {
    const int f1 = Bin(150), f2 = Bin(450), f3 = Bin(750);
    QCOMPARE(HighestPeak(trace_), std::optional<int>(f1));
    // Walking right from the left edge meets the three tones and nothing between.
    QCOMPARE(NextPeakRight(trace_, 1), std::optional<int>(f1));
    QCOMPARE(NextPeakRight(trace_, f1), std::optional<int>(f2));
    QCOMPARE(NextPeakRight(trace_, f2), std::optional<int>(f3));
    QCOMPARE(NextPeakRight(trace_, f3), std::optional<int>());
    QCOMPARE(NextPeakLeft(trace_, f3), std::optional<int>(f2));
    QCOMPARE(NextPeakLeft(trace_, f2), std::optional<int>(f1));
    QCOMPARE(NextPeakLeft(trace_, f1), std::optional<int>());
    // The noise has local maxima aplenty; none of them is a peak.
    int localMaxima = 0;
    for (int k = 1; k + 1 < static_cast<int>(trace_.size()); ++k) {
        if (trace_[k] > trace_[k - 1] && trace_[k] >= trace_[k + 1]) ++localMaxima;
    }
    QVERIFY2(localMaxima > 30, qPrintable(QString::number(localMaxima)));
    for (int k = 1; k < static_cast<int>(trace_.size()); ++k) {
        QCOMPARE(IsPeak(trace_, k), k == f1 || k == f2 || k == f3);
    }
}

void TestMarkers::snapTakesThePeakNearTheClick_data() {
    QTest::addColumn<int>("near");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("expected");
    QTest::newRow("on the tone") << Bin(450) << 3 << Bin(450);
    QTest::newRow("a few bins off") << Bin(450) - 5 << 6 << Bin(450);
    QTest::newRow("on the other side") << Bin(750) + 4 << 6 << Bin(750);
    // Two tones within reach: the higher one.
    QTest::newRow("the higher of two") << (Bin(150) + Bin(450)) / 2 << 200 << Bin(150);
    QTest::newRow("clamped at the left edge") << -20 << 100 << Bin(150);
}

void TestMarkers::snapTakesThePeakNearTheClick() {
    QFETCH(int, near);
    QFETCH(int, radius);
    QFETCH(int, expected);
    QCOMPARE(SnapToPeak(trace_, near, radius), std::optional<int>(expected));
}

void TestMarkers::windowPlacesMovesAndTabulatesMarkers() {
    CPeakMarkersWindow window;
    window.resize(460, 420);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    std::vector<double> full(kN, -200.0);
    std::copy(trace_.begin(), trace_.end(), full.begin());
    window.ShowSpectrum(full.data(), kN, kRate);
    CMarkerTraceView* view = window.View();
    auto click = [&](int entry) {
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->XOfEntry(entry), view->Frame().center().y()));
    };
    const int f1 = Bin(150), f2 = Bin(450), f3 = Bin(750);

    click(f2 - 2);  // two pixels or so beside the tone
    QCOMPARE(window.Markers(), (std::vector<int>{f2}));
    click(f1 + 1);
    QCOMPARE(window.Markers(), (std::vector<int>{f2, f1}));
    QCOMPARE(window.Selected(), 1);

    QTest::keyClick(&window, Qt::Key_Right);
    QCOMPARE(window.Markers(), (std::vector<int>{f2, f2}));
    QTest::keyClick(&window, Qt::Key_Right);
    QCOMPARE(window.Markers(), (std::vector<int>{f2, f3}));
    QTest::keyClick(&window, Qt::Key_Right);  // no peak further right: stays
    QCOMPARE(window.Markers(), (std::vector<int>{f2, f3}));
    QTest::keyClick(&window, Qt::Key_1);
    QTest::keyClick(&window, Qt::Key_H);
    QCOMPARE(window.Markers(), (std::vector<int>{f1, f3}));
    QTest::keyClick(&window, Qt::Key_2);
    QTest::keyClick(&window, Qt::Key_Left);
    QCOMPARE(window.Markers(), (std::vector<int>{f1, f2}));

    // The table: marker 1 is the reference, marker 2 its differences.
    QCOMPARE(window.Rows(), 2);
    const double hz1 = f1 * double(kRate) / kN, hz2 = f2 * double(kRate) / kN;
    QCOMPARE(window.Cell(0, 1), QString::number(hz1, 'f', 1) + QStringLiteral(" Hz"));
    QCOMPARE(window.Cell(0, 2), QString::number(trace_[f1], 'f', 1) + QStringLiteral(" dB"));
    QCOMPARE(window.Cell(0, 3), QStringLiteral("ref"));
    QCOMPARE(window.Cell(1, 3), QStringLiteral("+") + QString::number(hz2 - hz1, 'f', 1) +
                                    QStringLiteral(" Hz"));
    const double ddb = trace_[f2] - trace_[f1];
    QVERIFY(ddb < -15 && ddb > -25);  // 0.1 V against 1 V: -20 dB
    QCOMPARE(window.Cell(1, 4), QString::number(ddb, 'f', 1) + QStringLiteral(" dB"));

    // Four at most: a fifth click moves the selected marker.
    click(f3);
    click(f3 + 3);
    QCOMPARE(window.Markers().size(), size_t(4));
    click(f1);
    QCOMPARE(window.Markers().size(), size_t(4));
    QCOMPARE(window.Markers()[static_cast<size_t>(window.Selected())], f1);
    // Delete and Clear.
    QTest::keyClick(&window, Qt::Key_Delete);
    QCOMPARE(window.Markers().size(), size_t(3));
    QCOMPARE(window.Rows(), 3);

    const QByteArray shot = qgetenv("PELKOR_MARKERS_SHOT");
    if (!shot.isEmpty()) {
        window.Clear();
        click(f1);
        click(f2);
        click(f3);
        QVERIFY(window.grab().save(QString::fromLocal8Bit(shot)));
    }
}

QTEST_MAIN(TestMarkers)
#include "test_markers.moc"
