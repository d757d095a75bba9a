// The session's unit: the Levels part's choice reaches the plot's scale, the
// readouts, the tables, the copies and the CSV, and agrees with the Levels
// part; the nominal unit leaves the plot as it was, to the pixel.
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QtTest>
#include <cmath>
#include <random>
#include <vector>

#include "analysis/analysis.h"
#include "cli/replay.h"
#include "files/number_text.h"
#include "tests/ui/dialog_fixture.h"
#include "tests/ui/plot/recording_canvas.h"
#include "ui/analyser/distortion_window.h"
#include "ui/analyser/levels_panel.h"
#include "ui/analyser/peak_markers_window.h"
#include "ui/analyser/plot_analyser.h"
#include "ui/analyser/run_stats_window.h"
#include "ui/shared/unit_in_force.h"
#include "ui/spectrogram/spectrogram_dlg.h"

namespace {

constexpr int kCount = 1024;
constexpr int kBin = 100;
constexpr double kPi = 3.14159265358979323846;

// A 10-bit block of a sine of rms volts at the input on entry `bin`.
std::vector<unsigned char> ToneBytes(double rms, int bin) {
    std::vector<unsigned char> bytes;
    for (int t = 0; t < kCount; ++t) {
        const double v = rms * std::sqrt(2.0) * std::sin(2 * kPi * bin * t / kCount + 0.3);
        const long c = std::clamp<long>(std::lround((v / 2 + 2.5) * 1023 / 5), 0, 1023);
        bytes.push_back(static_cast<unsigned char>(c >> 8));
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
    }
    return bytes;
}

// The chain's nominal spectrum of volts at the input, as a cycle computes it.
std::vector<double> ChainSpectrum(std::vector<double> volts, int windowMode) {
    const int n = static_cast<int>(volts.size());
    std::vector<double> spectrum(static_cast<size_t>(n / 2 + 1));
    if (windowMode == 0) ApplyHarrisWindow(volts.data(), n);
    ComputeSpectrum(volts.data(), spectrum.data(), n, 1, true);
    ComputeSpectrum(volts.data(), spectrum.data(), n, 0, false);
    return spectrum;
}

double Leading(const QString& text) {
    return text.section(' ', 0, 0).toDouble();
}

struct UnitFixture : DialogFixture {
    std::vector<unsigned char> bytes;
    void Begin() {
        Start("[MyOrvanelAp]\nNumSampleSelection=3\nSampleRateSelection=5\n", true);
        state->resolution = 1;
        dialog->duringCycle = [this] {
            dialog->RefreshSettings();
            state->resolution = 1;
            dialog->BlockReceived(bytes.data(), static_cast<int>(bytes.size()));
            QVERIFY(AnalyseBlock(*state, bytes.data(), static_cast<int>(bytes.size())));
            dialog->ShowValues();  // as the cycle ends
        };
    }
    CPlotAnalyser& Analyser() { return dialog->Analyser(); }
    CLevelsPanel* Panel() {
        if (!Analyser().LevelsPanel()) Analyser().ShowDistortionWindow();
        return Analyser().LevelsPanel();
    }
    void Cycle() {
        bytes = ToneBytes(1.0, kBin);
        dialog->OnSingleConvert();
    }
    void ChooseUnit(const QString& unit) {
        auto* box = Panel()->findChild<QComboBox*>(QStringLiteral("levelUnit"));
        QVERIFY(box);
        box->setCurrentIndex(box->findText(unit));
    }
};

}  // namespace

class TestUnit : public QObject {
    Q_OBJECT
  private slots:
    void init() { ResetAnalysisState(); }
    void unitScaleReadsASineOfKnownLevel_data();
    void unitScaleReadsASineOfKnownLevel();
    void unitScaleReadsNoiseDensity();
    void dbvReachesEveryReadoutAndAgreesWithTheLevels();
    void plotScaleIsLabelledInTheUnit();
    void nominalUnitLeavesThePlotAsItWas();
    void spectrogramReadsTheUnitWithTheChainsWindow();
};

void TestUnit::unitScaleReadsASineOfKnownLevel_data() {
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("windowMode");
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("expected");  // the unit's value for 0.5 V rms at the input
    const double v = 0.5;
    QTest::newRow("dBV, Harris") << int(LevelUnit::Dbv) << 0 << 1.0 << 20 * std::log10(v);
    QTest::newRow("dBV, no window, x10 probe")
        << int(LevelUnit::Dbv) << 1 << 10.0 << 20 * std::log10(10 * v);
    QTest::newRow("dBu") << int(LevelUnit::Dbu) << 0 << 1.0 << 20 * std::log10(v / 0.7746);
    // Full scale is a 5 V-peak sine, whatever the probe.
    QTest::newRow("dBFS ignores gain")
        << int(LevelUnit::Dbfs) << 0 << 10.0 << 20 * std::log10(v / (5 / std::sqrt(2.0)));
    QTest::newRow("Vrms") << int(LevelUnit::Vrms) << 0 << 2.0 << 2 * v;
}

void TestUnit::unitScaleReadsASineOfKnownLevel() {
    QFETCH(int, unit);
    QFETCH(int, windowMode);
    QFETCH(double, gain);
    QFETCH(double, expected);
    const int n = 1024;
    std::vector<double> volts(n);
    for (int t = 0; t < n; ++t) volts[t] = 0.5 * std::sqrt(2.0) * std::sin(2 * kPi * 64 * t / n);
    const std::vector<double> spectrum = ChainSpectrum(volts, windowMode);
    LevelSettings settings;
    settings.unit = static_cast<LevelUnit>(unit);
    settings.calibration.gain = gain;
    const UnitScale scale = MakeUnitScale(settings, n, 6000, windowMode);
    const double got = scale.Value(spectrum[64]);
    if (scale.Linear()) {
        QVERIFY2(std::fabs(got / expected - 1) < 1e-3, qPrintable(QString::number(got)));
    } else {
        QVERIFY2(std::fabs(got - expected) < 0.01, qPrintable(QString::number(got)));
    }
}

void TestUnit::unitScaleReadsNoiseDensity() {
    // White noise of rms sigma spread over 0..rate/2: density sigma / sqrt(rate / 2).
    const int n = 8192;
    const double rate = 6000, sigma = 0.1;
    std::mt19937 random(7);
    std::normal_distribution<double> normal(0.0, sigma);
    std::vector<double> volts(n);
    for (double& v : volts) v = normal(random);
    for (const int windowMode : {0, 1}) {
        const std::vector<double> spectrum = ChainSpectrum(volts, windowMode);
        LevelSettings settings;
        settings.unit = LevelUnit::VoltsPerRootHz;
        const UnitScale scale = MakeUnitScale(settings, n, rate, windowMode);
        double power = 0;
        int bins = 0;
        for (int k = 10; k < n / 2 - 10; ++k, ++bins) power += std::pow(scale.Value(spectrum[k]), 2);
        const double density = std::sqrt(power / bins);
        const double expected = sigma / std::sqrt(rate / 2);
        QVERIFY2(std::fabs(density / expected - 1) < 0.1,
                 qPrintable(QStringLiteral("window %1: %2").arg(windowMode).arg(density)));
    }
}

void TestUnit::dbvReachesEveryReadoutAndAgreesWithTheLevels() {
    UnitFixture f;
    f.Begin();
    f.Cycle();
    f.ChooseUnit(QStringLiteral("dBV"));
    f.Analyser().ShowPeakMarkersWindow();
    f.Analyser().ShowStatisticsWindow();
    f.Cycle();
    const QString levels = f.Panel()->Text(QStringLiteral("levelFundamental"));
    QVERIFY2(levels.endsWith(QStringLiteral(" dBV")), qPrintable(levels));
    // 1 V rms reads 0 dBV: the Levels part, and everything that agrees with it.
    QVERIFY(std::fabs(Leading(levels)) < 0.1);

    // The Amplitude field, to its one decimal.
    const QString amplitude = QString::fromStdString(f.state->amplitudeText);
    QCOMPARE(amplitude, QString::fromStdString(FixedText(Leading(levels), 1)) + QStringLiteral(" dBV"));

    // The Distortion window: the fundamental as the Levels part reads it; the
    // harmonics' levels in the unit.
    CDistortionWindow* window = f.Analyser().DistortionWindow();
    QCOMPARE(window->Value(QStringLiteral("Level")), levels);
    for (int row = 0; row < 9; ++row) {
        const QString cell = window->HarmonicCell(row, 4);
        QVERIFY2(cell == QStringLiteral("-") || cell.endsWith(QStringLiteral(" dBV")),
                 qPrintable(cell));
    }
    QVERIFY(window->Text().contains(QStringLiteral("Unit: dBV")));

    // The cursor on the peak's entry at the height of 0 dBV.
    const UnitScale unit = f.Analyser().Unit();
    QCOMPARE(unit.unit, LevelUnit::Dbv);
    f.dialog->GrabPlot();  // a paint: the frame is known
    const PlotRect r = f.area.plotRect;
    const int x = EntryToX(r, kBin, kCount / 2);
    const int y = LevelToY(r, unit.NominalDb(0.0));
    f.dialog->OnMouseMove(QPoint(x, y));
    const QString cursor = QString::fromStdString(f.state->cursorText);
    QVERIFY2(cursor.endsWith(QStringLiteral("dBV")), qPrintable(cursor));
    const double cursorLevel = cursor.section(QStringLiteral("  "), 1).chopped(3).toDouble();
    QVERIFY2(std::fabs(cursorLevel) <= 200.0 / r.Height(), qPrintable(cursor));  // a pixel
    // The marker delta stays a difference in dB.
    f.dialog->OnLButtonDown(QPoint(x, y));
    f.dialog->OnMouseMove(QPoint(x, y + 20));
    QVERIFY(QString::fromStdString(f.state->markerText).endsWith(QStringLiteral("dB")));

    // The peak-marker table and the Statistics window.
    CPeakMarkersWindow* markers = f.Analyser().PeakMarkersWindow();
    markers->Highest();
    QVERIFY(markers->Cell(0, 2).endsWith(QStringLiteral(" dBV")));
    QVERIFY(std::fabs(Leading(markers->Cell(0, 2))) < 0.15);
    CRunStatsWindow* stats = f.Analyser().StatisticsWindow();
    const int level = static_cast<int>(RunFigure::Level);
    QCOMPARE(stats->Cell(level, 0), QStringLiteral("Level (dBV)"));
    QVERIFY2(std::fabs(stats->Cell(level, 1).toDouble()) < 0.15, qPrintable(stats->Cell(level, 1)));

    // Copy: the readouts in the unit and the Levels part.
    QGuiApplication::clipboard()->clear();
    f.dialog->CopyMeasurements();
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY(copied.contains(QStringLiteral("Amplitude: ") + amplitude));
    QVERIFY(copied.contains(QStringLiteral("Unit: dBV")));
    QVERIFY(copied.contains(QStringLiteral("Level (fundamental): ") + levels));

    // The CSV: a column in the unit, the unit, the settings and the source.
    const QString path = f.dir.filePath(QStringLiteral("s.csv"));
    QString error;
    QVERIFY(f.dialog->SaveSpectrumCsv(path, &error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("# source: COM3")));
    QVERIFY(lines.filter(QStringLiteral("# session: unit dBV, ")).size() == 1);
    const QString header = lines.filter(QStringLiteral("entry,")).value(0);
    const int column = header.split(QLatin1Char(',')).indexOf(QStringLiteral("level_dbv"));
    QVERIFY2(column > 0, qPrintable(header));
    const QString row = lines.filter(QRegularExpression(QStringLiteral("^%1,").arg(kBin))).value(0);
    QVERIFY2(std::fabs(row.split(QLatin1Char(',')).value(column).toDouble()) < 0.15, qPrintable(row));
}

void TestUnit::plotScaleIsLabelledInTheUnit() {
    UnitFixture f;
    f.Begin();
    f.Cycle();
    f.ChooseUnit(QStringLiteral("dBV"));
    const UnitScale unit = f.Analyser().Unit();
    CRecordingCanvas canvas;
    PlotArea area;
    area.traceReady = true;
    PaintPlot(canvas, PlotRect{0, 0, 513, 561}, *f.state, area, {}, f.Analyser().Layers());
    const PlotRect& r = area.plotRect;
    bool named = false;
    QStringList levels;
    for (const CanvasOp& op : canvas.Texts()) {
        named = named || op.text == "dBV";
        if (op.y0 > r.bottom || op.x0 >= r.left) continue;  // the level labels, left of the frame
        // Each a round value of the unit, 8 pixels above the line where that
        // value lies on the chain's nominal scale.
        levels << QString::fromStdString(op.text);
        const double value = std::stod(op.text);
        QCOMPARE(std::fmod(value, 20.0), 0.0);
        QCOMPARE(op.y0, LevelToY(r, unit.NominalDb(value)) - 8);
    }
    // 0 dBV lies 2.1 dB below the nominal scale's 0: the labels are the unit's own.
    QCOMPARE(levels, (QStringList{"-180", "-160", "-140", "-120", "-100", "-80", "-60", "-40", "-20", "0"}));
    QVERIFY(named);  // the indicator names the unit
}

void TestUnit::nominalUnitLeavesThePlotAsItWas() {
    UnitFixture f;
    f.Begin();
    f.Cycle();
    f.dialog->GrabPlot();  // the first paint draws no trace
    const QImage before = f.dialog->GrabPlot();
    const std::string amplitude = f.state->amplitudeText;
    QVERIFY(QString::fromStdString(amplitude).endsWith(QStringLiteral(" dBm")));
    f.ChooseUnit(QStringLiteral("dBV"));
    QVERIFY(f.dialog->GrabPlot() != before);
    QVERIFY(QString::fromStdString(f.state->amplitudeText).endsWith(QStringLiteral(" dBV")));
    f.ChooseUnit(QStringLiteral("dBm"));
    // The Distortion window stays open beside the dialog; the plot is the original's.
    QCOMPARE(f.dialog->GrabPlot(), before);
    QCOMPARE(f.state->amplitudeText, amplitude);
}

void TestUnit::spectrogramReadsTheUnitWithTheChainsWindow() {
    // A sine of 0.5 Vrms (-6.02 dBV) on a bin centre reads -6.0 dBV in the
    // waterfall whether the chain's window is Blackman-Harris or none.
    const int n = 1024, rate = 6000, bin = 64;
    std::vector<double> volts(n);
    for (int t = 0; t < n; ++t) volts[t] = 0.5 * std::sqrt(2.0) * std::sin(2 * kPi * bin * t / n);
    LevelSettings settings;
    settings.unit = LevelUnit::Dbv;
    const LevelSettings before = UnitInForce();
    SetUnitInForce(settings);
    for (const int windowMode : {0, 1}) {
        const std::vector<double> spectrum = ChainSpectrum(volts, windowMode);
        CSpectrogramView view;
        view.resize(700, 400);
        view.SetWindowMode(windowMode);
        view.Reset(n / 2 + 1, rate);
        view.AddLine(1.0, spectrum.data(), n / 2 + 1);
        const QRect r = view.WaterfallRect();
        // The pixel column whose entry is the tone's.
        const int columns = view.History().Columns();
        int x = -1;
        for (int px = r.left(); px <= r.right() && x < 0; ++px) {
            const int column = (px - r.left()) * columns / r.width();
            if (std::lround(view.History().ColumnFrequency(column) * n / rate) == bin) x = px;
        }
        QVERIFY(x >= 0);
        const QString text = view.ReadoutAt(QPoint(x, r.top()));
        QVERIFY2(text.endsWith(QStringLiteral("dBV")), qPrintable(text));
        const double db = text.section(QLatin1Char(' '), -1).chopped(3).toDouble();
        QVERIFY2(std::fabs(db - 20 * std::log10(0.5)) < 0.1,
                 qPrintable(QStringLiteral("window %1: %2").arg(windowMode).arg(text)));
    }
    SetUnitInForce(before);
}

QTEST_MAIN(TestUnit)
#include "test_unit.moc"
