// The spectrogram window through a dropout: the stand-in, counting, is
// unplugged mid-stream and comes back a second later at the same path. With
// "Reconnect after a dropout" (on by default) the window says it is
// reconnecting, draws the gap as a band, and records on in a new segment; with
// the box off the dropout ends the stream with its box, as before.
#include <QCheckBox>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "comlink/device_map.h"
#include "files/stream_file.h"
#include "instrument/instrument.h"
#include "measurement/segmented_recorder.h"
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

// The stand-in at 1800 samples/s counting on channel 1 (sample j of an
// acquisition is j mod 256), unplugged for a second after every 1.5 s.
instrument::Options Unplugging() {
    instrument::Options options;
    for (auto& c : options.channels) c = instrument::ChannelSignal{};
    options.channels[1].counting = true;
    options.fault = instrument::Fault::Unplug;
    options.faultSamples = 2700;
    options.unplugSeconds = 1.0;
    return options;
}

struct Segment {
    StreamFileHeader header;
    QByteArray samples;
};

bool ReadSegment(const QString& path, Segment* s, QString* why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = path + ": cannot open";
        return false;
    }
    const QByteArray data = file.readAll();
    std::string error;
    if (data.size() < kStreamHeaderLength ||
        !ParseStreamHeader(data.left(kStreamHeaderLength - 1).toStdString(), &s->header, &error)) {
        *why = path + ": " + QString::fromStdString(error);
        return false;
    }
    s->samples = data.mid(kStreamHeaderLength);
    return true;
}

// Index of the first count that does not follow its predecessor, or -1.
qsizetype FirstJump(const QByteArray& samples) {
    for (qsizetype j = 1; j < samples.size(); ++j) {
        if (static_cast<unsigned char>(samples[j]) !=
            (static_cast<unsigned char>(samples[j - 1]) + 1) % 256) {
            return j;
        }
    }
    return -1;
}

}  // namespace

class TestReconnect : public QObject {
    Q_OBJECT
  private slots:
    void aGapIsDrawnAndTheRecordingGoesOn();
    void withoutTheBoxTheDropoutEndsTheStream();
};

void TestReconnect::aGapIsDrawnAndTheRecordingGoesOn() {
    StandInFixture<CRecordingBoxDialog> f;
    std::string error;
    const std::string link = f.dir.filePath(QStringLiteral("tty")).toStdString();
    QVERIFY2(f.Start(Unplugging(), {}, &error, link), error.c_str());
    CRecordingBoxDialog& dialog = *f.dialog;
    QCOMPARE(f.state->connected, 1);
    f.state->channel = 1;
    CSpectrogramDlg* window = OpenSpectrogram(&dialog, *f.state, dialog);
    QVERIFY(window->ReconnectBox()->isChecked());

    const QString raw = f.dir.filePath(QStringLiteral("count.raw"));
    QVERIFY(window->StartRecording(raw, nullptr));
    QTRY_VERIFY_WITH_TIMEOUT(window->Reconnecting(), 30000);
    // While it retries, the status says for how long the instrument has been away.
    const QString away = window->StatusText();
    QVERIFY2(QRegularExpression(QStringLiteral("^reconnecting \\(\\d+ s\\)")).match(away).hasMatch(),
             qPrintable(away));
    QVERIFY(window->Recording());
    QTRY_VERIFY_WITH_TIMEOUT(window->Streaming(), 30000);
    // Blocks after the gap, then stop before the stand-in goes again.
    const long long blocks = window->Stream()->BlocksAnalysed();
    QTRY_VERIFY_WITH_TIMEOUT(window->Stream()->BlocksAnalysed() >= blocks + 20 ||
                                 !window->Streaming(),
                             30000);
    const QString onAgain = window->StatusText();
    window->StopRecording();
    window->StopStream();
    QVERIFY2(dialog.boxes.isEmpty(), qPrintable(dialog.boxes.join('|')));
    QVERIFY2(onAgain.contains(QStringLiteral("gap")), qPrintable(onAgain));

    // The gap's band on the waterfall, with the gap's own readout.
    const CSpectrogramHistory& history = window->View()->History();
    int band = -1, bandRows = 0;
    for (int age = 0; age < history.Size(); ++age) {
        if (history.Gap(age) == 1) {
            if (band < 0) band = age;
            ++bandRows;
        }
    }
    QVERIFY2(band > 0, "a band of gap 1 below newer lines");
    QVERIFY(bandRows >= 4);
    const QRect r = window->View()->WaterfallRect();
    const QString readout = window->View()->ReadoutAt(QPoint(r.center().x(), r.top() + band));
    // Why: the route tried again (COM3, which leads to the link) and what was lost.
    QVERIFY2(readout.startsWith(QStringLiteral("Gap 1 after ")) &&
                 readout.contains(QStringLiteral(": COM3: ")) &&
                 readout.contains(QString::fromStdString(link) + QStringLiteral(" hung up")) &&
                 readout.contains(QStringLiteral("Back after")),
             qPrintable(readout));
    // The lines after the gap go on in the run's time.
    QVERIFY(history.Time(band - 1) > history.Time(band + bandRows));
    const QString png = qEnvironmentVariable("PELKOR_RECONNECT_PNG");
    if (!png.isEmpty()) QVERIFY(window->grab().save(png));

    // The first file keeps the name asked for; each after a gap is the next of
    // the set, whole, gapless, and says where it falls in the run.
    const CReconnect& gaps = window->Gaps();
    QVERIFY(gaps.Gaps() >= 1);
    QString why;
    Segment first;
    QVERIFY2(ReadSegment(raw, &first, &why), qPrintable(why));
    QVERIFY(first.header.complete);
    QCOMPARE(first.header.segment, 1);
    QCOMPARE(first.header.firstSample, 0LL);
    QVERIFY(!first.header.gapBefore);
    QVERIFY(first.samples.size() > 1000);
    QCOMPARE(FirstJump(first.samples), qsizetype(-1));
    QCOMPARE(static_cast<unsigned char>(first.samples[0]), 0);
    long long next = first.samples.size();
    int number = 2;
    for (;; ++number) {
        const QString path = QString::fromStdString(SegmentPath(raw.toStdString(), number));
        if (!QFile::exists(path)) break;
        Segment s;
        QVERIFY2(ReadSegment(path, &s, &why), qPrintable(why));
        QVERIFY(s.header.complete);
        QCOMPARE(s.header.segment, number);
        QVERIFY(s.header.gapBefore);
        QCOMPARE(s.header.firstSample, next);
        // The instrument came back in its power-on state: its count starts again.
        QVERIFY(!s.samples.isEmpty());
        QCOMPARE(static_cast<unsigned char>(s.samples[0]), 0);
        QCOMPARE(FirstJump(s.samples), qsizetype(-1));
        next += s.samples.size();
    }
    QVERIFY2(number > 2, "a segment after the gap");
    QCOMPARE(number - 2, gaps.Gaps());
    window->close();
}

void TestReconnect::withoutTheBoxTheDropoutEndsTheStream() {
    StandInFixture<CRecordingBoxDialog> f;
    std::string error;
    const std::string link = f.dir.filePath(QStringLiteral("tty")).toStdString();
    QVERIFY2(f.Start(Unplugging(), {}, &error, link), error.c_str());
    CRecordingBoxDialog& dialog = *f.dialog;
    CSpectrogramDlg* window = OpenSpectrogram(&dialog, *f.state, dialog);
    window->ReconnectBox()->setChecked(false);
    window->StartStream();
    QVERIFY(window->Streaming());
    QTRY_VERIFY_WITH_TIMEOUT(!window->Streaming(), 30000);
    QVERIFY(!window->Reconnecting());
    QCOMPARE(dialog.boxes, QStringList{QStringLiteral("Instrument connection lost.")});
    QVERIFY(window->StatusText().startsWith(QStringLiteral("Stopped")));
    QCOMPARE(f.state->busy, 0);
    window->close();
}

QTEST_MAIN(TestReconnect)
#include "test_reconnect.moc"
