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
    void snapNeverTakesANoiseBump();
    void windowPlacesMovesAndTabulatesMarkers();
    void deleteKeepsNumbersAndLabelsStayApart();
    void markersComeBackByFrequency();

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
    // Nothing within reach: the nearest of the peaks Left and Right visit, never
    // a bump of the noise.
    QTest::newRow("in the noise, nearer the second tone") << Bin(330) << 3 << Bin(450);
    QTest::newRow("in the noise, nearer the third tone") << Bin(620) << 3 << Bin(750);
    QTest::newRow("beyond the last tone") << Bin(880) << 3 << Bin(750);
}

void TestMarkers::snapTakesThePeakNearTheClick() {
    QFETCH(int, near);
    QFETCH(int, radius);
    QFETCH(int, expected);
    QCOMPARE(SnapToPeak(trace_, near, radius), std::optional<int>(expected));
    // Wherever the click, the marker lands where Left and Right would take it.
    QVERIFY(IsPeak(trace_, expected));
}

void TestMarkers::snapNeverTakesANoiseBump() {
    // The highest local maximum of the noise, away from the tones: a click on it
    // with any reach that misses the tones goes to the nearest tone instead.
    int bump = -1;
    for (int k = Bin(500); k < Bin(700); ++k) {
        if (trace_[k] > trace_[k - 1] && trace_[k] >= trace_[k + 1] &&
            (bump < 0 || trace_[k] > trace_[bump])) {
            bump = k;
        }
    }
    QVERIFY(bump > 0 && !IsPeak(trace_, bump));
    const std::optional<int> at = SnapToPeak(trace_, bump, 2);
    QVERIFY(at.has_value());
    QCOMPARE(*at, std::abs(bump - Bin(450)) < std::abs(bump - Bin(750)) ? Bin(450) : Bin(750));
    // A trace without a peak gives none (the window says so).
    const std::vector<double> flat(512, -90.0);
    QCOMPARE(SnapToPeak(flat, 100, 5), std::optional<int>());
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
    QVERIFY(window.Note().isEmpty());
    QTest::keyClick(&window, Qt::Key_Right);  // no peak further right: stays, and says so
    QCOMPARE(window.Markers(), (std::vector<int>{f2, f3}));
    QCOMPARE(window.Note(), QStringLiteral("No further peak to the right"));
    QTest::keyClick(&window, Qt::Key_1);
    QTest::keyClick(&window, Qt::Key_H);
    QCOMPARE(window.Markers(), (std::vector<int>{f1, f3}));
    QVERIFY(window.Note().isEmpty());  // a move that could clears it
    QTest::keyClick(&window, Qt::Key_Left);
    QCOMPARE(window.Note(), QStringLiteral("No further peak to the left"));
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

void TestMarkers::deleteKeepsNumbersAndLabelsStayApart() {
    CPeakMarkersWindow window;
    window.resize(460, 420);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    std::vector<double> full(kN, -200.0);
    std::copy(trace_.begin(), trace_.end(), full.begin());
    window.ShowSpectrum(full.data(), kN, kRate);
    const int f1 = Bin(150), f2 = Bin(450), f3 = Bin(750);
    for (int entry : {f1, f2, f3, f3}) window.SetMarkerNear(entry);
    QCOMPARE(window.Numbers(), (std::vector<int>{1, 2, 3, 4}));
    // Markers 3 and 4 share a peak: their numbers are drawn apart.
    window.View()->repaint();
    QCOMPARE(window.View()->Labels().size(), size_t(4));
    const QRect three = window.View()->Labels()[2];
    const QRect four = window.View()->Labels()[3];
    QVERIFY2(!three.intersects(four), "labels of markers on one peak overlap");
    // Two on the highest peak, near the top: apart, and both inside the view.
    window.Select(0);
    window.Highest();
    window.Select(1);
    window.Highest();
    window.View()->repaint();
    const QRect one = window.View()->Labels()[0];
    const QRect two = window.View()->Labels()[1];
    QVERIFY(!one.intersects(two));
    QVERIFY(window.View()->rect().contains(one) && window.View()->rect().contains(two));
    window.SetMarkerNear(f2);  // back where they were
    window.Select(0);
    window.SetMarkerNear(f1);

    // Deleting marker 2 leaves 1, 3 and 4 as they were numbered.
    QTest::keyClick(&window, Qt::Key_2);
    QTest::keyClick(&window, Qt::Key_Delete);
    QCOMPARE(window.Numbers(), (std::vector<int>{1, 3, 4}));
    QCOMPARE(window.Markers(), (std::vector<int>{f1, f3, f3}));
    QCOMPARE(window.Cell(0, 0), QStringLiteral("1"));
    QCOMPARE(window.Cell(1, 0), QStringLiteral("3"));
    QCOMPARE(window.Cell(2, 0), QStringLiteral("4"));
    // The key names the number: 3 selects marker 3, the second row.
    QTest::keyClick(&window, Qt::Key_3);
    QCOMPARE(window.Selected(), 1);
    // A new marker takes the free number.
    window.SetMarkerNear(f2);
    QCOMPARE(window.Numbers(), (std::vector<int>{1, 2, 3, 4}));
    QCOMPARE(window.Markers(), (std::vector<int>{f1, f2, f3, f3}));
}

void TestMarkers::markersComeBackByFrequency() {
    // Frequencies kept from a session take the nearest entries of the spectrum
    // that comes, at whatever N and rate; gaps keep their numbers.
    CPeakMarkersWindow window;
    const double nan = std::nan("");
    window.SetMarkerFrequencies({150.0, nan, 750.0, -5.0});
    std::vector<double> full(kN, -200.0);
    std::copy(trace_.begin(), trace_.end(), full.begin());
    window.ShowSpectrum(full.data(), kN, kRate);
    QCOMPARE(window.Numbers(), (std::vector<int>{1, 3}));
    QCOMPARE(window.Markers(), (std::vector<int>{Bin(150), Bin(750)}));
    const std::vector<double> hz = window.MarkerFrequencies();
    QCOMPARE(hz.size(), size_t(4));
    QVERIFY(std::fabs(hz[0] - 150.0) <= 0.5 * kRate / kN);
    QVERIFY(std::isnan(hz[1]) && std::isnan(hz[3]));
    // Beyond the trace (a rate lower than the kept one): the last entry.
    window.SetMarkerFrequencies({5000.0});
    QCOMPARE(window.Markers(), (std::vector<int>{kN / 2 - 1}));
}

QTEST_MAIN(TestMarkers)
#include "test_markers.moc"
