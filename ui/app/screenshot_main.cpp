// pelkor-screenshot OUT.png: the dialog after one "Single Convert" on the
// stand-in instrument, with a marker and a cursor reading, saved as the screen
// would show it. Run it with QT_SCALE_FACTOR=2 for a picture at device-pixel
// ratio 2. For the pictures in docs/; it needs no display (offscreen works).
//
// --profile FILE takes the settings of a profile (a copy of it: the file is not
// changed), --show WHAT grabs one window instead of the dialog (dialog,
// distortion, statistics, markers, waveform, spectrogram), --cycles N measures N
// times first, and --signal/--dc/--noise give the stand-in's signal as
// pelkor-instrument takes them.
//
// pelkor-screenshot --recording FILE [--limit FIGURE<BOUND] OUT.png: the
// recording window over FILE (the whole run when FILE is one of its segments),
// its overview complete, with the moment in the middle picked and, with a
// limit, the trend and the events judged by it.
#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPixmap>
#include <QTemporaryDir>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

#include "comlink/device_map.h"
#include "instrument/command_line.h"
#include "instrument/instrument.h"
#include "measurement/measurement.h"
#include "ui/app/qt_profile.h"
#include "plot/plot.h"
#include "ui/analyser/peak_markers_window.h"
#include "ui/analyser/plot_analyser.h"
#include "ui/analyser/run_stats_window.h"
#include "ui/analyser/waveform_window.h"
#include "ui/dialog/spectrum_dlg.h"
#include "ui/spectrogram/spectrogram_dlg.h"
#include "ui/spectrogram/recording_dlg.h"
#include "ui/spectrogram/recording_view.h"

namespace {

// A box would wait for a click that never comes: report it and go on.
class CUnattendedDialog final : public CSpectrumDlg {
  public:
    using CSpectrumDlg::CSpectrumDlg;
    int boxes = 0;
    bool offline = false;  // no instrument: the connection is not tried
    // Another handshake, as the COM spin control would ask for.
    void ConnectAgain(int comPort) { Connect(comPort); }

  protected:
    void ShowMessageBox(const QString& text) override {
        ++boxes;
        std::fprintf(stderr, "pelkor-screenshot: box: %s\n", qPrintable(text));
    }
    void Connect(int comPort) override {
        if (!offline) CSpectrumDlg::Connect(comPort);
    }
};

void Settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The overview of a long recording takes a while on a loaded machine; this
// bounds the wait.
constexpr int kOverviewWaitMs = 300000;

int RecordingShot(const QString& file, const QString& limit, const QString& out) {
    QTemporaryDir dir;
    CQtProfile profile(dir.filePath(QStringLiteral("pelkor.INI")));
    profile.WriteInt(kProfileSection, kKeySampleCount, 6);  // N = 8192: a moment you can see
    auto state = std::make_unique<MeasurementState>();
    PlotArea area;
    CUnattendedDialog dialog(*state, area, profile);
    dialog.offline = true;
    dialog.OnInitDialog();
    // A segment of a run shows the whole run, as the window offers.
    const QStringList set = SegmentSetOffer(file);
    CRecordingDlg* window =
        OpenRecordingSet(&dialog, *state, dialog, set.isEmpty() ? QStringList{file} : set);
    if (window == nullptr) return 1;  // the box said why
    window->resize(limit.isEmpty() ? 760 : 900, limit.isEmpty() ? 640 : 720);
    QString why;
    if (!limit.isEmpty() && !window->SetLimit(limit, &why)) {
        std::fprintf(stderr, "pelkor-screenshot: --limit '%s': %s\n", qPrintable(limit),
                     qPrintable(why));
        return 2;
    }
    QElapsedTimer waited;
    waited.start();
    while (window->OverviewRunning() && waited.elapsed() < kOverviewWaitMs) Settle(50);
    if (window->OverviewRunning() || window->LastEnd() != OverviewEnd::Done) {
        std::fprintf(stderr, "pelkor-screenshot: the overview did not complete: %s\n",
                     qPrintable(window->StatusText()));
        return 1;
    }
    const double duration = window->View()->Axis().Duration();
    if (!window->SelectMoment(duration / 2)) {
        std::fprintf(stderr, "pelkor-screenshot: %s\n", qPrintable(window->MomentText()));
        return 1;
    }
    // A cursor reading near the moment, as the operator would see it.
    CRecordingView* view = window->View();
    const QRect r = view->WaterfallRect();
    const QPointF at(r.left() + r.width() * 0.3, r.top() + r.height() * 0.62);
    QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    Settle(200);
    if (!window->grab().save(out, "PNG")) {
        std::fprintf(stderr, "pelkor-screenshot: cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}


constexpr const char* kUsage =
    "usage: pelkor-screenshot [--profile FILE] [--show WHAT] [--cycles N]\n"
    "                         [--signal CH:KIND:...] [--dc CH:V] [--noise CH:RMS] OUT.png\n"
    "       pelkor-screenshot --recording FILE [--limit FIGURE<BOUND] OUT.png\n"
    "WHAT: dialog (default), distortion, statistics, markers, waveform, spectrogram\n";

const char* const kShows[] = {"dialog", "distortion", "statistics", "markers", "waveform",
                              "spectrogram"};
// The most cycles a picture waits for (each is a block of the stand-in's).
constexpr int kMostCycles = 100;
// Handshakes tried again before the picture is given up.
constexpr int kMostHandshakes = 3;
// How long the spectrogram streams before its picture.
constexpr int kStreamMs = 4000;

struct ShotOptions {
    QString profile;  // empty: the built-in settings
    std::string show = "dialog";
    int cycles = 0;   // 0: one, eight for the statistics
    std::vector<std::string> instrumentArgs;
    QString out;
};

// False with *error saying what is wrong.
bool ParseShot(const std::vector<std::string>& args, ShotOptions* o, std::string* error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string* v) {
            if (i + 1 >= args.size()) {
                *error = a + " needs a value";
                return false;
            }
            *v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--profile") {
            if (!value(&v)) return false;
            o->profile = QString::fromLocal8Bit(v.c_str());
        } else if (a == "--show") {
            if (!value(&v)) return false;
            bool known = false;
            for (const char* s : kShows) known = known || v == s;
            if (!known) {
                *error = "--show: \"" + v + "\" is not one of dialog, distortion, statistics, "
                         "markers, waveform, spectrogram";
                return false;
            }
            o->show = v;
        } else if (a == "--cycles") {
            if (!value(&v)) return false;
            const QString text = QString::fromStdString(v);
            bool ok = false;
            const int n = text.toInt(&ok);
            if (!ok || n < 1 || n > kMostCycles) {
                *error = "--cycles: \"" + v + "\" is not a whole number from 1 to " +
                         std::to_string(kMostCycles);
                return false;
            }
            o->cycles = n;
        } else if (a == "--signal" || a == "--dc" || a == "--noise" || a == "--seed") {
            if (!value(&v)) return false;
            o->instrumentArgs.push_back(a);
            o->instrumentArgs.push_back(v);
        } else if (a.rfind("--", 0) == 0) {
            *error = "unknown option " + a;
            return false;
        } else if (o->out.isEmpty()) {
            o->out = QString::fromLocal8Bit(a.c_str());
        } else {
            *error = "one picture at a time: \"" + a + "\" is one too many";
            return false;
        }
    }
    if (o->out.isEmpty()) {
        *error = "no picture named";
        return false;
    }
    return true;
}

// The window to grab after the measurements, opened as the operator would.
QWidget* ShowWindow(CUnattendedDialog& dialog, MeasurementState& state, const std::string& show) {
    CPlotAnalyser& a = dialog.Analyser();
    if (show == "distortion") {
        a.ShowDistortionWindow();
        return a.DistortionWindow();
    }
    if (show == "statistics") {
        a.ShowStatisticsWindow();
        return a.StatisticsWindow();
    }
    if (show == "waveform") {
        a.ShowWaveformWindow();
        return a.WaveformWindow();
    }
    if (show == "markers") {
        a.ShowPeakMarkersWindow();
        CPeakMarkersWindow* w = a.PeakMarkersWindow();
        Settle(100);
        // None kept in the profile: the highest peak and the next two to its right.
        if (w->Markers().empty()) {
            w->Highest();
            for (int k = 0; k < 2; ++k) {
                const std::vector<int> before = w->Markers();
                w->SetMarkerNear(before.back() + 1);
                w->PeakRight();
            }
        }
        return w;
    }
    if (show == "spectrogram") {
        CSpectrogramDlg* w = OpenSpectrogram(&dialog, state, dialog, [&dialog] {
            dialog.SpectrumShown();
        });
        w->StartStream();
        Settle(kStreamMs);
        w->StopStream();
        Settle(300);
        return w;
    }
    return &dialog;
}

int DialogShot(const ShotOptions& o) {
    instrument::CommandLine line;
    std::string error;
    if (!instrument::ParseCommandLine(o.instrumentArgs, &line, &error)) {
        std::fprintf(stderr, "pelkor-screenshot: %s\n", error.c_str());
        return 2;
    }
    QTemporaryDir dir;
    const QString profilePath = dir.filePath(QStringLiteral("pelkor.INI"));
    if (!o.profile.isEmpty() && !QFile::copy(o.profile, profilePath)) {
        std::fprintf(stderr, "pelkor-screenshot: cannot read the profile %s\n",
                     qPrintable(o.profile));
        return 2;
    }
    CQtProfile profile(profilePath);
    if (!profile.LastError().isEmpty()) {
        std::fprintf(stderr, "pelkor-screenshot: %s: %s\n", qPrintable(o.profile),
                     qPrintable(profile.LastError()));
        return 2;
    }
    // The stand-in answers on the profile's own port (COM3 when it names none).
    int port = profile.ReadInt(kProfileSection, kKeyComPort, 3);
    if (port < kMinComPort || port > kMaxComPort) port = 3;
    profile.WriteInt(kProfileSection, kKeyComPort, port);
    // 1024 samples at 1800 s/s, as in the README's picture, unless the profile says.
    if (o.profile.isEmpty()) profile.WriteInt(kProfileSection, kKeySampleCount, 3);

    instrument::PtyHost host{line.options};
    if (!host.Start(&error) || !SetComDevice(port, host.SlavePath(), &error)) {
        std::fprintf(stderr, "pelkor-screenshot: %s\n", error.c_str());
        return 1;
    }
    auto state = std::make_unique<MeasurementState>();
    PlotArea area;
    int status = 0;
    {
        CUnattendedDialog dialog(*state, area, profile);
        dialog.show();
        dialog.OnInitDialog();
        Settle(200);
        // A handshake that found no answer (a loaded machine can be slow to
        // run the stand-in's thread) is tried again, as the operator would.
        for (int again = 0; again < kMostHandshakes && state->connected != 1; ++again) {
            std::fprintf(stderr, "pelkor-screenshot: no answer on COM%d (%s), trying again\n",
                         port, state->portStatusText.c_str());
            dialog.ConnectAgain(port);
            Settle(200);
        }
        const int cycles = o.cycles > 0 ? o.cycles : o.show == "statistics" ? 8 : 1;
        for (int i = 0; i < cycles && dialog.boxes == 0; ++i) {
            dialog.OnSingleConvert();
            Settle(100);
        }
        Settle(100);
        const PlotRect& r = area.plotRect;
        dialog.OnLButtonDown(QPoint(r.left + r.Width() / 5, r.top + r.Height() / 3));
        dialog.OnMouseMove(QPoint(r.left + r.Width() * 3 / 5, r.top + r.Height() / 4));
        Settle(200);
        QWidget* window = nullptr;
        if (!state->connected || dialog.boxes > 0) {
            std::fprintf(stderr, "pelkor-screenshot: the measurement did not complete (%s)\n",
                         state->portStatusText.c_str());
            status = 1;
        } else if ((window = ShowWindow(dialog, *state, o.show)) == nullptr) {
            std::fprintf(stderr, "pelkor-screenshot: no %s window\n", o.show.c_str());
            status = 1;
        } else {
            Settle(300);
            if (!window->grab().save(o.out, "PNG")) {
                std::fprintf(stderr, "pelkor-screenshot: cannot write %s\n", qPrintable(o.out));
                status = 1;
            }
        }
    }
    ReleaseConnection(*state);
    ClearComDevices();
    host.Stop();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool recording = !args.empty() && args.front() == "--recording";
    const bool limited = recording && args.size() == 5 && args[2] == "--limit";
    if (recording && args.size() != 3 && !limited) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ShotOptions options;
    std::string error;
    if (!recording && !ParseShot(args, &options, &error)) {
        std::fprintf(stderr, "pelkor-screenshot: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pelkor"));
    std::setlocale(LC_NUMERIC, "C");
    if (recording) {
        return RecordingShot(QString::fromLocal8Bit(argv[2]),
                             limited ? QString::fromLocal8Bit(argv[4]) : QString(),
                             QString::fromLocal8Bit(argv[limited ? 5 : 3]));
    }
    return DialogShot(options);
}
