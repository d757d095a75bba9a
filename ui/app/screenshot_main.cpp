// pelkor-screenshot OUT.png: the dialog after one "Single Convert" on the
// stand-in instrument, with a marker and a cursor reading, saved as the screen
// would show it. Run it with QT_SCALE_FACTOR=2 for a picture at device-pixel
// ratio 2. For the pictures in docs/; it needs no display (offscreen works).
//
// pelkor-screenshot --recording FILE OUT.png: the recording window over FILE,
// its overview complete, with the moment in the middle picked.
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPixmap>
#include <QTemporaryDir>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

#include "comlink/device_map.h"
#include "instrument/instrument.h"
#include "measurement/measurement.h"
#include "ui/app/qt_profile.h"
#include "plot/plot.h"
#include "ui/dialog/spectrum_dlg.h"
#include "ui/spectrogram/recording_dlg.h"
#include "ui/spectrogram/recording_view.h"

namespace {

// A box would wait for a click that never comes: report it and go on.
class CUnattendedDialog final : public CSpectrumDlg {
  public:
    using CSpectrumDlg::CSpectrumDlg;
    int boxes = 0;
    bool offline = false;  // no instrument: the connection is not tried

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

int RecordingShot(const QString& file, const QString& out) {
    QTemporaryDir dir;
    CQtProfile profile(dir.filePath(QStringLiteral("pelkor.INI")));
    profile.WriteInt(kProfileSection, kKeySampleCount, 6);  // N = 8192: a moment you can see
    auto state = std::make_unique<MeasurementState>();
    PlotArea area;
    CUnattendedDialog dialog(*state, area, profile);
    dialog.offline = true;
    dialog.OnInitDialog();
    CRecordingDlg* window = OpenRecording(&dialog, *state, dialog, file);
    if (window == nullptr) return 1;  // the box said why
    window->resize(760, 640);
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

}  // namespace

int main(int argc, char** argv) {
    const bool recording = argc == 4 && std::string(argv[1]) == "--recording";
    // "--recording" alone is a mistake, not the name of a picture.
    if ((argc != 2 && !recording) || (argc == 2 && std::string(argv[1]).rfind("--", 0) == 0)) {
        std::fprintf(stderr,
                     "usage: pelkor-screenshot OUT.png\n"
                     "       pelkor-screenshot --recording FILE OUT.png\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pelkor"));
    std::setlocale(LC_NUMERIC, "C");
    if (recording) {
        return RecordingShot(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }

    std::string error;
    instrument::PtyHost host{instrument::Options()};
    if (!host.Start(&error) || !SetComDevice(3, host.SlavePath(), &error)) {
        std::fprintf(stderr, "pelkor-screenshot: %s\n", error.c_str());
        return 1;
    }
    QTemporaryDir dir;
    CQtProfile profile(dir.filePath(QStringLiteral("pelkor.INI")));
    // 1024 samples at 1800 s/s, as in the README's picture.
    profile.WriteInt(kProfileSection, kKeySampleCount, 3);
    auto state = std::make_unique<MeasurementState>();
    PlotArea area;
    int status = 0;
    {
        CUnattendedDialog dialog(*state, area, profile);
        dialog.show();
        dialog.OnInitDialog();
        Settle(200);
        dialog.OnSingleConvert();
        Settle(200);
        const PlotRect& r = area.plotRect;
        dialog.OnLButtonDown(QPoint(r.left + r.Width() / 5, r.top + r.Height() / 3));
        dialog.OnMouseMove(QPoint(r.left + r.Width() * 3 / 5, r.top + r.Height() / 4));
        Settle(200);
        if (!state->connected || dialog.boxes > 0) {
            std::fprintf(stderr, "pelkor-screenshot: the measurement did not complete (%s)\n",
                         state->portStatusText.c_str());
            status = 1;
        } else if (!dialog.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
            std::fprintf(stderr, "pelkor-screenshot: cannot write %s\n", argv[1]);
            status = 1;
        }
    }
    ReleaseConnection(*state);
    ClearComDevices();
    host.Stop();
    return status;
}
