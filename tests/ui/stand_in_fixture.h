// A dialog connected through COM3 to the stand-in instrument on a
// pseudo-terminal, as an operator's would be; the connection, the COM mapping
// and the dialog are undone in order at the end, also when a check fails early.
#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "comlink/device_map.h"
#include "instrument/instrument.h"
#include "measurement/measurement.h"
#include "ui/app/qt_profile.h"
#include "plot/plot.h"

template <class Dialog>
struct StandInFixture {
    QTemporaryDir dir;
    std::unique_ptr<instrument::PtyHost> host;
    std::unique_ptr<MeasurementState> state = std::make_unique<MeasurementState>();
    PlotArea area;
    std::unique_ptr<CQtProfile> profile;
    std::unique_ptr<Dialog> dialog;

    // Starts the stand-in with options, writes the profile's text ini (none:
    // a fresh profile) and opens the dialog over it. False with *why. With a
    // link, COM3 is that symlink to the device, which goes and comes back with
    // it when the stand-in is unplugged.
    bool Start(const instrument::Options& options, const QByteArray& ini, std::string* why,
               const std::string& link = {}) {
        host = std::make_unique<instrument::PtyHost>(options);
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
        return true;
    }

    ~StandInFixture() {
        if (dialog) dialog->close();
        dialog.reset();
        ReleaseConnection(*state);
        ClearComDevices();
    }
};
