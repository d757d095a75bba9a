// The spectrogram window owns its stream: closing it (Esc, the title bar) stops
// the stream and finishes the recording, asking first while one runs.
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "comlink/device_map.h"
#include "instrument/instrument.h"
#include "files/sound_file.h"
#include "measurement/stream_recorder.h"
#include "ui/app/end_signals.h"
#include "ui/analyser/plot_analyser.h"
#include "ui/app/qt_profile.h"
#include "ui/dialog/spectrum_dlg.h"
#include "ui/spectrogram/spectrogram_dlg.h"
#include "tests/ui/stand_in_fixture.h"

namespace {

class CRecordingBoxDialog final : public CSpectrumDlg {
  public:
    using CSpectrumDlg::CSpectrumDlg;
    QStringList boxes;

  protected:
    void ShowMessageBox(const QString& text) override { boxes << text; }
};

// Answers the question before closing as a test says, and counts it.
class CAnsweringSpectrogram final : public CSpectrogramDlg {
  public:
    using CSpectrogramDlg::CSpectrogramDlg;
    bool answer = false;
    QStringList asked;

  protected:
    bool ConfirmStopRecording(const QString& path) override {
        asked << path;
        return answer;
    }
};

}  // namespace

class TestSpectrogramClose : public QObject {
    Q_OBJECT
  private slots:
    void closingAsksWhileRecordingThenStopsAndFinishes();
    void anEndingSignalFinishesTheRecordingWithoutAsking();
    void anEndingSignalEndsANestedCycleAtItsNextPass();
    void aRecordingKeepsTheLevelsPartsView();
};

void TestSpectrogramClose::closingAsksWhileRecordingThenStopsAndFinishes() {
    instrument::Options options;
    StandInFixture<CRecordingBoxDialog> f;
    std::string error;
    QVERIFY2(f.Start(options, {}, &error), error.c_str());
    instrument::PtyHost& host = *f.host;
    QTemporaryDir& dir = f.dir;
    std::unique_ptr<MeasurementState>& state = f.state;
    CRecordingBoxDialog& dialog = *f.dialog;
    QCOMPARE(state->connected, 1);

    auto* window = new CAnsweringSpectrogram(*state, dialog, &dialog);
    window->show();
    const QString raw = dir.filePath(QStringLiteral("close.raw"));
    QVERIFY(window->StartRecording(raw, nullptr));
    QTRY_VERIFY_WITH_TIMEOUT(window->Stream()->BlocksAnalysed() >= 3, 30000);

    // Esc while recording: the question names the file; "no" keeps everything.
    QTest::keyClick(window, Qt::Key_Escape);
    QCOMPARE(window->asked, QStringList{raw});
    QVERIFY(window->isVisible());
    QVERIFY(window->Streaming());
    QVERIFY(window->Recording());

    // The title bar's close, answered "yes": stream stopped, file finished.
    window->answer = true;
    QVERIFY(window->close());
    QCOMPARE(window->asked.size(), 2);
    QVERIFY(!window->isVisible());
    QVERIFY(!window->Streaming());
    QVERIFY(!window->Recording());
    QCOMPARE(state->busy, 0);  // Single Convert may run again
    QVERIFY(host.ReceivedBytes().back() == '8');
    QFile file(raw);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    StreamFileHeader header;
    QVERIFY2(ParseStreamHeader(data.left(kStreamHeaderLength - 1).toStdString(), &header, &error),
             error.c_str());
    QVERIFY(header.complete);
    QCOMPARE(header.bytes, static_cast<long long>(data.size() - kStreamHeaderLength));

    // Without a recording, Esc closes at once and stops the stream.
    window->show();
    window->StartStream();
    QVERIFY(window->Streaming());
    QTest::keyClick(window, Qt::Key_Escape);
    QCOMPARE(window->asked.size(), 2);
    QVERIFY(!window->isVisible());
    QVERIFY(!window->Streaming());
    QCOMPARE(state->busy, 0);
    QVERIFY2(dialog.boxes.isEmpty(), qPrintable(dialog.boxes.join('|')));

}

// SIGTERM, SIGHUP, SIGINT or SIGPIPE to pelkor: no question, the stream
// stopped with its stop byte, the recording finished and named, the dialog closed.
void TestSpectrogramClose::anEndingSignalFinishesTheRecordingWithoutAsking() {
    instrument::Options options;
    StandInFixture<CRecordingBoxDialog> f;
    std::string error;
    QVERIFY2(f.Start(options, {}, &error), error.c_str());
    instrument::PtyHost& host = *f.host;
    QTemporaryDir& dir = f.dir;
    std::unique_ptr<MeasurementState>& state = f.state;
    CRecordingBoxDialog& dialog = *f.dialog;
    QCOMPARE(state->connected, 1);
    auto* window = new CAnsweringSpectrogram(*state, dialog, &dialog);
    window->show();
    const QString raw = dir.filePath(QStringLiteral("signal.raw"));
    QVERIFY(window->StartRecording(raw, nullptr));
    QTRY_VERIFY_WITH_TIMEOUT(window->Stream()->BlocksAnalysed() >= 3, 30000);

    const std::string said = CloseForEndingSignal(dialog);
    QCOMPARE(QString::fromStdString(said), QStringLiteral("the recording is in ") + raw);
    QVERIFY(window->asked.isEmpty());
    QVERIFY(!window->Streaming());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(state->busy, 0);
    QVERIFY(host.ReceivedBytes().back() == '8');
    QFile file(raw);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    StreamFileHeader header;
    QVERIFY2(ParseStreamHeader(data.left(kStreamHeaderLength - 1).toStdString(), &header, &error),
             error.c_str());
    QVERIFY(header.complete);
    QCOMPARE(QString::fromStdString(header.end), QStringLiteral("stopped"));
    QCOMPARE(header.bytes, static_cast<long long>(data.size() - kStreamHeaderLength));

}

// An ending signal while the dialog's cycle waits for a slow block (8192
// samples at 100 s/s: over a minute): the cycle stops at its next pass with the
// stop byte, without a box and without a result, and the dialog closes.
void TestSpectrogramClose::anEndingSignalEndsANestedCycleAtItsNextPass() {
    instrument::Options options;
    StandInFixture<CRecordingBoxDialog> f;
    std::string error;
    QVERIFY2(f.Start(options, {}, &error), error.c_str());
    CRecordingBoxDialog& dialog = *f.dialog;
    QCOMPARE(f.state->connected, 1);
    auto* rates = dialog.findChild<QComboBox*>(ControlName(IDC_SAMPLE_RATE));
    auto* counts = dialog.findChild<QComboBox*>(ControlName(IDC_SAMPLE_COUNT));
    QVERIFY(rates != nullptr && counts != nullptr);
    rates->setCurrentIndex(0);
    emit rates->activated(0);
    counts->setCurrentIndex(6);
    emit counts->activated(6);
    QCOMPARE(f.state->sampleRate, 100);
    QCOMPARE(f.state->sampleCount, 8192);
    const std::string before = f.state->fundamentalText;

    bool ended = false;
    int busyWhenSignalled = -1;
    dialog.SetEndRequested([&] { return ended; });
    // The signal arrives once the cycle is waiting, and is handled as the
    // program's watch handles it.
    QTimer::singleShot(300, &dialog, [&] {
        busyWhenSignalled = f.state->busy;
        ended = true;
        CloseForEndingSignal(dialog);
    });
    dialog.findChild<QPushButton*>(ControlName(IDC_SINGLE_CONVERT))->click();
    QCOMPARE(busyWhenSignalled, 1);
    QCOMPARE(f.state->busy, 0);
    QVERIFY(!dialog.isVisible());
    QVERIFY2(dialog.boxes.isEmpty(), qPrintable(dialog.boxes.join('|')));
    // No block was waited for: the texts are those from before.
    QCOMPARE(f.state->fundamentalText, before);
    QTRY_VERIFY_WITH_TIMEOUT(!f.host->ReceivedBytes().empty() && f.host->ReceivedBytes().back() == '8',
                             10000);
}

// "Record…" keeps the Levels part's view for the channel and its name, as
// --record does, so that a replay reads what was shown.
void TestSpectrogramClose::aRecordingKeepsTheLevelsPartsView() {
    instrument::Options options;
    StandInFixture<CRecordingBoxDialog> f;
    std::string error;
    QVERIFY2(f.Start(options, {}, &error), error.c_str());
    CRecordingBoxDialog& dialog = *f.dialog;
    QCOMPARE(f.state->connected, 1);
    CalibrationChoice choice = dialog.Analyser().Calibration();
    choice.unit = LevelUnit::Dbv;
    choice.window = WindowKind::FlatTop;
    choice.channels[f.state->channel].gain = 10;
    choice.channels[f.state->channel].name = "x10 probe";
    dialog.Analyser().SetCalibration(choice);
    auto* window = new CAnsweringSpectrogram(*f.state, dialog, &dialog);
    window->show();
    for (const char* name : {"levels.flac", "levels.raw"}) {
        const QString path = f.dir.filePath(QString::fromLatin1(name));
        QVERIFY(window->StartRecording(path, nullptr));
        const long long before = window->Stream()->BlocksAnalysed();
        QTRY_VERIFY_WITH_TIMEOUT(window->Stream()->BlocksAnalysed() >= before + 40, 30000);
        window->answer = true;
        window->StopRecording();
        std::string why;
        const std::unique_ptr<CSampleSource> source = OpenSampleSource(path.toStdString(), &why);
        QVERIFY2(source, why.c_str());
        const SoundSettings& s = source->Info().settings;
        QCOMPARE(s.gain, 10.0);
        QCOMPARE(QString::fromStdString(s.unit), QStringLiteral("dBV"));
        QCOMPARE(QString::fromStdString(s.levelsWindow), QStringLiteral("flattop"));
        QCOMPARE(QString::fromStdString(s.channelName), QStringLiteral("x10 probe"));
        QVERIFY(source->Info().frames > 0);
    }
    CloseForEndingSignal(dialog);
}

QTEST_MAIN(TestSpectrogramClose)
#include "test_spectrogram_close.moc"
