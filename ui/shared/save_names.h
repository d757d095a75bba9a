// Names for the files the dialog saves: a time-stamped suggestion in the last
// folder used, and the filter's extension when the operator gives none.
#pragma once

#include <QDateTime>
#include <QString>

// "pelkor-2026-12-13-101500.csv" for ext "csv" at that local time, in folder
// (none: the name alone).
QString SuggestedSavePath(const QString& folder, const QDateTime& when, const QString& ext);
// The first extension of a filter such as "CSV files (*.csv)": "csv"; empty if none.
QString FilterExtension(const QString& filter);
// path with ".ext" of the filter added when its file name has no extension
// ("spec1" -> "spec1.csv"; "spec1.txt" and "" stay).
QString WithFilterExtension(const QString& path, const QString& filter);
