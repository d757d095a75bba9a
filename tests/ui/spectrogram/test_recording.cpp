// A recording opened in the dialog: its overview computed in the background
// (and cancelled), a moment picked in time put through the chain at the file's
// own rate, files that cannot be read refused with a box, zoom and pan of the
// time axis, and pelkor-screenshot --recording.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "files/sound_file.h"
#include "measurement/stream_recorder.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/app/end_signals.h"
#include "ui/analyser/distortion_window.h"
#include "ui/analyser/levels_panel.h"
#include "ui/analyser/plot_analyser.h"
#include "ui/spectrogram/recording_dlg.h"
#include "ui/spectrogram/recording_view.h"

namespace {

// Qt Test cases that drive the spectrogram recording window through a test dialog fixture, checked
// against files whose contents are known exactly. Helpers write 16-bit and float WAVs byte by
// byte, the program's own 10-bit FLAC and raw stream recordings through its writers, and a FLAC of
// unknown length through the external flac encoder. Each window test writes one file into the
// fixture's directory, opens it with RecordingFixture::Open or a drop on the dialog, and then
// waits for the background overview or cancels it. It then picks moments and checks the state, the
// analyser, the status texts and the message boxes. The last two tests exercise the time axis
// directly and run the screenshot executable as a child process.
constexpr double kPi = 3.14159265358979323846;
// Bound shared by WaitForOverview and the screenshot process waits, so a run that overshoots it
// fails instead of hanging the suite.
constexpr int kOverviewWaitMs = 120000;  // bounded; a loaded machine is slow, not stuck

// Appends the low 16 bits of v, low byte first: 0x1234 gives 0x34 then 0x12; bits above 16 are
// masked away.
void Put16(QByteArray& out, int v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}
// Two Put16 halves, low half first, so 0x00012345 becomes 45 23 01 00; anything above 32 bits is
// dropped.
void Put32(QByteArray& out, long long v) {
    Put16(out, static_cast<int>(v & 0xFFFF));
    Put16(out, static_cast<int>((v >> 16) & 0xFFFF));
}

// A 16-bit PCM WAV as another tool writes it: every channel carries signal(j),
// a value in -1..1.
bool WriteWav(const QString& path, int rate, int channels, long long frames,
              const std::function<double(long long)>& signal) {
    QByteArray data;
    // Two bytes per sample per channel, so the loop below never reallocates.
    data.reserve(static_cast<qsizetype>(frames * 2 * channels));
    for (long long j = 0; j < frames; ++j) {
        // Clamped before scaling, so 1.0 gives 32767 and -1.0 gives -32767; -32768 is never
        // written. Every channel gets the same value.
        const int v = static_cast<int>(std::lround(std::clamp(signal(j), -1.0, 1.0) * 32767));
        for (int c = 0; c < channels; ++c) Put16(data, v);
    }
    QByteArray head("RIFF");
    // The RIFF size counts everything after this field: the 36 header bytes still to come plus the
    // data.
    Put32(head, 36 + data.size());
    head.append("WAVEfmt ");
    // A 16-byte fmt chunk with format tag 1 (integer PCM).
    Put32(head, 16);
    Put16(head, 1);
    Put16(head, channels);
    Put32(head, rate);
    // Byte rate is rate × 2 × channels, e.g. 48000 s/s stereo gives 192000; the block align below
    // is 4 for stereo.
    Put32(head, static_cast<long long>(rate) * 2 * channels);
    Put16(head, 2 * channels);
    Put16(head, 16);
    head.append("data");
    // The data chunk's length is the sample bytes alone, so a reader stops exactly at the end of
    // the file.
    Put32(head, data.size());
    QFile file(path);
    // A short write counts as failure, as does a failed open; the file is then left behind.
    return file.open(QIODevice::WriteOnly) && file.write(head + data) == head.size() + data.size();
}

// Pelkor's own FLAC of 10-bit counts at rate: a tone of hz, amplitude 2 V.
bool WritePelkorFlac(const QString& path, int rate, long long frames, double hz) {
    // Settings for the program's sound writer: one channel of 10-bit counts at the given rate.
    SoundSettings s;
    s.channel = 1;
    s.bits = 10;
    s.sampleRate = rate;
    s.sampleCount = 1024;
    s.start = "2026-12-13T11:00:00.000Z";
    CSoundWriter writer;
    std::string error;
    // On a failed open the error text is dropped and the caller only sees false.
    if (!writer.Open(path.toStdString(), RecordingFormat::Flac, s, &error)) return false;
    std::vector<int> counts;
    for (long long j = 0; j < frames; ++j) {
        const double volts = 2.0 * std::sin(2 * kPi * hz * static_cast<double>(j) / rate);
        // Volts map onto 0..1023 over 0..5 V with 2.5 V in the middle: 0 V gives lround(511.5) =
        // 512, -2 V gives 307 and +2 V gives 716.
        counts.push_back(static_cast<int>(std::lround((volts / 2 + 2.5) * 1023 / 5)));
    }
    // All counts go in one call; the file is valid only once Finish has also succeeded.
    return writer.WriteCounts(counts.data(), static_cast<int>(counts.size())) &&
           writer.Finish("stopped", &error);
}

// Pelkor's raw stream recording at 6000 s/s, 10 bits, channel 2, as "Record…"
// writes it: a tone of hz, amplitude 2 V, with the counting signal's low bits
// on top. Returns the sample bytes recorded.
QByteArray WriteRawStream(const QString& path, long long frames, double hz) {
    // The stream header as the recorder writes it, with the hop taken from StreamHop(1024, 50)
    // rather than stated directly.
    StreamFileHeader h;
    h.format.rateSelection = 12;
    h.format.sampleRate = 6000;
    h.format.sampleCount = 1024;
    h.format.resolution = 1;
    h.format.channel = 2;
    h.format.overlap = 50;
    h.format.hop = StreamHop(1024, 50);
    h.start = "2026-12-13T11:00:00.000Z";
    QByteArray bytes;
    for (long long j = 0; j < frames; ++j) {
        const double volts = 2.0 * std::sin(2 * kPi * hz * static_cast<double>(j) / 6000);
        // Over 0..1000 this time: 0 V gives 500 and ±2 V gives 300..700, and j % 8 adds a
        // repeating 0..7 ramp on top, so neighbouring samples differ in their low bits.
        const int count = static_cast<int>(std::lround((volts / 2 + 2.5) * 1000 / 5)) + j % 8;
        // Each sample is two bytes, high byte first: count 517 is stored as 0x02 0x05.
        bytes.append(static_cast<char>(count >> 8));
        bytes.append(static_cast<char>(count & 0xFF));
    }
    CStreamRecorder recorder;
    std::string error;
    if (!recorder.Open(path.toStdString(), h, &error)) return {};
    // Fed in 6000-byte pieces (3000 samples), as a stream arrives: 120000 frames make 240000 bytes
    // and 40 calls, with a shorter last piece whenever the total is not a multiple of 6000.
    for (qsizetype at = 0; at < bytes.size(); at += 6000) {
        recorder.OnStreamBytes(reinterpret_cast<const unsigned char*>(bytes.constData()) + at,
                               static_cast<int>(std::min<qsizetype>(6000, bytes.size() - at)));
    }
    // Returns the exact bytes handed to the recorder, so tests can compare a moment's block with
    // them; an empty array means Open or Finish failed.
    return recorder.Finish(StreamEnd::Stopped, &error) ? bytes : QByteArray();
}

// The frequency of the state's fundamental, from its bin.
double Fundamental(const MeasurementState& s) {
    // Bin times bin width: bin 171 at 6000 s/s and 1024 samples is 171 × 6000 / 1024 ≈ 1001.95 Hz.
    return static_cast<double>(s.fundamentalBin) * s.sampleRate / s.sampleCount;
}

// Polls every 20 ms while the overview runs, up to kOverviewWaitMs. True only means it stopped;
// callers check LastEnd to tell Done from Cancelled.
bool WaitForOverview(CRecordingDlg* window) {
    QElapsedTimer t;
    t.start();
    while (window->OverviewRunning() && t.elapsed() < kOverviewWaitMs) QTest::qWait(20);
    return !window->OverviewRunning();
}

// A DialogFixture that opens recordings the way the dialog does and counts each spectrum the
// recording window hands on.
struct RecordingFixture : DialogFixture {
    int spectra = 0;  // the plot's followers told
    CRecordingDlg* Open(const QString& path) {
        // The callback runs once for each spectrum shown and passes it on to the dialog, so the
        // dialog's followers see it. A refused file yields nullptr and a box instead of a window.
        return OpenRecording(dialog.get(), *state, *dialog, path, [this](const CAnalysisChain& chain) {
            ++spectra;
            dialog->SpectrumShown(chain);  // as the dialog's own entry does
        });
    }
    // Latin-1 names only, since the name is converted with fromLatin1.
    QString File(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

}  // namespace

class TestRecording : public QObject {
    Q_OBJECT
  private slots:
    void overviewOfASmallFileCompletes();
    void aMomentShowsItsBlockAtTheFilesRate_data();
    void aMomentShowsItsBlockAtTheFilesRate();
    void aClickPicksTheMomentUnderThePointer();
    void aMomentWaitsWhileTheDialogMeasures();
    void aRawStreamRecordingOpensWithItsOwnBytes_data();
    void aRawStreamRecordingOpensWithItsOwnBytes();
    void cancelAndCloseMidOverviewEndPromptly();
    void aCancelledOverviewKeepsWhatItDrew();
    void aFlacOfUnknownLengthOpensAtOnceAndCancelAnswers();
    void samplesThatAreNoNumberAreSaidNotBlanked();
    void unreadableFilesAreRefusedWithABox_data();
    void unreadableFilesAreRefusedWithABox();
    void menuEntryAndDropOpenRecordings();
    void theAnalyserFollowsTheMoment();
    void aMomentLeavesTheLiveAveragesAsTheyWere_data();
    void aMomentLeavesTheLiveAveragesAsTheyWere();
    void zoomAndPanTheTimeAxis();
    void screenshotWritesThePicture();
};

// 20 s of a 1 kHz tone at 6000 s/s: the overview must finish on its own, put the tone's entry on
// top, and write the file's facts into the status.
void TestRecording::overviewOfASmallFileCompletes() {
    RecordingFixture f;
    f.Start();
    // The '%4' in the name must come through into the status unchanged, as checked below.
    const QString path = f.File("tone %4.flac");  // a '%' in a name is no placeholder
    QVERIFY(WritePelkorFlac(path, 6000, 6000 * 20, 1000));
    CRecordingDlg* window = f.Open(path);
    // On failure the message shows the boxes the dialog raised.
    QVERIFY2(window != nullptr, qPrintable(f.dialog->boxes.join('|')));
    QVERIFY(window->isVisible());
    QVERIFY(window->findChild<QProgressBar*>());
    // The progress bar exists as soon as the window opens, before the overview ends.
    QVERIFY(WaitForOverview(window));
    QCOMPARE(window->LastEnd(), OverviewEnd::Done);
    const RecordingOverview* o = window->Overview();
    QVERIFY(o != nullptr);
    // Only the first, middle and last lines are checked for the tone below; more than 100 columns
    // shows the 20 s were split into many lines.
    QVERIFY(o->columns > 100);
    QCOMPARE(o->sampleRate, 6000);
    QCOMPARE(o->frames, 6000ll * 20);
    // Every line's loudest entry is the tone's.
    for (int c : {0, o->columns / 2, o->columns - 1}) {
        const float* line = o->levels.data() + static_cast<size_t>(c) * o->bins;
        // The index of the loudest entry in this line's levels, which hold o->bins entries per
        // column.
        const int peak = static_cast<int>(std::max_element(line, line + o->bins) - line);
        // Within one entry's width of 1 kHz: with n 1024 that is 6000/1024 ≈ 5.9 Hz.
        QVERIFY2(std::abs(peak * 6000.0 / o->n - 1000) <= 6000.0 / o->n,
                 qPrintable(QString::number(peak)));
    }
    QVERIFY2(
        window->StatusText().contains(QStringLiteral("Overview: ")) &&
            window->StatusText().startsWith(QStringLiteral("tone %4.flac: FLAC ")) &&
            window->StatusText().contains(QStringLiteral(", 6000 s/s, 20.00 s (120000 samples)")),
        qPrintable(window->StatusText()));
    // An opened file that reads cleanly raises no box.
    QVERIFY(f.dialog->boxes.isEmpty());
}

// Each row gives a file name, its rate and the NumSampleSelection index, whose block size is named
// in the row.
void TestRecording::aMomentShowsItsBlockAtTheFilesRate_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("countIndex");  // the dialog's N
    QTest::newRow("sox-like WAV at 48 kHz, N 4096") << "take.wav" << 48000 << 5;
    QTest::newRow("Pelkor's FLAC at 6000 s/s, N 1024") << "run.flac" << 6000 << 3;
}

// The first half of each file holds one tone, the second another: the moment
// picked decides which the state shows.
void TestRecording::aMomentShowsItsBlockAtTheFilesRate() {
    // Rows: a 48 kHz WAV with N 4096 and a 6000 s/s FLAC with N 1024.
    QFETCH(QString, name);
    QFETCH(int, rate);
    QFETCH(int, countIndex);
    RecordingFixture f;
    // The dialog's own settings keep its state at 1000 s/s, as asserted below, so a moment at the
    // file's rate is visibly a change.
    f.Start("[MyOrvanelAp]\nNumSampleSelection=" + QByteArray::number(countIndex) +
                "\nSampleRateSelection=4\n",
            true);
    // The block length the moment must use, taken from the dialog's selection.
    const int n = SampleCountTable[countIndex].count;
    // At 48000 s/s the two tones are 2000 and 8000 Hz; at 6000 s/s they are 250 and 1000 Hz. Both
    // lie well inside half the rate.
    const double low = rate / 24.0, high = rate / 6.0;
    // Eight seconds: the tone changes at 4 s, between the moments at 2 s and 6 s.
    const long long frames = static_cast<long long>(rate) * 8;
    const QString path = f.File(name.toLatin1().constData());
    if (name.endsWith(QLatin1String(".wav"))) {
        QVERIFY(WriteWav(path, rate, 1, frames, [&](long long j) {
            return 0.4 * std::sin(2 * kPi * (j < frames / 2 ? low : high) * j / rate);
        }));
    } else {
        // Two files' worth of counts in one: write the halves' tones in one go.
        SoundSettings s;
        // Unlike WritePelkorFlac, the tone here changes halfway through, so the counts are written
        // directly.
        s.channel = 1;
        s.bits = 10;
        s.sampleRate = rate;
        CSoundWriter writer;
        std::string error;
        QVERIFY2(writer.Open(path.toStdString(), RecordingFormat::Flac, s, &error), error.c_str());
        std::vector<int> counts;
        for (long long j = 0; j < frames; ++j) {
            const double v = 2.0 * std::sin(2 * kPi * (j < frames / 2 ? low : high) * j / rate);
            // The same 0..1023 mapping as WritePelkorFlac: 0 V gives 512.
            counts.push_back(static_cast<int>(std::lround((v / 2 + 2.5) * 1023 / 5)));
        }
        QVERIFY(writer.WriteCounts(counts.data(), static_cast<int>(counts.size())));
        QVERIFY2(writer.Finish("stopped", &error), error.c_str());
    }
    QComboBox* rateList = f.Control<QComboBox>(IDC_SAMPLE_RATE);
    QComboBox* countList = f.Control<QComboBox>(IDC_SAMPLE_COUNT);
    QCOMPARE(f.state->sampleRate, 1000);

    CRecordingDlg* window = f.Open(path);
    QVERIFY2(window != nullptr, qPrintable(f.dialog->boxes.join('|')));
    // Each pair is a moment in seconds and the tone that should be found there.
    for (const auto& [at, tone] : {std::pair{2.0, low}, std::pair{6.0, high}}) {
        QVERIFY(window->SelectMoment(at));
        // While the moment is shown the state takes the file's rate and the dialog's N.
        QCOMPARE(f.state->sampleRate, rate);
        QCOMPARE(f.state->sampleCount, n);
        // The block is centred on the moment: 2 s at 48000 s/s with N 4096 starts at 96000 − 2048
        // = 93952.
        QCOMPARE(window->MomentSample(), static_cast<long long>(at * rate) - n / 2);
        // Tolerance of one bin: 48000/4096 ≈ 11.7 Hz or 6000/1024 ≈ 5.9 Hz.
        QVERIFY2(std::abs(Fundamental(*f.state) - tone) <= static_cast<double>(rate) / n,
                 qPrintable(QStringLiteral("%1 Hz, not %2").arg(Fundamental(*f.state)).arg(tone)));
        // The dialog's texts show it, in whole hertz as the cycle writes them.
        const QString text = f.Control<QLineEdit>(IDC_FUNDAMENTAL)->text();
        // The first space-separated word of the text is the number; it is compared within the same
        // one-bin tolerance.
        QVERIFY2(
            std::abs(text.section(' ', 0, 0).toDouble() - tone) <= static_cast<double>(rate) / n,
            qPrintable(text));
        // The plot's scale and the cursor are the file's: the right end reads half
        // its rate, and the cursor over the tone's entry reads the tone.
        f.dialog->GrabPlot();
        f.dialog->GrabPlot();
        const PlotRect r = f.area.plotRect;
        // The tone's entry index: 1000 Hz at 6000 s/s and N 1024 is lround(170.67) = 171, placed
        // among n/2 entries across the plot.
        const int x = EntryToX(r, static_cast<int>(std::lround(tone * n / rate)), n / 2);
        f.dialog->OnMouseMove(QPoint(x, (r.top + r.bottom) / 2));
        const QString cursor = QString::fromStdString(f.state->cursorText);
        // The cursor text is read as kilohertz when it says "KHz" and as hertz otherwise, and then
        // compared in hertz.
        const double read = cursor.contains(QStringLiteral("KHz"))
                                ? cursor.section(QStringLiteral("KHz"), 0, 0).toDouble() * 1000
                                : cursor.section(QStringLiteral("Hz"), 0, 0).toDouble();
        // The tolerance allows one pixel's worth of frequency (rate / width) plus half a bin (rate
        // / 2n).
        QVERIFY2(std::abs(read - tone) <= static_cast<double>(rate) / r.Width() + rate / 2.0 / n,
                 qPrintable(cursor));
        // The Levels part reads the moment too, at the file's rate.
        f.dialog->Analyser().ShowDistortionWindow();
        // The Levels panel must show a value for the fundamental, not the "-" placeholder.
        const CLevelsPanel* panel = f.dialog->Analyser().LevelsPanel();
        QVERIFY2(panel->Text(QStringLiteral("levelFundamental")) != QStringLiteral("-"),
                 qPrintable(name));
        // The calibrated scale takes the file's rate, not the dialog's 1000 s/s.
        QCOMPARE(f.dialog->Analyser().Calibrated().Scale().SampleRate(), static_cast<double>(rate));
    }
    // One spectrum for each of the two moments, and none from opening the file.
    QCOMPARE(f.spectra, 2);
    // The dialog's controls are as they were.
    QCOMPARE(rateList->currentIndex(), 4);
    QCOMPARE(countList->currentIndex(), countIndex);
    QVERIFY(window->MomentText().contains(QString::number(rate)));
    // The view's marked time is the block's first sample in seconds, not the requested moment.
    QCOMPARE(window->View()->MomentTime(), static_cast<double>(window->MomentSample()) / rate);

    // The next cycle measures at the dialog's rate again.
    f.dialog->duringCycle = [&] { QCOMPARE(f.state->sampleRate, 1000); };
    f.dialog->OnSingleConvert();
    QCOMPARE(f.dialog->cycles, 1);
    QCOMPARE(f.state->sampleRate, 1000);
    // The join puts every raised box into the failure message.
    QVERIFY2(f.dialog->boxes.isEmpty(), qPrintable(f.dialog->boxes.join('|')));
}

// A 30 s file at 8000 s/s with N 1024: a click a quarter of the way down the waterfall should pick
// about 7.5 s.
void TestRecording::aClickPicksTheMomentUnderThePointer() {
    RecordingFixture f;
    f.Start("[MyOrvanelAp]\nNumSampleSelection=3\n");
    const QString path = f.File("click.wav");
    QVERIFY(
        WriteWav(path, 8000, 1, 8000 * 30, [](long long j) { return 0.3 * std::sin(j * 0.7); }));
    CRecordingDlg* window = f.Open(path);
    QVERIFY(window != nullptr);
    QVERIFY(WaitForOverview(window));
    CRecordingView* view = window->View();
    const QRect r = view->WaterfallRect();
    // A quarter of the height down, which on the whole 30 s axis is about 7.5 s.
    const QPoint at(r.center().x(), r.top() + r.height() / 4);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
    const double t = view->TimeAt(at.y());
    // Allowed error is one row's worth of time, 30 s divided by the waterfall's height.
    QVERIFY(std::abs(t - 7.5) < 30.0 / r.height());
    // Centred block: 7.5 s gives 60000 − 512 = 59488.
    QCOMPARE(window->MomentSample(), std::llround(t * 8000) - 512);
    QCOMPARE(f.spectra, 1);
    // A drag keeps picking.
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at);
    // A move carrying the held left button, sent directly so the view sees a drag to two rows
    // above the bottom.
    QMouseEvent move(QEvent::MouseMove, QPointF(at.x(), r.bottom() - 2),
                     view->mapToGlobal(QPointF(at.x(), r.bottom() - 2)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(at.x(), r.bottom() - 2));
    // Near the 30 s end the block start is at most 8000 × 30 − 1024, so this bound only checks the
    // drag reached the last second or so.
    QVERIFY(window->MomentSample() > 8000 * 29 - 1024);
}

// A moment chosen while a cycle is busy is queued: the state is left alone until the cycle ends,
// then the moment is shown.
void TestRecording::aMomentWaitsWhileTheDialogMeasures() {
    RecordingFixture f;
    f.Start("[MyOrvanelAp]\nNumSampleSelection=3\n");
    const QString path = f.File("busy.wav");
    QVERIFY(WriteWav(path, 8000, 1, 8000 * 4,
                     [](long long j) { return 0.5 * std::sin(2 * kPi * 1000 * j / 8000.0); }));
    CRecordingDlg* window = f.Open(path);
    QVERIFY(window != nullptr);
    // With busy set, SelectMoment still returns true but only marks the moment pending.
    f.state->busy = 1;  // a cycle's reception lets the window's handlers run
    // A marker value that would be overwritten if the moment were analysed at once.
    f.state->spectrum[5] = 123;
    QVERIFY(window->SelectMoment(1.0));
    QVERIFY(window->MomentPending());
    QCOMPARE(f.state->spectrum[5], 123.0);
    // Still the fixture's rate, not the file's 8000, so nothing of the moment has reached the
    // state yet.
    QCOMPARE(f.state->sampleRate, 1800);
    f.state->busy = 0;
    // Once busy is cleared the pending moment is applied on its own, within 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(!window->MomentPending(), 10000);
    QCOMPARE(f.state->sampleRate, 8000);
    // A centred block at 1 s: 8000 − 512.
    QCOMPARE(window->MomentSample(), 8000ll - 512);
    QVERIFY(std::abs(Fundamental(*f.state) - 1000) <= 8000.0 / 1024);
}

// One row as recorded, and one whose header and length are damaged after writing.
void TestRecording::aRawStreamRecordingOpensWithItsOwnBytes_data() {
    QTest::addColumn<bool>("damaged");
    QTest::newRow("as recorded") << false;
    // Flagged incomplete after a lost line, its count saying more than the
    // file holds, and cut mid-sample.
    QTest::newRow("flagged incomplete and cut short") << true;
}

// Pelkor's default recording format opens as the dialog opens it (a drop): the
// overview of every sample present, the status naming the format, and a
// moment whose bytes, handed to the analyser, are the recorded ones.
void TestRecording::aRawStreamRecordingOpensWithItsOwnBytes() {
    // With damaged set, the header is rewritten as incomplete and the file cut to 11 s plus one
    // stray byte.
    QFETCH(bool, damaged);
    RecordingFixture f;
    f.Start("[MyOrvanelAp]\nNumSampleSelection=3\n", true);
    // 10-bit reception, matching the stream's samples.
    f.Control<QRadioButton>(IDC_10BIT)->click();
    const QString path = f.File("take %1.raw");
    const QByteArray bytes = WriteRawStream(path, 6000 * 20, 1000);
    QVERIFY(!bytes.isEmpty());
    // What the overview should count: all 20 s, or 11 s once the file has been cut.
    long long frames = 6000 * 20;
    if (damaged) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The header occupies a fixed kStreamHeaderLength bytes; only its first line is parsed.
        const std::string head = file.read(kStreamHeaderLength).toStdString();
        StreamFileHeader h;
        std::string why;
        QVERIFY2(ParseStreamHeader(head.substr(0, head.find('\n')), &h, &why), why.c_str());
        h.complete = false;
        h.end = "lost";
        QVERIFY(file.seek(0));
        // The rewritten header must keep the same fixed length, or the samples after it would
        // shift.
        QVERIFY(file.write(QByteArray::fromStdString(FormatStreamHeader(h))) ==
                kStreamHeaderLength);
        frames = 6000 * 11;
        // 66000 whole samples plus one stray byte: 132001 sample bytes against the 240000 the
        // header's count implies, so the last sample is cut midway.
        QVERIFY(file.resize(kStreamHeaderLength + 2 * frames + 1));
    }
    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    // The same drag-and-drop path a user takes, not OpenRecording.
    QApplication::sendEvent(f.dialog.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.dialog.get(), &drop);
    QVERIFY2(f.dialog->boxes.isEmpty(), qPrintable(f.dialog->boxes.join('|')));
    // The drop creates the recording window as a child of the dialog.
    const QList<CRecordingDlg*> windows = f.dialog->findChildren<CRecordingDlg*>();
    QCOMPARE(windows.size(), 1);
    CRecordingDlg* window = windows[0];
    QVERIFY(WaitForOverview(window));
    QCOMPARE(window->LastEnd(), OverviewEnd::Done);
    const RecordingOverview* o = window->Overview();
    QVERIFY(o != nullptr);
    QCOMPARE(o->sampleRate, 6000);
    QCOMPARE(o->frames, frames);
    // The overview marks itself truncated exactly when the file is shorter than its header says.
    QCOMPARE(o->truncated, damaged);
    QVERIFY(o->columns > 100);
    for (int c = 0; c < o->columns; ++c) {
        const float* line = o->levels.data() + static_cast<size_t>(c) * o->bins;
        // The search starts at entry 4, so the counts' steady offset of about 500, which sits in
        // the lowest entries, does not win over the tone.
        const int peak = static_cast<int>(std::max_element(line + 4, line + o->bins) - line);
        QVERIFY2(std::abs(peak * 6000.0 / o->n - 1000) <= 6000.0 / o->n,
                 qPrintable(QStringLiteral("line %1: entry %2").arg(c).arg(peak)));
    }
    const QString status = window->StatusText();
    // %1 is literal text in the file name; only the second string's %1 is replaced, by the frame
    // count.
    QVERIFY2(status.startsWith(QStringLiteral("take %1.raw: Pelkor's raw stream, 6000 s/s, ")) &&
                 status.contains(QStringLiteral("(%1 samples), channel 2, 10 bits.").arg(frames)),
             qPrintable(status));
    QCOMPARE(status.contains(QStringLiteral("Flagged incomplete (end=lost)")), damaged);
    // 132001 is the number of sample bytes left after the resize above.
    QCOMPARE(status.contains(QStringLiteral("the file holds 132001: it is cut short")), damaged);
    QCOMPARE(status.contains(QStringLiteral("(the file is cut short)")), damaged);

    // Moments: the block's bytes are the recorded ones at that place, the last
    // one too (it ends at the last whole sample).
    for (const double at : {7.0, 10.99}) {
        QVERIFY2(window->SelectMoment(at), qPrintable(window->MomentText()));
        // A moment is centred unless that would run past the end. At 10.99 s on the damaged file,
        // 65940 − 512 = 65428 exceeds 66000 − 1024 = 64976, so the block starts at 64976 and ends
        // on the last whole sample.
        const long long first = std::min(std::llround(at * 6000) - 512, frames - 1024);
        QCOMPARE(window->MomentSample(), first);
        QCOMPARE(f.state->sampleRate, 6000);
        // Each sample is two bytes, so the block's 1024 samples are 2048 bytes starting at byte 2
        // × first.
        const QByteArray expected = bytes.mid(2 * first, 2 * 1024);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.dialog->lastBlock.data()),
                            static_cast<qsizetype>(f.dialog->lastBlock.size())),
                 expected);
        QVERIFY(std::abs(Fundamental(*f.state) - 1000) <= 6000.0 / 1024);
    }
    // The moment's counts reach the calibrated levels as well.
    QVERIFY(f.dialog->Analyser().Calibrated().HasBlock());
}

// A FLAC written by the flac encoder from a pipe: its header gives no length.
// Ten minutes at 48 kHz of a 1 kHz tone at 2.5 V peak (full scale 5 V).
bool WritePipedFlac(const QString& path, long long frames) {
    // Raw little-endian signed 16-bit mono at 48000 s/s on stdin, encoded at the fastest level and
    // written to stdout, which the shell redirects into the file; the output is not seekable, so
    // its header gives no length.
    const std::string command =
        "flac -s -0 -c --force-raw-format --endian=little --sign=signed --channels=1 --bps=16 "
        "--sample-rate=48000 - > '" + path.toStdString() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr) return false;
    std::vector<short> period(48);
    // One 1 kHz period at 48 kHz, with a peak of 16384, half of 16-bit full scale.
    for (int j = 0; j < 48; ++j) period[j] = static_cast<short>(std::lround(16384 * std::sin(2 * kPi * j / 48)));
    std::vector<short> piece;
    // 4096 periods, 196608 samples per write. That is a multiple of 48, so the phase carries on
    // unbroken from piece to piece.
    for (int k = 0; k < 4096; ++k) piece.insert(piece.end(), period.begin(), period.end());
    bool ok = true;
    for (long long done = 0; done < frames && ok;) {
        // The last write is shortened to the frames still owed.
        const long long n = std::min<long long>(frames - done, static_cast<long long>(piece.size()));
        ok = std::fwrite(piece.data(), sizeof(short), static_cast<size_t>(n), pipe) ==
             static_cast<size_t>(n);
        done += n;
    }
    // Success needs the encoder to exit with status 0 and every write to have gone through.
    return ::pclose(pipe) == 0 && ok;
}

// Skipped when the encoder is not on PATH. Otherwise 600 s at 48 kHz, big enough that counting its
// samples takes noticeable time.
void TestRecording::aFlacOfUnknownLengthOpensAtOnceAndCancelAnswers() {
    if (QStandardPaths::findExecutable(QStringLiteral("flac")).isEmpty())
        QSKIP("flac is not installed (scripts/setup)");
    RecordingFixture f;
    f.Start();
    const QString path = f.File("piped.flac");
    const long long frames = 48000ll * 600;
    QVERIFY(WritePipedFlac(path, frames));
    // The window opens without reading the file through on this thread: its
    // length is left to the overview's thread, which counts it first.
    CRecordingDlg* window = f.Open(path);
    QVERIFY2(window != nullptr, qPrintable(f.dialog->boxes.join('|')));
    // The window has opened before the file's length is known.
    QVERIFY(!window->Info().lengthKnown);
    QVERIFY(window->OverviewRunning());
    QVERIFY2(window->StatusText().startsWith(QStringLiteral("piped.flac: FLAC ")) &&
                 window->StatusText().contains(QStringLiteral(
                     ", 48000 s/s, a length its header does not give. Counting its samples")),
             qPrintable(window->StatusText()));
    // Cancel answers mid-count, and leaves a window that still works.
    auto* cancel = window->findChild<QPushButton*>(QStringLiteral("cancel"));
    QVERIFY(cancel != nullptr);
    // The click stops the count straight away: the next lines check synchronously, without
    // waiting.
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(!window->OverviewRunning());
    QCOMPARE(window->LastEnd(), OverviewEnd::Cancelled);
    QVERIFY2(window->StatusText().contains(QStringLiteral("cancelled while its samples were counted")),
             qPrintable(window->StatusText()));
    // A moment needs the length, so it is refused with a reason while the length is still unknown.
    QVERIFY(!window->SelectMoment(10.0));
    QVERIFY2(window->MomentText().contains(QStringLiteral("length is not yet known")),
             qPrintable(window->MomentText()));

    // Again to its end: the length counted once is the real one, and said.
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(WaitForOverview(window));
    QCOMPARE(window->LastEnd(), OverviewEnd::Done);
    QVERIFY(window->Info().lengthKnown);
    QCOMPARE(window->Info().frames, frames);
    QCOMPARE(window->Overview()->frames, frames);
    // 48000 × 600 = 28800000.
    QVERIFY2(window->StatusText().contains(QStringLiteral(" (28800000 samples)")),
             qPrintable(window->StatusText()));
    const RecordingOverview* o = window->Overview();
    // The first and last lines both carry the 1 kHz tone.
    for (int c : {0, o->columns - 1}) {
        const float* line = o->levels.data() + static_cast<size_t>(c) * o->bins;
        const int peak = static_cast<int>(std::max_element(line, line + o->bins) - line);
        QVERIFY2(std::abs(peak * 48000.0 / o->n - 1000) <= 48000.0 / o->n,
                 qPrintable(QString::number(peak)));
    }
    // A moment near its end reads the file's own samples there.
    QVERIFY2(window->SelectMoment(599.0), qPrintable(window->MomentText()));
    // The volts the moment produced, read through the dialog.
    const std::vector<double>* volts = RecordingMomentVolts(f.dialog.get());
    QVERIFY(volts != nullptr && !volts->empty());
    const long long first = window->MomentSample();
    QVERIFY(first > 48000ll * 598);
    for (size_t j = 0; j < volts->size(); ++j) {
        const long long k = first + static_cast<long long>(j);
        // Expected volts are the written sample scaled so 32768 maps to 5 V: 16384 gives 2.5 V. k
        // % 48 gives the phase, since the file starts on a period's start.
        const double expected = 5.0 * std::lround(16384 * std::sin(2 * kPi * (k % 48) / 48)) / 32768;
        QVERIFY2(std::abs((*volts)[j] - expected) < 1e-9,
                 qPrintable(QStringLiteral("sample %1: %2").arg(k).arg((*volts)[j])));
    }
}

// A 32-bit float WAV, values as given (NaN and infinities too).
bool WriteFloatWav(const QString& path, int rate, long long frames,
                   const std::function<float(long long)>& signal) {
    // Floats are stored as they are, in host byte order, with no clamping, so NaN and infinity
    // reach the file.
    QByteArray data;
    for (long long j = 0; j < frames; ++j) {
        const float v = signal(j);
        data.append(reinterpret_cast<const char*>(&v), 4);
    }
    QByteArray head("RIFF");
    Put32(head, 36 + data.size());
    head.append("WAVEfmt ");
    Put32(head, 16);
    // Format tag 3, a single channel.
    Put16(head, 3);  // IEEE float
    Put16(head, 1);
    Put32(head, rate);
    // Four bytes per frame: byte rate rate × 4, block align 4, 32 bits per sample.
    Put32(head, static_cast<long long>(rate) * 4);
    Put16(head, 4);
    Put16(head, 32);
    head.append("data");
    Put32(head, data.size());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(head + data) == head.size() + data.size();
}

// A NaN at 5 s and an infinity at 15 s: the overview and a moment must report them and still show
// the tone.
void TestRecording::samplesThatAreNoNumberAreSaidNotBlanked() {
    RecordingFixture f;
    f.Start();
    const QString path = f.File("nan.wav");
    QVERIFY(WriteFloatWav(path, 8000, 8000 * 20, [](long long j) {
        if (j == 40000) return std::numeric_limits<float>::quiet_NaN();
        if (j == 120000) return std::numeric_limits<float>::infinity();
        return static_cast<float>(0.4 * std::sin(2 * kPi * 1000 * static_cast<double>(j) / 8000));
    }));
    CRecordingDlg* window = f.Open(path);
    QVERIFY2(window != nullptr, qPrintable(f.dialog->boxes.join('|')));
    QVERIFY(WaitForOverview(window));
    QCOMPARE(window->LastEnd(), OverviewEnd::Done);
    const RecordingOverview* o = window->Overview();
    // Each bad sample lies in at least one block, so at least two blocks are flagged.
    QVERIFY(o->invalidBlocks >= 2);
    // The first bad sample is the NaN, at 40000.
    QCOMPARE(o->firstInvalidSample, 40000ll);
    // Every line still shows the tone, those with the bad samples too.
    for (int c = 0; c < o->columns; ++c) {
        const float* line = o->levels.data() + static_cast<size_t>(c) * o->bins;
        const int peak = static_cast<int>(std::max_element(line, line + o->bins) - line);
        QVERIFY2(std::abs(peak * 8000.0 / o->n - 1000) <= 8000.0 / o->n,
                 qPrintable(QStringLiteral("line %1: entry %2").arg(c).arg(peak)));
    }
    QVERIFY2(window->StatusText().contains(QStringLiteral(
                 "blocks hold samples that are no number or infinite (the first is sample 40000, "
                 "at ")),
             qPrintable(window->StatusText()));
    // A 5 s moment with a centred block contains sample 40000 and not 120000, hence "1 of them".
    QVERIFY2(window->SelectMoment(5.0), qPrintable(window->MomentText()));
    QVERIFY2(window->MomentText().contains(
                 QStringLiteral("1 of them no number or infinite (the first, sample 40000), "
                                "taken as 0")),
             qPrintable(window->MomentText()));
    QVERIFY(std::abs(Fundamental(*f.state) - 1000) <= 8000.0 / f.state->sampleCount);
    // The bad sample is replaced by 0, so the spectrum holds finite numbers.
    QVERIFY(std::isfinite(f.state->spectrum[0]));
}

// A cancel after some progress keeps the finished lines; the rest read "not computed" until the
// overview is run again.
void TestRecording::aCancelledOverviewKeepsWhatItDrew() {
    RecordingFixture f;
    f.Start();
    const QString path = f.File("kept.wav");
    // Twenty minutes at 16 kHz: one block a line, so any progress finishes lines.
    QVERIFY(WriteWav(path, 16000, 1, 16000ll * 1200,
                     [](long long j) { return 0.1 * std::sin(j * 0.3); }));
    CRecordingDlg* window = f.Open(path);
    QVERIFY(window != nullptr);
    auto* bar = window->findChild<QProgressBar*>();
    auto* cancel = window->findChild<QPushButton*>(QStringLiteral("cancel"));
    auto* view = window->findChild<CRecordingView*>();
    QVERIFY(bar && cancel && view);
    // Wait for the first progress, or for the end. On a fast machine the overview can finish
    // first, and the test is then skipped.
    QTRY_VERIFY_WITH_TIMEOUT(!window->OverviewRunning() || bar->value() > 0,
                             120000);
    if (!window->OverviewRunning()) QSKIP("the overview ended before it could be cancelled");
    cancel->click();
    QCOMPARE(window->LastEnd(), OverviewEnd::Cancelled);
    QVERIFY2(window->StatusText().contains(QStringLiteral(" lines computed are kept")),
             qPrintable(window->StatusText()));
    // Down the picture: lines with the tone's levels, and lines marked as not computed.
    int shown = 0, missing = 0;
    // Walks the middle column from top to bottom and counts readouts that are filled in and those
    // marked not computed. Empty readouts count as neither.
    for (int y = 0; y < view->height(); ++y) {
        const QString text = view->ReadoutAt(QPoint(view->width() / 2, y));
        if (text.contains(QStringLiteral("not computed"))) {
            ++missing;
        } else if (!text.isEmpty()) {
            ++shown;
        }
    }
    QVERIFY2(shown > 0 && missing > 0, qPrintable(QStringLiteral("%1 %2").arg(shown).arg(missing)));
    // Computed again to its end, every line is shown.
    cancel->click();
    QVERIFY(WaitForOverview(window));
    QCOMPARE(window->LastEnd(), OverviewEnd::Done);
    for (int y = 0; y < view->height(); ++y) {
        QVERIFY(!view->ReadoutAt(QPoint(view->width() / 2, y)).contains(QStringLiteral("not computed")));
    }
}

// Cancel leaves a usable window and the button restarts the overview. Close, Esc and the ending
// signal each stop the overview and remove the window.
void TestRecording::cancelAndCloseMidOverviewEndPromptly() {
    RecordingFixture f;
    f.Start();
    const QString path = f.File("long.wav");
    // Ten minutes at 16 kHz: seconds of overview on a loaded machine.
    QVERIFY(WriteWav(path, 16000, 1, 16000ll * 600,
                     [](long long j) { return 0.1 * std::sin(j * 0.3); }));
    CRecordingDlg* window = f.Open(path);
    QVERIFY(window != nullptr);
    // Ten minutes is long enough that the overview is still running right after open.
    QVERIFY(window->OverviewRunning());
    auto* cancel = window->findChild<QPushButton*>(QStringLiteral("cancel"));
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    cancel->click();
    QVERIFY(!window->OverviewRunning());
    QCOMPARE(window->LastEnd(), OverviewEnd::Cancelled);
    // Cancelled straight after opening, no overview is left.
    QVERIFY(window->Overview() == nullptr);
    QVERIFY2(window->StatusText().contains(QStringLiteral("Overview cancelled")),
             qPrintable(window->StatusText()));
    // Moments still come from the file.
    QVERIFY(window->SelectMoment(300));
    QCOMPARE(f.state->sampleRate, 16000);
    // The button starts it again.
    QCOMPARE(cancel->text(), QStringLiteral("Compute overview"));
    cancel->click();
    QVERIFY(window->OverviewRunning());

    // Closing mid-overview cancels and joins: the window goes, nothing waits.
    QPointer<CRecordingDlg> closing = window;
    QVERIFY(window->close());
    // The window is deleted within 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(closing.isNull(), 10000);
    QVERIFY(f.dialog->findChildren<CRecordingDlg*>().isEmpty());
    // So does Esc.
    QPointer<CRecordingDlg> escaped = f.Open(path);
    QVERIFY(escaped && escaped->OverviewRunning());
    QTest::keyClick(escaped.data(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(escaped.isNull(), 10000);
    // And an ending signal: the overview's threads are joined before the dialog goes.
    QPointer<CRecordingDlg> signalled = f.Open(path);
    QVERIFY(signalled && signalled->OverviewRunning());
    // Right after the call the overview has stopped, or the window is already gone; after that the
    // window is deleted and the dialog hidden.
    CloseForEndingSignal(*f.dialog);
    QVERIFY(signalled.isNull() || !signalled->OverviewRunning());
    QTRY_VERIFY_WITH_TIMEOUT(signalled.isNull(), 10000);
    QVERIFY(!f.dialog->isVisible());
}

// Each row is a file name and a piece of text the box must contain; for the missing file that is
// its own name.
void TestRecording::unreadableFilesAreRefusedWithABox_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("stereo") << "stereo.wav"
                            << "2 channels";
    QTest::newRow("text") << "notes.wav"
                          << "not a sound file";
    QTest::newRow("missing") << "missing.flac"
                             << "missing.flac";
    QTest::newRow("raw stream, broken header") << "broken.raw"
                                               << "bits '12' is not 8 or 10";
    QTest::newRow("saved blocks") << "blocks.raw"
                                  << "saved blocks";
}

// Each refused file raises exactly one box naming the path and the reason, opens no window, and
// leaves the state's rate and spectra as they were.
void TestRecording::unreadableFilesAreRefusedWithABox() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    RecordingFixture f;
    f.Start();
    const QString path = f.File(name.toLatin1().constData());
    if (name == QLatin1String("stereo.wav")) {
        QVERIFY(
            WriteWav(path, 48000, 2, 48000, [](long long j) { return 0.2 * std::sin(j * 0.1); }));
    } else if (name == QLatin1String("notes.wav")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("1.0\n2.0\n");
    } else if (name == QLatin1String("broken.raw")) {
        // A valid raw stream whose header is then edited in place: "bits=10" becomes "bits=12",
        // which has the same length, so the sample bytes stay where they were.
        QVERIFY(!WriteRawStream(path, 3000, 500).isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray head = file.read(kStreamHeaderLength);
        head.replace("bits=10", "bits=12");
        QVERIFY(file.seek(0) && file.write(head) == kStreamHeaderLength);
    } else if (name == QLatin1String("blocks.raw")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A file with a different header line, followed by 128 bytes of 0x80.
        file.write(
            "pelkor-raw 1 rate=1800 samples=128 channel=1 bits=8 window=on average=off "
            "bytes=128\n" +
            QByteArray(128, '\x80'));
    }
    // The state's rate before opening, to show a refusal leaves it alone.
    const double before = f.state->sampleRate;
    // missing.flac matches no branch above, so it is never written.
    QVERIFY(f.Open(path) == nullptr);
    QCOMPARE(f.dialog->boxes.size(), 1);
    QVERIFY2(f.dialog->boxes[0].contains(path) && f.dialog->boxes[0].contains(reason),
             qPrintable(f.dialog->boxes[0]));
    QVERIFY(f.dialog->findChildren<CRecordingDlg*>().isEmpty());
    QCOMPARE(f.state->sampleRate, before);
    QCOMPARE(f.spectra, 0);
}

// The context menu offers the entry right after "Spectrogram…", and drops accept local files only.
void TestRecording::menuEntryAndDropOpenRecordings() {
    RecordingFixture f;
    f.Start();
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    const QStringList entries = ContextMenuEntries(f.dialog.get());
    const qsizetype at = entries.indexOf(QStringLiteral("Open recording\u2026"));
    QVERIFY2(at > 0, qPrintable(entries.join('|')));
    QCOMPARE(entries[at - 1], QStringLiteral("Spectrogram\u2026"));

    // Local files only.
    QVERIFY(f.dialog->acceptDrops());
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.org/take.wav"))});
    // Neither a remote URL nor plain text naming a path counts as a dropped recording.
    QVERIFY(DroppedRecordings(&remote).isEmpty());
    QMimeData text;
    text.setText(QStringLiteral("/tmp/take.wav"));
    QVERIFY(DroppedRecordings(&text).isEmpty());
    const QString path = f.File("dropped.wav");
    QVERIFY(WriteWav(path, 8000, 1, 8000, [](long long j) { return 0.3 * std::sin(j * 0.2); }));
    QMimeData local;
    local.setUrls({QUrl(QStringLiteral("https://example.org/x.wav")), QUrl::fromLocalFile(path)});
    // From a mixed list only the local file is kept.
    QCOMPARE(DroppedRecordings(&local), QStringList{path});

    QDragEnterEvent enterRemote(QPoint(50, 50), Qt::CopyAction, &remote, Qt::LeftButton,
                                Qt::NoModifier);
    QApplication::sendEvent(f.dialog.get(), &enterRemote);
    // A drag carrying only remote URLs is refused at the entry stage.
    QVERIFY(!enterRemote.isAccepted());
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.dialog.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.dialog.get(), &drop);
    const QList<CRecordingDlg*> windows = f.dialog->findChildren<CRecordingDlg*>();
    QCOMPARE(windows.size(), 1);
    // The window keeps the dropped path.
    QCOMPARE(windows[0]->Path(), path);
    QVERIFY(f.dialog->boxes.isEmpty());
}

// Opened as the dialog opens it (a drop), a Pelkor recording's moment reaches
// the Distortion window, the statistics and, through its counts, the
// calibrated levels, as a cycle's block does.
void TestRecording::theAnalyserFollowsTheMoment() {
    // A 5 s FLAC of a 1250 Hz tone, with the Distortion window open before the drop.
    RecordingFixture f;
    f.Start("[MyOrvanelAp]\nNumSampleSelection=4\n", true);
    // 10-bit reception, matching the file's counts.
    f.Control<QRadioButton>(IDC_10BIT)->click();
    f.dialog->Analyser().ShowDistortionWindow();
    const QString path = f.File("analyse.flac");
    QVERIFY(WritePelkorFlac(path, 6000, 6000 * 5, 1250));
    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.dialog.get(), &enter);
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.dialog.get(), &drop);
    const QList<CRecordingDlg*> windows = f.dialog->findChildren<CRecordingDlg*>();
    QCOMPARE(windows.size(), 1);
    QVERIFY(windows[0]->SelectMoment(2.5));
    const CPlotAnalyser& analyser = f.dialog->Analyser();
    // The one moment counts as one statistics run.
    QCOMPARE(analyser.Statistics().Runs(), 1ll);
    const QString frequency = analyser.DistortionWindow()->Value(QStringLiteral("Frequency"));
    // Any of these three readings is accepted as the tone.
    QVERIFY2(frequency.contains(QStringLiteral("1250")) ||
                 frequency.contains(QStringLiteral("1248")) ||
                 frequency.contains(QStringLiteral("1251")),
             qPrintable(frequency));
    QVERIFY(analyser.Calibrated().HasBlock());
    QVERIFY2(f.dialog->boxes.isEmpty(), qPrintable(f.dialog->boxes.join('|')));
}

namespace {

// What a live cycle leaves on show: the chain's spectrum, peaks and texts, and
// the Levels part's averaged levels and figures.
struct LiveReadout {
    std::vector<double> spectrum;
    int fundamentalBin = 0;
    std::vector<int> peakBins;
    std::vector<double> peakLevels;
    std::string texts;
    std::vector<double> levels;
    QString panel;
};

// Compares the raw bytes, so two identical NaNs match and 0.0 and −0.0 do not, unlike ==.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

}  // namespace

void TestRecording::aMomentLeavesTheLiveAveragesAsTheyWere_data() {
    QTest::addColumn<QString>("name");
    // The names decide below whether a 48 kHz WAV or a raw stream is written.
    QTest::newRow("another tool's WAV at 48 kHz") << "take.wav";
    QTest::newRow("Pelkor's raw stream recording") << "run.pelkor";
}

// Five live cycles of a 300 Hz tone with averaging On, then (or not) a moment
// of a recording of a 3 kHz tone: the next live cycle reads the same, bit for
// bit, either way.
void TestRecording::aMomentLeavesTheLiveAveragesAsTheyWere() {
    // Two complete runs, each in its own fixture, differ only in whether a moment is shown between
    // the fifth and sixth live cycle.
    QFETCH(QString, name);
    // Five cycles before the moment plus one after.
    constexpr int kLive = 6;
    auto run = [&](bool pick, LiveReadout* out) {
        // Both runs start from the same chain, so nothing from the first run leaks into the
        // second.
        ResetAnalysisState();  // the dialog's chain as at program start, both times
        RecordingFixture f;
        f.Start("[MyOrvanelAp]\nNumSampleSelection=3\n", true);
        f.Control<QRadioButton>(IDC_10BIT)->click();
        f.Control<QRadioButton>(IDC_AVG_ON)->click();
        f.dialog->Analyser().ShowDistortionWindow();
        const int n = SampleCountTable[3].count;
        // The dialog's live rate, which the sixth cycle must use again.
        const int rate = f.state->sampleRate;
        // The cycle's analysis as SingleConvert makes it, on the dialog's chain, of
        // the cycle's 300 Hz tone (2 V) with noise of its own.
        int cycle = 0;
        std::vector<unsigned char> bytes(2 * static_cast<size_t>(n));
        f.dialog->duringCycle = [&] {
            // Each cycle seeds its own noise, 12345 + 7919 × cycle, so both runs see the same
            // noise in the same cycles.
            unsigned noise = 12345u + 7919u * static_cast<unsigned>(cycle);
            for (int j = 0; j < n; ++j) {
                // A 32-bit linear congruential step; unsigned overflow wraps, so the sequence is
                // the same on every run.
                noise = noise * 1103515245u + 12345u;
                // The phase runs on from cycle to cycle through cycle × n + j. The noise term is
                // ((noise >> 16) % 201 − 100) / 100 × 0.05, so at most ±0.05 V.
                const double v = 2.0 * std::sin(2 * kPi * 300.0 * (cycle * n + j) / rate) +
                                 0.05 * (static_cast<int>((noise >> 16) % 201) - 100) / 100.0;
                // The same 0..1023 counts as WritePelkorFlac, stored two bytes per sample, high
                // byte first.
                const int count = static_cast<int>(std::lround((v / 2 + 2.5) * 1023 / 5));
                bytes[2 * j] = static_cast<unsigned char>(count >> 8);
                bytes[2 * j + 1] = static_cast<unsigned char>(count & 0xFF);
            }
            ++cycle;
            MeasurementState& s = *f.state;
            f.dialog->RefreshSettings();
            // The block is handed over first, then the state's spectrum and samples are zeroed so
            // nothing from an earlier cycle or moment survives into the decode.
            f.dialog->BlockReceived(bytes.data(), static_cast<int>(bytes.size()));
            std::fill(std::begin(s.spectrum), std::end(s.spectrum), 0.0);
            std::fill(std::begin(s.samples), std::end(s.samples), 0.0);
            DecodeBlock(s, bytes.data(), n);
            // Decoded counts are scaled to input volts before the chain sees them.
            for (int j = 0; j < n; ++j) s.samples[j] = ScaleToInput(s.samples[j]);
            DefaultChain().AnalyseState(s, n);
            FormatResultTexts(s);
            f.dialog->ShowValues();
            f.dialog->RepaintPlot();
            // The same steps as a real cycle: analyse on the default chain, format texts, show,
            // repaint, then tell the followers.
            f.dialog->SpectrumShown(DefaultChain());
        };
        for (int c = 0; c < kLive - 1; ++c) f.dialog->OnSingleConvert();
        QCOMPARE(f.state->averagingMode, 1);
        // After five cycles the averaged fundamental is the 300 Hz tone.
        QVERIFY(std::abs(Fundamental(*f.state) - 300) <= static_cast<double>(rate) / n);
        if (pick) {
            const QString path = f.File(name.toLatin1().constData());
            if (name.endsWith(QLatin1String(".wav"))) {
                QVERIFY(WriteWav(path, 48000, 1, 48000 * 4, [](long long j) {
                    return 0.5 * std::sin(2 * kPi * 3000 * j / 48000.0);
                }));
            } else {
                // At 6000 s/s a tone of 1500 Hz, checked below.
                QVERIFY(!WriteRawStream(path, 6000 * 4, 3000 / 2.0).isEmpty());
            }
            CRecordingDlg* window = f.Open(path);
            QVERIFY2(window != nullptr, qPrintable(f.dialog->boxes.join('|')));
            QVERIFY(window->SelectMoment(2.0));
            // The moment was shown: its own tone, at its file's rate.
            const double tone = name.endsWith(QLatin1String(".wav")) ? 3000 : 1500;
            QVERIFY2(std::abs(Fundamental(*f.state) - tone) <=
                         static_cast<double>(f.state->sampleRate) / f.state->sampleCount,
                     qPrintable(QString::number(Fundamental(*f.state))));
            // The window is closed before the sixth cycle.
            window->close();
        }
        f.dialog->OnSingleConvert();
        // The moment added no cycle to the count.
        QCOMPARE(f.dialog->cycles, kLive);
        const MeasurementState& s = *f.state;
        QCOMPARE(s.sampleRate, rate);
        // Only the n / 2 + 1 entries the spectrum uses: 513 for n 1024.
        out->spectrum.assign(s.spectrum, s.spectrum + n / 2 + 1);
        out->fundamentalBin = s.fundamentalBin;
        out->peakBins.assign(s.harmonicBins, s.harmonicBins + kPeakCount);
        out->peakLevels.assign(s.harmonicLevels, s.harmonicLevels + kPeakCount);
        // The fundamental's level is appended after the harmonic levels so one SameBits covers
        // them all.
        out->peakLevels.push_back(s.fundamentalLevel);
        out->texts = s.fundamentalText + "|" + s.amplitudeText + "|" + s.thdText;
        out->levels = f.dialog->Analyser().Calibrated().Levels();
        out->panel = f.dialog->Analyser().LevelsPanel()->Text(QStringLiteral("levelFundamental")) +
                     "|" + f.dialog->Analyser().DistortionWindow()->Text();
        QVERIFY2(f.dialog->boxes.isEmpty(), qPrintable(f.dialog->boxes.join('|')));
    };
    LiveReadout without, with;
    run(false, &without);
    // A QVERIFY failing inside the lambda only leaves the lambda, so the test stops here instead
    // of comparing half-filled readouts.
    if (QTest::currentTestFailed()) return;
    run(true, &with);
    if (QTest::currentTestFailed()) return;
    // The live tone, as the cycle's texts write it, after six cycles of it.
    QVERIFY2(QString::fromStdString(without.texts).startsWith(QStringLiteral("300 Hz|")),
             without.texts.c_str());
    QCOMPARE(with.texts, without.texts);
    QCOMPARE(with.fundamentalBin, without.fundamentalBin);
    QCOMPARE(with.peakBins, without.peakBins);
    QVERIFY(SameBits(with.peakLevels, without.peakLevels));
    // Bit for bit: the moment must not have added to the averages.
    QVERIFY(SameBits(with.spectrum, without.spectrum));
    QVERIFY(!without.levels.empty());
    QVERIFY(SameBits(with.levels, without.levels));
    QCOMPARE(with.panel, without.panel);
}

void TestRecording::zoomAndPanTheTimeAxis() {
    // Reset to 100 s with a narrowest span of 1 s, as the clamp below shows.
    CTimeAxis axis;
    axis.Reset(100, 1);
    // Span 50 s, with 20 s kept at its 0.2 fraction: from = 20 − 0.2 × 50 = 10, to = 60.
    axis.Zoom(0.5, 20);  // 20 s stays where it was on the screen: a fifth down
    QCOMPARE(axis.From(), 10.0);
    QCOMPARE(axis.To(), 60.0);
    // 10 − 30 would give −20..30; it is shifted to 0..50 with the span unchanged.
    axis.Pan(-30);  // stops at the start
    QCOMPARE(axis.From(), 0.0);
    QCOMPARE(axis.To(), 50.0);
    axis.Pan(1000);  // and at the end
    QCOMPARE(axis.From(), 50.0);
    QCOMPARE(axis.To(), 100.0);
    axis.Zoom(1e-6, 75);  // no narrower than allowed
    QCOMPARE(axis.Span(), 1.0);
    axis.Zoom(1e6, 75);  // no wider than the file
    QVERIFY(axis.Whole());
    // The step decides the shown precision: a 0.5 s step gives one decimal, and hours appear once
    // the time reaches an hour.
    QCOMPARE(FormatRecordingTime(3725.5, 0.5), QStringLiteral("1:02:05.5"));
    QCOMPARE(FormatRecordingTime(65, 5), QStringLiteral("1:05"));
    // Below a minute with a fine step the time is written in seconds with "s".
    QCOMPARE(FormatRecordingTime(12.345, 0.001), QStringLiteral("12.345 s"));
    // A coarse step still gives minutes and seconds, with no decimals.
    QCOMPARE(FormatRecordingTime(0, 300), QStringLiteral("0:00"));
    QCOMPARE(FormatRecordingTime(7200, 3600), QStringLiteral("2:00:00"));

    // On the window: the wheel zooms about the pointer, the right button pans,
    // "Whole file" shows it all again.
    RecordingFixture f;
    f.Start();
    const QString path = f.File("zoom.wav");
    QVERIFY(
        WriteWav(path, 8000, 1, 8000 * 60, [](long long j) { return 0.3 * std::sin(j * 0.5); }));
    CRecordingDlg* window = f.Open(path);
    QVERIFY(window != nullptr);
    QVERIFY(WaitForOverview(window));
    CRecordingView* view = window->View();
    const QRect r = view->WaterfallRect();
    const QPoint at(r.center().x(), r.top() + r.height() / 3);
    const double under = view->TimeAt(at.y());
    // An angle delta of 240, in eighths of a degree, is two steps of 120.
    QWheelEvent wheel(QPointF(at), view->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    // Two steps shrink 60 s to 60 × 0.64 = 38.4 s.
    QVERIFY(std::abs(view->Axis().Span() - 60 * 0.64) < 1e-9);
    // The time under the pointer moves by less than one row, so the zoom is about the pointer.
    QVERIFY(std::abs(view->TimeAt(at.y()) - under) < 60.0 / r.height());
    const double from = view->Axis().From();
    QTest::mousePress(view, Qt::RightButton, Qt::NoModifier, at);
    // A move holding the right button, 50 px down, sent directly.
    QMouseEvent drag(QEvent::MouseMove, QPointF(at.x(), at.y() + 50),
                     view->mapToGlobal(QPointF(at.x(), at.y() + 50)), Qt::NoButton, Qt::RightButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &drag);
    QTest::mouseRelease(view, Qt::RightButton, Qt::NoModifier, QPoint(at.x(), at.y() + 50));
    // Dragged down: earlier times come into view, by 50 rows' worth.
    QVERIFY(std::abs(view->Axis().From() - (from - 50 * view->Axis().Span() / r.height())) < 1e-9);
    // Neither the wheel nor the right drag picks a moment.
    QCOMPARE(f.spectra, 0);  // panning picks nothing
    window->findChild<QPushButton*>(QStringLiteral("wholeFile"))->click();
    // "Whole file" brings back the full span.
    QVERIFY(view->Axis().Whole());
}

// Runs the screenshot executable offscreen on a FLAC and a raw stream, then on a missing file and
// with its arguments cut short, and checks the image, exit codes and stderr.
void TestRecording::screenshotWritesThePicture() {
    QTemporaryDir dir;
    const QString flac = dir.filePath(QStringLiteral("shot.flac"));
    QVERIFY(WritePelkorFlac(flac, 6000, 6000 * 30, 1500));
    const QString raw = dir.filePath(QStringLiteral("shot.raw"));
    QVERIFY(!WriteRawStream(raw, 6000 * 30, 1500).isEmpty());
    const QString out = dir.filePath(QStringLiteral("recording.png"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the child run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString& path : {flac, raw}) {
        QFile::remove(out);
        QProcess shot;
        shot.setProcessEnvironment(env);
        shot.start(QStringLiteral(PELKOR_SCREENSHOT_EXE),
                   {QStringLiteral("--recording"), path, out});
        // The same bound as an overview, since the child draws one too.
        QVERIFY(shot.waitForFinished(kOverviewWaitMs));
        QVERIFY2(shot.exitCode() == 0, shot.readAllStandardError().constData());
        QImage image(out);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QVERIFY(image.width() >= 600 && image.height() >= 400);
        // A picture, not a blank: many colours of the palette are in it.
        QSet<QRgb> colours;
        // Every third pixel in both directions is enough to count the colours.
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
        // More than 50 distinct colours rules out a blank or flat picture.
        QVERIFY2(colours.size() > 50, qPrintable(path + ' ' + QString::number(colours.size())));
    }

    // A file it cannot read: the reason, and a failure status.
    QProcess bad;
    bad.setProcessEnvironment(env);
    bad.start(QStringLiteral(PELKOR_SCREENSHOT_EXE),
              {QStringLiteral("--recording"), dir.filePath(QStringLiteral("none.flac")), out});
    QVERIFY(bad.waitForFinished(60000));
    // An unreadable file exits with 1 and names the file on stderr.
    QCOMPARE(bad.exitCode(), 1);
    QVERIFY(bad.readAllStandardError().contains("none.flac"));

    // The option without its file and picture is a usage error, not a picture
    // named "--recording".
    QProcess usage;
    usage.setProcessEnvironment(env);
    // The child runs in the temporary directory, so a stray picture named "--recording" would show
    // up there.
    usage.setWorkingDirectory(dir.path());
    usage.start(QStringLiteral(PELKOR_SCREENSHOT_EXE), {QStringLiteral("--recording")});
    QVERIFY(usage.waitForFinished(60000));
    // A missing file or output argument exits with 2, a usage error, and writes no picture.
    QCOMPARE(usage.exitCode(), 2);
    QVERIFY(usage.readAllStandardError().contains("usage"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("--recording"))));
}

// Builds a Qt Test main that runs every private slot of TestRecording in declaration order.
QTEST_MAIN(TestRecording)
#include "test_recording.moc"
