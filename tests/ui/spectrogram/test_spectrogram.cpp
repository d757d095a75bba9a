// The spectrogram: its colour scale and bounded history, and the window
// streaming a swept tone from the stand-in instrument over a pseudo-terminal.
#include <QComboBox>
#include <QRadioButton>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

#include "comlink/device_map.h"
#include "instrument/instrument.h"
#include "files/sound_file.h"
#include "measurement/stream_recorder.h"
#include "ui/app/qt_profile.h"
#include "ui/spectrogram/spectrogram_dlg.h"
#include "ui/dialog/spectrum_dlg.h"
#include "tests/ui/stand_in_fixture.h"

namespace {

class CRecordingBoxDialog final : public CSpectrumDlg {
  public:
    using CSpectrumDlg::CSpectrumDlg;
    QStringList boxes;

  protected:
    void ShowMessageBox(const QString& text) override { boxes << text; }
};

double Luminance(const CRgb& c) {
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

// Column of the highest level of a line.
int PeakColumn(const CSpectrogramHistory& h, int age) {
    const float* line = h.Line(age);
    int best = 0;
    for (int c = 1; c < h.Columns(); ++c) {
        if (line[c] > line[best]) best = c;
    }
    return best;
}

}  // namespace

class TestSpectrogram : public QObject {
    Q_OBJECT
  private slots:
    void colourScaleIsFixedAndGetsLighter();
    void historyKeepsTheNewestLinesAndTheirPeaks();
    void timeTicksAreRound();
    void streamsASweepIntoTheWaterfall();
    void recordsInTheFormatOfTheName();
};

void TestSpectrogram::colourScaleIsFixedAndGetsLighter() {
    const CRgb top = SpectrogramColour(20.0), bottom = SpectrogramColour(-180.0);
    QCOMPARE(int(top.r), 253);
    QCOMPARE(int(top.g), 231);
    QCOMPARE(int(bottom.b), 84);
    // Beyond the scale the end colours stay; so does a level that is no number.
    QCOMPARE(int(SpectrogramColour(60.0).g), int(top.g));
    QCOMPARE(int(SpectrogramColour(-400.0).r), int(bottom.r));
    QCOMPARE(int(SpectrogramColour(std::nan("")).r), int(bottom.r));
    double last = -1;
    for (double level = -180.0; level <= 20.0; level += 2.5) {
        const double y = Luminance(SpectrogramColour(level));
        QVERIFY2(y > last, qPrintable(QString::number(level)));
        last = y;
    }
}

void TestSpectrogram::historyKeepsTheNewestLinesAndTheirPeaks() {
    CSpectrogramHistory history(5);
    // N = 8192: 4097 entries pool into groups of 5, each its highest level.
    history.Reset(4097, 6000);
    QCOMPARE(history.Columns(), 820);
    std::vector<double> levels(4097, -150.0);
    for (int i = 0; i < 12; ++i) {
        levels[7] = -10.0 - i;  // column 1
        history.Add(0.5 * i, levels.data(), 4097);
    }
    QCOMPARE(history.Size(), 5);
    QCOMPARE(history.Time(0), 5.5);
    QCOMPARE(history.Time(4), 3.5);
    QCOMPARE(history.Line(0)[1], -21.0f);
    QCOMPARE(history.Line(4)[1], -17.0f);
    QCOMPARE(history.Line(0)[0], -150.0f);
    QCOMPARE(history.ColumnFrequency(1), 5 * 6000.0 / 8192);
    QCOMPARE(QString::fromStdString(FormatSpectrogramReadout(5.5, 1500.0, -42.25)),
             QStringLiteral("5.500 s  1.50KHz  -42.2dBm"));
}

void TestSpectrogram::streamsASweepIntoTheWaterfall() {
    instrument::Options options;
    for (auto& c : options.channels) c = instrument::ChannelSignal{};
    // 200 Hz up to 2800 Hz over 12 s: no restart while the test watches.
    options.channels[1].sweeps = {{200.0, 2800.0, 12.0, 3.0}};
    options.channels[1].noiseRms = 0.002;
    StandInFixture<CRecordingBoxDialog> f;
    std::string error;
    QVERIFY2(f.Start(options, {}, &error), error.c_str());
    instrument::PtyHost& host = *f.host;
    QTemporaryDir& dir = f.dir;
    std::unique_ptr<MeasurementState>& state = f.state;
    CRecordingBoxDialog& dialog = *f.dialog;
    QCOMPARE(state->connected, 1);
    auto* rates = dialog.findChild<QComboBox*>(ControlName(IDC_SAMPLE_RATE));
    rates->setCurrentIndex(12);
    emit rates->activated(12);
    auto* counts = dialog.findChild<QComboBox*>(ControlName(IDC_SAMPLE_COUNT));
    counts->setCurrentIndex(3);
    emit counts->activated(3);

    CSpectrogramDlg* window = OpenSpectrogram(&dialog, *state, dialog);
    QVERIFY(window->isVisible());
    QCOMPARE(OpenSpectrogram(&dialog, *state, dialog), window);  // one window
    window->StartStream();
    QVERIFY2(window->Streaming(), qPrintable(dialog.boxes.join('|')));
    QCOMPARE(state->busy, 1);  // Single Convert and Run wait meanwhile

    const QString raw = dir.filePath(QStringLiteral("sweep.raw"));
    QVERIFY(window->StartRecording(raw, nullptr));
    const int seconds = qEnvironmentVariableIntValue("PELKOR_SPECTROGRAM_SECONDS");
    const CSpectrogramHistory& history = window->View()->History();
    QTRY_VERIFY_WITH_TIMEOUT(history.Size() >= 60, 30000);
    if (seconds > 0) QTest::qWait(seconds * 1000);
    QVERIFY(window->StatusText().contains(QStringLiteral("Recording")));
    window->StopRecording();
    // Where the recording went, once it is in place.
    QVERIFY2(window->StatusText().contains(QStringLiteral(" s to ") + raw),
             qPrintable(window->StatusText()));
    QVERIFY(window->StatusText().contains(QStringLiteral("Saved ")));
    const QString before = QString::fromStdString(state->fundamentalText);
    window->StopStream();
    QVERIFY2(dialog.boxes.isEmpty(), qPrintable(dialog.boxes.join('|')));
    QVERIFY(!window->Streaming());
    QCOMPARE(state->busy, 0);
    QVERIFY(host.ReceivedBytes().back() == '8');
    // PELKOR_SPECTROGRAM_SECONDS=20 PELKOR_SPECTROGRAM_PNG=docs/... makes the README's picture.
    const QString png = qEnvironmentVariable("PELKOR_SPECTROGRAM_PNG");
    if (!png.isEmpty()) QVERIFY(window->grab().save(png));
    if (seconds > 0) return;  // the sweep has started again: the checks below assume it did not

    // The tone rises: the newest line's peak lies above that of 50 lines before,
    // by about the sweep's 217 Hz a second over those 50 x 256 samples.
    const double rise = history.ColumnFrequency(PeakColumn(history, 0)) -
                        history.ColumnFrequency(PeakColumn(history, 50));
    QVERIFY2(rise > 300 && rise < 700, qPrintable(QString::number(rise)));
    // The main plot followed: its texts are those of the newest block.
    QVERIFY(!before.isEmpty());
    const double shown = before.section(' ', 0, 0).toDouble();
    QVERIFY2(std::abs(shown - history.ColumnFrequency(PeakColumn(history, 0))) < 12,
             qPrintable(before));

    // The waterfall shows the newest line on top; the readout names it.
    const QRect r = window->View()->WaterfallRect();
    const int x = r.left() + PeakColumn(history, 0) * r.width() / history.Columns();
    const QString reading = window->View()->ReadoutAt(QPoint(x, r.top()));
    QVERIFY2(reading.startsWith(QString::number(history.Time(0), 'f', 3) + " s"),
             qPrintable(reading));
    QVERIFY(window->View()->ReadoutAt(QPoint(r.left() - 5, r.top())).isEmpty());

    // The recording: whole, one header, every sample behind it.
    QFile file(raw);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    StreamFileHeader header;
    std::string why;
    QVERIFY2(ParseStreamHeader(data.left(kStreamHeaderLength - 1).toStdString(), &header, &why),
             why.c_str());
    QVERIFY(header.complete);
    QCOMPARE(header.bytes, static_cast<long long>(data.size() - kStreamHeaderLength));
    QVERIFY(header.bytes > 6000);
    QCOMPARE(header.format.sampleCount, 1024);
    QCOMPARE(header.format.overlap, 75);

    window->close();
}

// "Record…" writes the format the name's extension says: the stand-in's
// counting signal comes back from WAV and FLAC in order, none lost, with the
// stream's settings.
void TestSpectrogram::recordsInTheFormatOfTheName() {
    if (!SoundFilesSupported()) QSKIP("this build has no libsndfile");
    instrument::Options options;
    for (auto& c : options.channels) c = instrument::ChannelSignal{};
    options.channels[1].counting = true;
    StandInFixture<CRecordingBoxDialog> f;
    std::string error;
    QVERIFY2(f.Start(options, "[MyOrvanelAp]\nSampleRateSelection=12\n", &error), error.c_str());
    QTemporaryDir& dir = f.dir;
    std::unique_ptr<MeasurementState>& state = f.state;
    CRecordingBoxDialog& dialog = *f.dialog;
    QCOMPARE(state->connected, 1);
    state->channel = 1;
    dialog.findChild<QRadioButton*>(ControlName(IDC_10BIT))->click();
    CSpectrogramDlg* window = OpenSpectrogram(&dialog, *state, dialog);
    window->StartStream();
    QVERIFY2(window->Streaming(), qPrintable(dialog.boxes.join('|')));
    QCOMPARE(state->resolution, 1);
    const int bits = 10;
    for (const char* name : {"count.wav", "count.flac"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QVERIFY(window->StartRecording(path, nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(window->StatusText().contains(QStringLiteral("samples")), 30000);
        const long long blocks = window->Stream()->BlocksAnalysed();
        QTRY_VERIFY_WITH_TIMEOUT(window->Stream()->BlocksAnalysed() >= blocks + 100, 30000);
        window->StopRecording();
        QVERIFY2(dialog.boxes.isEmpty(), qPrintable(dialog.boxes.join('|')));
        QVERIFY2(window->StatusText().contains(QStringLiteral(" s to ") + path),
                 qPrintable(window->StatusText()));

        CSoundReader reader;
        QVERIFY2(reader.Open(path.toStdString(), &error), error.c_str());
        const SoundSettings& settings = reader.Info().settings;
        QVERIFY(settings.pelkor);
        QVERIFY(settings.complete);
        QCOMPARE(settings.bits, bits);
        QCOMPARE(reader.Info().sampleRate, state->sampleRate);
        std::vector<int> counts(static_cast<size_t>(reader.Info().frames));
        QVERIFY2(counts.size() > 2000, qPrintable(QStringLiteral("%1: %2 frames, %3, %4")
                                                       .arg(name)
                                                       .arg(counts.size())
                                                       .arg(QString::fromStdString(reader.Info().encoding))
                                                       .arg(window->StatusText())));
        QCOMPARE(reader.ReadCounts(counts.data(), static_cast<long long>(counts.size()), &error),
                 static_cast<long long>(counts.size()));
        const int modulus = bits == 10 ? 1024 : 256;
        for (size_t i = 1; i < counts.size(); ++i) {
            QVERIFY2(counts[i] == (counts[i - 1] + 1) % modulus,
                     qPrintable(QStringLiteral("%1 at %2").arg(name).arg(i)));
        }
    }
    window->StopStream();
    window->close();
}

void TestSpectrogram::timeTicksAreRound() {
    // 1024 samples at 6000 s/s with 75 % overlap: a line every 0.042667 s,
    // times no tick should carry (22.44 s, 18.18 s).
    CSpectrogramHistory history(1000);
    history.Reset(513, 6000);
    const double hop = 256.0 / 6000.0;
    std::vector<double> levels(513, -100.0);
    for (int i = 0; i < 600; ++i) history.Add(1024.0 / 6000.0 + i * hop, levels.data(), 513);
    // A short waterfall asked for one tick gets one all the same.
    for (const int rows : {25, 10}) {
        const std::vector<TimeTick> one = TimeTicks(history, rows, 1);
        QCOMPARE(one.size(), size_t(1));
        QVERIFY(std::fabs(history.Time(one[0].age) - one[0].seconds) <= hop / 2 + 1e-9);
    }
    for (const int rows : {500, 120, 40}) {
        const std::vector<TimeTick> ticks = TimeTicks(history, rows, 5);
        QVERIFY2(ticks.size() >= 2 && ticks.size() <= 5, qPrintable(QString::number(rows)));
        const double step = ticks[1].seconds - ticks[0].seconds;  // oldest first
        const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        const double m = step / power;
        QVERIFY2(std::fabs(m - 1) < 1e-9 || std::fabs(m - 2) < 1e-9 || std::fabs(m - 5) < 1e-9,
                 qPrintable(QString::number(step)));
        for (size_t t = 0; t < ticks.size(); ++t) {
            const TimeTick& tick = ticks[t];
            QVERIFY(std::fabs(tick.seconds / step - std::round(tick.seconds / step)) < 1e-6);
            if (t > 0) QVERIFY(std::fabs(tick.seconds - ticks[t - 1].seconds - step) < 1e-9);
            // At the line nearest its time, inside the rows shown.
            QVERIFY(tick.age >= 0 && tick.age < rows);
            QVERIFY(std::fabs(history.Time(tick.age) - tick.seconds) <= hop / 2 + 1e-9);
            // Its label is the round value, without stray digits.
            const QString label = QString::number(tick.seconds, 'f', tick.decimals);
            QVERIFY2(std::fabs(label.toDouble() - tick.seconds) < 1e-9, qPrintable(label));
        }
    }
}

QTEST_MAIN(TestSpectrogram)
#include "test_spectrogram.moc"
