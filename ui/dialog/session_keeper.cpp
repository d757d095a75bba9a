/*
 * Keeps the dialog's session in the profile. The event filter sits on the dialog and on each
 * widget child added to it. On the dialog's first Show it restores the dialog's place, then, from
 * the event loop, reopens the windows recorded as open. Each kept window gets its stored place and
 * contents on its first Show: markers, limits, and the spectrogram's colours, overlap and
 * reconnect choice. When the program hides the dialog, Save writes all of this back, writing only
 * values that changed. A damaged entry is reported through Note and otherwise ignored.
 */
#include "ui/dialog/session_keeper.h"

#include <QCheckBox>
#include <QChildEvent>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "measurement/calibration_profile.h"
#include "ui/analyser/distortion_window.h"
#include "ui/analyser/peak_markers_window.h"
#include "ui/analyser/plot_analyser.h"
#include "ui/analyser/run_stats_window.h"
#include "ui/analyser/waveform_window.h"
#include "ui/dialog/spectrum_dlg.h"
#include "ui/shared/window_place.h"
#include "ui/spectrogram/colour_scale.h"
#include "ui/spectrogram/spectrogram_dlg.h"

namespace {

constexpr const char* kKeyDialog = "Dialog";
// Read and written as an integer in the analyser section, unlike the other windows' open flags,
// which are "0"/"1" text in the windows section.
constexpr const char* kKeyDistortionOpen = "DistortionWindow";  // in "Analyser", as before
constexpr const char* kKeyLimits = "Limits";
constexpr const char* kKeyPalette = "Palette";
constexpr const char* kKeyRange = "Range";
constexpr const char* kKeyFloor = "Floor";
constexpr const char* kKeyCeiling = "Ceiling";
constexpr const char* kKeyOverlap = "Overlap";
constexpr const char* kKeyReconnect = "Reconnect";
constexpr const char* kRangeAuto = "auto";
constexpr const char* kRangeFixed = "fixed";
// Beyond any desktop: a stored place outside these is damaged.
constexpr int kMostPixels = 1000000;
// Kept limits longer than this are refused before the statistics window ever parses them.
constexpr int kMostLimitsText = 4000;

// The windows whose place and open state are kept, by the key they are kept under.
enum class Kept { None, Distortion, PeakMarkers, Statistics, Waveform, Spectrogram };

// Anything else, the dialog itself and its own controls included, is None and is neither placed
// nor saved.
Kept KindOf(QObject* window) {
    if (qobject_cast<CDistortionWindow*>(window)) return Kept::Distortion;
    if (qobject_cast<CPeakMarkersWindow*>(window)) return Kept::PeakMarkers;
    if (qobject_cast<CRunStatsWindow*>(window)) return Kept::Statistics;
    if (qobject_cast<CWaveformWindow*>(window)) return Kept::Waveform;
    if (qobject_cast<CSpectrogramDlg*>(window)) return Kept::Spectrogram;
    return Kept::None;
}

// The empty key for None is never used: RestoreWindow runs only for kept kinds, and Save skips
// None.
const char* KeyOf(Kept kind) {
    switch (kind) {
        case Kept::Distortion:
            return "Distortion";
        case Kept::PeakMarkers:
            return "PeakMarkers";
        case Kept::Statistics:
            return "Statistics";
        case Kept::Waveform:
            return "Waveform";
        case Kept::Spectrogram:
            return "Spectrogram";
        case Kept::None:
            break;
    }
    return "";
}

// For example "PeakMarkersOpen" or "SpectrogramOpen".
std::string OpenKey(Kept kind) {
    return std::string(KeyOf(kind)) + "Open";
}

// Writes only a change: an unchanged value leaves the file's bytes alone.
void Put(Profile& profile, const char* section, const std::string& key, const std::string& text,
         const std::string& defaultText) {
    // A missing key reads as defaultText. Writing the default to an absent key is therefore
    // skipped as well: Reconnect=1 is not added while the key is missing.
    if (profile.ReadString(section, key, defaultText) != text)
        profile.WriteString(section, key, text);
}

// QRect(100, 50, 400, 300) gives "100 50 400 300" with the size, and "100 50" without it.
std::string PlaceText(const QRect& r, bool withSize) {
    std::string text = std::to_string(r.x()) + " " + std::to_string(r.y());
    if (withSize) text += " " + std::to_string(r.width()) + " " + std::to_string(r.height());
    return text;
}

// "x y" or "x y w h" (sizes positive), all within reach of a desktop.
bool ParsePlace(const std::string& text, bool withSize, QRect* place) {
    // SkipEmptyParts lets repeated spaces through, so "10  20" still parses as two words.
    const QStringList words =
        QString::fromStdString(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() != (withSize ? 4 : 2)) return false;
    // Width and height start at 1, so a two-word place still makes a valid QRect.
    int v[4] = {0, 0, 1, 1};
    for (int i = 0; i < words.size(); ++i) {
        bool ok = false;
        v[i] = words[i].toInt(&ok);
        if (!ok || v[i] < -kMostPixels || v[i] > kMostPixels) return false;
        // Sizes must be positive: "10 20 0 5" is refused.
        if (i >= 2 && v[i] <= 0) return false;
    }
    *place = QRect(v[0], v[1], v[2], v[3]);
    return true;
}

// Notes show at most the first 60 bytes of a stored value, marked with an ellipsis when cut.
QString Quoted(const std::string& text) {
    QString q = QString::fromStdString(text.substr(0, 60));
    if (text.size() > 60) q += QStringLiteral("…");
    return QLatin1Char('"') + q + QLatin1Char('"');
}

}  // namespace

// Owned by the dialog as its QObject parent, so the keeper and its filter go when the dialog goes.
CSessionKeeper::CSessionKeeper(CSpectrumDlg& dialog, MeasurementState& state,
                               CPlotAnalyser& analyser, Profile& profile)
    : QObject(&dialog), dialog_(dialog), state_(state), analyser_(analyser), profile_(profile) {
    dialog_.installEventFilter(this);
}

// Notes are both kept in notes_ and printed at once on stderr.
void CSessionKeeper::Note(const QString& text) {
    notes_ << text;
    std::fprintf(stderr, "pelkor: profile: %s\n", qPrintable(text));
}

bool CSessionKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &dialog_) {
        switch (event->type()) {
            case QEvent::ChildAdded: {
                QObject* child = static_cast<QChildEvent*>(event)->child();
                // Windows opened later are children of the dialog, so this is how their Show
                // events reach the branch below.
                if (child->isWidgetType()) child->installEventFilter(this);
                break;
            }
            case QEvent::Show:
                // restored_ limits restoring to the first Show; Save also uses it to tell whether
                // the dialog's place is worth writing.
                if (!restored_) {
                    restored_ = true;
                    RestoreDialog();
                    // Once the dialog has its place, so the windows can go beside it.
                    QTimer::singleShot(0, this, &CSessionKeeper::ReopenWindows);
                }
                break;
            case QEvent::Hide:
                // Closed, not minimised.
                if (!event->spontaneous()) Save();
                break;
            default:
                break;
        }
        // The filter only watches: it returns false, so every event still reaches its target.
        return false;
    }
    // shown_ makes a window's restore happen once. Removing it on destroyed means a later window
    // at the same address is restored afresh.
    if (event->type() == QEvent::Show && !shown_.contains(watched) && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        // isWindow keeps out the dialog's own embedded controls; only separate top-level children
        // are placed.
        if (window->isWindow() && KindOf(window) != Kept::None) {
            shown_.insert(watched);
            connect(watched, &QObject::destroyed, this,
                    [this, watched] { shown_.remove(watched); });
            RestoreWindow(*window);
        }
    }
    return false;
}

void CSessionKeeper::RestoreDialog() {
    const std::string text = profile_.ReadString(kWindowsSection, kKeyDialog, "");
    if (text.empty()) return;
    QRect place;
    if (!ParsePlace(text, false, &place)) {
        Note(QStringLiteral("[%1] %2=%3 is not a place on the screen; the dialog opens where it "
                            "usually does")
                 .arg(QString::fromLatin1(kWindowsSection), QString::fromLatin1(kKeyDialog),
                      Quoted(text)));
        return;
    }
    // Its size stays the dialog's own: only the place is kept.
    PlaceWindowAt(dialog_, QRect(place.topLeft(), dialog_.size()), false);
}

void CSessionKeeper::ReopenWindows() {
    auto open = [this](Kept kind) {
        const std::string key = OpenKey(kind);
        // A missing key reads "0" and is taken as closed without a note.
        const std::string text = profile_.ReadString(kWindowsSection, key, "0");
        if (text != "0" && text != "1") {
            Note(QStringLiteral("[%1] %2=%3 is neither 0 nor 1; the window stays closed")
                     .arg(QString::fromLatin1(kWindowsSection), QString::fromStdString(key),
                          Quoted(text)));
        }
        return text == "1";
    };
    // Any nonzero value opens the distortion window.
    if (profile_.ReadInt(kAnalyserSection, kKeyDistortionOpen, 0) != 0) {
        analyser_.ShowDistortionWindow();
    }
    if (open(Kept::PeakMarkers)) analyser_.ShowPeakMarkersWindow();
    if (open(Kept::Statistics)) analyser_.ShowStatisticsWindow();
    if (open(Kept::Waveform)) analyser_.ShowWaveformWindow();
    if (open(Kept::Spectrogram)) {
        CSpectrumDlg* dialog = &dialog_;
        OpenSpectrogram(dialog, state_, *dialog, [dialog] { dialog->SpectrumShown(); });
    }
    // Brings the dialog back to the front after the reopened windows have appeared over it.
    dialog_.activateWindow();
}

void CSessionKeeper::RestoreWindow(QWidget& window) {
    const Kept kind = KindOf(&window);
    const char* key = KeyOf(kind);
    // With no stored place the window keeps whatever placement it would otherwise get.
    const std::string text = profile_.ReadString(kWindowsSection, key, "");
    QRect place;
    if (!text.empty()) {
        if (ParsePlace(text, true, &place)) {
            PlaceWindowAt(window, place, true);
        } else {
            Note(QStringLiteral("[%1] %2=%3 is not a place on the screen; the window opens "
                                "beside the dialog")
                     .arg(QString::fromLatin1(kWindowsSection), QString::fromLatin1(key),
                          Quoted(text)));
        }
    }

    if (auto* markers = qobject_cast<CPeakMarkersWindow*>(&window)) {
        // Slots keep their numbers: with only Marker1 and Marker3 stored, slot 2 stays NaN,
        // meaning no marker.
        std::vector<double> hz(kMaxMarkers, std::nan(""));
        bool any = false;
        for (int i = 0; i < kMaxMarkers; ++i) {
            const std::string k = "Marker" + std::to_string(i + 1);
            const std::string value = profile_.ReadString(kMarkersSection, k, "");
            if (value.empty()) continue;
            double f = 0.0;
            // Text that does not parse as a number, or a negative frequency, drops just that
            // marker.
            if (!ParseNumber(value, &f) || f < 0.0) {
                Note(QStringLiteral("[%1] %2=%3 is not a frequency in Hz; the marker is left out")
                         .arg(QString::fromLatin1(kMarkersSection), QString::fromStdString(k),
                              Quoted(value)));
                continue;
            }
            hz[static_cast<size_t>(i)] = f;
            any = true;
        }
        // The stored markers replace the window's own only when at least one was read.
        if (any) markers->SetMarkerFrequencies(hz);
    } else if (auto* stats = qobject_cast<CRunStatsWindow*>(&window)) {
        const std::string value = profile_.ReadString(kStatisticsSection, kKeyLimits, "");
        if (!value.empty()) {
            QString why;
            // An over-long text sets why without being handed to SetLimits.
            if (value.size() > static_cast<size_t>(kMostLimitsText)) {
                why = QStringLiteral("longer than %1 characters").arg(kMostLimitsText);
            } else if (!stats->SetLimits(QString::fromStdString(value), &why)) {
                // A rejected text is followed by an empty one, so no part of it stays in force.
                stats->SetLimits(QString(), nullptr);
            }
            // why is set on either failure path; the operator then sees the reason in the window
            // as well as in the notes.
            if (!why.isEmpty()) {
                const QString note =
                    QStringLiteral("[%1] %2=%3 was not read (%4); no limits are in force")
                        .arg(QString::fromLatin1(kStatisticsSection),
                             QString::fromLatin1(kKeyLimits), Quoted(value), why);
                Note(note);
                stats->ShowLimitsMessage(QStringLiteral("The limits kept from the last session "
                                                        "were not read (%1): none are in force")
                                             .arg(why));
            }
        }
    } else if (auto* spectrogram = qobject_cast<CSpectrogramDlg*>(&window)) {
        CColourScale& colours = spectrogram->View()->Colours();
        auto note = [this](const char* k, const std::string& value, const QString& what) {
            Note(QStringLiteral("[%1] %2=%3 is not %4; the default is used")
                     .arg(QString::fromLatin1(kSpectrogramSection), QString::fromLatin1(k),
                          Quoted(value), what));
        };
        const std::string palette = profile_.ReadString(kSpectrogramSection, kKeyPalette, "");
        if (!palette.empty()) {
            bool found = false;
            // The stored name is matched against kSpectrogramPaletteNames, and the match's index
            // is cast to SpectrogramPalette. The names must therefore stay in the enum's order.
            for (int i = 0; i < kSpectrogramPaletteCount; ++i) {
                if (palette == kSpectrogramPaletteNames[i]) {
                    colours.SetPalette(static_cast<SpectrogramPalette>(i));
                    found = true;
                }
            }
            if (!found) note(kKeyPalette, palette, QStringLiteral("a palette"));
        }
        const std::string floorText = profile_.ReadString(kSpectrogramSection, kKeyFloor, "");
        const std::string ceilingText = profile_.ReadString(kSpectrogramSection, kKeyCeiling, "");
        // Floor and ceiling are checked as a pair. An unparsable value, a floor below -400, a
        // ceiling above 400, or a range SetManualRange refuses is reported once, as
        // "floor..ceiling".
        if (!floorText.empty() || !ceilingText.empty()) {
            double floor = 0.0;
            double ceiling = 0.0;
            if (!ParseNumber(floorText, &floor) || !ParseNumber(ceilingText, &ceiling) ||
                floor < -400.0 || ceiling > 400.0 || !colours.SetManualRange(floor, ceiling)) {
                note(kKeyFloor, floorText + ".." + ceilingText,
                     QStringLiteral("a floor below a ceiling"));
            }
        }
        const std::string range = profile_.ReadString(kSpectrogramSection, kKeyRange, "");
        // Only "fixed" changes the scale; "auto" or a missing key leaves it automatic as it
        // stands.
        if (range == kRangeFixed) {
            colours.SetAutomatic(false);
        } else if (!range.empty() && range != kRangeAuto) {
            note(kKeyRange, range, QStringLiteral("\"auto\" or \"fixed\""));
        }
        const std::string overlap = profile_.ReadString(kSpectrogramSection, kKeyOverlap, "");
        if (!overlap.empty()) {
            bool ok = false;
            const int percent = QString::fromStdString(overlap).toInt(&ok);
            // The percentage must parse as an integer and also be accepted by SetOverlap.
            if (!ok || !spectrogram->SetOverlap(percent)) {
                note(kKeyOverlap, overlap, QStringLiteral("an overlap the stream offers"));
            }
        }
        const std::string reconnect = profile_.ReadString(kSpectrogramSection, kKeyReconnect, "");
        if (reconnect == "0" || reconnect == "1") {
            spectrogram->ReconnectBox()->setChecked(reconnect == "1");
        } else if (!reconnect.empty()) {
            note(kKeyReconnect, reconnect, QStringLiteral("0 or 1"));
        }
        // Runs after every setting above, so the shown colours reflect all of them.
        spectrogram->ShowColours();
    }
}

void CSessionKeeper::Save() {
    // Only direct children: the kept windows are the dialog's own children.
    const QList<QWidget*> windows = dialog_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Where the dialog stands, when it has been shown.
    if (restored_) {
        Put(profile_, kWindowsSection, kKeyDialog,
            PlaceText(QRect(dialog_.pos(), dialog_.size()), false), "");
    }
    // Indexed by Kept's value: 0 None, 1 Distortion, and so on to 5 Spectrogram.
    bool open[6] = {};
    for (QWidget* w : windows) {
        const Kept kind = KindOf(w);
        // A window never shown this session is skipped; its stored place and flag then stay
        // untouched, except that an absent open flag still reads and writes as "0".
        if (kind == Kept::None || !w->isWindow() || !shown_.contains(w)) continue;
        // Not closed by the operator (the dialog's own close hides them with it).
        open[static_cast<int>(kind)] = !w->isHidden();
        // The frame's corner (as move() takes it) and the client's size.
        Put(profile_, kWindowsSection, KeyOf(kind), PlaceText(QRect(w->pos(), w->size()), true),
            "");
    }
    // Distortion is left out here because its flag is the integer written just below.
    for (Kept kind : {Kept::PeakMarkers, Kept::Statistics, Kept::Waveform, Kept::Spectrogram}) {
        Put(profile_, kWindowsSection, OpenKey(kind), open[static_cast<int>(kind)] ? "1" : "0",
            "0");
    }
    // This is the same change-only rule as Put, done by hand for the integer key.
    if (profile_.ReadInt(kAnalyserSection, kKeyDistortionOpen, 0) != (open[1] ? 1 : 0)) {
        profile_.WriteInt(kAnalyserSection, kKeyDistortionOpen, open[1] ? 1 : 0);
    }

    // With no markers window open in this run, the stored markers are left as they are.
    if (CPeakMarkersWindow* markers = analyser_.PeakMarkersWindow()) {
        const std::vector<double> hz = markers->MarkerFrequencies();
        for (int i = 0; i < kMaxMarkers; ++i) {
            const std::string key = "Marker" + std::to_string(i + 1);
            // Expects MarkerFrequencies to return at least kMaxMarkers entries, with NaN for an
            // empty slot.
            const double f = hz[static_cast<size_t>(i)];
            if (std::isfinite(f)) {
                Put(profile_, kMarkersSection, key, NumberText(f), "");
            } else if (!profile_.ReadString(kMarkersSection, key, "").empty()) {
                profile_.RemoveKey(kMarkersSection, key);
            }
        }
    }
    if (CRunStatsWindow* stats = analyser_.StatisticsWindow()) {
        Put(profile_, kStatisticsSection, kKeyLimits, stats->LimitsText().toStdString(), "");
    }
    for (QWidget* w : windows) {
        auto* spectrogram = qobject_cast<CSpectrogramDlg*>(w);
        if (spectrogram == nullptr) continue;
        CColourScale& colours = spectrogram->View()->Colours();
        // A default ColourRange supplies the floor and ceiling that an absent key stands for, so
        // untouched defaults are not written.
        const ColourRange defaults;
        // The palette is stored by name, looked up by the enum's index; with several spectrogram
        // windows, the last one's settings are the ones left in the file.
        Put(profile_, kSpectrogramSection, kKeyPalette,
            kSpectrogramPaletteNames[static_cast<int>(colours.Palette())],
            kSpectrogramPaletteNames[0]);
        Put(profile_, kSpectrogramSection, kKeyRange,
            colours.Automatic() ? kRangeAuto : kRangeFixed, kRangeAuto);
        Put(profile_, kSpectrogramSection, kKeyFloor, NumberText(colours.ManualRange().floorDb),
            NumberText(defaults.floorDb));
        Put(profile_, kSpectrogramSection, kKeyCeiling, NumberText(colours.ManualRange().ceilingDb),
            NumberText(defaults.ceilingDb));
        // The overlap is stored as a whole percentage; it is written only when it differs from the
        // stored value, or from kSpectrogramDefaultOverlap when the key is absent.
        Put(profile_, kSpectrogramSection, kKeyOverlap, std::to_string(spectrogram->Overlap()),
            std::to_string(kSpectrogramDefaultOverlap));
        Put(profile_, kSpectrogramSection, kKeyReconnect,
            spectrogram->ReconnectBox()->isChecked() ? "1" : "0", "1");
    }
}
