// The desktop's habits of the dialog: Ctrl+S, Ctrl+Shift+S and Ctrl+C, the
// filter's extension added to a bare name, the time-stamped suggestion, and the
// '#' lines that open the CSV.
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "analysis/analysis.h"
#include "comlink/device_map.h"
#include "instrument/instrument.h"
#include "ui/spectrogram/spectrogram_dlg.h"

#include "tests/ui/dialog_fixture.h"
#include "tests/ui/stand_in_fixture.h"
#include "ui/analyser/plot_analyser.h"
#include "ui/analyser/plot_pan.h"
#include "ui/shared/save_names.h"

namespace {

// Answers the save dialog with a bare name in the test's folder.
class CAnsweringDialog final : public CSpectrumDlg {
  public:
    using CSpectrumDlg::CSpectrumDlg;
    // Returned unchanged for every save prompt. Tests set it before each key press that leads to a
    // save.
    QString answer;
    QStringList asked;  // the filters asked with

  protected:
    // Records the filter and ignores the title. No real file dialog ever opens.
    QString AskSavePath(const QString& /*title*/, const QString& filter) override {
        asked << filter;
        return answer;
    }
    // Any message box fails the running test at once, with the box's text as the failure message.
    // A save that reports an error therefore cannot pass silently.
    void ShowMessageBox(const QString& text) override { QFAIL(qPrintable(text)); }
};

// The real dialog, answering the question before quitting as a test says.
class CQuittingDialog final : public CSpectrumDlg {
  public:
    using CSpectrumDlg::CSpectrumDlg;
    // Starts false, so the first question about closing is refused and the dialog stays open.
    bool answer = false;
    // One entry per question asked; its size counts how often closing was asked.
    QStringList asked;

  protected:
    // Every request to close passes through here, whether from Escape or the close box.
    bool AskToClose(const QString& question) override {
        asked << question;
        return answer;
    }
    void ShowMessageBox(const QString& text) override { QFAIL(qPrintable(text)); }
};

}  // namespace

class TestDesktop : public QObject {
    Q_OBJECT
  private slots:
    void filtersExtensionIsAddedToABareName_data();
    void filtersExtensionIsAddedToABareName();
    void suggestionIsTimeStampedInTheLastFolder();
    void keysSaveAndCopy();
    void dragPansAZoomedPlotAndHomeResets();
    void statisticsCountEachNewSpectrumOnce();
    void quittingWhileRecordingAsksFirst();
};

// Pure cases for WithFilterExtension: the name given, the filter chosen, and the path expected
// back.
void TestDesktop::filtersExtensionIsAddedToABareName_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("saved");
    const QString csv = QStringLiteral("CSV files (*.csv)");
    const QString png = QStringLiteral("PNG images (*.png)");
    // A bare name takes the extension from the filter's "(*.csv)" pattern.
    QTest::newRow("bare") << "/tmp/x/spec1" << csv << "/tmp/x/spec1.csv";
    QTest::newRow("bare png") << "/tmp/x/plot" << png << "/tmp/x/plot.png";
    // A name with its own extension keeps it, even when it differs from the filter's.
    QTest::newRow("own extension kept") << "/tmp/x/spec1.txt" << csv << "/tmp/x/spec1.txt";
    QTest::newRow("same extension once") << "/tmp/x/spec1.csv" << csv << "/tmp/x/spec1.csv";
    // The dot in the folder name does not count; only the last path component decides whether a
    // name is bare.
    QTest::newRow("dotted folder, bare name") << "/tmp/x.d/spec1" << csv << "/tmp/x.d/spec1.csv";
    // A name ending in a dot counts as having an extension, so nothing is added.
    QTest::newRow("trailing dot is the operator's") << "/tmp/x/spec1." << csv << "/tmp/x/spec1.";
    // An empty answer, a cancelled dialog, stays empty rather than becoming ".csv".
    QTest::newRow("cancelled") << "" << csv << "";
    // The pattern "(*)" yields no extension, so the name is returned as given.
    QTest::newRow("filter without extension") << "/tmp/x/a" << "All files (*)" << "/tmp/x/a";
}

void TestDesktop::filtersExtensionIsAddedToABareName() {
    QFETCH(QString, given);
    QFETCH(QString, filter);
    QFETCH(QString, saved);
    QCOMPARE(WithFilterExtension(given, filter), saved);
}

void TestDesktop::suggestionIsTimeStampedInTheLastFolder() {
    // A fixed moment makes the suggested name predictable: 10:15:00 becomes 101500 in the file
    // name.
    const QDateTime when(QDate(2026, 12, 13), QTime(10, 15, 0));
    // The suggestion is the last folder, then "pelkor-", the date and the time without separators,
    // and the extension.
    QCOMPARE(SuggestedSavePath(QStringLiteral("/data/runs"), when, QStringLiteral("csv")),
             QStringLiteral("/data/runs/pelkor-2026-12-13-101500.csv"));
    // With no last folder, the suggestion is a bare file name with no leading separator.
    QCOMPARE(SuggestedSavePath(QString(), when, QStringLiteral("png")),
             QStringLiteral("pelkor-2026-12-13-101500.png"));
    // FilterExtension extracts "png" from the pattern inside the parentheses.
    QCOMPARE(FilterExtension(QStringLiteral("PNG images (*.png)")), QStringLiteral("png"));
}

void TestDesktop::keysSaveAndCopy() {
    DialogFixture f;
    f.profile = std::make_unique<CQtProfile>(f.ProfilePath());
    CAnsweringDialog dialog(*f.state, f.area, *f.profile);
    // OnInitDialog runs before show, so the dialog is set up from the profile before it is drawn.
    dialog.OnInitDialog();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // These values are set after initialisation, so the CSV's header must report 1800 and 128, not
    // the profile's defaults.
    f.state->sampleCount = 128;
    f.state->sampleRate = 1800;
    f.state->spectrum[3] = -12.5;

    // A bare name: Ctrl+S must write spec1.csv, with the extension taken from the CSV filter.
    dialog.answer = f.dir.filePath(QStringLiteral("spec1"));
    QTest::keyClick(&dialog, Qt::Key_S, Qt::ControlModifier);
    // Exactly one prompt so far, and it offered the CSV filter.
    QCOMPARE(dialog.asked, QStringList{QStringLiteral("CSV files (*.csv)")});
    QFile csv(f.dir.filePath(QStringLiteral("spec1.csv")));
    QVERIFY2(csv.open(QIODevice::ReadOnly), "Ctrl+S saved spec1 as spec1.csv");
    const QByteArray text = csv.readAll();
    QVERIFY(text.startsWith("# pelkor spectrum: saved "));
    // The sample rate and sample count lines must be adjacent and in this order.
    QVERIFY(text.contains("\n# sample_rate_hz: 1800\n# samples: 128\n"));
    QVERIFY(text.contains("\n# unit: "));
    // The column header is followed directly by entry 0 at 0 Hz; the level is not checked.
    QVERIFY(text.contains("\nentry,frequency_hz,level_db\n0,0,"));

    dialog.answer = f.dir.filePath(QStringLiteral("plot1"));
    QTest::keyClick(&dialog, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    // Ctrl+Shift+S prompts a second time; the second filter itself is not compared.
    QCOMPARE(dialog.asked.size(), 2);
    // The PNG filter's extension was added to plot1, and the file must load as an image.
    QVERIFY(!QImage(f.dir.filePath(QStringLiteral("plot1.png"))).isNull());

    // The clipboard is cleared first, so finding 1800 can only come from Ctrl+C.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&dialog, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("1800")));
    // Nothing else was written.
    QCOMPARE(QDir(f.dir.path()).entryList({QStringLiteral("*.csv"), QStringLiteral("*.png")}),
             (QStringList{QStringLiteral("plot1.png"), QStringLiteral("spec1.csv")}));
    dialog.close();
}

void TestDesktop::dragPansAZoomedPlotAndHomeResets() {
    DialogFixture f;
    f.Start();
    f.state->sampleCount = 1024;
    // The resize and the grab below paint once, which sets area.plotRect that the drags are
    // measured in.
    f.dialog->resize(600, 500);
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    f.dialog->grab();
    const PlotRect r = f.area.plotRect;
    CPlotAnalyser& analyser = f.dialog->Analyser();
    // The fields are fromFraction 0.2, toFraction 0.4, topDb -20 and bottomDb -100: a frequency
    // span of 0.2 and a level span of 80 dB.
    const PlotView zoomed{0.2, 0.4, -20.0, -100.0};
    analyser.SetView(zoomed);
    QCOMPARE(analyser.View(), zoomed);

    // Builds a mouse event with local and global positions and delivers it synchronously, so the
    // view has changed by the time send returns.
    auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held,
                    Qt::KeyboardModifiers modifiers) {
        QMouseEvent e(type, QPointF(p), QPointF(f.dialog->mapToGlobal(p)), button, held, modifiers);
        QApplication::sendEvent(f.dialog.get(), &e);
    };
    // A press, moves to the midpoint and the end with the button held, then a release at the end.
    auto drag = [&](QPoint from, QPoint to, Qt::MouseButton button, Qt::KeyboardModifiers mods) {
        send(QEvent::MouseButtonPress, from, button, button, mods);
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button, mods);
        send(QEvent::MouseMove, to, Qt::NoButton, button, mods);
        send(QEvent::MouseButtonRelease, to, button, Qt::NoButton, mods);
    };
    const QPoint centre(r.left + r.Width() / 2, r.top + r.Height() / 2);
    // A tenth of the width to the right: the picture follows, the view moves left
    // by a tenth of its span; a quarter of the height down: up by 20 dB.
    drag(centre, centre + QPoint(r.Width() / 10, r.Height() / 4), Qt::MiddleButton, Qt::NoModifier);
    // Worked: a tenth of the width shifts the view by 0.2 / 10 = 0.02, so 0.2..0.4 becomes
    // 0.18..0.38.
    QVERIFY(std::abs(analyser.View().fromFraction - 0.18) < 1e-3);
    QVERIFY(std::abs(analyser.View().toFraction - 0.38) < 1e-3);
    // A quarter of the height is 80 / 4 = 20 dB, so -20..-100 becomes 0..-80.
    QVERIFY(std::abs(analyser.View().topDb - 0.0) < 0.5);
    QVERIFY(std::abs(analyser.View().bottomDb - -80.0) < 0.5);
    QCOMPARE(f.area.markerX, 0);  // no marker from a pan
    // Ctrl with the left button pans too, and the view stops at the scale's ends.
    drag(centre, centre + QPoint(r.Width() * 3, -r.Height() * 3), Qt::LeftButton, Qt::ControlModifier);
    // Moving left by 3 × 0.2 would give a start of -0.42. Instead the view stops at 0 and keeps
    // its 0.2 span.
    QVERIFY(std::abs(analyser.View().fromFraction - 0.0) < 1e-9);
    QVERIFY(std::abs(analyser.View().toFraction - 0.2) < 1e-9);
    QVERIFY(std::abs(analyser.View().bottomDb - kFullBottomDb) < 1e-9);
    // The level span of 80 dB is kept while the bottom sits at kFullBottomDb.
    QVERIFY(std::abs(analyser.View().topDb - (kFullBottomDb + 80)) < 1e-9);
    QCOMPARE(f.area.markerX, 0);

    // Home restores the default view, so the next click is no longer read as a pan.
    QTest::keyClick(f.dialog.get(), Qt::Key_Home);
    QVERIFY(analyser.View().IsDefault());
    // Over the default view a Ctrl-click is the plain click: it sets the marker.
    send(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    send(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    // The marker is set at the pressed x, the plot's centre.
    QCOMPARE(f.area.markerX, centre.x());
}

// A tone of 1 V at bin 37 of 1024 samples with noise of the given seed.
static void Measure(MeasurementState& state, unsigned seed) {
    // 37 whole periods in 1024 samples place the tone exactly on bin 37.
    state.sampleCount = 1024;
    state.sampleRate = 1800;
    unsigned r = seed;
    for (int j = 0; j < 1024; ++j) {
        // Unsigned arithmetic wraps modulo 2^32, so each seed gives its own repeatable sequence.
        r = r * 1103515245u + 12345u;
        // The noise term ((r >> 8) % 1000) / 1e5 lies between 0 and 0.00999, small beside the 1 V
        // tone.
        state.samples[j] = std::sin(2 * M_PI * 37 * j / 1024.0) + ((r >> 8) % 1000) / 1e5;
    }
    ApplyHarrisWindow(state.samples, 1024);
    ComputeSpectrum(state.samples, state.spectrum, 1024, 0, false);
    // FindPeaks reads the spectrum just computed and fills the result fields of state.
    FindPeaks(state);
}

void TestDesktop::statisticsCountEachNewSpectrumOnce() {
    DialogFixture f;
    f.Start({}, true);
    CPlotAnalyser& analyser = f.dialog->Analyser();
    analyser.ShowStatisticsWindow();
    CRunStatsWindow* window = analyser.StatisticsWindow();
    QVERIFY(window != nullptr);
    // No spectrum has been counted yet.
    QCOMPARE(window->RunsText(), QStringLiteral("0 blocks since Clear"));

    Measure(*f.state, 1);
    analyser.OnSpectrumUpdated();
    // A repeated update with the same spectrum must not count again, so Runs stays 1.
    analyser.OnSpectrumUpdated();  // a cycle that timed out: the same spectrum
    QCOMPARE(analyser.Statistics().Runs(), 1);
    // The mean after one block is that block's SNR. After the second block it must lie within the
    // recorded minimum and maximum.
    const double first = analyser.Statistics().Of(RunFigure::SnrDb).Mean();
    Measure(*f.state, 2);
    // Seed 2 changes the noise, so this spectrum differs and is counted.
    analyser.OnSpectrumUpdated();
    QCOMPARE(analyser.Statistics().Runs(), 2);
    const CRunningStats& snr = analyser.Statistics().Of(RunFigure::SnrDb);
    QVERIFY(snr.Min() <= first && snr.Max() >= first);
    QCOMPARE(window->RunsText(), QStringLiteral("2 blocks since Clear"));
    // Row 5 of the window is the SNR row. Column 1 holds the mean and column 4 the standard
    // deviation, each with two decimals.
    QCOMPARE(window->Cell(5, 0), QStringLiteral("SNR (dB)"));
    QCOMPARE(window->Cell(5, 1), QString::number(snr.Mean(), 'f', 2));
    QCOMPARE(window->Cell(5, 4), QString::number(snr.StdDev(), 'f', 2));
    // Frequency: 37 x 1800 / 1024 = 65.04 Hz both times, no spread.
    QVERIFY(std::abs(analyser.Statistics().Of(RunFigure::Frequency).Mean() - 65.04) < 0.1);

    // The dialog's "Clear" starts the statistics afresh.
    f.Control<QPushButton>(IDC_CLEAR)->click();
    // Runs is back to 0, and the mean cell shows an em dash instead of a number.
    QCOMPARE(analyser.Statistics().Runs(), 0);
    QCOMPARE(window->RunsText(), QStringLiteral("0 blocks since Clear"));
    QCOMPARE(window->Cell(5, 1), QStringLiteral("—"));
}

void TestDesktop::quittingWhileRecordingAsksFirst() {
    StandInFixture<CQuittingDialog> f;
    std::string error;
    // Start takes default Options; a failure reason comes back in error and is printed.
    QVERIFY2(f.Start(instrument::Options(), {}, &error), error.c_str());
    QTemporaryDir& dir = f.dir;
    std::unique_ptr<MeasurementState>& state = f.state;
    CQuittingDialog& dialog = *f.dialog;
    QCOMPARE(state->connected, 1);
    // The spectrogram window opened from the dialog records the stream to quit.raw in the test's
    // folder.
    CSpectrogramDlg* window = OpenSpectrogram(&dialog, *state, dialog);
    const QString raw = dir.filePath(QStringLiteral("quit.raw"));
    QVERIFY(window->StartRecording(raw, nullptr));

    // Escape asks; "no" keeps the dialog and the recording.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // Escape asked exactly once; the answer false kept everything running.
    QCOMPARE(dialog.asked.size(), 1);
    QVERIFY(dialog.isVisible());
    QVERIFY(window->Recording());
    // The close box, answered "yes": the dialog ends, asked once more only.
    dialog.answer = true;
    dialog.close();
    // Exactly one more question: the yes answer closes without asking again.
    QCOMPARE(dialog.asked.size(), 2);
    QVERIFY(!dialog.isVisible());
    // The recording and stream are stopped explicitly after the dialog has closed.
    window->StopRecording();
    window->StopStream();
}

QTEST_MAIN(TestDesktop)
#include "test_desktop.moc"
