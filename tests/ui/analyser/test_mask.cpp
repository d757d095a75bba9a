// The "Mask…" window over the dialog's cycles: a mask read from its CSV passes
// a clean tone and fails the same tone with a spur, naming the spur's
// frequency; the plot draws the mask and marks the spur; a corrupt file is
// refused with its line and keeps the mask before; an absolute mask in another
// unit than the levels is said, not judged.
#include <QFile>
#include <QPainter>
#include <QtTest>
#include <cmath>
#include <vector>

#include "analysis/analysis.h"
#include "cli/replay.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/analyser/levels_panel.h"
#include "ui/analyser/mask_window.h"
#include "ui/analyser/plot_analyser.h"
#include "ui/plot/qt_canvas.h"

namespace {

constexpr int kRate = 1800;
constexpr int kCount = 1024;
constexpr int kToneBin = 100;
constexpr int kSpurBin = 300;
constexpr double kPi = 3.14159265358979323846;

// A 10-bit block of a 1 V RMS sine on entry kToneBin, with a second sine of
// spurDbc relative to it on kSpurBin (none for 0), as the instrument sends it.
std::vector<unsigned char> ToneBytes(double spurDbc) {
    const double spur = spurDbc < 0 ? std::pow(10.0, spurDbc / 20) : 0.0;
    std::vector<unsigned char> bytes;
    for (int t = 0; t < kCount; ++t) {
        const double v = std::sqrt(2.0) * (std::sin(2 * kPi * kToneBin * t / kCount + 0.3) +
                                           spur * std::sin(2 * kPi * kSpurBin * t / kCount + 1.1));
        const long c = std::clamp<long>(std::lround((v / 2 + 2.5) * 1023 / 5), 0, 1023);
        bytes.push_back(static_cast<unsigned char>(c >> 8));
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
    }
    return bytes;
}

struct MaskFixture : DialogFixture {
    std::vector<unsigned char> bytes;

    void Begin() {
        Start("[MyOrvanelAp]\nNumSampleSelection=3\n", true);
        state->resolution = 1;
        dialog->duringCycle = [this] {
            dialog->RefreshSettings();
            state->resolution = 1;
            dialog->BlockReceived(bytes.data(), static_cast<int>(bytes.size()));
            QVERIFY(AnalyseBlock(*state, bytes.data(), static_cast<int>(bytes.size())));
        };
    }
    CPlotAnalyser& Analyser() { return dialog->Analyser(); }
    CMaskWindow& Window() {
        if (!Analyser().MaskWindow()) Analyser().ShowMaskWindow();
        return *Analyser().MaskWindow();
    }
    void Cycle(double spurDbc) {
        bytes = ToneBytes(spurDbc);
        dialog->OnSingleConvert();
    }
    QString Write(const char* name, const QByteArray& text) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(text);
        return path;
    }
    QImage Plot() {
        QImage image(513, 561, QImage::Format_RGB32);
        image.fill(QColor(240, 240, 240));
        QPainter painter(&image);
        CQtPlotCanvas canvas(painter);
        area.traceReady = true;
        PaintPlot(canvas, PlotRect{0, 0, 513, 561}, *state, area, {}, Analyser().Layers());
        return image;
    }
};

// Pixels of the colour in the columns x0..x1 of the image.
int Count(const QImage& image, QColor colour, int x0, int x1) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, image.width() - 1); ++x)
            if (image.pixelColor(x, y) == colour) ++n;
    return n;
}

// A flat -55 dBc above 20 Hz: a 10-bit tone keeps below it (its highest
// quantisation spur is near -64 dBc), a -40 dBc spur does not.
const QByteArray kMask = "# production mask\nfrequency_hz,max_dBc\n0,-30\n20,-55\n900,-55\n";

}  // namespace

class TestMask : public QObject {
    Q_OBJECT
  private slots:
    void init() { ResetAnalysisState(); }
    void aCleanTonePassesAndASpurFailsAtItsFrequency();
    void aCorruptMaskIsRefusedWithItsLineAndTheOneBeforeStays();
    void anAbsoluteMaskIsJudgedOnlyInItsOwnUnit();
};

void TestMask::aCleanTonePassesAndASpurFailsAtItsFrequency() {
    MaskFixture f;
    f.Begin();
    CMaskWindow& w = f.Window();
    QString error;
    QVERIFY2(w.LoadMask(f.Write("unit.csv", kMask), &error), qPrintable(error));
    QCOMPARE(w.Verdict(), QString());

    f.Cycle(0);
    QCOMPARE(f.state->fundamentalBin, kToneBin);
    QCOMPARE(w.Verdict(), QStringLiteral("PASS"));
    QVERIFY2(w.LastVerdict().worstMarginDb > 5, qPrintable(w.Detail()));
    QVERIFY(w.LastVerdict().checked);
    const QImage clean = f.Plot();

    f.Cycle(-40);
    QCOMPARE(w.Verdict(), QStringLiteral("FAIL"));
    const double binHz = static_cast<double>(kRate) / kCount;
    // The spur is 15 dB over the mask, within the window's lobe of its entry.
    QVERIFY2(std::fabs(w.LastVerdict().worstFrequencyHz - kSpurBin * binHz) <= binHz,
             qPrintable(w.Detail()));
    QVERIFY2(std::fabs(w.LastVerdict().worstMarginDb + 15) < 0.5, qPrintable(w.Detail()));
    QVERIFY(w.LastVerdict().entriesOver >= 1);
    const std::vector<double>& margins = w.Margins();
    for (size_t k = 0; k < margins.size(); ++k) {
        if (margins[k] < 0) QVERIFY2(std::abs(static_cast<int>(k) - kSpurBin) <= 4, qPrintable(QString::number(k)));
    }
    QVERIFY2(w.Detail().contains(QString::number(kSpurBin * binHz, 'g', 8)), qPrintable(w.Detail()));
    QCOMPARE(w.CountsText(), QStringLiteral("Cycles since loading: 1 passed, 1 failed"));

    // The plot: the mask's line across the frame, and the spur boxed in red.
    const QImage failed = f.Plot();
    const PlotRect& r = f.area.plotRect;
    const QColor mask(128, 0, 160), red(255, 0, 0);
    QVERIFY2(Count(failed, mask, r.left, r.right) >= (r.right - r.left) / 2,
             qPrintable(QString::number(Count(failed, mask, r.left, r.right))));
    const int spurX = r.left + (r.right - r.left) * kSpurBin / (kCount / 2);
    const int redNear = Count(failed, red, spurX - 6, spurX + 6);
    QVERIFY2(redNear > Count(clean, red, spurX - 6, spurX + 6) + 10, qPrintable(QString::number(redNear)));

    // Closed, the window leaves the plot as it was and judges nothing.
    w.close();
    f.Cycle(-40);
    QCOMPARE(w.CountsText(), QStringLiteral("Cycles since loading: 1 passed, 1 failed"));
    QCOMPARE(Count(f.Plot(), mask, r.left, r.right), 0);
}

void TestMask::aCorruptMaskIsRefusedWithItsLineAndTheOneBeforeStays() {
    MaskFixture f;
    f.Begin();
    CMaskWindow& w = f.Window();
    QString error;
    QVERIFY(w.LoadMask(f.Write("good.csv", kMask), &error));
    const QString bad = f.Write("bad.csv", "frequency_hz,max_dBc\n0,-50\n100,-5O\n");
    QVERIFY(!w.LoadMask(bad, &error));
    QVERIFY2(error.startsWith(bad + QStringLiteral(":3:")), qPrintable(error));
    QVERIFY(!w.LoadMask(f.dir.filePath(QStringLiteral("missing.csv")), &error));
    QVERIFY2(error.contains(QStringLiteral("missing.csv")), qPrintable(error));
    // The good one still judges.
    QCOMPARE(w.Mask().frequencies.size(), size_t{3});
    f.Cycle(-40);
    QCOMPARE(w.Verdict(), QStringLiteral("FAIL"));
}

void TestMask::anAbsoluteMaskIsJudgedOnlyInItsOwnUnit() {
    MaskFixture f;
    f.Begin();
    CMaskWindow& w = f.Window();
    QString error;
    // 1 V RMS is 0 dBV; the spur -40 dBV on a bound of -50 dBV.
    QVERIFY(w.LoadMask(f.Write("abs.csv", "frequency_hz,max_dBV\n0,-50\n900,-50\n"), &error));
    f.Cycle(-40);
    QCOMPARE(w.Verdict(), QString());
    QCOMPARE(w.CountsText(), QStringLiteral("Cycles since loading: 0 passed, 0 failed"));

    f.Analyser().ShowDistortionWindow();
    CalibrationChoice choice = f.Analyser().Calibration();
    choice.unit = LevelUnit::Dbv;
    f.Analyser().SetCalibration(choice);
    f.Cycle(-40);
    QCOMPARE(w.Verdict(), QStringLiteral("FAIL"));
    const double binHz = static_cast<double>(kRate) / kCount;
    QVERIFY2(std::fabs(w.LastVerdict().worstFrequencyHz - kSpurBin * binHz) <= binHz,
             qPrintable(w.Detail()));
    QVERIFY2(std::fabs(w.LastVerdict().worstMarginDb + 10) < 0.5, qPrintable(w.Detail()));
    f.Cycle(0);
    QCOMPARE(w.Verdict(), QStringLiteral("PASS"));
}

QTEST_MAIN(TestMask)
#include "test_mask.moc"
