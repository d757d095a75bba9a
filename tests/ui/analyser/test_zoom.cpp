// Zoom geometry without a window: the mapping's round trip at several views,
// the readouts under zoom, zoom steps and limits, label steps, and the zoomed
// painters on a recording canvas. The default view must map as the fixed scale.
#include <QtTest>
#include <algorithm>
#include <memory>

#include "tests/comma_locale.h"
#include "tests/ui/plot/recording_canvas.h"
#include "ui/analyser/plot_zoom.h"

// Registers PlotView with Qt's meta-type system. Without this, the _data slots could not use
// QTest::addColumn<PlotView> and the tests could not read it back with QFETCH.
Q_DECLARE_METATYPE(PlotView)

namespace {

// A frame 550 px wide (40 to 590) and 315 px high (165 to 480). The pixel points in the data rows
// are chosen against it; for example, x 315 is the middle column and y 291 lies 0.4 of the way
// down.
constexpr PlotRect kFrame{40, 165, 590, 480};

// Builds a view from two fractions of the frequency axis, where 0 to 1 spans 0 to half the sample
// rate, and from the levels in dB at the top and bottom edges.
PlotView View(double from, double to, double top, double bottom) {
    PlotView v;
    v.fromFraction = from;
    v.toFraction = to;
    v.topDb = top;
    v.bottomDb = bottom;
    return v;
}

// The cursor readers need only the frame. The marker fields keep their defaults, which give no
// marker text, as readoutsUnderZoom checks.
PlotArea AreaWithFrame() {
    PlotArea area;
    area.plotRect = kFrame;
    return area;
}

}  // namespace

// Each _data slot feeds rows to the test of the same name, which reads them back with QFETCH.
class TestZoom : public QObject {
    Q_OBJECT
  private slots:
    void defaultViewMapsAsTheFixedScale();
    void defaultViewDrawsTheFixedTrace();
    void roundTripPixelToValueToPixel_data();
    void roundTripPixelToValueToPixel();
    void readoutsUnderZoom_data();
    void readoutsUnderZoom();
    void rectangleAndWheelZoom();
    void viewsStayInsideTheFixedScale_data();
    void viewsStayInsideTheFixedScale();
    void markerKeepsItsValueAcrossZooms();
    void roundLabelSteps_data();
    void roundLabelSteps();
    void valuesRoundToWhatAPixelResolves_data();
    void valuesRoundToWhatAPixelResolves();
    void zoomedScalesTraceAndMarks();
};

void TestZoom::defaultViewMapsAsTheFixedScale() {
    const PlotView v;
    QVERIFY(v.IsDefault());
    // The second rectangle is one pixel to the right, and the third has another size. Rounding
    // that agrees on only one frame would therefore fail here.
    for (const PlotRect& r : {kFrame, PlotRect{41, 165, 590, 480}, PlotRect{40, 165, 473, 541}}) {
        for (int h : {64, 512, 4096}) {
            const CPlotMapping m(r, v, 1800, h);
            // Compares about 97 entries per count. For h = 64, h / 97 is 0, so max() keeps the
            // step at 1.
            for (int k = 0; k <= h; k += std::max(1, h / 97))
                QCOMPARE(m.XOfEntry(k), EntryToX(r, k, h));
        }
        const CPlotMapping m(r, v, 1800, 64);
        // Starts above the default top of 20 dB and ends below its bottom of -180 dB. The 0.73
        // step makes the levels fall between pixel rows.
        for (double level = 35.0; level >= -185.0; level -= 0.73)
            QCOMPARE(m.Y(level), LevelToY(r, level));
        for (int x = r.left; x <= r.right; x += 7)
            QCOMPARE(m.FrequencyAt(x), FrequencyAt(r, 1800, x));
        // Starts 12 px above the frame, where the cursor still gets a reading.
        for (int y = r.top - 12; y <= r.bottom; y += 5) QCOMPARE(m.LevelAt(y), LevelAt(r, y));
    }
    // Readings in the default view are the fixed readouts' texts, marker included.
    PlotArea area = AreaWithFrame();
    area.markerX = 200;
    area.markerY = 250;
    // (590, 155) lies 10 px above the top-right corner, and the zoomed readings must agree there
    // as well.
    for (const QPoint p : {QPoint(40, 165), QPoint(315, 300), QPoint(100, 350), QPoint(590, 155)}) {
        const auto fixed = ReadCursor(area, 6000, p.x(), p.y());
        const auto view = ReadCursorInView(area, PlotView{}, 6000, p.x(), p.y());
        QVERIFY(fixed && view);
        QCOMPARE(view->cursorText, fixed->cursorText);
        QCOMPARE(view->markerText, fixed->markerText);
    }
    // x 39 is one column left of the frame, so there is no reading at all.
    QVERIFY(!ReadCursorInView(area, View(0.1, 0.2, 0, -50), 1000, 39, 300));
}

void TestZoom::defaultViewDrawsTheFixedTrace() {
    // The trace rule of the fixed plot: from the left edge, clamped only downwards.
    auto state = std::make_unique<MeasurementState>();
    state->sampleRate = 1800;
    state->sampleCount = 128;
    // There are 65 entries for 128 samples. Entry 10, at 30 dB, lies above the default top of 20
    // dB, and entry 20 lies just above the -180 dB bottom. This exercises the trace's clamping at
    // both ends.
    for (int k = 0; k < 65; ++k) state->spectrum[k] = -100.0 + 3 * (k % 7);
    state->spectrum[10] = 30.0;
    state->spectrum[20] = -179.9;
    PlotArea area;
    CRecordingCanvas fixed;
    // The second paint is the one compared. It reuses area as the first paint left it, and the
    // mapping below takes area.plotRect from there.
    PaintPlot(fixed, PlotRect{0, 0, 600, 500}, *state, area, {});
    fixed.ops.clear();
    PaintPlot(fixed, PlotRect{0, 0, 600, 500}, *state, area, {});

    CRecordingCanvas viaView;
    // Keeps only the trace-coloured ops, so the grid, labels and scales do not count.
    fixed.ops.erase(std::remove_if(fixed.ops.begin(), fixed.ops.end(),
                                   [](const CanvasOp& op) { return op.pen != kTraceColor; }),
                    fixed.ops.end());
    // Selected first so that the ops DrawLevels records carry the colour the filter above kept.
    viaView.SelectPen(kTraceColor);
    DrawLevels(viaView, CPlotMapping(area.plotRect, PlotView{}, 1800, 64), state->spectrum, 64);
    QCOMPARE(viaView.ops.size(), fixed.ops.size());
    // Only the kind and end point of each op are compared.
    for (size_t i = 0; i < fixed.ops.size(); ++i) {
        QCOMPARE(viaView.ops[i].kind, fixed.ops[i].kind);
        QCOMPARE(viaView.ops[i].x1, fixed.ops[i].x1);
        QCOMPARE(viaView.ops[i].y1, fixed.ops[i].y1);
    }
}

void TestZoom::roundTripPixelToValueToPixel_data() {
    QTest::addColumn<PlotView>("view");
    QTest::newRow("full") << PlotView{};
    QTest::newRow("left half, top 100 dB") << View(0.0, 0.5, 20, -80);
    // Spans 0.0065 of the frequency axis and 19.75 dB. The "thirds" row has edges with no exact
    // binary value.
    QTest::newRow("narrow, deep") << View(0.3125, 0.3190, -120.5, -140.25);
    QTest::newRow("thirds") << View(1.0 / 3, 2.0 / 3, 7.0 / 3, -37.0 / 3);
}

void TestZoom::roundTripPixelToValueToPixel() {
    QFETCH(PlotView, view);
    // With 4096 entries at 1800 s/s, the frequency axis covers 0 to 900 Hz.
    const CPlotMapping m(kFrame, view, 1800, 4096);
    for (int x = kFrame.left; x <= kFrame.right; ++x) {
        QCOMPARE(m.XOfFraction(m.FractionAt(x)), x);
        // The frequency read at x lies on the scale between the view's edges.
        QVERIFY(m.FrequencyAt(x) >= view.fromFraction * 900 - 1e-9);
        QVERIFY(m.FrequencyAt(x) <= view.toFraction * 900 + 1e-9);
    }
    for (int y = kFrame.top; y <= kFrame.bottom; ++y) {
        const double level = m.LevelAt(y);
        // The 1e-7 slack keeps an exact position that lands a hair below the row from flooring
        // into the row above.
        QCOMPARE(static_cast<int>(std::floor(m.YExact(level) + 1e-7)), y);
        // The default view follows the fixed scale's rule, which is checked against LevelToY in
        // the first test. Only zoomed views are held to the rounded round trip.
        if (!view.IsDefault()) QCOMPARE(m.Y(level), y);
    }
    // The edges read the view's edges.
    QVERIFY(std::fabs(m.LevelAt(kFrame.top) - view.topDb) < 1e-9);
    QVERIFY(std::fabs(m.LevelAt(kFrame.bottom) - view.bottomDb) < 1e-9);
}

void TestZoom::readoutsUnderZoom_data() {
    QTest::addColumn<PlotView>("view");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QString>("text");
    // 550 px across and 315 px down.
    const PlotView quarter = View(0.25, 0.5, -20, -100);
    // The quarter view at 1000 s/s covers 125 to 250 Hz and -20 to -100 dB, so the two corners
    // read those edges.
    QTest::newRow("left edge") << quarter << 1000 << QPoint(40, 165) << "125Hz  -20.0dBm";
    QTest::newRow("right edge") << quarter << 1000 << QPoint(590, 480) << "250Hz  -100.0dBm";
    // x 326 gives 286/550 = 0.52 of the width, so 125 + 0.52 × 125 = 190 Hz. y 322 gives 157/315
    // of 80 dB below -20, which is -59.9.
    QTest::newRow("middle") << quarter << 1000 << QPoint(326, 322) << "190Hz  -59.9dBm";
    // Fractions 0.5 to 1 at 6000 s/s cover 1500 to 3000 Hz. x 315 is the middle, 2250 Hz, and y
    // 291 is 0.4 down, -20 dB.
    QTest::newRow("kHz") << View(0.5, 1.0, 0, -50) << 6000 << QPoint(315, 291)
                         << "2.25KHz  -20.0dBm";
    // 10 px above the top is 10/315 × 80 = 2.54 dB above -20, so it reads -17.5.
    QTest::newRow("above the frame") << quarter << 1000 << QPoint(40, 155) << "125Hz  -17.5dBm";
}

void TestZoom::readoutsUnderZoom() {
    QFETCH(PlotView, view);
    QFETCH(int, rate);
    QFETCH(QPoint, cursor);
    QFETCH(QString, text);
    PlotArea area = AreaWithFrame();
    const auto reading = ReadCursorInView(area, view, rate, cursor.x(), cursor.y());
    QVERIFY(reading);
    QCOMPARE(QString::fromStdString(reading->cursorText), text);
    QVERIFY(!reading->markerText);

    // The marker delta uses the same zoomed scales for both points.
    area.markerX = 590;
    area.markerY = 480;
    const auto delta = ReadCursorInView(area, View(0.25, 0.5, -20, -100), 1000, 40, 165);
    QCOMPARE(QString::fromStdString(*delta->markerText), QStringLiteral("125.0Hz  80.0dB"));
}

void TestZoom::rectangleAndWheelZoom() {
    // A drag over the left half, top to bottom, zooms the frequency to 0..0.5.
    PlotView v = ZoomToPixels(PlotView{}, kFrame, 315, 480, 40, 165, 512);
    QCOMPARE(v.fromFraction, 0.0);
    QCOMPARE(v.toFraction, 0.5);
    QCOMPARE(v.topDb, 20.0);
    QCOMPARE(v.bottomDb, -180.0);
    // A flat drag (under 4 px high) keeps the levels; then a tall one zooms them.
    v = ZoomToPixels(v, kFrame, 100, 300, 300, 302, 512);
    QCOMPARE(v.topDb, 20.0);
    const double fromBefore = v.fromFraction;
    QVERIFY(fromBefore > 0.0);
    // This drag is 2 px wide, so the frequencies stay put. Because the levels were still the
    // default, LevelAt on the fixed scale gives the expected edges.
    v = ZoomToPixels(v, kFrame, 200, 228, 202, 354, 512);
    QCOMPARE(v.fromFraction, fromBefore);
    QVERIFY(std::fabs(v.topDb - LevelAt(kFrame, 228)) < 1e-9);
    QVERIFY(std::fabs(v.bottomDb - LevelAt(kFrame, 354)) < 1e-9);

    // The wheel keeps the value under the cursor where it is.
    const PlotView w0 = View(0.2, 0.6, 0, -100);
    // A factor of 0.8 shrinks the frequency span from 0.4 to 0.32 around column 150.
    const PlotView w1 = ZoomAround(w0, kFrame, 150, 200, 0.8, 512);
    const CPlotMapping m0(kFrame, w0, 1800, 512);
    const CPlotMapping m1(kFrame, w1, 1800, 512);
    QVERIFY(std::fabs(m0.FrequencyAt(150) - m1.FrequencyAt(150)) < 1e-9);
    QVERIFY(std::fabs(m0.LevelAt(200) - m1.LevelAt(200)) < 1e-9);
    QVERIFY(std::fabs((w1.toFraction - w1.fromFraction) - 0.4 * 0.8) < 1e-12);
    // Turning it back far enough gives the fixed scale exactly.
    PlotView out = w1;
    // Twenty steps of 1.25 would grow 0.32 to about 28 times the whole axis, so the view ends
    // clamped to the default.
    for (int i = 0; i < 20; ++i) out = ZoomAround(out, kFrame, 500, 450, 1.25, 512);
    QVERIFY(out.IsDefault());
}

void TestZoom::viewsStayInsideTheFixedScale_data() {
    QTest::addColumn<PlotView>("asked");
    QTest::addColumn<PlotView>("expected");
    QTest::newRow("reversed") << View(0.6, 0.2, -100, 0) << View(0.2, 0.6, 0, -100);
    // Each axis is shifted back inside the scale, keeping its width: 0.4 of the frequency axis and
    // a 60 dB span.
    QTest::newRow("past the left and top") << View(-0.1, 0.3, 40, -20) << View(0.0, 0.4, 20, -40);
    // A width of zero grows to 4 entries of 512, centred on 0.5. The 0.2 dB span grows to 1 dB
    // around its middle, -50.1.
    QTest::newRow("too narrow") << View(0.5, 0.5, -50, -50.2)
                                << View(0.5 - 2.0 / 512, 0.5 + 2.0 / 512, -49.6, -50.6);
    QTest::newRow("wider than all") << View(-1, 3, 100, -400) << PlotView{};
    // A NaN edge gives the whole frequency axis while the levels are kept.
    QTest::newRow("not a number") << View(std::nan(""), 0.5, 0, -10) << View(0, 1, 0, -10);
}

void TestZoom::viewsStayInsideTheFixedScale() {
    QFETCH(PlotView, asked);
    QFETCH(PlotView, expected);
    const PlotView v = ClampView(asked, 512);
    QVERIFY2(std::fabs(v.fromFraction - expected.fromFraction) < 1e-12,
             qPrintable(QString::number(v.fromFraction)));
    QVERIFY(std::fabs(v.toFraction - expected.toFraction) < 1e-12);
    QVERIFY(std::fabs(v.topDb - expected.topDb) < 1e-12);
    QVERIFY(std::fabs(v.bottomDb - expected.bottomDb) < 1e-12);
    // The "wider than all" row must also come back flagged as the default view.
    QCOMPARE(v.IsDefault(), expected.IsDefault());
}

void TestZoom::markerKeepsItsValueAcrossZooms() {
    PlotArea area = AreaWithFrame();
    // x 315 is half the width: 0.5 × 900 Hz. y 291 is 0.4 down from 20 dB over a 200 dB span,
    // which is -60 dB.
    area.markerX = 315;  // 450 Hz at 1800 s/s
    area.markerY = 291;  // -60 dB
    const PlotView zoomed = View(0.25, 0.75, 0, -100);
    RemapMarker(area, PlotView{}, zoomed);
    const CPlotMapping m(kFrame, zoomed, 1800, 64);
    QVERIFY(std::fabs(m.FrequencyAt(area.markerX) - 450.0) < 1.0);
    QVERIFY(std::fabs(m.LevelAt(area.markerY) - (-60.0)) < 0.5);
    // Remapping back to the default restores the exact pixels.
    RemapMarker(area, zoomed, PlotView{});
    QCOMPARE(area.markerX, 315);
    QCOMPARE(area.markerY, 291);
    // A marker that the new view does not show is removed.
    RemapMarker(area, PlotView{}, View(0.6, 0.9, 0, -100));
    QCOMPARE(area.markerX, 0);
}

void TestZoom::roundLabelSteps_data() {
    QTest::addColumn<double>("span");
    QTest::addColumn<double>("step");
    // Each expected step is the smallest value of 1, 2 or 5 times a power of ten that splits the
    // span into at most six parts. For 450 Hz, a step of 50 gives 9 parts, so 100 is chosen. The
    // "exactly 6" row sits on that limit.
    QTest::newRow("450 Hz") << 450.0 << 100.0;
    QTest::newRow("120 dB") << 120.0 << 20.0;
    QTest::newRow("7") << 7.0 << 2.0;
    QTest::newRow("0.9") << 0.9 << 0.2;
    QTest::newRow("exactly 6") << 6.0 << 1.0;
    QTest::newRow("3000") << 3000.0 << 500.0;
}

void TestZoom::roundLabelSteps() {
    QFETCH(double, span);
    QFETCH(double, step);
    QVERIFY(std::fabs(RoundStep(span, 6) - step) < step * 1e-12);
    // Every grid value is a whole multiple of the step, inside the span.
    const std::vector<double> values = GridValues(0.37 * span, 1.37 * span, RoundStep(span, 6));
    QVERIFY(values.size() >= 3 && values.size() <= 6);
    for (double v : values) {
        QVERIFY(std::fabs(v / step - std::round(v / step)) < 1e-9);
        QVERIFY(v > 0.37 * span && v < 1.37 * span);
    }
    QCOMPARE(FormatZoomFrequency(250, 50, 1800), std::string("250Hz"));
    QCOMPARE(FormatZoomFrequency(2500, 500, 6000), std::string("2.5KHz"));
    QCOMPARE(FormatZoomFrequency(2250, 50, 6000), std::string("2.25KHz"));
    QCOMPARE(FormatZoomFrequency(12.5, 0.5, 100), std::string("12.5Hz"));
    QCOMPARE(FormatZoomLevel(20, 20), std::string("+20"));
    // A tiny negative value prints as "0", with no sign. A positive level gets "+".
    QCOMPARE(FormatZoomLevel(-1e-15, 20), std::string("0"));
    QCOMPARE(FormatZoomLevel(-45.5, 0.5), std::string("-45.5"));
    {
        // The labels keep their '.' whatever the locale (the toolkit sets it from the environment).
        const CCommaLocale locale;
        QVERIFY2(locale.Error().empty(), locale.Error().c_str());
        QCOMPARE(FormatZoomFrequency(12.5, 0.5, 100), std::string("12.5Hz"));
        QCOMPARE(FormatZoomLevel(-45.5, 0.5), std::string("-45.5"));
    }
}

void TestZoom::zoomedScalesTraceAndMarks() {
    auto state = std::make_unique<MeasurementState>();
    state->sampleRate = 1800;
    state->sampleCount = 1024;
    state->thdEnabled = 1;
    for (int k = 0; k <= 512; ++k) state->spectrum[k] = -70.0 + 10 * std::sin(k * 0.7);
    // With the view's top at 0 dB, this 5 dB peak must be cut.
    state->spectrum[200] = 5.0;  // above the zoomed top
    const int bins[5] = {100, 150, 300, 400, 120};
    for (int i = 0; i < 5; ++i) {
        state->harmonicBins[i] = bins[i];
        state->harmonicLevels[i] = -60.0;
    }
    // Entry 120 at -150 dB falls below the -100 dB bottom. Entry 400 is about 703 Hz, right of 540
    // Hz.
    state->harmonicLevels[4] = -150.0;           // below the zoomed bottom
    const PlotView v = View(0.1, 0.6, 0, -100);  // entries 51.2 .. 307.2, 90 .. 540 Hz
    const CPlotMapping m(kFrame, v, 1800, 512);

    CRecordingCanvas canvas;
    DrawZoomScales(canvas, m);
    std::vector<std::string> labels;
    for (const CanvasOp& op : canvas.Texts()) labels.push_back(op.text);
    // The edges, at 90 Hz, 540 Hz, 0 dB and -100 dB, carry no label. That leaves five frequency
    // lines and four level lines, so there are 9 grid lines and grid[5] is the first level line.
    QCOMPARE(labels, (std::vector<std::string>{"100Hz", "200Hz", "300Hz", "400Hz", "500Hz", "-80",
                                               "-60", "-40", "-20"}));
    const std::vector<CanvasOp> grid = canvas.Lines(kGridColor);
    QCOMPARE(grid.size(), std::size_t{9});
    QCOMPARE(grid[0].x0, m.XOfFraction(100.0 / 900));
    QCOMPARE(grid[5].y0, m.Y(-80));
    QCOMPARE(canvas.CurrentPen(), kBlack);

    canvas.ops.clear();
    canvas.SelectPen(kTraceColor);
    DrawLevels(canvas, m, state->spectrum, 512);
    const std::vector<CanvasOp> trace = canvas.Lines(kTraceColor);
    // About 256 entries lie in the view, so the trace has well over 200 segments.
    QVERIFY(trace.size() > 200);
    for (const CanvasOp& op : trace) {
        // Every segment stays inside the frame, ending at most one pixel short of its right and
        // bottom edges.
        QVERIFY(op.x0 >= kFrame.left && op.x1 <= kFrame.right - 1);
        QVERIFY(op.y0 >= kFrame.top && op.y1 <= kFrame.bottom - 1);
    }
    // The peak above the top is cut at the top edge, at entry 200's place.
    bool reachesTop = false;
    for (const CanvasOp& op : trace) {
        // Allows 2 px, since the cut segment may end beside the entry's exact column.
        if (op.y1 == kFrame.top && std::abs(op.x1 - m.XOfEntry(200)) <= 2) reachesTop = true;
    }
    QVERIFY(reachesTop);

    canvas.ops.clear();
    DrawZoomMarks(canvas, m, *state);
    std::vector<CanvasOp> stars = canvas.Texts();
    // Entry 400 lies right of the view and 120 below it: three marks.
    QCOMPARE(stars.size(), std::size_t{3});
    // The first mark sits 2 px left of, and 20 px above, the first harmonic's point.
    QCOMPARE(stars[0].x0, m.XOfEntry(100) - 2);
    QCOMPARE(stars[0].y0, m.Y(-60) - 20);
    QCOMPARE(stars[0].textColor, kHarmonicColor);
}

void TestZoom::valuesRoundToWhatAPixelResolves_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("resolution");
    QTest::addColumn<QString>("text");
    // In these rows, the value is kept to the decade of the resolution: units for 1.9, tenths for
    // 0.19, tens for 12 and thousandths for 0.001.
    QTest::newRow("1.9 Hz a pixel") << 246.75324675324677 << 1.9 << QStringLiteral("247");
    QTest::newRow("0.19 Hz a pixel") << 246.75324675324677 << 0.19 << QStringLiteral("246.8");
    QTest::newRow("12 Hz a pixel") << 246.75324675324677 << 12.0 << QStringLiteral("250");
    QTest::newRow("a power of ten") << 0.123456 << 0.001 << QStringLiteral("0.123");
    // A resolution of 0 leaves the value as it was.
    QTest::newRow("no resolution") << 1.5 << 0.0 << QStringLiteral("1.5");
}

void TestZoom::valuesRoundToWhatAPixelResolves() {
    QFETCH(double, value);
    QFETCH(double, resolution);
    QFETCH(QString, text);
    const double rounded = RoundToResolution(value, resolution);
    // Never further off than a pixel, and kept with no more digits than that.
    QVERIFY(resolution <= 0 || std::fabs(rounded - value) <= resolution);
    // Shortest text that reads back, as the profile keeps it.
    QCOMPARE(QString::number(rounded, 'g', QLocale::FloatingPointShortest), text);
}

QTEST_MAIN(TestZoom)
#include "test_zoom.moc"
