/*
 * Builds the suggested save name from a fixed prefix and a timestamp, and adds a filter's
 * extension to a chosen path when its file name has none.
 */
#include "ui/shared/save_names.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QString SuggestedSavePath(const QString& folder, const QDateTime& when, const QString& ext) {
    const QString name =
        QStringLiteral("pelkor-") + when.toString(QStringLiteral("yyyy-MM-dd-HHmmss")) +
        (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

QString FilterExtension(const QString& filter) {
    // Only the first "*.ext" in the filter is captured, and only letters and digits count, so
    // "*.*" gives no extension.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    const QRegularExpressionMatch m = pattern.match(filter);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString WithFilterExtension(const QString& path, const QString& filter) {
    if (path.isEmpty()) return path;
    const QFileInfo info(path);
    const QString ext = FilterExtension(filter);
    // A name that ends in a dot or has a suffix of its own is the operator's choice.
    if (ext.isEmpty() || !info.suffix().isEmpty() || info.fileName().endsWith(QLatin1Char('.')) ||
        info.fileName().isEmpty()) {
        return path;
    }
    return path + QLatin1Char('.') + ext;
}
