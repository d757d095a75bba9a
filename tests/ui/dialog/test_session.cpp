// The session kept in the profile: windows, their places, markers, limits and
// the spectrogram's colours survive a restart (new dialog, new profile object
// over the same file); a damaged or hostile stored session gives the defaults
// with a note, and bytes of the file that are not the session's stay. Also
// where new windows open, and what the spectrogram says about itself.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QtTest>
#include <cmath>

#include "tests/ui/dialog_fixture.h"
#include "ui/analyser/distortion_window.h"
#include "ui/analyser/peak_markers_window.h"
#include "ui/analyser/plot_analyser.h"
#include "ui/analyser/run_stats_window.h"
#include "ui/analyser/waveform_window.h"
#include "ui/dialog/session_keeper.h"
#include "ui/shared/window_place.h"
#include "ui/spectrogram/colour_scale.h"
#include "ui/spectrogram/spectrogram_dlg.h"

namespace {

// Shows the dialog and lets the windows of the last session open.
void ShowAndSettle(CTestDialog& dialog) {
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(50);
}

// The next start over the same file: nothing of the first objects is left.
void Restart(DialogFixture& f) {
    f.dialog.reset();
    f.profile.reset();
    f.state = std::make_unique<MeasurementState>();
    f.Start();
}

QByteArray FileText(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

CSpectrogramDlg* Spectrogram(CTestDialog& dialog) {
    return dialog.findChild<CSpectrogramDlg*>(QString(), Qt::FindDirectChildrenOnly);
}

bool WhollyOnAScreen(const QWidget& w) {
    for (const QRect& s : AvailableScreens()) {
        if (s.contains(w.frameGeometry())) return true;
    }
    return false;
}

}  // namespace

class TestSession : public QObject {
    Q_OBJECT
  private slots:
    void nothingStoredKeepsTheUsualStart();
    void sessionSurvivesARestart();
    void damagedSessionGivesDefaultsAndNotes();
    void newWindowsOpenWhollyOnTheScreen();
    void spectrogramStatusDoesNotWidenItsWindow();
    void spectrogramStartSaysWhyItWaits();
    void placesComeOntoAScreen_data();
    void placesComeOntoAScreen();
};

void TestSession::nothingStoredKeepsTheUsualStart() {
    DialogFixture f;
    f.Start();
    const QSize size = f.dialog->size();
    ShowAndSettle(*f.dialog);
    QCOMPARE(f.dialog->size(), size);
    QVERIFY(f.dialog->Analyser().DistortionWindow() == nullptr);
    QVERIFY(f.dialog->Analyser().StatisticsWindow() == nullptr);
    QVERIFY(Spectrogram(*f.dialog) == nullptr);
    QVERIFY(f.dialog->findChild<CSessionKeeper*>()->Notes().isEmpty());
    // Closing without having opened anything writes no window of it.
    f.dialog->OnOK();
    const QByteArray text = FileText(f.ProfilePath());
    QVERIFY(!text.contains("[Markers]"));
    QVERIFY(!text.contains("[Statistics]"));
    QVERIFY(!text.contains("[Spectrogram]"));
    QVERIFY(!text.contains("Open=1"));
}

void TestSession::sessionSurvivesARestart() {
    DialogFixture f;
    // The operator's own lines stay as they are.
    f.Start("; kept by hand\r\n[Foreign]\r\nKey=value ; note\r\n");
    ShowAndSettle(*f.dialog);
    CPlotAnalyser& a = f.dialog->Analyser();
    const int n = f.state->sampleCount;
    const int rate = f.state->sampleRate;
    QVERIFY(n > 0 && rate > 0);
    const double bin = static_cast<double>(rate) / n;

    f.dialog->move(24, 36);
    a.ShowDistortionWindow();
    a.ShowPeakMarkersWindow();
    a.ShowStatisticsWindow();
    a.ShowWaveformWindow();
    a.WaveformWindow()->close();  // opened, then closed: closed at the next start
    CPeakMarkersWindow* markers = a.PeakMarkersWindow();
    const double nan = std::nan("");
    markers->SetMarkerFrequencies({10 * bin, nan, 40 * bin, nan});
    markers->setGeometry(QRect(50, 60, 480, 400));
    QString error;
    QVERIFY(a.StatisticsWindow()->SetLimits(QStringLiteral("thd_percent<0.1 snr_db>=60"), &error));
    const QRect statsPlace(300, 20, a.StatisticsWindow()->width(), a.StatisticsWindow()->height());
    a.StatisticsWindow()->setGeometry(statsPlace);
    OpenSpectrogram(f.dialog.get(), *f.state, *f.dialog);
    CSpectrogramDlg* spectrogram = Spectrogram(*f.dialog);
    QVERIFY(spectrogram != nullptr);
    spectrogram->setGeometry(QRect(10, 20, 700, 500));
    spectrogram->View()->Colours().SetPalette(SpectrogramPalette::Inferno);
    spectrogram->View()->Colours().SetAutomatic(false);
    QVERIFY(spectrogram->View()->Colours().SetManualRange(-110, -25));
    QVERIFY(spectrogram->SetOverlap(50));
    spectrogram->ReconnectBox()->setChecked(false);
    const QRect distortionPlace = a.DistortionWindow()->geometry();
    QVERIFY(WhollyOnAScreen(*a.DistortionWindow()));

    QTest::qWait(20);  // the layouts settle the sizes asked for
    const QRect dialogPlace = f.dialog->geometry();
    const QRect markersPlace = markers->geometry();
    const QRect statsPlaceShown = a.StatisticsWindow()->geometry();
    QCOMPARE(statsPlaceShown.topLeft(), statsPlace.topLeft());
    f.dialog->OnOK();
    const QByteArray stored = FileText(f.ProfilePath());
    QVERIFY(stored.startsWith("; kept by hand\r\n[Foreign]\r\nKey=value ; note\r\n"));
    for (const char* section : {"[Windows]", "[Markers]", "[Statistics]", "[Spectrogram]"}) {
        QVERIFY2(stored.contains(section), section);
    }

    Restart(f);
    ShowAndSettle(*f.dialog);
    CPlotAnalyser& b = f.dialog->Analyser();
    QVERIFY(f.dialog->findChild<CSessionKeeper*>()->Notes().isEmpty());
    QCOMPARE(f.dialog->geometry(), dialogPlace);
    QVERIFY(b.DistortionWindow() != nullptr && b.DistortionWindow()->isVisible());
    QCOMPARE(b.DistortionWindow()->geometry(), distortionPlace);
    QVERIFY(b.PeakMarkersWindow() != nullptr && b.PeakMarkersWindow()->isVisible());
    QCOMPARE(b.PeakMarkersWindow()->geometry(), markersPlace);
    QVERIFY(b.StatisticsWindow() != nullptr && b.StatisticsWindow()->isVisible());
    QCOMPARE(b.StatisticsWindow()->geometry(), statsPlaceShown);
    QVERIFY(b.WaveformWindow() == nullptr);
    QCOMPARE(b.PeakMarkersWindow()->Numbers(), (std::vector<int>{1, 3}));
    QCOMPARE(b.PeakMarkersWindow()->Markers(), (std::vector<int>{10, 40}));
    QCOMPARE(b.StatisticsWindow()->LimitsText(), QStringLiteral("thd_percent<0.1 snr_db>=60"));
    QCOMPARE(b.StatisticsWindow()->Cell(static_cast<int>(RunFigure::ThdPercent), 5),
             QStringLiteral("<0.1"));
    CSpectrogramDlg* again = Spectrogram(*f.dialog);
    QVERIFY(again != nullptr && again->isVisible());
    QCOMPARE(again->geometry(), QRect(10, 20, 700, 500));
    const CColourScale& colours = again->View()->Colours();
    QCOMPARE(colours.Palette(), SpectrogramPalette::Inferno);
    QVERIFY(!colours.Automatic());
    QCOMPARE(colours.Range(), (ColourRange{-110, -25}));
    QCOMPARE(again->Overlap(), 50);
    QVERIFY(!again->ReconnectBox()->isChecked());
    // The controls show what was restored.
    QCOMPARE(again->findChild<QComboBox*>(QStringLiteral("palette"))->currentText(),
             QStringLiteral("Inferno"));

    // An unchanged session closes without a byte changed.
    f.dialog->OnOK();
    QCOMPARE(FileText(f.ProfilePath()), stored);
}

void TestSession::damagedSessionGivesDefaultsAndNotes() {
    DialogFixture f;
    const QByteArray ini =
        "[Windows]\n"
        "Dialog=left top\n"
        "PeakMarkersOpen=1\n"
        "PeakMarkers=99999999999 0 10 10\n"
        "StatisticsOpen=1\n"
        "Statistics=1 2 -3 4\n"
        "WaveformOpen=yes\n"
        "SpectrogramOpen=1\n"
        "Spectrogram=-5000000 0 100 100\n"
        "[Markers]\n"
        "Marker1=nan\n"
        "Marker2=1e999\n"
        "Marker3=" +
        QByteArray::number(0.0) +
        "x\n"
        "Marker4=200\n"
        "[Statistics]\n"
        "Limits=thd_percent<<banana\n"
        "[Spectrogram]\n"
        "Palette=Rainbow\n"
        "Range=sideways\n"
        "Floor=-20\n"
        "Ceiling=-100\n"
        "Overlap=33\n"
        "Reconnect=maybe\n";
    f.Start(ini);
    ShowAndSettle(*f.dialog);
    CPlotAnalyser& a = f.dialog->Analyser();
    const QStringList notes = f.dialog->findChild<CSessionKeeper*>()->Notes();
    const QString all = notes.join(QLatin1Char('\n'));
    for (const char* key :
         {"Dialog=", "PeakMarkers=", "Statistics=", "WaveformOpen=", "Marker1=", "Marker2=",
          "Marker3=", "Limits=", "Palette=", "Range=", "Floor=", "Overlap=", "Reconnect="}) {
        QVERIFY2(all.contains(QString::fromLatin1(key)), key);
    }
    // The windows that were open open again, at their usual places.
    QVERIFY(a.PeakMarkersWindow() != nullptr && a.PeakMarkersWindow()->isVisible());
    QVERIFY(WhollyOnAScreen(*a.PeakMarkersWindow()));
    QVERIFY(a.StatisticsWindow() != nullptr && a.StatisticsWindow()->isVisible());
    QVERIFY(a.WaveformWindow() == nullptr);
    // Only the readable marker is back, under its own number.
    QCOMPARE(a.PeakMarkersWindow()->Numbers(), (std::vector<int>{4}));
    QVERIFY(a.StatisticsWindow()->LimitsText().isEmpty());
    QVERIFY(a.StatisticsWindow()->LimitsMessage().contains(QStringLiteral("not read")));
    CSpectrogramDlg* spectrogram = Spectrogram(*f.dialog);
    QVERIFY(spectrogram != nullptr);
    // A place far off every screen comes onto one.
    QVERIFY(WhollyOnAScreen(*spectrogram));
    const CColourScale& colours = spectrogram->View()->Colours();
    QCOMPARE(colours.Palette(), SpectrogramPalette::Viridis);
    QVERIFY(colours.Automatic());
    QCOMPARE(colours.ManualRange(), ColourRange{});
    QCOMPARE(spectrogram->Overlap(), kSpectrogramDefaultOverlap);
    QVERIFY(spectrogram->ReconnectBox()->isChecked());
}

void TestSession::newWindowsOpenWhollyOnTheScreen() {
    // The dialog at the screen's right edge: no window opens partly off it.
    DialogFixture f;
    f.Start();
    ShowAndSettle(*f.dialog);
    const QRect screen = AvailableScreens().front();
    f.dialog->move(screen.right() + 1 - f.dialog->frameGeometry().width(), screen.top());
    CPlotAnalyser& a = f.dialog->Analyser();
    a.ShowDistortionWindow();
    a.ShowStatisticsWindow();
    a.ShowPeakMarkersWindow();
    a.ShowWaveformWindow();
    QTest::qWait(20);
    const QWidget* windows[] = {a.DistortionWindow(), a.StatisticsWindow(), a.PeakMarkersWindow(),
                                a.WaveformWindow()};
    for (const QWidget* w : windows) {
        QVERIFY2(WhollyOnAScreen(*w) || w->minimumSizeHint().height() > screen.height(),
                 qPrintable(w->objectName()));
    }
    // The Statistics window does not open below the dialog.
    QVERIFY(a.StatisticsWindow()->frameGeometry().top() < f.dialog->frameGeometry().bottom());
    const QByteArray shot = qgetenv("PELKOR_SESSION_SHOT");
    if (!shot.isEmpty()) {
        QVERIFY(a.DistortionWindow()->grab().save(QString::fromLocal8Bit(shot)));
    }
}

void TestSession::spectrogramStatusDoesNotWidenItsWindow() {
    DialogFixture f;
    f.Start();
    ShowAndSettle(*f.dialog);
    CSpectrogramDlg* window = OpenSpectrogram(f.dialog.get(), *f.state, *f.dialog);
    QTest::qWait(20);
    const int width = window->width();
    const int least = window->minimumSizeHint().width();
    auto* status = window->findChild<QLabel*>(QStringLiteral("SpectrogramStatus"));
    QVERIFY(status != nullptr);
    status->setText(
        QStringLiteral("Streaming 6000 s/s, N 1024: 123456 blocks  —  Saved 12345.6 s "
                       "to /a/long/folder/name/that/goes/on/and/on/recording.flac"));
    QTest::qWait(20);
    QCOMPARE(window->width(), width);
    QCOMPARE(window->minimumSizeHint().width(), least);
}

void TestSession::spectrogramStartSaysWhyItWaits() {
    // The instrument is the dialog's while it is in Run or in a cycle: Start
    // takes nothing from it and says why.
    DialogFixture f;
    f.Start({}, true);
    QCOMPARE(f.state->connected, 1);
    CSpectrogramDlg* window = OpenSpectrogram(f.dialog.get(), *f.state, *f.dialog);
    f.state->runMode = 1;
    window->StartStream();
    QVERIFY(!window->Streaming());
    QVERIFY2(window->StatusText().contains(QStringLiteral("the dialog is in Run")),
             qPrintable(window->StatusText()));
    f.state->runMode = 0;
    f.state->busy = 1;
    window->StartStream();
    QVERIFY(!window->Streaming());
    QVERIFY2(window->StatusText().contains(QStringLiteral("a measurement is running")),
             qPrintable(window->StatusText()));
    QCOMPARE(f.state->busy, 1);  // the cycle's, untouched
    f.state->busy = 0;
    QVERIFY(f.dialog->boxes.isEmpty());
}

void TestSession::placesComeOntoAScreen_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("expected");
    // Two screens side by side, the second lower.
    QTest::newRow("inside stays") << QRect(100, 100, 300, 200) << QRect(100, 100, 300, 200);
    QTest::newRow("off the right edge") << QRect(1300, 50, 200, 100) << QRect(1200, 50, 200, 100);
    QTest::newRow("mostly on the second")
        << QRect(1350, 300, 200, 100) << QRect(1400, 300, 200, 100);
    QTest::newRow("nowhere: the first") << QRect(-9000, -9000, 50, 50) << QRect(0, 0, 50, 50);
    QTest::newRow("larger than its screen") << QRect(10, 10, 3000, 2000) << QRect(0, 0, 1400, 900);
}

void TestSession::placesComeOntoAScreen() {
    QFETCH(QRect, frame);
    QFETCH(QRect, expected);
    const QList<QRect> screens = {QRect(0, 0, 1400, 900), QRect(1400, 200, 1000, 700)};
    QCOMPARE(FitOnScreens(frame, screens), expected);

    // Beside a dialog at the right of a 1400 px screen, a window too wide for
    // its right side goes to its left, and the next one below, clear of it.
    const QRect dialog(700, 100, 530, 500);
    const QList<QRect> one = {QRect(0, 0, 1400, 900)};
    const QRect left(PlaceBeside(QSize(560, 600), dialog, {}, one), QSize(560, 600));
    QCOMPARE(left.right(), dialog.left() - 9);
    QVERIFY(one.front().contains(left));
    const QRect next(PlaceBeside(QSize(400, 200), dialog, {left}, one), QSize(400, 200));
    QVERIFY(!next.intersects(left) && !next.intersects(dialog));
    QVERIFY(one.front().contains(next));
    // No room anywhere beside it: on the screen all the same.
    const QRect big(PlaceBeside(QSize(1300, 850), dialog, {}, one), QSize(1300, 850));
    QVERIFY(one.front().contains(big));
}

QTEST_MAIN(TestSession)
#include "test_session.moc"
