// The session the dialog's windows leave behind: where each window stands and
// whether it was open, the peak markers, the Statistics limits and the
// spectrogram's colours, overlap and reconnecting, kept in the profile when the dialog
// closes and brought back at the next start. Each goes in a section of its own
// ("Windows", "Markers", "Statistics", "Spectrogram"; the Distortion window's
// open flag stays in "Analyser", the band in "Calibration"), and only a value
// that changed is written. A value that cannot be read gives its default and a
// note (on stderr and in Notes()); nothing stored gives the windows their
// usual places.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include "measurement/measurement.h"

class CPlotAnalyser;
class CSpectrumDlg;
class QWidget;

inline constexpr const char* kWindowsSection = "Windows";
inline constexpr const char* kMarkersSection = "Markers";
inline constexpr const char* kStatisticsSection = "Statistics";
inline constexpr const char* kSpectrogramSection = "Spectrogram";

class CSessionKeeper final : public QObject {
    Q_OBJECT
  public:
    CSessionKeeper(CSpectrumDlg& dialog, MeasurementState& state, CPlotAnalyser& analyser,
                   Profile& profile);

    // Writes the session (what changed of it) to the profile; the dialog's
    // close calls it.
    void Save();
    // What of the stored session could not be read, one line each.
    const QStringList& Notes() const { return notes_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The dialog's place, then the windows that were open.
    void RestoreDialog();
    void ReopenWindows();
    // A window's first show: its place and what it keeps.
    void RestoreWindow(QWidget& window);
    void Note(const QString& text);

    CSpectrumDlg& dialog_;
    MeasurementState& state_;
    CPlotAnalyser& analyser_;
    Profile& profile_;
    bool restored_ = false;
    QSet<QObject*> shown_;  // windows whose first show was handled
    QStringList notes_;
};
