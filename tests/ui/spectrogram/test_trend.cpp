// The trend track and the event list of the recording window, over a night's
// run in two FLAC segments: THD drifting up from 1 % to 5 %, a stretch clipped
// at the top rail, a gap, then THD 1 % again. Each figure is known in closed
// form: a tone with a second harmonic of r times its amplitude has THD r.
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QtTest>
#include <cmath>

#include "files/sound_file.h"
#include "measurement/segmented_recorder.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/spectrogram/event_list.h"
#include "ui/spectrogram/recording_dlg.h"
#include "ui/spectrogram/recording_view.h"
#include "ui/spectrogram/trend_track.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 6000;
constexpr double kFirst = 60, kSecond = 40;  // seconds in each segment
constexpr double kClipFrom = 40, kClipTo = 42;

// THD in percent at second t of the first segment.
double DriftingThd(double t) {
    return 1.0 + 4.0 * t / kFirst;
}

std::vector<unsigned char> Segment(double seconds, const std::function<double(double)>& thd,
                                   bool clip) {
    std::vector<unsigned char> b;
    const long long frames = static_cast<long long>(seconds * kRate);
    for (long long j = 0; j < frames; ++j) {
        const double t = static_cast<double>(j) / kRate;
        const double volts = 2.0 * std::sin(2 * kPi * 437 * t) +
                             2.0 * thd(t) / 100.0 * std::sin(2 * kPi * 874 * t);
        int count = static_cast<int>(std::lround((volts / 2 + 2.5) * 1023 / 5));
        if (clip && t >= kClipFrom && t < kClipTo) count = 1023;
        b.push_back(static_cast<unsigned char>(count >> 8));
        b.push_back(static_cast<unsigned char>(count & 0xFF));
    }
    return b;
}

}  // namespace

class TestTrend : public QObject {
    Q_OBJECT
  private slots:
    void theTrendAndTheEventsOfARunWithAGap();
};

void TestTrend::theTrendAndTheEventsOfARunWithAGap() {
    if (!SoundFilesSupported()) QSKIP("this build has no libsndfile");
    DialogFixture f;
    f.Start();
    // PELKOR_TREND_RECORDING=DIR keeps the run's files there (for the README's picture).
    const QString keep = qEnvironmentVariable("PELKOR_TREND_RECORDING");
    const QString first = QDir(keep.isEmpty() ? f.dir.path() : keep).filePath(QStringLiteral("night.flac"));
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
    plan.numberAfterGap = true;
    CSegmentedRecorder rec;
    std::string error;
    QVERIFY2(rec.Open(first.toStdString(), RecordingFormat::Flac, h, plan, &error), error.c_str());
    const std::vector<unsigned char> a = Segment(kFirst, DriftingThd, true);
    const std::vector<unsigned char> b = Segment(kSecond, [](double) { return 1.0; }, false);
    rec.OnStreamBytes(a.data(), static_cast<int>(a.size()));
    QVERIFY(rec.NextAfterGap(StreamEnd::Lost, "2026-12-14T02:01:05.000Z", &error));
    rec.OnStreamBytes(b.data(), static_cast<int>(b.size()));
    QVERIFY2(rec.Finish(StreamEnd::Stopped, &error), error.c_str());

    auto* window = new CRecordingDlg(*f.state, *f.dialog, f.dialog.get());
    window->resize(900, 700);
    window->show();
    QString why;
    QVERIFY2(window->OpenSet(SegmentSetOffer(first), &why), qPrintable(why));
    QElapsedTimer t;
    t.start();
    while (window->OverviewRunning() && t.elapsed() < 120000) QTest::qWait(20);
    QCOMPARE(window->LastEnd(), OverviewEnd::Done);

    // The events without a limit: the clipped stretch, then the gap.
    const std::vector<RecordingEvent>* events = &window->Events()->Events();
    QCOMPARE(events->size(), size_t(2));
    QCOMPARE((*events)[0].kind, RecordingEvent::Kind::OverRange);
    const double block = static_cast<double>(window->Overview()->n) / kRate;
    QVERIFY2(std::abs((*events)[0].time - kClipFrom) <= block,
             qPrintable(QString::number((*events)[0].time)));
    // The clip is longer than a block: some block lies wholly at the rail.
    QCOMPARE((*events)[0].samples, static_cast<long long>(window->Overview()->n));
    QCOMPARE((*events)[1].kind, RecordingEvent::Kind::Gap);
    QCOMPARE((*events)[1].time, kFirst);

    // A limit on THD: the drift fails it from 3 % on, up to the gap; only the
    // clipped blocks, whose figures are the clipping's, may pass between.
    QVERIFY(!window->SetLimit(QStringLiteral("thd_percent<<3"), &why));
    QVERIFY(window->SetLimit(QStringLiteral("thd_percent<3"), &why));
    QCOMPARE(window->Trend()->Figure(), RunFigure::ThdPercent);
    events = &window->Events()->Events();
    QStringList texts;
    std::vector<RecordingEvent> failed;
    for (const RecordingEvent& e : *events) {
        texts << e.Text();
        if (e.kind == RecordingEvent::Kind::FailedLimit) failed.push_back(e);
    }
    const QString all = texts.join('|');
    QVERIFY2(!failed.empty(), qPrintable(all));
    // 3 % is reached at 30 s; a block fails by the THD of its own span.
    QVERIFY2(std::abs(failed.front().time - 30.0) <= 2 * block, qPrintable(all));
    QVERIFY2(std::abs(failed.back().time + failed.back().seconds - kFirst) <= 2 * block,
             qPrintable(all));
    for (size_t k = 1; k < failed.size(); ++k) {
        const double passFrom = failed[k - 1].time + failed[k - 1].seconds, passTo = failed[k].time;
        QVERIFY2(passFrom >= kClipFrom - 2 * block && passTo <= kClipTo + 2 * block, qPrintable(all));
    }
    QVERIFY(failed.back().worstKnown && failed.back().worst > 4.8);
    QCOMPARE(events->back().kind, RecordingEvent::Kind::Gap);  // none after the gap: 1 % again
    const size_t gapAt = events->size() - 1;

    // The track's rows: the mean THD of each row is the drift's at its time,
    // 1 % after the gap, and rows past 3 % are the failing ones.
    const std::vector<TrendRow> rows = window->Trend()->Rows();
    const QRect r = window->View()->WaterfallRect();
    QCOMPARE(static_cast<int>(rows.size()), r.height());
    int checked = 0;
    for (int y = 0; y < r.height(); ++y) {
        const TrendRow& row = rows[static_cast<size_t>(y)];
        if (row.blocks == 0) continue;
        const double time = window->View()->TimeAt(r.top() + y);
        if (std::abs(time - kFirst) < 2 * block || (time > kClipFrom - 2 * block && time < kClipTo + 2 * block))
            continue;
        const double expected = time < kFirst ? DriftingThd(time) : 1.0;
        const double slack = 0.15 + 4.0 * (window->View()->TimeAt(r.top() + y + 1) - time + block) / kFirst;
        QVERIFY2(std::abs(row.mean - expected) <= slack,
                 qPrintable(QStringLiteral("row %1 at %2 s: %3 %").arg(y).arg(time).arg(row.mean)));
        QVERIFY(row.least <= row.mean && row.mean <= row.greatest);
        if (std::abs(expected - 3.0) > slack) QCOMPARE(row.fails, expected > 3.0);
        ++checked;
    }
    QVERIFY(checked > r.height() / 2);

    // A click on an event goes to its moment.
    const int row = static_cast<int>(gapAt);
    window->Events()->setCurrentRow(row);
    emit window->Events()->itemClicked(window->Events()->item(row));
    QVERIFY(window->MomentSample() >= 0);
    QVERIFY2(std::abs(window->MomentSample() / double(kRate) - kFirst) < 1.0,
             qPrintable(QString::number(window->MomentSample())));
    const QString png = qEnvironmentVariable("PELKOR_TREND_PNG");
    if (!png.isEmpty()) {
        window->View()->ShowWhole();
        QTest::qWait(50);
        QVERIFY(window->grab().save(png));
    }
    QVERIFY2(f.dialog->boxes.isEmpty(), qPrintable(f.dialog->boxes.join('|')));
    window->close();
}

QTEST_MAIN(TestTrend)
#include "test_trend.moc"
