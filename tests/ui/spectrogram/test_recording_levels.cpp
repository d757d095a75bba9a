// A recording's moment reads in the levels the recording was made with (unit,
// levels' window, gain, offset, channel name), as pelkor-measure --input reads
// the same file, while the dialog's own Levels choice stays the operator's.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRadioButton>
#include <QtTest>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "cli/measure.h"
#include "files/sound_file.h"
#include "files/stream_file.h"
#include "measurement/stream_recorder.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/analyser/levels_panel.h"
#include "ui/analyser/plot_analyser.h"
#include "ui/spectrogram/recording_dlg.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 6000;
constexpr int kN = 1024;           // NumSampleSelection=3
// The sine's amplitude at the converter input: 2 V for two seconds, then 1 V.
double Volts(long long j) {
    return j < 2ll * 6000 ? 2.0 : 1.0;
}
constexpr double kGain = 10.0;     // a x10 probe
constexpr double kHz = 440.0;

int CountOf(long long j) {
    const double v = Volts(j) * std::sin(2 * kPi * kHz * static_cast<double>(j) / kRate);
    return static_cast<int>(std::lround((v / 2 + 2.5) * 1023 / 5));
}

// Four seconds of the tone at 10 bits, recorded as a run with --unit dBV
// --window flattop --gain 10 and a channel name would have recorded it.
bool WriteRecording(const QString& path, const QString& format) {
    constexpr long long kFrames = 4ll * kRate;
    std::vector<int> counts;
    for (long long j = 0; j < kFrames; ++j) counts.push_back(CountOf(j));
    std::string error;
    if (format == QLatin1String("raw")) {
        StreamFileHeader h;
        h.format.rateSelection = 12;
        h.format.sampleRate = kRate;
        h.format.sampleCount = kN;
        h.format.resolution = 1;
        h.format.channel = 1;
        h.format.overlap = 50;
        h.format.hop = StreamHop(kN, 50);
        h.start = "2026-12-13T11:00:00.000Z";
        h.gain = kGain;
        h.unit = "dBV";
        h.levelsWindow = "flattop";
        h.channelName = "probe x10";
        std::vector<unsigned char> bytes;
        for (int c : counts) {
            bytes.push_back(static_cast<unsigned char>(c >> 8));
            bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        }
        CStreamRecorder recorder;
        if (!recorder.Open(path.toStdString(), h, &error)) return false;
        recorder.OnStreamBytes(bytes.data(), static_cast<int>(bytes.size()));
        return recorder.Finish(StreamEnd::Stopped, &error);
    }
    SoundSettings s;
    s.channel = 1;
    s.bits = 10;
    s.sampleRate = kRate;
    s.sampleCount = kN;
    s.overlap = 50;
    s.start = "2026-12-13T11:00:00.000Z";
    s.gain = kGain;
    s.unit = "dBV";
    s.levelsWindow = "flattop";
    s.channelName = "probe x10";
    CSoundWriter writer;
    return writer.Open(path.toStdString(),
                       format == QLatin1String("wav") ? RecordingFormat::Wav : RecordingFormat::Flac,
                       s, &error) &&
           writer.WriteCounts(counts.data(), static_cast<int>(counts.size())) &&
           writer.Finish("stopped", &error);
}

// The fundamental's level of the replay's block that starts at first, from its JSON lines.
double ReplayLevel(const QString& json, long long first, QString* unit) {
    QFile file(json);
    if (!file.open(QIODevice::ReadOnly)) return std::nan("");
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("first_sample")).toInteger(-1) != first) continue;
        *unit = o.value(QStringLiteral("unit")).toString();
        return o.value(QStringLiteral("fundamental")).toObject().value(QStringLiteral("level")).toDouble(
            std::nan(""));
    }
    return std::nan("");
}

}  // namespace

class TestRecordingLevels : public QObject {
    Q_OBJECT
  private slots:
    void aMomentReadsAsItsReplay_data();
    void aMomentReadsAsItsReplay();
};

void TestRecordingLevels::aMomentReadsAsItsReplay_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("FLAC") << QStringLiteral("flac");
    QTest::newRow("WAV") << QStringLiteral("wav");
    QTest::newRow("raw") << QStringLiteral("raw");
}

void TestRecordingLevels::aMomentReadsAsItsReplay() {
    QFETCH(QString, format);
    DialogFixture f;
    f.Start("[MyOrvanelAp]\nNumSampleSelection=3\nSampleRateSelection=4\n", true);
    QCOMPARE(f.state->sampleCount, kN);
    const QString path = f.dir.filePath(QStringLiteral("probe.") + format);
    QVERIFY(WriteRecording(path, format));

    // The replay, without options: it takes the recorded levels.
    const QString json = f.dir.filePath(QStringLiteral("replay.json"));
    std::ostringstream out, err;
    QCOMPARE(RunMeasure({"--input", path.toStdString(), "--json", json.toStdString()}, out, err,
                        false),
             0);
    // Two blocks of the replay (the hop is N/2), one at 2 V and one at 1 V.
    const long long firsts[] = {3 * kN / 2, 30 * kN / 2};
    double replay[2];
    for (int k = 0; k < 2; ++k) {
        QString replayUnit;
        replay[k] = ReplayLevel(json, firsts[k], &replayUnit);
        QVERIFY2(std::isfinite(replay[k]), err.str().c_str());
        QCOMPARE(replayUnit, QStringLiteral("dBV"));
        // Physical truth: 2 V at the input is 20 V at a x10 probe, 14.14 Vrms, +23.01
        // dBV, which a flat-top window reads within a few hundredths of a dB anywhere.
        const double truth = 20 * std::log10(kGain * Volts(firsts[k]) / std::sqrt(2.0));
        QVERIFY2(std::abs(replay[k] - truth) < 0.05, qPrintable(QString::number(replay[k])));
    }

    CPlotAnalyser& analyser = f.dialog->Analyser();
    analyser.ShowDistortionWindow();  // its Levels part shows the levels in force
    const CalibrationChoice own = analyser.Calibration();
    QCOMPARE(own.unit, LevelUnit::Dbm);
    QFile profile(f.ProfilePath());
    QVERIFY(profile.open(QIODevice::ReadOnly));
    const QByteArray profileBefore = profile.readAll();
    profile.close();

    CRecordingDlg* window = OpenRecording(f.dialog.get(), *f.state, *f.dialog, path,
                                          [&f](const CAnalysisChain& chain) {
                                              f.dialog->SpectrumShown(chain);
                                          });
    QVERIFY2(window != nullptr, qPrintable(f.dialog->boxes.join('|')));
    // The dialog averages its own blocks; a moment stands alone all the same.
    f.dialog->findChild<QRadioButton*>(ControlName(IDC_AVG_ON))->click();
    for (int k = 0; k < 2; ++k) {
        QVERIFY(window->SelectMoment(static_cast<double>(firsts[k] + kN / 2) / kRate));
        QCOMPARE(window->MomentSample(), firsts[k]);
        // The moment reads as the replay of the same block does.
        QCOMPARE(analyser.Unit().unit, LevelUnit::Dbv);
        const std::optional<double> level = analyser.FundamentalUnitDb();
        QVERIFY(level.has_value());
        QVERIFY2(std::abs(*level - replay[k]) < 1e-9,
                 qPrintable(QStringLiteral("%1 dBV, the replay %2").arg(*level).arg(replay[k])));
    }
    QVERIFY2(QString::fromStdString(f.state->amplitudeText).endsWith(QStringLiteral(" dBV")),
             f.state->amplitudeText.c_str());
    QCOMPARE(analyser.ChannelName(), std::string("probe x10"));
    const LevelSettings shown = analyser.LevelsPanel()->Choice().For(f.state->channel);
    QCOMPARE(shown.unit, LevelUnit::Dbv);
    QCOMPARE(shown.window, WindowKind::FlatTop);
    QCOMPARE(shown.calibration.gain, kGain);
    QVERIFY2(window->MomentText().contains(QStringLiteral("dBV, flattop window, gain 10")),
             qPrintable(window->MomentText()));

    // The operator's own choice and the profile are untouched ...
    QCOMPARE(analyser.Calibration().unit, own.unit);
    QCOMPARE(analyser.Calibration().window, own.window);
    QCOMPARE(analyser.Calibration().channels[f.state->channel].gain, 1.0);
    QVERIFY(profile.open(QIODevice::ReadOnly));
    QCOMPARE(profile.readAll(), profileBefore);
    profile.close();

    // ... and back for the dialog's next cycle: its blocks read in dBm again.
    f.dialog->OnSingleConvert();
    QCOMPARE(f.dialog->cycles, 1);
    QVERIFY(!analyser.ShowsMoment());
    QCOMPARE(analyser.Unit().unit, LevelUnit::Dbm);
    QCOMPARE(analyser.ChannelName(), std::string());
    QCOMPARE(analyser.LevelsPanel()->Choice().For(f.state->channel).unit, LevelUnit::Dbm);
}

QTEST_MAIN(TestRecordingLevels)
#include "test_recording_levels.moc"
