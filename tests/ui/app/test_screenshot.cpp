// pelkor-screenshot with a profile's settings and one window shown: the
// arguments it refuses, and pictures that show what the profile and the
// stand-in's signal make of them.
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Shot {
    int status = -1;
    QString errors;
};

// Starts PELKOR_SCREENSHOT_EXE with the given arguments and waits for it to end. Only the exit
// code and standard error are kept; standard output is never read.
Shot Run(const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program build and save its pictures with no display. The
    // rest of the caller's environment is passed on unchanged.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(PELKOR_SCREENSHOT_EXE), args);
    Shot shot;
    // If the program has not ended after 120000 ms, the returned Shot keeps status -1 and empty
    // errors. Every check that expects 0 or 2 then fails instead of reading a code that was never
    // set.
    if (!process.waitForFinished(120000)) return shot;
    shot.status = process.exitCode();
    shot.errors = QString::fromUtf8(process.readAllStandardError());
    return shot;
}

// Pixels of exactly this colour in the picture.
int Count(const QImage& image, QRgb colour) {
    // The comparison masks out the alpha byte, so a pixel 0x80D00000 still counts for qRgb(208, 0,
    // 0). A pixel one step off in any channel, such as an antialiased edge, does not count.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

// Truncates the file and writes the fixed [MyOrvanelAp] and [Calibration] base with extra
// appended. If the open fails, QVERIFY returns from this helper only; the calling test goes on and
// fails at its own later checks.
void WriteProfile(const QString& path, const QByteArray& extra) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The waveform test compares the file byte for byte with this same base text. The two literals
    // must change together.
    file.write(
        "[MyOrvanelAp]\nNumSampleSelection=3\nChannelSelection=4\n[Calibration]\nUnit=dBV\n" +
        extra);
}

}  // namespace

class TestScreenshot : public QObject {
    Q_OBJECT
  private slots:
    void refusesWhatItCannotDo_data();
    void refusesWhatItCannotDo();
    void waveformMarksTheSamplesAtTheRails();
    void statisticsJudgeByTheProfilesLimits();
};

// Each row gives the arguments and a fragment that must appear in standard error.
// refusesWhatItCannotDo runs once for each row.
void TestScreenshot::refusesWhatItCannotDo_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said");
    // With no arguments at all, the program must report that no picture was named.
    QTest::newRow("nothing") << QStringList{} << QStringLiteral("no picture named");
    QTest::newRow("unknown window")
        << QStringList{"--show", "scope", "x.png"} << QStringLiteral("\"scope\" is not one of");
    // A value of 0 lies below the accepted range of 1 to 100 that the message states.
    QTest::newRow("no cycles") << QStringList{"--cycles", "0", "x.png"}
                               << QStringLiteral("whole number from 1 to 100");
    QTest::newRow("missing profile") << QStringList{"--profile", "/nonexistent/p.INI", "x.png"}
                                     << QStringLiteral("cannot read the profile");
    QTest::newRow("bad signal") << QStringList{"--signal", "4:square:1", "x.png"}
                                << QStringLiteral("--signal");
    // A second bare argument is a second picture name, which the program refuses.
    QTest::newRow("two pictures") << QStringList{"a.png", "b.png"}
                                  << QStringLiteral("one too many");
    // --show comes last, after the picture name, so it has no value to take.
    QTest::newRow("option without value")
        << QStringList{"x.png", "--show"} << QStringLiteral("--show needs a value");
}

// The row runs in a fresh temporary folder made current. A picture written under the relative name
// x.png would land there and be caught by the last check.
void TestScreenshot::refusesWhatItCannotDo() {
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    const Shot shot = Run(args);
    // Every refusal in the table must end with exit code 2, not 0 or a crash.
    QCOMPARE(shot.status, 2);
    QVERIFY2(shot.errors.contains(said), qPrintable(shot.errors));
    // The usage text is required only when neither --profile nor --signal appears among the
    // arguments; those rows are judged by their own message alone.
    QVERIFY2(shot.errors.contains(QStringLiteral("usage")) || args.contains("--profile") ||
                 args.contains("--signal"),
             qPrintable(shot.errors));
    // The folder must hold no files at all, so a refused run leaves no partial picture behind.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());  // no picture
}

void TestScreenshot::waveformMarksTheSamplesAtTheRails() {
    // A 6 V-peak tone beyond the ±5 V input: about 37 % of its samples at the
    // rails, each a red dot; the same tone at 1 V has none, only the dashed
    // red lines of the rails themselves.
    QTemporaryDir dir;
    // One profile is written once and serves both amplitudes, so the two pictures differ only in
    // the signal.
    const QString profile = dir.filePath(QStringLiteral("p.INI"));
    WriteProfile(profile, {});
    // This rail red, qRgb(208, 0, 0), differs from the statistics test's qRgb(200, 0, 0). Because
    // Count matches exactly, the two counts cannot mix.
    const QRgb rail = qRgb(208, 0, 0);
    int red[2] = {};
    const char* amplitudes[2] = {"6", "1"};
    for (int i = 0; i < 2; ++i) {
        // wave0.png holds the 6 V tone and wave1.png the 1 V tone, matching the indices of
        // amplitudes.
        const QString out = dir.filePath(QStringLiteral("wave%1.png").arg(i));
        const Shot shot = Run({"--profile", profile, "--show", "waveform", "--signal",
                               QStringLiteral("4:sine:20:%1").arg(amplitudes[i]), out});
        QVERIFY2(shot.status == 0, qPrintable(shot.errors));
        const QImage image(out);
        QVERIFY(!image.isNull());
        red[i] = Count(image, rail);
    }
    // The dashed rail lines appear in both pictures, so only the 6 V picture's surplus can come
    // from marked samples. A margin of 1000 pixels is required, and both counts are printed on
    // failure.
    QVERIFY2(red[0] > red[1] + 1000, qPrintable(QStringLiteral("%1 %2").arg(red[0]).arg(red[1])));
    // The profile itself is left as it was.
    QFile file(profile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // WriteProfile was given an empty extra, so the file must still be exactly its base text after
    // two runs read it.
    QCOMPARE(
        file.readAll(),
        QByteArray(
            "[MyOrvanelAp]\nNumSampleSelection=3\nChannelSelection=4\n[Calibration]\nUnit=dBV\n"));
}

void TestScreenshot::statisticsJudgeByTheProfilesLimits() {
    // A THD limit no real tone keeps: the verdict FAIL, in its red, large; no
    // limits: no verdict.
    QTemporaryDir dir;
    const QRgb fail = qRgb(200, 0, 0);
    int red[2] = {};
    // The first profile adds a [Statistics] limit; the second adds nothing, so it has no limits at
    // all.
    const QByteArray extras[2] = {"[Statistics]\nLimits=thd_percent<0.0001\n", ""};
    for (int i = 0; i < 2; ++i) {
        // Separate files, p0.INI and p1.INI, keep the limited profile from leaking into the
        // unlimited run.
        const QString profile = dir.filePath(QStringLiteral("p%1.INI").arg(i));
        WriteProfile(profile, extras[i]);
        const QString out = dir.filePath(QStringLiteral("stats%1.png").arg(i));
        const Shot shot = Run({"--profile", profile, "--show", "statistics", "--cycles", "3", out});
        QVERIFY2(shot.status == 0, qPrintable(shot.errors));
        const QImage image(out);
        QVERIFY(!image.isNull());
        red[i] = Count(image, fail);
    }
    // More than 200 pixels of the fail red count as a large verdict; the count is printed on
    // failure.
    QVERIFY2(red[0] > 200, qPrintable(QString::number(red[0])));
    // Exactly zero: without limits, nothing in the statistics picture may use qRgb(200, 0, 0).
    QCOMPARE(red[1], 0);
}

// QTEST_MAIN creates the application object and runs every private slot in declaration order.
QTEST_MAIN(TestScreenshot)
#include "test_screenshot.moc"
