// The Statistics window with limits: the ends of each figure in colour.
#include <QTableWidget>
#include <QtTest>

#include <cmath>

#include "ui/analyser/run_stats_window.h"

class TestRunStats : public QObject {
    Q_OBJECT
  private slots:
    void limitsColourTheEndsThatFailThem();
    void aMalformedLimitChangesNothingAndIsNamed();
    void oneFailingBlockMakesTheVerdictFail();
    void levelsInVoltsAreAveragedAsVolts();
};

namespace {

DistortionMetrics WithThd(double percent, double snr) {
    DistortionMetrics m;
    m.valid = true;
    m.thdPercent = percent;
    m.snrDb = snr;
    return m;
}

}  // namespace

void TestRunStats::limitsColourTheEndsThatFailThem() {
    CRunStatsWindow window(nullptr);
    CMetricsStats stats;
    stats.Add(WithThd(0.05, 70));
    stats.Add(WithThd(0.25, 62));  // THD above 0.1: one block fails
    window.ShowStats(stats);
    const int thd = static_cast<int>(RunFigure::ThdPercent),
              snr = static_cast<int>(RunFigure::SnrDb);
    QVERIFY(!window.CellColour(thd, 2).isValid());  // no limits: the table's own colour

    QString error;
    QVERIFY(window.SetLimits(QStringLiteral("thd_percent<0.1  snr_db>=60"), &error));
    const QColor green(0, 128, 0), red(200, 0, 0);
    QCOMPARE(window.CellColour(thd, 2), green);  // min 0.05
    QCOMPARE(window.CellColour(thd, 3), red);    // max 0.25
    QCOMPARE(window.CellColour(thd, 1), red);    // mean 0.15
    QCOMPARE(window.CellColour(snr, 2), green);
    QCOMPARE(window.CellColour(snr, 3), green);
    QVERIFY(!window.CellColour(static_cast<int>(RunFigure::SfdrDb), 2).isValid());
    QCOMPARE(window.LimitsMessage(), QStringLiteral("2 limit(s): every block must keep them"));

    // New statistics are coloured by the same limits; an empty text clears them.
    CMetricsStats calm;
    calm.Add(WithThd(0.02, 80));
    window.ShowStats(calm);
    QCOMPARE(window.CellColour(thd, 3), green);
    QVERIFY(window.SetLimits(QString(), &error));
    QVERIFY(!window.CellColour(thd, 3).isValid());
}

void TestRunStats::aMalformedLimitChangesNothingAndIsNamed() {
    CRunStatsWindow window(nullptr);
    CMetricsStats stats;
    stats.Add(WithThd(0.5, 50));
    window.ShowStats(stats);
    QString error;
    QVERIFY(window.SetLimits(QStringLiteral("thd_percent<0.1"), &error));
    QVERIFY(!window.SetLimits(QStringLiteral("snr_db>60 thd<1"), &error));
    QVERIFY2(error.contains(QStringLiteral("'thd<1'")), qPrintable(error));
    QCOMPARE(window.LimitsMessage(), error);
    // The limit before stays: THD 0.5 is still red, SNR still uncoloured.
    QCOMPARE(window.CellColour(static_cast<int>(RunFigure::ThdPercent), 2), QColor(200, 0, 0));
    QVERIFY(!window.CellColour(static_cast<int>(RunFigure::SnrDb), 2).isValid());
}

void TestRunStats::oneFailingBlockMakesTheVerdictFail() {
    CRunStatsWindow window(nullptr);
    QString error;
    QVERIFY(window.SetLimits(QStringLiteral("thd_percent<0.1 snr_db>=60"), &error));
    CMetricsStats stats;
    std::vector<BlockFigures> blocks;
    auto add = [&](double thd, double snr) {
        stats.Add(WithThd(thd, snr));
        blocks.push_back(FiguresOf(WithThd(thd, snr)));
        window.ShowStats(stats, &blocks);
    };
    for (int i = 0; i < 5; ++i) add(0.05, 70);
    QCOMPARE(window.Verdict(), QStringLiteral("PASS"));
    QCOMPARE(window.FailingBlocks(), 0);
    const int thd = static_cast<int>(RunFigure::ThdPercent), snr = static_cast<int>(RunFigure::SnrDb);
    QCOMPARE(window.Cell(thd, 5), QStringLiteral("<0.1"));  // the limit beside its figure
    QCOMPARE(window.Cell(thd, 6), QStringLiteral("PASS"));

    add(0.09, 59.5);  // keeps THD, breaks SNR
    for (int i = 0; i < 3; ++i) add(0.05, 70);
    QCOMPARE(window.Verdict(), QStringLiteral("FAIL"));
    QCOMPARE(window.FailingBlocks(), 1);
    QCOMPARE(window.VerdictDetail(), QStringLiteral("1 of 9 blocks failing"));
    QCOMPARE(window.Cell(snr, 6), QStringLiteral("FAIL"));
    QCOMPARE(window.Cell(thd, 6), QStringLiteral("PASS"));
    QVERIFY(window.Cell(static_cast<int>(RunFigure::SfdrDb), 6).isEmpty());  // no limit, no verdict

    // A looser limit judges the same blocks again.
    QVERIFY(window.SetLimits(QStringLiteral("thd_percent<0.1 snr_db>=59"), &error));
    QCOMPARE(window.Verdict(), QStringLiteral("PASS"));
    QCOMPARE(window.FailingBlocks(), 0);

    // Every row in view, without a scroll.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* table = window.findChild<QTableWidget*>();
    QVERIFY(table);
    QVERIFY(table->viewport()->height() >= table->rowViewportPosition(kRunFigureCount - 1) +
                                               table->rowHeight(kRunFigureCount - 1));
}


void TestRunStats::levelsInVoltsAreAveragedAsVolts() {
    // Two blocks at 1 Vrms and 0.1 Vrms: the mean level is 0.55 V and the
    // spread 0.636 V, not the 0.316 V of the mean of their decibels.
    CRunStatsWindow window(nullptr);
    UnitScale vrms;
    vrms.unit = LevelUnit::Vrms;
    window.SetUnit(vrms);
    CMetricsStats stats;
    std::vector<BlockFigures> blocks;
    for (const double volts : {1.0, 0.1}) {
        DistortionMetrics m = WithThd(0.05, 70);
        m.fundamentalLevel = 20 * std::log10(volts);
        stats.Add(m);
        blocks.push_back(FiguresOf(m));
    }
    window.ShowStats(stats, &blocks);
    const int level = static_cast<int>(RunFigure::Level);
    QCOMPARE(window.Cell(level, 0), QStringLiteral("Level (Vrms)"));
    QCOMPARE(window.Cell(level, 1), QStringLiteral("550m"));
    QCOMPARE(window.Cell(level, 2), QStringLiteral("100m"));
    QCOMPARE(window.Cell(level, 3), QStringLiteral("1.00"));
    QCOMPARE(window.Cell(level, 4), QStringLiteral("636m"));
}

QTEST_MAIN(TestRunStats)
#include "test_run_stats.moc"
