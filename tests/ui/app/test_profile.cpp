// The INI profile (location, numbers, atomic saves, unparsable files) and the
// command line of `pelkor`.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QProcessEnvironment>
#include <QElapsedTimer>
#include <QtTest>
#include <signal.h>

#include <string>
#include <vector>

#include "files/sound_file.h"
#include "tests/measurement/port_name_cases.h"
#include "ui/app/qt_profile.h"
#include "ui/app/options.h"

// Lets a QtTest data column hold a std::vector<std::string>, so the option rows can pass raw
// argument lists straight to ParseAppOptions.
Q_DECLARE_METATYPE(std::vector<std::string>)

class TestProfile : public QObject {
    Q_OBJECT
  private slots:
    // Each slot ending in _data fills a table, and QtTest then runs the slot of the same name
    // without the suffix once for each row, where QFETCH reads that row's columns.
    void locationFollowsXdgConfigHome_data();
    void locationFollowsXdgConfigHome();
    void readInt_data();
    void readInt();
    void writeIsDecimalTextAndLeavesNoTemporaryFile();
    void writeCreatesTheFolder();
    void unparsableFileIsNeitherUsedNorOverwritten();
    void failedSaveIsReportedOnce();
    void portsSectionReadsAsText();
    void options_data();
    void options();
    void badOptions_data();
    void badOptions();
    void portTakesTheFormsOfTheSharedTable();
    void program_data();
    void program();
    void anEndingSignalEndsItWithABoxOpenAtStart_data();
    void anEndingSignalEndsItWithABoxOpenAtStart();
    void anEndingSignalEndsItInANestedLoop_data();
    void anEndingSignalEndsItInANestedLoop();
};

namespace {

// Waits until the kernel says pelkor catches signal: its handlers are in place.
bool WaitForHandlers(const QProcess& process, int signal) {
    // Linux only: the child's status file under /proc, found from its pid.
    const QString status = QStringLiteral("/proc/%1/status").arg(process.processId());
    // Polls at most 600 times, 50 ms apart, which is about 30 s, and stops at once with false if
    // the child has already ended.
    for (int k = 0; k < 600 && process.state() == QProcess::Running; ++k) {
        QFile f(status);
        // The file may not open while the child is still starting; the loop then sleeps and tries
        // again.
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : f.readAll().split('\n')) {
                // mid(7) drops the seven characters of "SigCgt:", and the rest is a hex mask with
                // bit n-1 set when signal n is caught. For example, SIGTERM is 15, so the mask is
                // shifted right by 14: a mask of 4002 has bit 14 set and passes, and bit 1 also
                // covers SIGINT (2).
                if (line.startsWith("SigCgt:") &&
                    ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1))
                    return true;
            }
        }
        QThread::msleep(50);
    }
    return false;
}

// Sends signal and waits (bounded) for the end; false when pelkor outlived it.
bool EndWith(QProcess& process, int signal) {
    ::kill(static_cast<pid_t>(process.processId()), signal);
    // The clock times only the wait after the signal, for the log line below.
    QElapsedTimer clock;
    clock.start();
    // Allows 30 s for an orderly end; waitForFinished returns false on timeout.
    const bool ended = process.waitForFinished(30000);
    if (!ended) {
        // On timeout the child is killed hard so that no pelkor outlives the test, but `ended`
        // stays false, so the caller still fails.
        process.kill();
        process.waitForFinished(10000);
    }
    // Logged whether or not the signal ended it, so slow shutdowns show in the test output.
    qInfo("pelkor ended %lld ms after the signal", static_cast<long long>(clock.elapsed()));
    return ended;
}

}  // namespace

// An absolute XDG_CONFIG_HOME is used as given, an unset one falls back to ~/.config, and a
// relative one is ignored as if unset.
void TestProfile::locationFollowsXdgConfigHome_data() {
    QTest::addColumn<QByteArray>("xdg");
    QTest::addColumn<QString>("expected");
    QTest::newRow("set") << QByteArray("/tmp/cfg") << QStringLiteral("/tmp/cfg/pelkor/pelkor.INI");
    QTest::newRow("unset") << QByteArray()
                           << QDir::homePath() + QStringLiteral("/.config/pelkor/pelkor.INI");
    QTest::newRow("relative is ignored")
        << QByteArray("cfg") << QDir::homePath() + QStringLiteral("/.config/pelkor/pelkor.INI");
}

void TestProfile::locationFollowsXdgConfigHome() {
    QFETCH(QByteArray, xdg);
    QFETCH(QString, expected);
    // The caller's value is kept so that it can be put back after the check.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // A null QByteArray marks the "unset" row, which is not the same as an empty value.
    if (xdg.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", xdg);
    }
    // As the rows show, the path is <config>/<name>/<name>.INI, with the name given here.
    QCOMPARE(DefaultProfilePath(QStringLiteral("pelkor")), expected);
    qputenv("XDG_CONFIG_HOME", saved);
}

// Only plain decimal text, signed and with blanks around it, is accepted; every other row expects
// the default, 99.
void TestProfile::readInt_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("decimal") << QByteArray("12") << 12;
    QTest::newRow("negative") << QByteArray("-3") << -3;
    QTest::newRow("blanks around") << QByteArray("  7 ") << 7;
    QTest::newRow("word") << QByteArray("four") << 99;
    QTest::newRow("trailing junk") << QByteArray("12abc") << 99;
    QTest::newRow("empty") << QByteArray("") << 99;
    QTest::newRow("fraction") << QByteArray("1.5") << 99;
    QTest::newRow("hex") << QByteArray("0x10") << 99;
    QTest::newRow("list") << QByteArray("1,2") << 99;
    // 3000000000 is above the int maximum of 2147483647, so it must give the default rather than a
    // wrapped number.
    QTest::newRow("beyond int") << QByteArray("3000000000") << 99;
}

void TestProfile::readInt() {
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.INI"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The value is pasted as it is into one key of one section, so each row tests exactly its own
    // text.
    file.write("[MyOrvanelAp]\nChannelSelection=" + value + "\n");
    file.close();
    CQtProfile profile(path);
    QCOMPARE(profile.ReadInt("MyOrvanelAp", "ChannelSelection", 99), expected);
    // A missing key and a missing section each return their own default (5 and 6), which differ
    // from 99 so that the wrong default would show.
    QCOMPARE(profile.ReadInt("MyOrvanelAp", "Missing", 5), 5);
    QCOMPARE(profile.ReadInt("Other", "ChannelSelection", 6), 6);
}

void TestProfile::writeIsDecimalTextAndLeavesNoTemporaryFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pelkor.INI"));
    {
        CQtProfile profile(path);
        profile.WriteInt("MyOrvanelAp", "NumSampleSelection", 4);
        profile.WriteInt("MyOrvanelAp", "ChannelSelection", -2);
        // An empty LastError after both writes means that both saves succeeded.
        QVERIFY(profile.LastError().isEmpty());
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("[MyOrvanelAp]"));
    QVERIFY(text.contains("NumSampleSelection=4"));
    QVERIFY(text.contains("ChannelSelection=-2"));
    // Only the profile itself is left in the folder: no temporary or leftover file stays after a
    // save.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("pelkor.INI")});
    // A fresh profile reads -2 back, so negative numbers round-trip through the text.
    QCOMPARE(CQtProfile(path).ReadInt("MyOrvanelAp", "ChannelSelection", 0), -2);
}

void TestProfile::writeCreatesTheFolder() {
    QTemporaryDir dir;
    // The "pelkor" folder does not exist yet; the write must create it.
    const QString path = dir.filePath(QStringLiteral("pelkor/pelkor.INI"));
    CQtProfile profile(path);
    profile.WriteInt("MyOrvanelAp", "OrvanelComPort", 5);
    QVERIFY(QFile::exists(path));
    QCOMPARE(CQtProfile(path).ReadInt("MyOrvanelAp", "OrvanelComPort", 0), 5);
}

void TestProfile::unparsableFileIsNeitherUsedNorOverwritten() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pelkor.INI"));
    // An unclosed section header followed by control bytes, which the profile must refuse to
    // parse.
    const QByteArray garbage("[MyOrvanelAp\nChannelSelection=3\n\x01\x02[[[=\n");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(garbage);
    file.close();
    CQtProfile profile(path);
    // The parse failure is known at construction, and the message names the file.
    QVERIFY(!profile.LastError().isEmpty());
    QVERIFY(profile.LastError().contains(path));
    // A write after a failed parse must leave the file alone; the compare below checks it byte for
    // byte.
    profile.WriteInt("MyOrvanelAp", "ChannelSelection", 5);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
}

void TestProfile::failedSaveIsReportedOnce() {
    QTemporaryDir dir;
    // A regular file where the profile's folder should be: no save can work,
    // whoever runs the test (root included).
    QFile blocker(dir.filePath(QStringLiteral("pelkor")));
    // Creating this empty regular file takes the folder's name, so the profile's folder can never
    // be made.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CQtProfile profile(dir.filePath(QStringLiteral("pelkor/pelkor.INI")));
    QStringList reports;
    // The handler collects every reason it is given, so duplicate reports would be counted.
    profile.SetSaveFailedHandler([&](const QString& reason) { reports << reason; });

    profile.WriteInt("MyOrvanelAp", "ChannelSelection", 2);
    profile.WriteInt("MyOrvanelAp", "ChannelSelection", 3);
    // Two failing writes give one report, and LastError still holds the failure afterwards.
    QCOMPARE(reports.size(), 1);
    QVERIFY(reports.first().contains(QStringLiteral("pelkor.INI")));
    QVERIFY(!profile.LastError().isEmpty());
}

void TestProfile::portsSectionReadsAsText() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.INI"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Values in the Ports section are device paths, read as text without any number parsing.
    file.write("[Ports]\nCOM3=/dev/serial/by-id/usb-FTDI_X-if00-port0\n");
    file.close();
    CQtProfile profile(path);
    QCOMPARE(profile.ReadString("Ports", "COM3", ""),
             std::string("/dev/serial/by-id/usb-FTDI_X-if00-port0"));
    // A missing key returns the default string given.
    QCOMPARE(profile.ReadString("Ports", "COM4", "none"), std::string("none"));
}

void TestProfile::options_data() {
    QTest::addColumn<std::vector<std::string>>("args");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<QString>("profile");
    // com3 is the path mapped to port 3 in options.ports, comPort is a bare COMn, and device is a
    // bare path.
    QTest::addColumn<QString>("com3");
    QTest::addColumn<int>("comPort");
    QTest::addColumn<QString>("device");
    QTest::newRow("none") << std::vector<std::string>{} << false << QString() << QString() << 0
                          << QString();
    QTest::newRow("demo") << std::vector<std::string>{"--demo"} << true << QString() << QString()
                          << 0 << QString();
    QTest::newRow("profile and port")
        << std::vector<std::string>{"--profile", "/tmp/x.INI", "--port", "COM3=/dev/ttyUSB0"}
        << false << QStringLiteral("/tmp/x.INI") << QStringLiteral("/dev/ttyUSB0") << 0
        << QString();
    // Both the "--port=value" form and the separate-argument form work, and "com3" is matched like
    // "COM3".
    QTest::newRow("with =") << std::vector<std::string>{"--port=com3=/dev/ttyACM0", "--demo"}
                            << true << QString() << QStringLiteral("/dev/ttyACM0") << 0
                            << QString();
    // A bare COM5 sets comPort to 5, while COM3=path only fills ports[3]; the two can be combined.
    QTest::newRow("port by number")
        << std::vector<std::string>{"--port", "COM5", "--port", "COM3=/dev/ttyUSB1", "--demo"}
        << true << QString() << QStringLiteral("/dev/ttyUSB1") << 5 << QString();
    // A bare /dev path goes to devicePath and can be combined with a bare port number.
    QTest::newRow("port by path") << std::vector<std::string>{"--port=/dev/pts/7", "--port", "COM5"}
                                  << false << QString() << QString() << 5
                                  << QStringLiteral("/dev/pts/7");
}

void TestProfile::options() {
    QFETCH(std::vector<std::string>, args);
    QFETCH(bool, demo);
    QFETCH(QString, profile);
    QFETCH(QString, com3);
    QFETCH(int, comPort);
    QFETCH(QString, device);
    AppOptions options;
    std::string error;
    // On failure, the parser's error text is shown.
    QVERIFY2(ParseAppOptions(args, &options, &error), error.c_str());
    QCOMPARE(options.demo, demo);
    QCOMPARE(QString::fromStdString(options.profilePath), profile);
    // options.ports is a map keyed by port number; an absent 3 compares as a null QString.
    const auto it = options.ports.find(3);
    QCOMPARE(it == options.ports.end() ? QString() : QString::fromStdString(it->second), com3);
    QCOMPARE(options.comPort, comPort);
    QCOMPARE(QString::fromStdString(options.devicePath), device);
    // No row asks for help or version, so both flags must stay off.
    QVERIFY(!options.help && !options.version);
}

void TestProfile::badOptions_data() {
    QTest::addColumn<std::vector<std::string>>("args");
    QTest::addColumn<QString>("mentions");
    // Each row must be refused, with an error naming the offending text; when two numbers or two
    // paths are given, the second one is named.
    QTest::newRow("unknown") << std::vector<std::string>{"--fast"} << "--fast";
    QTest::newRow("positional") << std::vector<std::string>{"COM3"} << "COM3";
    QTest::newRow("port without value") << std::vector<std::string>{"--port"} << "--port";
    // COM17 is refused, while COM3 and COM5 are accepted above.
    QTest::newRow("port 17") << std::vector<std::string>{"--port", "COM17=/dev/x"} << "COM17";
    QTest::newRow("port no path") << std::vector<std::string>{"--port", "COM2="} << "COM2";
    QTest::newRow("relative path") << std::vector<std::string>{"--port", "COM2=tty"} << "tty";
    QTest::newRow("empty profile") << std::vector<std::string>{"--profile="} << "--profile";
    QTest::newRow("demo with value") << std::vector<std::string>{"--demo=1"} << "--demo";
    QTest::newRow("version with value") << std::vector<std::string>{"--version=1"} << "--version";
    QTest::newRow("unknown short") << std::vector<std::string>{"-x"} << "'-x'";
    QTest::newRow("not a port") << std::vector<std::string>{"--port", "ttyS0"} << "'ttyS0'";
    QTest::newRow("two numbers") << std::vector<std::string>{"--port", "COM3", "--port", "COM4"}
                                 << "COM4";
    QTest::newRow("two paths") << std::vector<std::string>{"--port", "/dev/a", "--port", "/dev/b"}
                               << "/dev/b";
    QTest::newRow("demo and a path")
        << std::vector<std::string>{"--demo", "--port", "/dev/ttyUSB0"} << "/dev/ttyUSB0";
}

void TestProfile::badOptions() {
    QFETCH(std::vector<std::string>, args);
    QFETCH(QString, mentions);
    AppOptions options;
    // demo is preset to true and checked after the failure, which shows that a refused parse
    // leaves this field as it was.
    options.demo = true;
    std::string error;
    QVERIFY(!ParseAppOptions(args, &options, &error));
    QVERIFY2(QString::fromStdString(error).contains(mentions), error.c_str());
    QVERIFY(options.demo);  // left as it was
}

// The grammar shared with pelkor-measure (tests/measurement/port_name_cases.h).
void TestProfile::portTakesTheFormsOfTheSharedTable() {
    // The cases come from the table shared with pelkor-measure: each accepted text must be
    // accepted, and each refused one must be refused.
    for (const PortCase& c : PortCases()) {
        AppOptions options;
        std::string error;
        const bool accepted = ParseAppOptions({"--port", c.text}, &options, &error);
        QVERIFY2(accepted == c.accepted, (std::string(c.text) + ": " + error).c_str());
        if (!c.accepted) {
            // rfind with position 0 is a starts-with test: every refusal begins with "--port '".
            QVERIFY2(error.rfind("--port '", 0) == 0, error.c_str());
            for (const char* part : c.says) {
                QVERIFY2(error.find(part) != std::string::npos, (part + (": " + error)).c_str());
            }
        } else if (c.comPort != 0 && *c.path != '\0') {
            QCOMPARE(options.ports, (std::map<int, std::string>{{c.comPort, c.path}}));
            QCOMPARE(options.comPort, 0);
        } else {
            QVERIFY(options.ports.empty());
            QCOMPARE(options.comPort, c.comPort);
            QCOMPARE(options.devicePath, std::string(c.path));
        }
    }
}

// The program itself, before it opens a window: exit status and what it prints.
void TestProfile::program_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");  // all of standard output, or its start for --help
    QTest::addColumn<QString>("err");  // a part of standard error
    // PELKOR_PROJECT_VERSION is a string-literal macro that is pasted onto the neighbouring
    // literals.
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                             << QStringLiteral("pelkor " PELKOR_PROJECT_VERSION "\n") << QString();
    QTest::newRow("help") << QStringList{QStringLiteral("-h")} << 0
                          << QStringLiteral("Usage: pelkor [options]\n") << QString();
    // Bad arguments end with status 2 and a message prefixed by "pelkor: ", while --version and -h
    // end with 0.
    QTest::newRow("bad port") << QStringList{QStringLiteral("--port"), QStringLiteral("COM17")} << 2
                              << QString() << QStringLiteral("pelkor: --port 'COM17': ");
    QTest::newRow("stray") << QStringList{QStringLiteral("--demo"), QStringLiteral("now")} << 2
                           << QString() << QStringLiteral("'now'");
}

void TestProfile::program() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess process;
    // Every row ends before a window opens, so no display platform is set here.
    process.start(QStringLiteral(PELKOR_EXE), args);
    // Waits at most 60 s; a hang fails the row instead of blocking the run.
    QVERIFY2(process.waitForFinished(60000), "pelkor did not end");
    QCOMPARE(process.exitCode(), status);
    const QString printed = QString::fromUtf8(process.readAllStandardOutput());
    // For -h only the start of the output is checked, so that changes to the help text further
    // down do not break the test.
    if (args.contains(QStringLiteral("-h"))) {
        QVERIFY2(printed.startsWith(out), qPrintable(printed));
    } else {
        QCOMPARE(printed, out);
    }
    const QString complaint = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(complaint.contains(err), qPrintable(complaint));
    // When no error text is expected, standard error must be completely empty.
    if (err.isEmpty()) QCOMPARE(complaint, QString());
}

void TestProfile::anEndingSignalEndsItWithABoxOpenAtStart_data() {
    QTest::addColumn<int>("signal");
    // Each of the three ending signals must give the same orderly end.
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// A profile that is not an INI file is said in a box before the dialog exists;
// an ending signal then closes the box and ends the program, no dialog opened.
void TestProfile::anEndingSignalEndsItWithABoxOpenAtStart() {
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("binary.INI"));
    {
        QFile f(profile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The explicit length of 7 keeps the NUL bytes, which a plain C string would cut off; the
        // content is simply bytes that are not INI text.
        f.write(QByteArray("\x7f" "ELF\0\0\1", 7));
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the box open with no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(PELKOR_EXE),
                  {QStringLiteral("--demo"), QStringLiteral("--profile"), profile});
    QVERIFY(process.waitForStarted(30000));
    // The signal is sent only once pelkor catches it; sent earlier, the default action would end
    // the process before its handler runs.
    QVERIFY2(WaitForHandlers(process, signal), "pelkor never installed its signal handlers");
    QVERIFY2(EndWith(process, signal), "pelkor outlived the signal");
    // A normal exit with code 130, rather than death by the signal, shows that the handler ran and
    // the program ended itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
}

void TestProfile::anEndingSignalEndsItInANestedLoop_data() {
    QTest::addColumn<QByteArray>("scene");
    QTest::addColumn<int>("signal");
    QTest::newRow("a nested cycle, SIGTERM") << QByteArray("cycle") << int(SIGTERM);
    QTest::newRow("a nested cycle, SIGINT") << QByteArray("cycle") << int(SIGINT);
    QTest::newRow("recording with a box open, SIGTERM") << QByteArray("recording") << int(SIGTERM);
    QTest::newRow("recording with a box open, SIGINT") << QByteArray("recording") << int(SIGINT);
}

// The real program, driven through its widgets by an agent loaded into it:
// an ending signal while a cycle waits for a block of minutes (100 s/s, 8192
// samples), or while the spectrogram window records and its question box is
// open, ends it at the next pass of the loop, with the recording finished.
void TestProfile::anEndingSignalEndsItInANestedLoop() {
    QFETCH(QByteArray, scene);
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("pelkor.INI"));
    {
        QFile f(profile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The two scenes need different selections, so each gets its own profile.
        f.write(scene == "cycle" ? "[MyOrvanelAp]\nSampleRateSelection=0\nNumSampleSelection=6\n"
                                 : "[MyOrvanelAp]\nSampleRateSelection=12\n");
    }
    const QString recording = dir.filePath(QStringLiteral("run.flac"));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The preloaded agent library drives the windows itself, following PELKOR_AGENT and writing to
    // PELKOR_AGENT_PATH.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PELKOR_AGENT_LIB));
    // A sanitized build's runtime would refuse a library loaded before it.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    env.insert(QStringLiteral("PELKOR_AGENT"), QString::fromLatin1(scene));
    env.insert(QStringLiteral("PELKOR_AGENT_PATH"), recording);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(PELKOR_EXE),
                  {QStringLiteral("--demo"), QStringLiteral("--profile"), profile});
    QVERIFY(process.waitForStarted(30000));
    QVERIFY2(WaitForHandlers(process, signal), "pelkor never installed its signal handlers");
    // These are the lines the agent prints once the program is inside the nested loop; the signal
    // is sent only after one is seen.
    const QByteArray there =
        scene == "cycle" ? "agent: in a nested cycle" : "agent: a box is open while recording";
    QByteArray said;
    // Up to 1200 waits of 100 ms, about two minutes; standard error is gathered across reads,
    // since a line may arrive in pieces.
    for (int k = 0; k < 1200 && !said.contains(there) && process.state() == QProcess::Running; ++k) {
        process.waitForReadyRead(100);
        said += process.readAllStandardError();
    }
    QVERIFY2(said.contains(there), said.constData());
    QVERIFY2(EndWith(process, signal), "pelkor outlived the signal");
    // Whatever was printed during the shutdown is added, for the checks below.
    said += process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    if (scene == "cycle") {
        // Ended in the cycle's wait, no box shown.
        QVERIFY2(!said.contains("agent: a box"), said.constData());
        return;
    }
    // The program must say where the recording went, so the recording was closed during the
    // shutdown.
    QVERIFY2(said.contains("the recording is in " + recording.toLocal8Bit()), said.constData());
    CSoundReader reader;
    std::string error;
    QVERIFY2(reader.Open(recording.toStdString(), &error), error.c_str());
    const SoundInfo& info = reader.Info();
    // The file's own settings must show that pelkor wrote it, that it is complete and ended as
    // "stopped", and that it is not cut short.
    QVERIFY(info.settings.pelkor);
    QVERIFY(info.settings.complete);
    QCOMPARE(QString::fromStdString(info.settings.end), QStringLiteral("stopped"));
    QVERIFY(!info.truncated);
    // Two seconds and more at 6000 s/s, every sample readable.
    QVERIFY2(info.frames > 6000, qPrintable(QString::number(info.frames)));
    // ReadVolts returns the number of frames it read, so a count equal to info.frames shows that
    // every frame decodes.
    std::vector<double> volts(static_cast<size_t>(info.frames));
    QCOMPARE(reader.ReadVolts(volts.data(), info.frames, &error), info.frames);
}

// No application object is created in the test process; the widgets run only in the pelkor child
// processes.
QTEST_APPLESS_MAIN(TestProfile)
#include "test_profile.moc"
