// The right-click menu and the save dialog, asked for while a cycle runs, open
// once it has returned; held open past the cycle's silence limit they break no
// measurement: no box, the cycles go on (in run mode, inside the open window),
// and the status stays "COM3:Ready". Against the stand-in on a pseudo-terminal,
// with the real run timer.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <memory>

#include "comlink/device_map.h"
#include "instrument/instrument.h"
#include "tests/measurement/stall_log.h"
#include "ui/app/qt_profile.h"
#include "ui/dialog/spectrum_dlg.h"

namespace {

// Longer than the 2 to 3 s of silence after which a cycle gives up.
constexpr int kHoldMs = 3500;

// The real dialog, cycle and connection; the save dialog is held open for
// kHoldMs (its event loop running, as the operator typing a name) and answers
// a path.
class CHoldingDialog final : public CSpectrumDlg {
  public:
    using CSpectrumDlg::CSpectrumDlg;
    QStringList boxes;
    int cyclesStarted = 0;
    int cyclesMeasured = 0;  // returned with new results and no box
    std::function<void()> atCycleStart;
    QString answer;
    int busyWhenAsked = -1;
    int measuredWhileAsked = 0;

    int Busy() { return State().busy; }
    void ConnectAgain() { Connect(State().comPort); }

  protected:
    void ShowMessageBox(const QString& text) override { boxes << text; }
    void RunCycle() override {
        ++cyclesStarted;
        if (atCycleStart) atCycleStart();
        const int boxesBefore = static_cast<int>(boxes.size());
        State().fundamentalText.clear();
        CSpectrumDlg::RunCycle();
        if (boxes.size() == boxesBefore && !State().fundamentalText.empty()) ++cyclesMeasured;
    }
    QString AskSavePath(const QString& /*title*/, const QString& /*filter*/) override {
        busyWhenAsked = State().busy;
        const int before = cyclesMeasured;
        QTest::qWait(kHoldMs);
        measuredWhileAsked = cyclesMeasured - before;
        return answer;
    }
};

// Watches menus as they open: whether a cycle was running then, and the menu.
class CMenuWatch : public QObject {
  public:
    explicit CMenuWatch(CHoldingDialog& dialog) : dialog_(dialog) {}
    QPointer<QMenu> menu;  // the dialog owns the menu and deletes it once closed
    int busyAtShow = -1;
    int shows = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* m = qobject_cast<QMenu*>(watched)) {
                menu = m;
                busyAtShow = dialog_.Busy();
                ++shows;
            }
        }
        return false;
    }

  private:
    CHoldingDialog& dialog_;
};

}  // namespace

class TestBetweenCycles : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void heldMenuAndSaveDialogBreakNoCycle_data();
    void heldMenuAndSaveDialogBreakNoCycle();

  private:
    std::unique_ptr<instrument::PtyHost> host_;
    std::unique_ptr<ptytest::CStallLog> log_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<MeasurementState> state_;
    PlotArea area_;
    std::unique_ptr<CQtProfile> profile_;
    std::unique_ptr<CHoldingDialog> dialog_;
};

void TestBetweenCycles::init() {
    // A failed init skips cleanup: the last row's dialog, which refers to the
    // state and the profile, must go before they are replaced.
    cleanup();
    dir_ = std::make_unique<QTemporaryDir>();
    state_ = std::make_unique<MeasurementState>();
    instrument::Options options;
    options.logPath = dir_->filePath(QStringLiteral("stand-in.log")).toStdString();
    log_ = std::make_unique<ptytest::CStallLog>(options.logPath);
    host_ = std::make_unique<instrument::PtyHost>(options);
    std::string error;
    log_->Starting();
    QVERIFY2(host_->Start(&error), error.c_str());
    QVERIFY2(SetComDevice(3, host_->SlavePath(), &error), error.c_str());
    profile_ = std::make_unique<CQtProfile>(dir_->filePath(QStringLiteral("pelkor.INI")));
    // 1024 samples at 1800 s/s: each block takes 0.57 s, so a cycle is there to
    // be interrupted.
    QFile ini(profile_->Path());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[MyOrvanelAp]\nNumSampleSelection=3\nSampleRateSelection=6\n");
    ini.close();
    dialog_ = std::make_unique<CHoldingDialog>(*state_, area_, *profile_);
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    dialog_->OnInitDialog();
    auto ended = ptytest::CStallLog::Clock::now();
    // The handshake's reply must come within 50 ms; a loaded machine can hold
    // the stand-in's thread longer. Only then, as its log shows (the reply left
    // after the attempt had ended), is the connection tried again, at most
    // three attempts in all.
    for (int attempt = 1; state_->connected != 1 && attempt < 3; ++attempt) {
        std::string why;
        const bool stalled = log_->ReplyLeftAfter(ended, &why);
        std::printf("handshake %d failed: %s\n", attempt, why.c_str());
        if (!stalled) break;
        dialog_->ConnectAgain();
        ended = ptytest::CStallLog::Clock::now();
    }
    QCOMPARE(state_->connected, 1);
}

void TestBetweenCycles::cleanup() {
    if (dialog_) dialog_->close();
    if (state_) ReleaseConnection(*state_);
    dialog_.reset();
    ClearComDevices();
    if (host_) host_->Stop();
    host_.reset();
}

void TestBetweenCycles::heldMenuAndSaveDialogBreakNoCycle_data() {
    QTest::addColumn<bool>("runMode");
    QTest::newRow("Run") << true;
    QTest::newRow("Single Convert") << false;
}

void TestBetweenCycles::heldMenuAndSaveDialogBreakNoCycle() {
    QFETCH(bool, runMode);
    CMenuWatch watch(*dialog_);
    qApp->installEventFilter(&watch);
    const QString csv = dir_->filePath(QStringLiteral("held.csv"));
    dialog_->answer = csv;

    // The operator right-clicks the plot while the first cycle receives.
    dialog_->atCycleStart = [this] {
        dialog_->atCycleStart = nullptr;
        const QPoint local(area_.plotRect.left + 50, area_.plotRect.top + 50);
        QCoreApplication::postEvent(
            dialog_.get(), new QContextMenuEvent(QContextMenuEvent::Mouse, local,
                                                 dialog_->mapToGlobal(local)));
    };
    // The menu stays open for kHoldMs, then "Save spectrum as CSV…" is chosen.
    int measuredBeforeMenu = -1;
    int measuredWhileMenu = -1;
    QTimer poll;
    poll.setInterval(10);
    QElapsedTimer menuOpen;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (watch.menu == nullptr || !watch.menu->isVisible()) return;
        if (!menuOpen.isValid()) {
            menuOpen.start();
            measuredBeforeMenu = dialog_->cyclesMeasured;
            return;
        }
        if (menuOpen.elapsed() < kHoldMs) return;
        poll.stop();
        measuredWhileMenu = dialog_->cyclesMeasured - measuredBeforeMenu;
        for (QAction* action : watch.menu->actions()) {
            if (action->text().startsWith(QStringLiteral("Save spectrum as CSV"))) {
                watch.menu->setActiveAction(action);
            }
        }
        QTest::keyClick(watch.menu, Qt::Key_Return);
    });
    poll.start();

    if (runMode) {
        dialog_->findChild<QRadioButton*>(ControlName(IDC_RUN))->click();
    } else {
        dialog_->findChild<QPushButton*>(ControlName(IDC_SINGLE_CONVERT))->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(csv), 4 * kHoldMs + 10000);
    const int measuredAtSave = dialog_->cyclesMeasured;
    if (runMode) {
        // Cycles go on after the dialog closes.
        QTRY_VERIFY_WITH_TIMEOUT(dialog_->cyclesMeasured >= measuredAtSave + 2, 10000);
        dialog_->findChild<QRadioButton*>(ControlName(IDC_STOP))->click();
    } else {
        dialog_->findChild<QPushButton*>(ControlName(IDC_SINGLE_CONVERT))->click();
        QCOMPARE(dialog_->cyclesMeasured, measuredAtSave + 1);
    }
    qApp->removeEventFilter(&watch);

    QVERIFY2(dialog_->boxes.isEmpty(), qPrintable(dialog_->boxes.join(QLatin1Char('|'))));
    QCOMPARE(watch.shows, 1);
    QCOMPARE(watch.busyAtShow, 0);  // opened between cycles, not inside one
    QCOMPARE(dialog_->busyWhenAsked, 0);
    if (runMode) {
        // The run timer's cycles went on inside both open windows.
        QVERIFY2(measuredWhileMenu >= 2, qPrintable(QString::number(measuredWhileMenu)));
        QVERIFY2(dialog_->measuredWhileAsked >= 2,
                 qPrintable(QString::number(dialog_->measuredWhileAsked)));
    } else {
        QCOMPARE(dialog_->cyclesStarted, 2);
    }
    QCOMPARE(dialog_->cyclesMeasured, dialog_->cyclesStarted);
    QCOMPARE(dialog_->findChild<QLineEdit*>(ControlName(IDC_PORT_STATUS))->text(),
             QStringLiteral("COM3:Ready"));
    QCOMPARE(state_->connected, 1);
}

QTEST_MAIN(TestBetweenCycles)
#include "test_between_cycles.moc"
