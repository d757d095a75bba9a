#include "ui/app/app.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comlink/device_map.h"
#include "comlink/port.h"
#include "instrument/instrument.h"
#include "measurement/measurement.h"
#include "ui/app/end_signals.h"
#include "ui/app/qt_profile.h"
#include "ui/app/options.h"
#include "plot/plot.h"
#include "ui/ports/serial_ports.h"
#include "ui/dialog/spectrum_dlg.h"

CSpectrumApp theApp;

namespace {

std::string BaseName(const char* argv0) {
    std::string name = argv0 ? argv0 : "pelkor";
    const std::string::size_type slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const std::string::size_type dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    return name.empty() ? "pelkor" : name;
}

// A box in the dialog's font, also when no dialog is open yet.
void ShowBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    box.setFont(DialogFont());
    box.exec();
}

// The serial library's "Library Error" report, as a modal box before the process ends.
void ShowLibraryError(const char* title, const char* text) {
    ShowBox(QMessageBox::Critical, QString::fromUtf8(title), QString::fromUtf8(text));
}

}  // namespace

int CSpectrumApp::Run(int argc, char** argv) {
    const std::string program = BaseName(argc > 0 ? argv[0] : nullptr);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    AppOptions options;
    std::string error;
    // Before any window system is touched, so --help works without a display.
    if (!ParseAppOptions(args, &options, &error)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(AppUsage(program).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(AppVersion(program).c_str(), stdout);
        return 0;
    }

    const QString profilePath = options.profilePath.empty()
                                    ? DefaultProfilePath(QString::fromStdString(program))
                                    : QString::fromStdString(options.profilePath);
    CQtProfile profile(profilePath);
    if (!profile.LastError().isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), qPrintable(profile.LastError()));
    }

    // --port COMn: the dialog starts on COMn, as if the operator had chosen it there.
    if (options.comPort != 0) profile.WriteInt(kProfileSection, kKeyComPort, options.comPort);
    std::map<int, std::string> overrides = options.ports;
    std::unique_ptr<instrument::PtyHost> demo;
    const int port = options.comPort != 0
                         ? options.comPort
                         : profile.ReadInt(kProfileSection, kKeyComPort, kDefaultComPort);
    if ((options.demo || !options.devicePath.empty()) &&
        (port < kMinComPort || port > kMaxComPort)) {
        std::fprintf(stderr, "%s: %s: the profile's COM port %d is not COM1..COM16\n",
                     program.c_str(), options.demo ? "--demo" : "--port", port);
        return 2;
    }
    // --port PATH: the dialog's port opens PATH for this run.
    if (!options.devicePath.empty()) overrides[port] = options.devicePath;
    if (options.demo) {
        demo = std::make_unique<instrument::PtyHost>(instrument::Options());
        if (!demo->Start(&error)) {
            std::fprintf(stderr, "%s: --demo: %s\n", program.c_str(), error.c_str());
            return 1;
        }
        overrides[port] = demo->SlavePath();
        std::fprintf(stderr, "%s: demo instrument on %s as COM%d\n", program.c_str(),
                     demo->SlavePath().c_str(), port);
    }
    // The COM database in the profile's "Ports" (new adapters numbered from COM3 up),
    // the command line over it.
    const std::string portProblems = SerialPorts().SetUp(&profile, overrides);
    if (!portProblems.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), qPrintable(profilePath),
                     portProblems.c_str());
    }

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    InstallEndSignals();
    QApplication app(qtArgc, qtArgv);
    // Qt has just taken the C library's locale from the environment; numbers
    // read or written through it keep their '.' whatever the desktop's language.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QString::fromStdString(program));
    SetReportHandler(&ShowLibraryError);

    // An ending signal closes the dialog as the operator would, without
    // questions: the stream stopped, the recording finished, the port released.
    // It is watched from the start, so a box shown before the dialog exists
    // (a profile that is not an INI file) is closed too, and no dialog opens.
    int endedBy = 0;
    CSpectrumDlg* live = nullptr;
    QTimer signalWatch;
    signalWatch.setInterval(100);
    QObject::connect(&signalWatch, &QTimer::timeout, &app, [&] {
        endedBy = EndSignalReceived();
        if (endedBy == 0) return;
        if (live != nullptr) {
            signalWatch.stop();
            const std::string said = CloseForEndingSignal(*live);
            if (!said.empty()) std::fprintf(stderr, "%s: %s\n", program.c_str(), said.c_str());
            return;
        }
        // No dialog yet (or one being made): close what box is open, and keep
        // watching until the dialog is there to be closed.
        for (int k = 0; k < 8; ++k) {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) break;
            modal->close();
        }
    });
    signalWatch.start();
    // Without a word here the operator would lose every change of this session.
    if (!profile.LastError().isEmpty()) {
        ShowBox(QMessageBox::Warning, QApplication::applicationName(), profile.LastError());
    }
    profile.SetSaveFailedHandler([](const QString& reason) {
        ShowBox(QMessageBox::Warning, QApplication::applicationName(), reason);
    });

    if (EndSignalReceived() == 0) {
        CSpectrumDlg dialog(measurementState, plotArea, profile);
        // A cycle waiting for a slow block stops at once, so the signal ends
        // the program within a pass, not after the block's whole time.
        dialog.SetEndRequested([] { return EndSignalReceived() != 0; });
        live = &dialog;
        dialog.DoModal();
        live = nullptr;
    }
    endedBy = EndSignalReceived();
    // Leaves the port at the line settings it had before the first connection.
    ReleaseConnection(measurementState);
    SerialPorts().Reset();
    SetReportHandler(nullptr);
    if (demo) demo->Stop();
    // Ended by a signal: its outputs are finished, as after Ctrl-C in pelkor-measure.
    return endedBy != 0 ? 130 : 0;
}
