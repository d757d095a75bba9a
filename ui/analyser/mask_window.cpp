/*
 * Judges spectra against a spectral mask read from a CSV file, counts passes and failures since
 * loading, and draws the mask with the entries outside it on the plot. Load asks for a file and
 * hands it to LoadMask, which replaces the mask and clears the counts only when the file reads.
 * JudgeCycle runs once per cycle: it checks the block and the units, judges relative masks on
 * levels against the fundamental and absolute masks on calibrated levels, and stores the verdict
 * and per-entry margins. Each change of state ends in ShowCounts and MaskChanged. DrawSpectralMask
 * draws from its arguments alone.
 */
#include "ui/analyser/mask_window.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "analysis/windows.h"
#include "measurement/calibration_profile.h"

namespace {

constexpr PlotColor kMaskColor{128, 0, 160};
constexpr PlotColor kOverColor{255, 0, 0};
// Half the side of the box around an entry outside the mask, in pixels.
constexpr int kOverBox = 3;

// Rounds to two decimals before formatting, e.g. -3.14159 gives -3.14.
QString Db(double value) {
    return QString::fromStdString(NumberText(std::round(value * 100) / 100));
}

}  // namespace

CMaskWindow::CMaskWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Mask"));
    setWindowTitle(QStringLiteral("Mask"));
    auto* load = new QPushButton(QStringLiteral("Load\u2026"), this);
    load->setObjectName(QStringLiteral("maskLoad"));
    auto* clear = new QPushButton(QStringLiteral("Clear counts"), this);
    clear->setObjectName(QStringLiteral("maskClearCounts"));
    path_ = new QLabel(QStringLiteral("No mask: load a CSV of frequency_hz,max_dBc (or max_dBV, ...)."),
                       this);
    path_->setWordWrap(true);
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    verdictLabel_ = new QLabel(this);
    verdictLabel_->setObjectName(QStringLiteral("maskVerdict"));
    // The verdict is shown at twice the normal size, in bold.
    QFont big = verdictLabel_->font();
    big.setPointSizeF(big.pointSizeF() * 2);
    big.setBold(true);
    verdictLabel_->setFont(big);
    detail_ = new QLabel(this);
    detail_->setObjectName(QStringLiteral("maskDetail"));
    counts_ = new QLabel(this);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("maskMessage"));
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: rgb(200, 0, 0)"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(load);
    buttons->addWidget(clear);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(path_);
    layout->addWidget(verdictLabel_);
    layout->addWidget(detail_);
    layout->addWidget(counts_);
    layout->addWidget(message_);
    layout->addStretch(1);
    setMinimumWidth(420);
    connect(load, &QPushButton::clicked, this, &CMaskWindow::Load);
    connect(clear, &QPushButton::clicked, this, &CMaskWindow::ClearCounts);
    ShowCounts();
}

void CMaskWindow::Load() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load mask"), QString(),
                                                      QStringLiteral("Masks (*.csv);;All files (*)"));
    if (path.isEmpty()) return;
    QString error;
    // LoadMask already shows a refusal in message_, so the error text is dropped here.
    LoadMask(path, &error);  // a refusal is shown in the window
}

bool CMaskWindow::LoadMask(const QString& path, QString* error) {
    SpectralMask mask;
    std::string why;
    // A failed read keeps the previous mask, counts and verdict; only the message changes.
    if (!ReadSpectralMask(path.toStdString(), &mask, &why)) {
        *error = QString::fromStdString(why);
        message_->setText(QStringLiteral("Not loaded: ") + *error);
        return false;
    }
    mask_ = std::move(mask);
    haveMask_ = true;
    message_->clear();
    // File name, point count, and whether the mask has a lower bound too (min not empty) or only
    // an upper one.
    path_->setText(QFileInfo(path).fileName() + QStringLiteral(": ") +
                   QString::number(mask_.frequencies.size()) + QStringLiteral(" points, ") +
                   (mask_.min.empty() ? QStringLiteral("upper bound") : QStringLiteral("bounds")) +
                   QStringLiteral(" in ") + QString::fromStdString(mask_.UnitText()));
    path_->setToolTip(path);
    // A new mask restarts the counts and clears the verdict.
    ClearCounts();
    return true;
}

void CMaskWindow::ClearCounts() {
    passed_ = failed_ = 0;
    // judged_ false makes Verdict empty, so neither PASS nor FAIL shows until the next judged
    // cycle.
    judged_ = false;
    margins_.clear();
    verdict_ = MaskVerdict{};
    detail_->clear();
    ShowCounts();
    emit MaskChanged();
}

void CMaskWindow::JudgeCycle(const CCalibratedView& view, int fundamentalBin, int sampleRate,
                             int n) {
    // Without a mask nothing happens: no verdict, no message, no signal.
    if (!haveMask_) return;
    const std::vector<double>& levels = view.Levels();
    // Levels must hold n/2 + 1 entries, bins 0 to n/2, e.g. 4096 samples give 2049; any other
    // count gives no verdict.
    if (!view.HasBlock() || n <= 0 || static_cast<int>(levels.size()) != n / 2 + 1) {
        NoVerdict(QStringLiteral("No spectrum of the samples to judge yet."));
        return;
    }
    // An absolute mask is only compared in its own unit; a relative mask works in any unit.
    if (!mask_.relative && mask_.unit != view.Settings().unit) {
        NoVerdict(QStringLiteral("The mask is in %1, the levels in %2: choose %1 in the Levels part "
                                 "of the Distortion window.")
                      .arg(QString::fromLatin1(UnitName(mask_.unit)),
                           QString::fromLatin1(UnitName(view.Settings().unit))));
        return;
    }
    // As pelkor-measure judges a cycle: the calibrated power, the lobe of its window.
    const int lobe = WindowLobeHalfWidth(view.Settings().window);
    // Width of one bin, e.g. 48000 Hz over 4096 samples gives about 11.72 Hz.
    const double binHz = static_cast<double>(sampleRate) / n;
    const std::vector<double> judged =
        mask_.relative ? RelativeLevelsDb(view.Spectrum().ProbePower(), fundamentalBin, lobe)
                       : levels;
    verdict_ = CheckSpectralMask(mask_, judged, binHz, fundamentalBin, lobe);
    margins_ = SpectralMaskMargins(mask_, judged, binHz, fundamentalBin, lobe);
    judged_ = true;
    (verdict_.pass ? passed_ : failed_) += 1;
    detail_->setText(
        verdict_.checked
            ? QStringLiteral("Worst margin %1 dB at %2 Hz\n%3 entries outside the mask")
                  .arg(Db(verdict_.worstMarginDb),
                       QString::fromStdString(NumberText(verdict_.worstFrequencyHz)))
                  .arg(verdict_.entriesOver)
            : QStringLiteral("No entry outside the fundamental's lobe to judge."));
    message_->clear();
    ShowCounts();
    emit MaskChanged();
}

// Clears the verdict and margins so the plot drops its marks, but keeps the counts.
void CMaskWindow::NoVerdict(const QString& why) {
    judged_ = false;
    margins_.clear();
    verdict_ = MaskVerdict{};
    detail_->clear();
    message_->setText(why);
    ShowCounts();
    emit MaskChanged();
}

QString CMaskWindow::Verdict() const {
    if (!judged_) return {};
    return verdict_.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
}

QString CMaskWindow::Detail() const {
    return detail_->text();
}

QString CMaskWindow::CountsText() const {
    return counts_->text();
}

void CMaskWindow::ShowCounts() {
    const QString verdict = Verdict();
    verdictLabel_->setText(verdict);
    // An empty verdict gets the red style too, but shows no text.
    verdictLabel_->setStyleSheet(verdict == QStringLiteral("PASS")
                                     ? QStringLiteral("color: rgb(0, 128, 0)")
                                     : QStringLiteral("color: rgb(200, 0, 0)"));
    counts_->setText(haveMask_ ? QStringLiteral("Cycles since loading: %1 passed, %2 failed")
                                     .arg(passed_)
                                     .arg(failed_)
                               : QString());
    // At once, so a longer verdict line grows the window rather than being cut.
    layout()->activate();
}

// Draws the bounds in the mask colour when they can be placed on this plot, then a box around each
// entry with a negative margin and, when the bounds are drawable, a line from the crossed bound to
// that entry.
void DrawSpectralMask(CPlotCanvas& c, const CPlotMapping& m, const SpectralMask& mask,
                      const std::vector<double>& margins, const double* spectrum, int h,
                      double fundamentalDb, const UnitScale& unit) {
    const PlotRect& r = m.Frame();
    // The plot's nominal dB of a mask value.
    const bool drawable =
        mask.relative ? std::isfinite(fundamentalDb) : mask.unit == unit.unit;
    auto nominal = [&](double value) {
        return mask.relative ? fundamentalDb + value : unit.NominalDb(value);
    };
    auto clampY = [&](double y) {
        return static_cast<int>(std::lround(std::clamp(y, static_cast<double>(r.top + 1),
                                                       static_cast<double>(r.bottom - 1))));
    };
    // Reads the bound at each pixel column's frequency inside the frame; a non-finite value breaks
    // the line, and the next finite point starts a new stroke.
    auto bound = [&](bool upper) {
        bool first = true;
        for (int x = r.left + 1; x < r.right; ++x) {
            const double f = m.FrequencyAt(x);
            const double v = upper ? mask.MaxAt(f) : mask.MinAt(f);
            if (!std::isfinite(v)) {
                first = true;
                continue;
            }
            const int y = clampY(m.YExact(nominal(v)));
            if (first) c.MoveTo(x, y);
            else c.LineTo(x, y);
            first = false;
        }
    };
    if (drawable) {
        CPenScope pen(c, kMaskColor);
        if (!mask.max.empty()) bound(true);
        if (!mask.min.empty()) bound(false);
    }
    if (spectrum == nullptr) return;
    CPenScope pen(c, kOverColor);
    // Entries 0 to h, never past the end of margins; empty margins give last = -1 and no marks.
    const int last = std::min(h, static_cast<int>(margins.size()) - 1);
    for (int k = 0; k <= last; ++k) {
        // Only negative margins are marked; NaN margins are skipped too.
        if (!(margins[k] < 0)) continue;
        const double xExact = m.XExact(k);
        // Entries outside the visible frame get no box.
        if (xExact < r.left || xExact > r.right) continue;
        const int x = m.XOfEntry(k);
        const int y = clampY(m.YExact(spectrum[k]));
        c.MoveTo(x - kOverBox, y - kOverBox);
        c.LineTo(x + kOverBox, y - kOverBox);
        c.LineTo(x + kOverBox, y + kOverBox);
        c.LineTo(x - kOverBox, y + kOverBox);
        c.LineTo(x - kOverBox, y - kOverBox);
        if (drawable) {
            // From the bound broken to the entry: how far outside it lies.
            const double f = static_cast<double>(k) * m.SampleRate() / (2.0 * h);
            const double upper = mask.MaxAt(f), lower = mask.MinAt(f);
            // Takes the upper bound when the entry is drawn above it (a smaller y is higher), else
            // the lower one; if that edge is not finite, no line is drawn.
            const double edge = std::isfinite(upper) && m.YExact(spectrum[k]) < m.YExact(nominal(upper))
                                    ? upper
                                    : lower;
            if (std::isfinite(edge)) {
                c.MoveTo(x, clampY(m.YExact(nominal(edge))));
                c.LineTo(x, y);
            }
        }
    }
}
