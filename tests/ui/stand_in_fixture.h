// A dialog connected through COM3 to the stand-in instrument on a
// pseudo-terminal, as an operator's would be; the connection, the COM mapping
// and the dialog are undone in order at the end, also when a check fails early.
#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>

#include "comlink/device_map.h"
#include "instrument/instrument.h"
#include "measurement/measurement.h"
#include "ui/app/qt_profile.h"
#include "plot/plot.h"
#include "tests/measurement/stall_log.h"

template <class Dialog>
struct StandInFixture {
    QTemporaryDir dir;
    std::unique_ptr<instrument::PtyHost> host;
    std::unique_ptr<MeasurementState> state = std::make_unique<MeasurementState>();
    PlotArea area;
    std::unique_ptr<CQtProfile> profile;
    std::unique_ptr<Dialog> dialog;
    std::unique_ptr<ptytest::CStallLog> log;

    // Starts the stand-in with options, writes the profile's text ini (none:
    // a fresh profile) and opens the dialog over it. False with *why. With a
    // link, COM3 is that symlink to the device, which goes and comes back with
    // it when the stand-in is unplugged.
    bool Start(const instrument::Options& options, const QByteArray& ini, std::string* why,
               const std::string& link = {}) {
        instrument::Options logged = options;
        if (logged.logPath.empty()) {
            logged.logPath = dir.filePath(QStringLiteral("stand-in.log")).toStdString();
        }
        log = std::make_unique<ptytest::CStallLog>(logged.logPath);
        host = std::make_unique<instrument::PtyHost>(logged);
        log->Starting();
        if (!host->Start(why)) return false;
        if (!link.empty() && !host->Link(link, why)) return false;
        if (!SetComDevice(3, link.empty() ? host->SlavePath() : link, why)) return false;
        const QString path = dir.filePath(QStringLiteral("pelkor.INI"));
        if (!ini.isEmpty()) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size()) {
                *why = "cannot write " + path.toStdString();
                return false;
            }
        }
        profile = std::make_unique<CQtProfile>(path);
        dialog = std::make_unique<Dialog>(*state, area, *profile);
        dialog->show();
        dialog->OnInitDialog();
        RetryAStalledHandshake();
        return true;
    }

    // The dialog's one handshake must be answered within 50 ms; on a loaded
    // machine the stand-in's thread may miss that. Only when its own log shows
    // the reply left after the attempt ended does the operator's retry follow
    // (the COM spin by nought, one handshake more), at most twice. A stand-in
    // that did not answer in time for its own reasons stays unconnected.
    void RetryAStalledHandshake() {
        for (int attempt = 1; state->connected == 0 && attempt <= 2; ++attempt) {
            const auto ended = ptytest::CStallLog::Clock::now();
            std::string why;
            if (!log->ReplyLeftAfter(ended, &why)) return;
            std::printf("handshake %d failed: %s\n", attempt, why.c_str());
            dialog->OnComPortSpin(0);
        }
    }

    ~StandInFixture() {
        if (dialog) dialog->close();
        dialog.reset();
        ReleaseConnection(*state);
        ClearComDevices();
    }
};
