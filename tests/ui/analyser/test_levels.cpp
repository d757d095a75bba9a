// The Levels part of the Distortion window over the dialog's cycle: the
// instrument's bytes read in the chosen unit, window and channel gain; the
// choice kept in the profile section "Calibration"; a band typed in or dragged
// on the plot; and the over-range warning with the plot's red mark, which is
// drawn only when the block reached the rails.
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <cmath>
#include <vector>

#include "analysis/analysis.h"
#include "cli/replay.h"
#include "comlink/device_map.h"
#include "instrument/instrument.h"
#include "tests/ui/dialog_fixture.h"
#include "tests/ui/stand_in_fixture.h"
#include "ui/analyser/distortion_window.h"
#include "ui/analyser/levels_panel.h"
#include "ui/analyser/plot_analyser.h"
#include "ui/plot/qt_canvas.h"
#include "ui/spectrogram/spectrogram_dlg.h"

namespace {

constexpr int kRate = 1800;
constexpr int kCount = 1024;
constexpr double kPi = 3.14159265358979323846;

// A 10-bit block of a sine of rms volts at the input on entry `bin`, clamped
// to the converter's range as the instrument would send it.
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

QImage PaintToImage(MeasurementState& state, PlotArea& area, const PlotLayers* layers,
                    const QFont& font) {
    QImage image(513, 561, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 240));
    QPainter painter(&image);
    painter.setFont(font);
    CQtPlotCanvas canvas(painter);
    area.traceReady = true;
    PaintPlot(canvas, PlotRect{0, 0, 513, 561}, state, area, {}, layers);
    return image;
}

// The dialog with its real connection; boxes are only recorded.
class CRealDialog final : public CSpectrumDlg {
  public:
    using CSpectrumDlg::CSpectrumDlg;
    QStringList boxes;

  protected:
    void ShowMessageBox(const QString& text) override { boxes << text; }
};

// A dialog whose cycle hands over these bytes, as SingleConvert does, and
// analyses them with the chain.
struct LevelsFixture : DialogFixture {
    std::vector<unsigned char> bytes;

    void Begin(const QByteArray& ini = {}) {
        Start("[MyOrvanelAp]\nNumSampleSelection=3\n" + ini, true);
        state->resolution = 1;
        dialog->duringCycle = [this] {
            dialog->RefreshSettings();  // as SingleConvert takes the controls
            state->resolution = 1;
            dialog->BlockReceived(bytes.data(), static_cast<int>(bytes.size()));
            QVERIFY(AnalyseBlock(*state, bytes.data(), static_cast<int>(bytes.size())));
        };
    }
    CPlotAnalyser& Analyser() { return dialog->Analyser(); }
    CLevelsPanel* Panel() {
        if (!Analyser().LevelsPanel())
            Analyser().Action(QStringLiteral("actionDistortion"))->trigger();
        return Analyser().LevelsPanel();
    }
    void Cycle(std::vector<unsigned char> next) {
        bytes = std::move(next);
        dialog->OnSingleConvert();
    }
    // Types text into the panel's edit and finishes the edit.
    void Type(const char* name, const QString& text) {
        auto* edit = Panel()->findChild<QLineEdit*>(QString::fromLatin1(name));
        QVERIFY(edit);
        edit->setText(text);
        emit edit->editingFinished();
    }
    void Choose(const char* name, const QString& text) {
        auto* box = Panel()->findChild<QComboBox*>(QString::fromLatin1(name));
        QVERIFY(box);
        const int i = box->findText(text);
        QVERIFY(i >= 0);
        box->setCurrentIndex(i);
    }
    double Number(const char* name) {
        return Panel()->Text(QString::fromLatin1(name)).section(' ', 0, 0).toDouble();
    }
};

}  // namespace

class TestLevels : public QObject {
    Q_OBJECT
  private slots:
    void init() { ResetAnalysisState(); }
    void defaultsAreTheNominalViewAndWriteNothing();
    void unitWindowAndProbeGainReadTheToneFromTheBytes();
    void badInputIsRefusedAndNamed();
    void bandTypedOrDraggedOnThePlot();
    void overRangeWarnsAndMarksThePlotOnlyThen();
    void spectrogramLinesKeepTheirBlocksCount();
    void averagingOnIsPowerAndClearRestartsIt();
    void streamedBlocksBetweenSpectraAllEnterTheAverage();
    void streamedClippingMarksLinesAndWarns();
};

void TestLevels::defaultsAreTheNominalViewAndWriteNothing() {
    LevelsFixture f;
    f.Begin();
    f.Cycle(ToneBytes(1.0, 100));
    CLevelsPanel* panel = f.Panel();
    QVERIFY(panel);
    QCOMPARE(panel->Text(QStringLiteral("levelUnit")), QStringLiteral("dBm"));
    QCOMPARE(panel->Text(QStringLiteral("levelWindow")), QStringLiteral("blackman-harris"));
    QCOMPARE(panel->Text(QStringLiteral("channelGain")), QStringLiteral("1"));
    // The nominal scale reads what the chain reads for the fundamental's entry.
    QVERIFY(std::fabs(f.Number("levelFundamental") - f.state->fundamentalLevel) < 0.2);
    // ENBW of Blackman-Harris 4-term, and RBW = ENBW x 1800 / 1024.
    QCOMPARE(panel->Text(QStringLiteral("levelEnbw")), QStringLiteral("2.00 bins"));
    QCOMPARE(panel->Text(QStringLiteral("levelRbw")), QStringLiteral("3.52 Hz"));
    QVERIFY(!panel->OverRangeShown());
    f.dialog.reset();
    QFile file(f.ProfilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("[Calibration]"));
}

void TestLevels::unitWindowAndProbeGainReadTheToneFromTheBytes() {
    LevelsFixture f;
    f.Begin();
    f.Cycle(ToneBytes(1.5, 100));
    f.Choose("levelUnit", QStringLiteral("dBV"));
    // 1.5 V RMS at the input: 3.52 dBV.
    QVERIFY2(std::fabs(f.Number("levelFundamental") - 20 * std::log10(1.5)) < 0.01,
             qPrintable(f.Panel()->Text(QStringLiteral("levelFundamental"))));
    f.Choose("levelWindow", QStringLiteral("flattop"));
    f.Type("channelGain", QStringLiteral("10"));
    f.Type("channelName", QStringLiteral("probe x10"));
    QCOMPARE(f.Panel()->Text(QStringLiteral("levelEnbw")), QStringLiteral("3.77 bins"));
    QCOMPARE(f.Panel()->Text(QStringLiteral("levelRbw")), QStringLiteral("6.63 Hz"));
    // The x10 probe: 15 V RMS = 23.52 dBV, read from the block already shown.
    QVERIFY2(std::fabs(f.Number("levelFundamental") - 20 * std::log10(15.0)) < 0.01,
             qPrintable(f.Panel()->Text(QStringLiteral("levelFundamental"))));
    f.Choose("levelUnit", QStringLiteral("Vrms"));
    QVERIFY(std::fabs(f.Number("levelFundamental") - 15.0) < 0.02);
    // A cycle after the change reads the same.
    f.Cycle(ToneBytes(1.5, 100));
    QVERIFY(std::fabs(f.Number("levelFundamental") - 15.0) < 0.02);

    // Kept in the profile, per channel; the next dialog starts with it.
    const int channel = f.state->channel;
    f.dialog.reset();
    QFile file(f.ProfilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("[Calibration]"), text.constData());
    QVERIFY2(text.contains("Unit=Vrms"), text.constData());
    QVERIFY2(text.contains("Window=flattop"), text.constData());
    QVERIFY2(text.contains(QByteArray("Gain") + QByteArray::number(channel) + "=10"),
             text.constData());
    QVERIFY2(text.contains("NumSampleSelection=3"), text.constData());
    f.dialog = std::make_unique<CTestDialog>(*f.state, f.area, *f.profile);
    const CalibrationChoice& c = f.dialog->Analyser().Calibration();
    QCOMPARE(c.unit, LevelUnit::Vrms);
    QCOMPARE(c.window, WindowKind::FlatTop);
    QCOMPARE(c.channels[channel].gain, 10.0);
    QCOMPARE(c.channels[channel].name, std::string("probe x10"));
}

void TestLevels::badInputIsRefusedAndNamed() {
    LevelsFixture f;
    f.Begin();
    f.Cycle(ToneBytes(1.0, 100));
    f.Type("channelGain", QStringLiteral("0"));
    QVERIFY2(f.Panel()->Problem().contains(QStringLiteral("gain 0")),
             qPrintable(f.Panel()->Problem()));
    QCOMPARE(f.Panel()->Text(QStringLiteral("channelGain")), QStringLiteral("1"));
    f.Type("channelOffset", QStringLiteral("2,5"));
    QVERIFY2(f.Panel()->Problem().contains(QStringLiteral("'2,5'")),
             qPrintable(f.Panel()->Problem()));
    f.Type("bandFrom", QStringLiteral("500"));
    f.Type("bandTo", QStringLiteral("100"));
    QVERIFY2(f.Panel()->Problem().contains(QStringLiteral("'500'")),
             qPrintable(f.Panel()->Problem()));
    QVERIFY(!f.Analyser().Calibration().band);
    // A band above half the rate is refused by the reading, with the limit.
    f.Type("bandFrom", QStringLiteral("100"));
    f.Type("bandTo", QStringLiteral("5000"));
    QVERIFY2(f.Panel()->Text(QStringLiteral("levelBand")).contains(QStringLiteral("900")),
             qPrintable(f.Panel()->Text(QStringLiteral("levelBand"))));
    f.Type("channelGain", QStringLiteral("2"));
    QVERIFY(f.Panel()->Problem().isEmpty());
}

void TestLevels::bandTypedOrDraggedOnThePlot() {
    LevelsFixture f;
    f.Begin();
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    // Entry 100 is 175.8 Hz at 1800 s/s and 1024 samples.
    f.Cycle(ToneBytes(0.5, 100));
    f.Choose("levelUnit", QStringLiteral("dBV"));
    f.Type("bandFrom", QStringLiteral("150"));
    f.Type("bandTo", QStringLiteral("200"));
    QVERIFY2(std::fabs(f.Number("levelBand") - 20 * std::log10(0.5)) < 0.02,
             qPrintable(f.Panel()->Text(QStringLiteral("levelBand"))));
    // A band beside the tone holds the converter's noise only.
    f.Type("bandFrom", QStringLiteral("400"));
    f.Type("bandTo", QStringLiteral("600"));
    QVERIFY2(f.Number("levelBand") < -40, qPrintable(f.Panel()->Text(QStringLiteral("levelBand"))));

    // Dragged on the plot while "Set on plot" is down; the button comes up after.
    f.Panel()->BandOnPlotButton()->setChecked(true);
    f.dialog->update();
    QCoreApplication::processEvents();
    const PlotRect r = f.area.plotRect;
    const int x0 = r.left + r.Width() / 10;
    const int x1 = r.left + r.Width() / 4;
    const int y = (r.top + r.bottom) / 2;
    QTest::mousePress(f.dialog.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x0, y));
    QTest::mouseMove(f.dialog.get(), QPoint(x1, y));
    QTest::mouseRelease(f.dialog.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x1, y));
    const CalibrationChoice& c = f.Analyser().Calibration();
    QVERIFY(c.band);
    const double hzPerPixel = 900.0 / r.Width();
    QVERIFY2(std::fabs(c.bandFromHz - 90.0) < 2 * hzPerPixel,
             qPrintable(QString::number(c.bandFromHz)));
    QVERIFY2(std::fabs(c.bandToHz - 225.0) < 2 * hzPerPixel,
             qPrintable(QString::number(c.bandToHz)));
    // Kept as the plot resolves it (about 2 Hz a pixel here): whole hertz.
    QCOMPARE(c.bandFromHz, std::round(c.bandFromHz));
    QCOMPARE(c.bandToHz, std::round(c.bandToHz));
    QCOMPARE(QString::fromStdString(NumberText(c.bandToHz)),
             QString::number(static_cast<int>(c.bandToHz)));
    QVERIFY(!f.Panel()->BandOnPlotButton()->isChecked());
    QVERIFY(std::fabs(f.Number("levelBand") - 20 * std::log10(0.5)) < 0.02);
    // The drag set the band, not the zoom or the marker.
    QVERIFY(f.Analyser().View().IsDefault());
}

void TestLevels::overRangeWarnsAndMarksThePlotOnlyThen() {
    LevelsFixture f;
    f.Begin();
    CPlotAnalyser& a = f.Analyser();
    CLevelsPanel* panel = f.Panel();
    const QFont font = f.dialog->PlotFont();

    f.Cycle(ToneBytes(3.0, 100));  // 4.24 V peak: inside the rails
    QCOMPARE(a.OverRangeSamples(), 0);
    QVERIFY(!panel->OverRangeShown());
    const QImage clean = PaintToImage(*f.state, f.area, a.Layers(), font);
    QCOMPARE(clean, PaintToImage(*f.state, f.area, nullptr, font));

    f.Cycle(ToneBytes(5.0, 100));  // 7.07 V peak: clipped at both rails
    const int count = a.OverRangeSamples();
    QVERIFY(count > 100);
    QVERIFY(panel->OverRangeShown());
    QCOMPARE(panel->Text(QStringLiteral("overRange")),
             QStringLiteral("Over range: %1 of 1024 samples").arg(count));
    const QImage marked = PaintToImage(*f.state, f.area, a.Layers(), font);
    const QImage plain = PaintToImage(*f.state, f.area, nullptr, font);
    // The mark changes the frame's top right corner only, and in red.
    const PlotRect r = f.area.plotRect;
    int red = 0;
    for (int y = 0; y < marked.height(); ++y) {
        for (int x = 0; x < marked.width(); ++x) {
            if (marked.pixel(x, y) == plain.pixel(x, y)) continue;
            QVERIFY2(x >= r.right - 80 && x < r.right && y >= r.top && y < r.top + 20,
                     qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            const QColor c = marked.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 100 && c.blue() < 100) ++red;
        }
    }
    QVERIFY(red > 20);

    // A spectrum without its bytes (a streamed block) claims no count.
    a.OnSpectrumUpdated();
    QCOMPARE(a.OverRangeSamples(), 0);
    QCOMPARE(PaintToImage(*f.state, f.area, a.Layers(), font),
             PaintToImage(*f.state, f.area, nullptr, font));

    // The window with a unit, a window and the warning, for the README's picture.
    const QByteArray shot = qgetenv("PELKOR_LEVELS_SCREENSHOT");
    f.Choose("levelUnit", QStringLiteral("dBV"));
    f.Choose("levelWindow", QStringLiteral("flattop"));
    f.Type("channelGain", QStringLiteral("10"));
    f.Type("channelName", QStringLiteral("x10 probe"));
    f.Type("bandFrom", QStringLiteral("100"));
    f.Type("bandTo", QStringLiteral("250"));
    f.Cycle(ToneBytes(5.0, 100));
    QVERIFY(panel->OverRangeShown());
    CDistortionWindow* window = a.DistortionWindow();
    window->adjustSize();
    const QPixmap pixmap = window->grab();
    QVERIFY(!pixmap.isNull());
    if (!shot.isEmpty()) QVERIFY(pixmap.save(QString::fromLocal8Bit(shot)));
}

// Each streamed line keeps its own block's count, through the ring, and the
// view marks exactly the lines that have one.
void TestLevels::spectrogramLinesKeepTheirBlocksCount() {
    CSpectrogramView view;
    view.resize(600, 400);
    view.Reset(kCount / 2 + 1, kRate);
    std::vector<double> levels(kCount / 2 + 1, -100.0);
    for (int i = 0; i < 5; ++i)
        view.AddLine(i * 0.5, levels.data(), kCount / 2 + 1, i == 3 ? 37 : 0);
    const CSpectrogramHistory& h = view.History();
    QCOMPARE(h.OverRange(0), 0);
    QCOMPARE(h.OverRange(1), 37);  // the fourth line added
    QCOMPARE(h.OverRange(2), 0);
    // One line marked: a tick of 4 red pixels at its left end, nothing else red.
    const QImage shot = view.grab().toImage();
    int red = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 30 && c.blue() < 30) ++red;
        }
    }
    QCOMPARE(red, 4);
    CSpectrogramHistory small(4);
    small.Reset(kCount / 2 + 1, kRate);
    for (int i = 0; i < 6; ++i) small.Add(i, levels.data(), kCount / 2 + 1, i);
    QCOMPARE(small.OverRange(0), 5);
    QCOMPARE(small.OverRange(3), 2);
}

// "On" averages power in the calibrated units: 1 V and 2 V RMS read
// sqrt((1 + 4) / 2) V, not the mean of their dB; "Clear" starts again.
void TestLevels::averagingOnIsPowerAndClearRestartsIt() {
    LevelsFixture f;
    f.Begin();
    f.Control<QRadioButton>(IDC_AVG_ON)->click();
    f.Choose("levelUnit", QStringLiteral("Vrms"));
    f.Cycle(ToneBytes(1.0, 100));
    f.Cycle(ToneBytes(2.0, 100));
    QCOMPARE(f.Analyser().Calibrated().Spectrum().Blocks(), 2);
    QVERIFY2(std::fabs(f.Number("levelFundamental") - std::sqrt(2.5)) < 0.005,
             qPrintable(f.Panel()->Text(QStringLiteral("levelFundamental"))));
    f.Control<QPushButton>(IDC_CLEAR)->click();
    f.Cycle(ToneBytes(2.0, 100));
    QCOMPARE(f.Analyser().Calibrated().Spectrum().Blocks(), 1);
    QVERIFY(std::fabs(f.Number("levelFundamental") - 2.0) < 0.005);
}

// A stream analyses several blocks per poll and shows the spectrum once: each
// block's bytes still enter the power average, in order.
void TestLevels::streamedBlocksBetweenSpectraAllEnterTheAverage() {
    LevelsFixture f;
    f.Begin();
    f.Control<QRadioButton>(IDC_AVG_ON)->click();
    f.Choose("levelUnit", QStringLiteral("Vrms"));
    f.Cycle(ToneBytes(1.0, 100));
    QCOMPARE(f.Analyser().Calibrated().Spectrum().Blocks(), 1);
    // Three streamed blocks, then one spectrum shown for the poll.
    std::vector<unsigned char> last;
    for (double rms : {2.0, 1.0, 2.0}) {
        last = ToneBytes(rms, 100);
        f.dialog->BlockReceived(last.data(), static_cast<int>(last.size()));
    }
    QVERIFY(AnalyseBlock(*f.state, last.data(), static_cast<int>(last.size())));
    f.Analyser().OnSpectrumUpdated();
    QCOMPARE(f.Analyser().Calibrated().Spectrum().Blocks(), 4);
    QVERIFY2(std::fabs(f.Number("levelFundamental") - std::sqrt(10.0 / 4)) < 0.005,
             qPrintable(f.Panel()->Text(QStringLiteral("levelFundamental"))));
    // A spectrum without bytes since (a cycle that failed) adds nothing again.
    f.Analyser().OnSpectrumUpdated();
    QCOMPARE(f.Analyser().Calibrated().Spectrum().Blocks(), 4);
}

// The stand-in instrument's tone over the rails, through a real Single Convert
// and then a stream: every line is marked, and the analyser reads each block's
// own bytes.
void TestLevels::streamedClippingMarksLinesAndWarns() {
    instrument::Options options;
    for (auto& c : options.channels) c = instrument::ChannelSignal{};
    options.channels[1].tones = {{300.0, 6.5}};  // 6.5 V peak: beyond +-5 V
    StandInFixture<CRealDialog> f;
    std::string error;
    QVERIFY2(
        f.Start(options, "[MyOrvanelAp]\nNumSampleSelection=3\nSampleRateSelection=12\n", &error),
        error.c_str());
    std::unique_ptr<MeasurementState>& state = f.state;
    CRealDialog& dialog = *f.dialog;
    QCOMPARE(state->connected, 1);
    state->channel = 1;
    dialog.ShowValues();
    CPlotAnalyser& a = dialog.Analyser();
    a.Action(QStringLiteral("actionDistortion"))->trigger();
    // One Single Convert first: the cycle itself hands its bytes over.
    dialog.OnSingleConvert();
    QVERIFY2(dialog.boxes.isEmpty(), qPrintable(dialog.boxes.join('|')));
    QVERIFY(a.OverRangeSamples() > 100);
    QVERIFY(a.LevelsPanel()->OverRangeShown());
    a.OnSpectrumUpdated();  // no bytes: the count goes, so the stream must bring its own
    QCOMPARE(a.OverRangeSamples(), 0);
    CSpectrogramDlg* window =
        OpenSpectrogram(&dialog, *state, dialog, [&a] { a.OnSpectrumUpdated(); });
    window->StartStream();
    QVERIFY(window->Streaming());
    const CSpectrogramHistory& history = window->View()->History();
    QTRY_VERIFY_WITH_TIMEOUT(history.Size() >= 4, 30000);
    window->StopStream();
    for (int age = 0; age < history.Size(); ++age) QVERIFY(history.OverRange(age) > 100);
    QVERIFY(a.OverRangeSamples() > 100);
    QVERIFY(a.LevelsPanel()->OverRangeShown());
    QVERIFY(a.Calibrated().HasBlock());
    QVERIFY2(dialog.boxes.isEmpty(), qPrintable(dialog.boxes.join('|')));
    window->close();
}

QTEST_MAIN(TestLevels)
#include "test_levels.moc"
