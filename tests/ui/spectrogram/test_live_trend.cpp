// The live spectrogram's trend track and events, streaming the stand-in's tone
// with a second harmonic of a twentieth of its amplitude (THD 5 % in closed
// form), unplugged once mid-stream: the trend reads 5 %, a limit below it
// fails every line and one above none, and the gap is an event whose click
// shows its readout.
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QtTest>

#include "ui/shared/unit_in_force.h"
#include <cmath>

#include "instrument/instrument.h"
#include "ui/dialog/spectrum_dlg.h"
#include "ui/shared/unit_in_force.h"
#include "ui/spectrogram/event_list.h"
#include "ui/spectrogram/spectrogram_dlg.h"
#include "ui/spectrogram/trend_track.h"
#include "tests/ui/stand_in_fixture.h"

namespace {

class CRecordingBoxDialog final : public CSpectrumDlg {
  public:
    using CSpectrumDlg::CSpectrumDlg;
    QStringList boxes;

  protected:
    void ShowMessageBox(const QString& text) override { boxes << text; }
};

int Count(const std::vector<RecordingEvent>& events, RecordingEvent::Kind kind) {
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const RecordingEvent& e) { return e.kind == kind; }));
}

}  // namespace

class TestLiveTrend : public QObject {
    Q_OBJECT
  private slots:
    void theTrendReadsTheToneAndTheEventsNameTheGap();
};

void TestLiveTrend::theTrendReadsTheToneAndTheEventsNameTheGap() {
    instrument::Options options;
    for (auto& c : options.channels) c = instrument::ChannelSignal{};
    options.channels[1].tones = {{190.0, 2.0}, {380.0, 0.1}};
    options.fault = instrument::Fault::Unplug;
    options.faultSamples = 5400;  // 3 s at 1800 s/s
    options.unplugSeconds = 1.0;
    StandInFixture<CRecordingBoxDialog> f;
    std::string error;
    const std::string link = f.dir.filePath(QStringLiteral("tty")).toStdString();
    QVERIFY2(f.Start(options, {}, &error, link), error.c_str());
    CRecordingBoxDialog& dialog = *f.dialog;
    f.state->channel = 1;
    dialog.findChild<QRadioButton*>(ControlName(IDC_10BIT))->click();
    // N = 1024: the harmonic's lobe stands well apart from the fundamental's.
    auto* counts = dialog.findChild<QComboBox*>(ControlName(IDC_SAMPLE_COUNT));
    counts->setCurrentIndex(3);
    emit counts->activated(3);
    CSpectrogramDlg* window = OpenSpectrogram(&dialog, *f.state, dialog);
    window->StartStream();
    QVERIFY2(window->Streaming(), qPrintable(dialog.boxes.join('|')));
    QTRY_VERIFY_WITH_TIMEOUT(window->Reconnecting(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(window->Streaming(), 30000);
    const int lines = window->View()->History().Size();
    // Lines after the gap, and stopped before the stand-in goes again.
    QTRY_VERIFY_WITH_TIMEOUT(window->View()->History().Size() >= lines + 8 || !window->Streaming(),
                             30000);
    window->StopStream();
    QVERIFY2(dialog.boxes.isEmpty(), qPrintable(dialog.boxes.join('|')));

    // Every line's THD is the tone's 5 %.
    QCOMPARE(window->Trend()->Figure(), RunFigure::ThdPercent);
    std::vector<TrendRow> rows = window->Trend()->Rows();
    int measured = 0;
    for (const TrendRow& row : rows) {
        if (row.blocks == 0) continue;
        ++measured;
        QVERIFY2(std::abs(row.mean - 5.0) < 0.3,
                 qPrintable(QString::number(row.mean) + " " +
                            QString::number(window->View()->History().Figures(0)[0]) + " Hz " +
                            QString::number(window->View()->History().Figures(0)[1]) + " dB"));
        QVERIFY(!row.fails);
    }
    QVERIFY2(measured >= 16, qPrintable(QString::number(measured)));

    // The level in the Levels part's unit, through its gain: the 2 V tone
    // through a x10 probe is 14.14 V RMS, 23.01 dBV.
    LevelSettings probe;
    probe.unit = LevelUnit::Dbv;
    probe.calibration.gain = 10.0;
    SetUnitInForce(probe);
    window->Trend()->SetFigure(RunFigure::Level);
    QCOMPARE(window->Trend()->Label(), QStringLiteral("Level dBV"));
    for (const TrendRow& row : window->Trend()->Rows()) {
        if (row.blocks == 0) continue;
        QVERIFY2(std::abs(row.mean - 20 * std::log10(2.0 / std::sqrt(2.0) * 10.0)) < 0.05,
                 qPrintable(QString::number(row.mean)));
    }
    SetUnitInForce(LevelSettings());
    window->Trend()->SetFigure(RunFigure::ThdPercent);

    // A limit below it fails every line, in the runs on either side of the gap.
    QString why;
    QVERIFY(window->SetLimit(QStringLiteral("thd_percent<3"), &why));
    rows = window->Trend()->Rows();
    for (const TrendRow& row : rows) {
        if (row.blocks > 0) QVERIFY(row.fails);
    }
    std::vector<RecordingEvent> events = window->Events()->Events();
    // (A loaded machine may see the stand-in go a second time before the stop.)
    const int gaps = Count(events, RecordingEvent::Kind::Gap);
    QVERIFY(gaps >= 1);
    QCOMPARE(gaps, window->Gaps().Gaps());
    QCOMPARE(Count(events, RecordingEvent::Kind::FailedLimit), gaps + 1);
    QCOMPARE(Count(events, RecordingEvent::Kind::OverRange), 0);
    for (const RecordingEvent& e : events) {
        if (e.kind == RecordingEvent::Kind::FailedLimit) QVERIFY(std::abs(e.worst - 5.0) < 0.5);
    }
    // One above it fails none.
    QVERIFY(window->SetLimit(QStringLiteral("thd_percent<8"), &why));
    events = window->Events()->Events();
    QCOMPARE(Count(events, RecordingEvent::Kind::FailedLimit), 0);
    QVERIFY(!window->SetLimit(QStringLiteral("thd<8"), &why));

    // The gap's entry shows the gap's readout.
    const auto gap = std::find_if(events.begin(), events.end(), [](const RecordingEvent& e) {
        return e.kind == RecordingEvent::Kind::Gap;
    });
    const int row = static_cast<int>(gap - events.begin());
    emit window->Events()->itemClicked(window->Events()->item(row));
    bool gapShown = false;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("Gap 1 after "))) gapShown = true;
    }
    QVERIFY2(gapShown, "the gap's readout");
    const QString png = qEnvironmentVariable("PELKOR_LIVE_TREND_PNG");
    if (!png.isEmpty()) QVERIFY(window->grab().save(png));
    window->close();
}

QTEST_MAIN(TestLiveTrend)
#include "test_live_trend.moc"
