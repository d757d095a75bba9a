/*
 * Adapts a CIniProfile to the Profile interface. Reads go straight to the file, while every write
 * and removal goes through Save. Save compares the file's failed-save count before and after the
 * change to spot a failure, and tells the handler once per run of failures. A write that fails
 * nothing and leaves no error re-arms the report. DefaultProfilePath builds the usual location
 * from the environment.
 */
#include "ui/app/qt_profile.h"

#include <QDir>
#include <QFile>

CQtProfile::CQtProfile(const QString& path)
    : path_(path), file_(QFile::encodeName(path).toStdString()) {}

QString CQtProfile::LastError() const {
    // A load error wins over a save error: while the file could not be read, that is the reason
    // given.
    const std::string& why = file_.LoadError().empty() ? file_.LastError() : file_.LoadError();
    return QString::fromStdString(why);
}

template <typename Write>
void CQtProfile::Save(Write write) {
    const int failedBefore = file_.FailedSaves();
    write();
    // An unusable file was reported at start; a save that stops working, once
    // per run of failures.
    if (file_.FailedSaves() == failedBefore) {
        // Example: fail, fail, succeed, fail calls the handler at the first and fourth writes,
        // when the success leaves no error behind.
        if (file_.LastError().empty()) reported_ = false;
        return;
    }
    // reported_ is set even with no handler installed, so a handler set during a run of failures
    // hears only of the next run.
    if (!reported_ && onSaveFailed_) onSaveFailed_(LastError());
    reported_ = true;
}

int CQtProfile::ReadInt(const std::string& section, const std::string& key, int defaultValue) {
    return file_.ReadInt(section, key, defaultValue);
}

void CQtProfile::WriteInt(const std::string& section, const std::string& key, int value) {
    Save([&] { file_.WriteInt(section, key, value); });
}

std::string CQtProfile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) {
    return file_.ReadString(section, key, defaultValue);
}

void CQtProfile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value) {
    Save([&] { file_.WriteString(section, key, value); });
}

void CQtProfile::RemoveKey(const std::string& section, const std::string& key) {
    Save([&] { file_.RemoveKey(section, key); });
}

std::vector<std::string> CQtProfile::Keys(const std::string& section) {
    return file_.Keys(section);
}

QString DefaultProfilePath(const QString& executableBaseName) {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Relative values are to be ignored, as for every XDG variable.
    if (config.isEmpty() || QDir::isRelativePath(config)) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    // Example: with XDG_CONFIG_HOME unset, home /home/u and base name pelkor, the path is
    // /home/u/.config/pelkor/pelkor.INI.
    return config + QStringLiteral("/pelkor/") + executableBaseName + QStringLiteral(".INI");
}
