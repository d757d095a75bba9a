// The dialog against a stand-in instrument whose line never goes quiet: the
// connection shows "COM3:Error" and says why in the tool tip, and Escape
// pressed while the cycle drains an instrument that ignores the stop byte
// closes the dialog once the drain has reached its bound.
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "comlink/device_map.h"
#include "instrument/instrument.h"
#include "measurement/drain.h"
#include "tests/measurement/hang_guard.h"
#include "tests/measurement/stall_log.h"
#include "ui/app/qt_profile.h"
#include "ui/dialog/spectrum_dlg.h"

namespace {

class CRecordingBoxDialog final : public CSpectrumDlg {
  public:
    using CSpectrumDlg::CSpectrumDlg;
    QStringList boxes;

  protected:
    void ShowMessageBox(const QString& text) override { boxes << text; }
};

}  // namespace

class TestEndToEndDrain : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void chatteringLineFailsTheConnectionAndSaysWhy();
    void escapeDuringAnEndlessStreamClosesTheDialog();

  private:
    void Open(instrument::Fault fault);

    std::unique_ptr<instrument::PtyHost> host_;
    std::unique_ptr<ptytest::CStallLog> log_;
    std::streamoff connectMark_ = 0;  // the log's end when the connection began
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<MeasurementState> state_;
    PlotArea area_;
    std::unique_ptr<CQtProfile> profile_;
    std::unique_ptr<CRecordingBoxDialog> dialog_;
};

void TestEndToEndDrain::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    state_ = std::make_unique<MeasurementState>();
}

void TestEndToEndDrain::cleanup() {
    if (dialog_) dialog_->close();
    ReleaseConnection(*state_);
    dialog_.reset();
    ClearComDevices();
    if (host_) host_->Stop();
    host_.reset();
}

// The dialog on COM3, which is the instrument with the given fault.
void TestEndToEndDrain::Open(instrument::Fault fault) {
    instrument::Options options;
    options.fault = fault;
    options.logPath = dir_->filePath(QStringLiteral("stand-in.log")).toStdString();
    log_ = std::make_unique<ptytest::CStallLog>(options.logPath);
    host_ = std::make_unique<instrument::PtyHost>(options);
    std::string error;
    log_->Starting();
    QVERIFY2(host_->Start(&error), error.c_str());
    QVERIFY2(SetComDevice(3, host_->SlavePath(), &error), error.c_str());
    profile_ = std::make_unique<CQtProfile>(dir_->filePath(QStringLiteral("pelkor.INI")));
    dialog_ = std::make_unique<CRecordingBoxDialog>(*state_, area_, *profile_);
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    ptytest::CHangGuard guard(*host_, std::chrono::seconds(30));
    connectMark_ = log_->Mark();
    dialog_->OnInitDialog();
    guard.Finish();
    QVERIFY2(!guard.Fired(), "the connection never ended");
}

void TestEndToEndDrain::chatteringLineFailsTheConnectionAndSaysWhy() {
    // A loaded machine can stall the stand-in's chatter for longer than the
    // connection drain's quiet time (100 ms); the connection then fails later,
    // at the handshake, without the reason. Such an attempt is made again, at
    // most three in all, only when the stand-in's log shows that silence.
    constexpr double kConnectionDrainReadMs = 100;
    QLineEdit* status = nullptr;
    QString tip;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt > 1) {
            cleanup();
            init();
        }
        Open(instrument::Fault::Chatter);
        status = dialog_->findChild<QLineEdit*>(ControlName(IDC_PORT_STATUS));
        QCOMPARE(status->text(), QStringLiteral("COM3:Error"));
        QCOMPARE(state_->connected, 0);
        tip = status->toolTip();
        QVERIFY2(tip.contains(QString::fromStdString(host_->SlavePath())), qPrintable(tip));
        if (tip.contains(QString::fromLatin1(kKeepsSendingText))) break;
        const double gap = log_->LongestOutputGapMs(connectMark_);
        qWarning(
            "attempt %d failed without the reason (the stand-in's longest silence %.0f ms): %s",
            attempt, gap, qPrintable(tip));
        QVERIFY2(gap > kConnectionDrainReadMs,
                 "the drain took a chattering line for quiet, with no stall to explain it");
    }
    QVERIFY2(tip.contains(QString::fromStdString(host_->SlavePath())), qPrintable(tip));
    QVERIFY2(tip.contains(QString::fromLatin1(kKeepsSendingText)), qPrintable(tip));
}

void TestEndToEndDrain::escapeDuringAnEndlessStreamClosesTheDialog() {
    Open(instrument::Fault::NeverStops);
    QCOMPARE(state_->connected, 1);
    // The block of 128 samples takes 71 ms; the drain after the stop byte
    // dispatches the key that comes while it runs.
    QTimer::singleShot(500, dialog_.get(), [this] {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog_.get(), &escape);
    });
    ptytest::CHangGuard guard(*host_, std::chrono::seconds(30));
    QElapsedTimer clock;
    clock.start();
    dialog_->findChild<QPushButton*>(ControlName(IDC_SINGLE_CONVERT))->click();
    guard.Finish();

    QVERIFY2(!guard.Fired(), "the cycle never ended");
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(dialog_->boxes, QStringList{QString::fromLatin1(kKeepsSendingText)});
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), static_cast<int>(QDialog::Accepted));
}

QTEST_MAIN(TestEndToEndDrain)
#include "test_e2e_drain.moc"
