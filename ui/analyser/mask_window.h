// The "Mask" window: a spectral mask read from its CSV, the verdict of each
// spectrum against it and the count of cycles that passed and failed since it
// was loaded. The verdict is the one pelkor-measure --mask gives (the
// calibrated view's entries, the fundamental's own lobe exempt); the plot
// draws the mask and marks the entries outside it (DrawSpectralMask) while the
// window is open.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "measurement/calibrated_view.h"
#include "measurement/spectral_mask.h"
#include "plot/canvas.h"
#include "ui/analyser/plot_zoom.h"
#include "ui/shared/unit_in_force.h"

class QLabel;
class QPushButton;

class CMaskWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit CMaskWindow(QWidget* parent = nullptr);

    // Reads the mask and starts the counts afresh. False with *error (the
    // file, the line and the reason), the mask before kept.
    bool LoadMask(const QString& path, QString* error);
    bool HasMask() const { return haveMask_; }
    const SpectralMask& Mask() const { return mask_; }
    // Drawn and judged: a mask is loaded and the window is open.
    bool Active() const { return haveMask_ && isVisible(); }

    // One cycle's spectrum: the calibrated view of its block, the chain's
    // fundamental entry. Counted as passed or failed, unless an absolute mask
    // is in another unit than the levels (then said, and not counted).
    void JudgeCycle(const CCalibratedView& view, int fundamentalBin, int sampleRate, int n);
    // A spectrum that came without its samples: no verdict for it.
    void NoVerdict(const QString& why);

    // Each entry's margin inside the mask for the last spectrum judged (see
    // SpectralMaskMargins); empty when none was.
    const std::vector<double>& Margins() const { return margins_; }
    const MaskVerdict& LastVerdict() const { return verdict_; }
    // "PASS", "FAIL", or empty before a verdict; and the line below it.
    QString Verdict() const;
    QString Detail() const;
    QString CountsText() const;
    int Passed() const { return passed_; }
    int Failed() const { return failed_; }

  signals:
    // The mask or its verdict changed: the plot is to be drawn again.
    void MaskChanged();

  private:
    void Load();
    void ClearCounts();
    void ShowCounts();

    SpectralMask mask_;
    bool haveMask_ = false;
    MaskVerdict verdict_;
    bool judged_ = false;
    std::vector<double> margins_;
    int passed_ = 0;
    int failed_ = 0;
    QLabel* path_ = nullptr;
    QLabel* verdictLabel_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* counts_ = nullptr;
    QLabel* message_ = nullptr;
};

// The mask over the plot: its bounds as lines (a dBc mask hangs from the
// chain's fundamental, fundamentalDb on the plot's nominal scale; an absolute
// one is drawn in unit, when it is the mask's), and the entries whose margin
// is negative marked in red on the trace (spectrum, entries 0..h).
void DrawSpectralMask(CPlotCanvas& canvas, const CPlotMapping& m, const SpectralMask& mask,
                      const std::vector<double>& margins, const double* spectrum, int h,
                      double fundamentalDb, const UnitScale& unit);
