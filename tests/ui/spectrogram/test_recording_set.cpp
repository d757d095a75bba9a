// A run recorded in segments, opened in the recording window as one: a tone of
// one frequency before a gap and of another after it, in two FLAC files as the
// spectrogram window names them; one timeline, the gap marked, and a moment
// read from the file it falls in.
#include <QtTest>
#include <cmath>

#include "files/sound_file.h"
#include "measurement/segmented_recorder.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/shared/unit_in_force.h"
#include "ui/spectrogram/recording_dlg.h"
#include "ui/spectrogram/recording_view.h"
#include "ui/spectrogram/trend_track.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 6000;

// counts of a 2 V tone of hz at 10 bits, as the instrument sends them.
std::vector<unsigned char> ToneBytes(long long frames, double hz) {
    std::vector<unsigned char> b;
    for (long long j = 0; j < frames; ++j) {
        const double volts = 2.0 * std::sin(2 * kPi * hz * static_cast<double>(j) / kRate);
        const int count = static_cast<int>(std::lround((volts / 2 + 2.5) * 1023 / 5));
        b.push_back(static_cast<unsigned char>(count >> 8));
        b.push_back(static_cast<unsigned char>(count & 0xFF));
    }
    return b;
}

// The loudest entry of overview column c, as a frequency.
double PeakHz(const RecordingOverview& o, int c) {
    const float* line = o.levels.data() + static_cast<size_t>(c) * o.bins;
    return static_cast<double>(std::max_element(line, line + o.bins) - line) * o.sampleRate / o.n;
}

}  // namespace

class TestRecordingSet : public QObject {
    Q_OBJECT
  private slots:
    void aSetOpensAsOneTimelineWithItsGapMarked();
};

void TestRecordingSet::aSetOpensAsOneTimelineWithItsGapMarked() {
    if (!SoundFilesSupported()) QSKIP("this build has no libsndfile");
    DialogFixture f;
    f.Start();
    const QString first = f.dir.filePath(QStringLiteral("night.flac"));
    StreamFileHeader h;
    h.format.rateSelection = 12;
    h.format.sampleRate = kRate;
    h.format.sampleCount = 1024;
    h.format.resolution = 1;
    h.format.channel = 1;
    h.format.overlap = 50;
    h.format.hop = StreamHop(1024, 50);
    h.start = "2026-12-14T02:00:00.000Z";
    SegmentPlan plan;
    plan.numberAfterGap = true;  // as the spectrogram window records
    CSegmentedRecorder rec;
    std::string error;
    QVERIFY2(rec.Open(first.toStdString(), RecordingFormat::Flac, h, plan, &error), error.c_str());
    const long long before = 30LL * kRate, after = 20LL * kRate;
    const std::vector<unsigned char> a = ToneBytes(before, 500), b = ToneBytes(after, 1500);
    rec.OnStreamBytes(a.data(), static_cast<int>(a.size()));
    QVERIFY(rec.NextAfterGap(StreamEnd::Lost, "2026-12-14T02:00:40.000Z", &error));
    rec.OnStreamBytes(b.data(), static_cast<int>(b.size()));
    QVERIFY2(rec.Finish(StreamEnd::Stopped, &error), error.c_str());
    const QString second = f.dir.filePath(QStringLiteral("night-0002.flac"));
    QVERIFY(QFile::exists(second));

    // Either file offers the set, in order; a file of its own offers none.
    QCOMPARE(SegmentSetOffer(second), (QStringList{first, second}));
    QCOMPARE(SegmentSetOffer(first), (QStringList{first, second}));
    QVERIFY(SegmentSetOffer(f.dir.filePath(QStringLiteral("missing.flac"))).isEmpty());

    // The files keep no unit: the trend reads the session's.
    LevelSettings dbv;
    dbv.unit = LevelUnit::Dbv;
    SetUnitInForce(dbv);
    auto* window = new CRecordingDlg(*f.state, *f.dialog, f.dialog.get());
    QString why;
    QVERIFY2(window->OpenSet({second, first}, &why), qPrintable(why));
    QCOMPARE(window->Files(), (QStringList{first, second}));
    QCOMPARE(window->Info().frames, before + after);
    QCOMPARE(window->View()->Gaps(), (std::vector<double>{static_cast<double>(before) / kRate}));
    QVERIFY2(window->StatusText().contains(QStringLiteral("A run in 2 files (the last night-0002.flac), 1 gap marked.")),
             qPrintable(window->StatusText()));
    QElapsedTimer t;
    t.start();
    while (window->OverviewRunning() && t.elapsed() < 120000) QTest::qWait(20);
    QCOMPARE(window->LastEnd(), OverviewEnd::Done);
    const RecordingOverview& o = *window->Overview();
    QCOMPARE(o.frames, before + after);
    // Each side of the gap shows its own tone: the columns are one timeline.
    const double bin = static_cast<double>(kRate) / o.n;
    for (int c = 0; c < o.columns; ++c) {
        const double mid = o.ColumnTime(c), gap = static_cast<double>(before) / kRate;
        if (std::abs(mid - gap) < 2.0) continue;  // a column across the gap has both
        const double expected = mid < gap ? 500 : 1500;
        QVERIFY2(std::abs(PeakHz(o, c) - expected) <= bin,
                 qPrintable(QStringLiteral("column %1 at %2 s: %3 Hz").arg(c).arg(mid).arg(PeakHz(o, c))));
    }
    // Every block's level in dBV: the 2 V tone's RMS, 3.01 dBV, on either side.
    QCOMPARE(o.levelUnit, LevelUnit::Dbv);
    const double dbvOfTone = 20 * std::log10(2.0 / std::sqrt(2.0));
    for (long long b = 0; b < o.blocks; ++b) {
        const OverviewBlockFigures& fig = o.figures[static_cast<size_t>(b)];
        const long long from = b * o.hop;
        if (from < before && from + o.n > before) continue;  // across the gap: both tones
        QVERIFY(fig.valid);
        QVERIFY2(std::abs(fig.value[static_cast<int>(RunFigure::Level)] - dbvOfTone) < 0.01,
                 qPrintable(QStringLiteral("block %1: %2").arg(b).arg(fig.value[1])));
    }
    window->Trend()->SetFigure(RunFigure::Level);
    QCOMPARE(window->Trend()->Label(), QStringLiteral("Level dBV"));
    SetUnitInForce(LevelSettings());
    // A moment after the gap is read from the second file, at its place in the run.
    QVERIFY(window->SelectMoment(40.0));
    QVERIFY(window->MomentSample() > before);
    // Named by its own file, at its place in that file.
    long long from = -1;
    QCOMPARE(RecordingMomentSource(f.dialog.get(), &from), second);
    QCOMPARE(from, window->MomentSample() - before);
    const double hz = static_cast<double>(f.state->fundamentalBin) * f.state->sampleRate /
                      f.state->sampleCount;
    QVERIFY2(std::abs(hz - 1500) <= static_cast<double>(kRate) / f.state->sampleCount,
             qPrintable(QString::number(hz)));
    QVERIFY(window->SelectMoment(10.0));
    QCOMPARE(RecordingMomentSource(f.dialog.get(), &from), first);
    QCOMPARE(from, window->MomentSample());
    const double hz2 = static_cast<double>(f.state->fundamentalBin) * f.state->sampleRate /
                       f.state->sampleCount;
    QVERIFY2(std::abs(hz2 - 500) <= static_cast<double>(kRate) / f.state->sampleCount,
             qPrintable(QString::number(hz2)));
    const QString png = qEnvironmentVariable("PELKOR_RECORDING_SET_PNG");
    if (!png.isEmpty()) {
        window->show();
        QVERIFY(window->grab().save(png));
    }
    QVERIFY2(f.dialog->boxes.isEmpty(), qPrintable(f.dialog->boxes.join('|')));
    window->close();
}

QTEST_MAIN(TestRecordingSet)
#include "test_recording_set.moc"
