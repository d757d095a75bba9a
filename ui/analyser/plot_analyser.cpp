/*
 * Adds the analyser's actions to a dialog, keeps the plot's zoom view and toggles in the profile,
 * and feeds each new spectrum to whichever analyser windows are open. Raw bytes arrive through
 * OnBlockReceived and volts through OnInputVolts. OnSpectrumUpdated then copies the chain's power
 * spectrum, accumulates the holds, feeds the matching block into the calibrated averages, works
 * out the metrics, and hands them to the distortion, mask, waveform, peak-marker and statistics
 * windows. Layers builds drawing callbacks over that state, and eventFilter on the dialog turns
 * mouse and wheel input into band picking and zoom. The bytes of a block count only when they
 * arrive before the spectrum they belong to.
 */
#include "ui/analyser/plot_analyser.h"

#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "analysis/analysis.h"
#include "analysis/chain.h"
#include "analysis/windows.h"
#include "files/number_text.h"
#include "ui/analyser/distortion_window.h"
#include "ui/analyser/harmonic_markers.h"
#include "ui/analyser/levels_panel.h"
#include "ui/shared/window_place.h"

namespace {

// Profile keys under kAnalyserSection. Each flag is stored as 0 or 1, and an absent key reads as
// 0, that is, off.
constexpr const char* kKeyWindow = "DistortionWindow";
constexpr const char* kKeyMarkers = "HarmonicMarkers";
constexpr const char* kKeyMaxHold = "MaxHold";
constexpr const char* kKeyMinHold = "MinHold";
constexpr const char* kKeyZoomMode = "ZoomMode";
// The view as whole numbers: fractions in millionths, levels in hundredths of a dB.
constexpr const char* kKeyZoomFrom = "ZoomFrom";
constexpr const char* kKeyZoomTo = "ZoomTo";
constexpr const char* kKeyZoomTop = "ZoomTop";
constexpr const char* kKeyZoomBottom = "ZoomBottom";
// For example, a fromFraction of 0.25 is stored as 250000, and a topDb of -12.5 is stored as
// -1250.
constexpr double kFractionUnit = 1e6;
constexpr double kLevelUnit = 100.0;
// A wheel notch shows this share of the span.
constexpr double kWheelFactor = 0.8;
// Many wheel steps in a row make one profile save.
constexpr int kSaveViewDelayMs = 500;

// Blocks whose figures the Statistics verdict keeps (hours of Run at 10 a second).
constexpr size_t kMaxStatsBlocks = 200000;

// RGB pens: black for the zoom rubber band and green for the band edges.
constexpr PlotColor kRubberBandColor{0, 0, 0};
constexpr PlotColor kBandColor{0, 128, 0};

}  // namespace

// The chain's power spectrum counts as this block's when it has exactly n/2+1 bins; 1024 samples
// give 513. power_ is emptied when the chain had none, so the answer is then false.
bool CPlotAnalyser::HasTransformedBlock(const MeasurementState& state) const {
    return static_cast<int>(power_.size()) == state.sampleCount / 2 + 1;
}

// Figures from the copy of the chain's own power spectrum. They are used when no fresh calibrated
// figures exist.
DistortionMetrics CPlotAnalyser::PowerMetrics() const {
    return ComputeDistortionMetrics(state_, power_.data(), static_cast<int>(power_.size()));
}

// All actions must exist before Restore, because it checks them and their toggled handlers run at
// once. The calibration is read after Restore, and the dialog's event filter is installed last.
CPlotAnalyser::CPlotAnalyser(QWidget& dialog, MeasurementState& state, PlotArea& area,
                             Profile& profile)
    : QObject(&dialog), dialog_(dialog), state_(state), area_(area), profile_(profile) {
    distortion_ = AddAction(QStringLiteral("Distortion\u2026"), "actionDistortion",
                            QKeySequence(Qt::CTRL | Qt::Key_D), false);
    waveformAction_ = AddAction(QStringLiteral("Waveform\u2026"), "actionWaveform",
                                QKeySequence(Qt::CTRL | Qt::Key_W), false);
    markers_ = AddAction(QStringLiteral("Harmonic markers"), "actionHarmonicMarkers",
                         QKeySequence(Qt::CTRL | Qt::Key_H), true);
    maxHold_ = AddAction(QStringLiteral("Max hold"), "actionMaxHold",
                         QKeySequence(Qt::CTRL | Qt::Key_M), true);
    minHold_ = AddAction(QStringLiteral("Min hold"), "actionMinHold",
                         QKeySequence(Qt::CTRL | Qt::Key_N), true);
    freeze_ = AddAction(QStringLiteral("Freeze as reference"), "actionFreezeReference",
                        QKeySequence(Qt::CTRL | Qt::Key_R), false);
    clearMax_ = AddAction(QStringLiteral("Clear max hold"), "actionClearMaxHold",
                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), false);
    clearMin_ = AddAction(QStringLiteral("Clear min hold"), "actionClearMinHold",
                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), false);
    clearReference_ = AddAction(QStringLiteral("Clear reference"), "actionClearReference",
                                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), false);
    zoomMode_ = AddAction(QStringLiteral("Zoom mode"), "actionZoomMode",
                          QKeySequence(Qt::CTRL | Qt::Key_Z), true);
    resetZoom_ = AddAction(QStringLiteral("Reset zoom"), "actionResetZoom",
                           QKeySequence(Qt::CTRL | Qt::Key_0), false);

    connect(distortion_, &QAction::triggered, this, &CPlotAnalyser::ShowDistortionWindow);
    connect(waveformAction_, &QAction::triggered, this, &CPlotAnalyser::ShowWaveformWindow);
    // Harmonic numbers are drawn in the overlay built by Layers, only while this action is
    // checked.
    connect(markers_, &QAction::toggled, this, [this](bool on) {
        SaveFlag(kKeyMarkers, on);
        Repaint();
    });
    connect(maxHold_, &QAction::toggled, this, [this](bool on) { SetHold(HoldKind::kMax, on); });
    connect(minHold_, &QAction::toggled, this, [this](bool on) { SetHold(HoldKind::kMin, on); });
    // Without a block of the current size there is nothing to freeze, so the reference stays as it
    // was.
    connect(freeze_, &QAction::triggered, this, [this] {
        if (!HasTransformedBlock(state_)) return;
        holds_.FreezeReference(state_.spectrum, state_.sampleCount, state_.sampleRate);
        Repaint();
    });
    // A cleared max or min hold that is still enabled is seeded again from the current spectrum,
    // so it is not blank until the next block. A cleared reference is simply gone.
    auto clear = [this](HoldKind kind) {
        holds_.Clear(kind);
        if (kind != HoldKind::kReference && holds_.Enabled(kind) && HasTransformedBlock(state_)) {
            holds_.Accumulate(state_.spectrum, state_.sampleCount, state_.sampleRate);
        }
        Repaint();
    };
    connect(clearMax_, &QAction::triggered, this, [clear] { clear(HoldKind::kMax); });
    connect(clearMin_, &QAction::triggered, this, [clear] { clear(HoldKind::kMin); });
    connect(clearReference_, &QAction::triggered, this, [clear] { clear(HoldKind::kReference); });
    // With zoom mode on, a plain left drag zooms. Without it, only a Shift drag does (see
    // eventFilter).
    connect(zoomMode_, &QAction::toggled, this, [this](bool on) {
        SaveFlag(kKeyZoomMode, on);
        dialog_.setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
    });
    connect(resetZoom_, &QAction::triggered, this, &CPlotAnalyser::ResetZoom);

    // SetView restarts this single-shot timer each time, so a burst of wheel steps within 500 ms
    // writes the profile once.
    saveViewTimer_.setSingleShot(true);
    saveViewTimer_.setInterval(kSaveViewDelayMs);
    connect(&saveViewTimer_, &QTimer::timeout, this, &CPlotAnalyser::SaveView);

    Restore();
    calibration_ = ReadCalibration(profile_);
    SetUnitInForce(calibration_.For(state_.channel));
    // From here on, eventFilter sees the dialog's mouse and wheel events.
    dialog_.installEventFilter(this);
}

// A view change still waiting on the timer is written now rather than lost.
CPlotAnalyser::~CPlotAnalyser() {
    if (saveViewTimer_.isActive()) SaveView();
}

// Each action is a child of this object and is also added to the dialog. Its shortcut therefore
// works while the dialog's window is active, with no menu open.
QAction* CPlotAnalyser::AddAction(const QString& text, const char* name, const QKeySequence& key,
                                  bool checkable) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    action->setShortcutVisibleInContextMenu(true);
    action->setCheckable(checkable);
    dialog_.addAction(action);
    return action;
}

// Looks up by the object names given in AddAction, among this object's children.
QAction* CPlotAnalyser::Action(const QString& objectName) const {
    return findChild<QAction*>(objectName);
}

void CPlotAnalyser::Restore() {
    auto flag = [this](const char* key) { return profile_.ReadInt(kAnalyserSection, key, 0) != 0; };
    // The toggles' handlers compare with the profile before writing: nothing is re-saved.
    markers_->setChecked(flag(kKeyMarkers));
    maxHold_->setChecked(flag(kKeyMaxHold));
    minHold_->setChecked(flag(kKeyMinHold));
    zoomMode_->setChecked(flag(kKeyZoomMode));
    // Absent keys give the full view: from 0 to 1 across, and from kFullTopDb to kFullBottomDb in
    // level.
    PlotView v;
    v.fromFraction = profile_.ReadInt(kAnalyserSection, kKeyZoomFrom, 0) / kFractionUnit;
    v.toFraction = profile_.ReadInt(kAnalyserSection, kKeyZoomTo, static_cast<int>(kFractionUnit)) /
                   kFractionUnit;
    v.topDb =
        profile_.ReadInt(kAnalyserSection, kKeyZoomTop, static_cast<int>(kFullTopDb * kLevelUnit)) /
        kLevelUnit;
    v.bottomDb = profile_.ReadInt(kAnalyserSection, kKeyZoomBottom,
                                  static_cast<int>(kFullBottomDb * kLevelUnit)) /
                 kLevelUnit;
    // Whatever the file says, the view ends up inside the fixed scale.
    view_ = ClampView(v, HalfCount());
    // Reset zoom is offered only while the view differs from the default.
    resetZoom_->setEnabled(!view_.IsDefault());
}

// Writes only when the stored value differs. Since an absent key reads as 0, turning off a flag
// that was never saved writes nothing.
void CPlotAnalyser::SaveFlag(const char* key, bool on) {
    if (profile_.ReadInt(kAnalyserSection, key, 0) != (on ? 1 : 0)) {
        profile_.WriteInt(kAnalyserSection, key, on ? 1 : 0);
    }
}

// Stopping the timer first keeps the destructor from saving a second time.
void CPlotAnalyser::SaveView() {
    saveViewTimer_.stop();
    auto save = [this](const char* key, double value, double defaultValue) {
        // Rounded to whole units: a fraction of 0.1234567 is stored as 123457.
        const int stored = static_cast<int>(std::lround(value));
        // The default compared with here matches the one Restore reads, so a view still at its
        // default writes no key.
        if (profile_.ReadInt(kAnalyserSection, key, static_cast<int>(defaultValue)) != stored) {
            profile_.WriteInt(kAnalyserSection, key, stored);
        }
    };
    save(kKeyZoomFrom, view_.fromFraction * kFractionUnit, 0);
    save(kKeyZoomTo, view_.toFraction * kFractionUnit, kFractionUnit);
    save(kKeyZoomTop, view_.topDb * kLevelUnit, kFullTopDb * kLevelUnit);
    save(kKeyZoomBottom, view_.bottomDb * kLevelUnit, kFullBottomDb * kLevelUnit);
}

// A hold that is switched on takes the current spectrum at once, when a block of the current size
// exists, instead of waiting for the next one.
void CPlotAnalyser::SetHold(HoldKind kind, bool on) {
    holds_.SetEnabled(kind, on);
    if (on && HasTransformedBlock(state_)) {
        holds_.Accumulate(state_.spectrum, state_.sampleCount, state_.sampleRate);
    }
    SaveFlag(kind == HoldKind::kMax ? kKeyMaxHold : kKeyMinHold, on);
    Repaint();
}

void CPlotAnalyser::Repaint() {
    dialog_.update();
}

void CPlotAnalyser::OnSpectrumUpdated() {
    OnSpectrumUpdated(DefaultChain());
}

// Per spectrum: choose the view to show, copy the power spectrum, accumulate the holds, feed the
// block or volts, compute the metrics, then update every open window and the statistics.
void CPlotAnalyser::OnSpectrumUpdated(const CAnalysisChain& chain) {
    const int n = state_.sampleCount;
    // A moment stands alone, as the chain analyses it.
    shown_ = nextMoment_ ? &moment_ : &calibrated_;
    // A moment starts from an empty view, so figures from earlier blocks do not mix into it.
    if (nextMoment_) moment_.Clear();
    nextMoment_ = false;
    const double* power = chain.LastPowerSpectrum();
    if (power != nullptr) {
        power_.assign(power, power + chain.LastPowerSpectrumSize());
    } else {
        power_.clear();
    }
    // The holds take every spectrum, whether or not its samples came with it.
    holds_.Accumulate(state_.spectrum, n, state_.sampleRate);
    // Records which sample count metrics_ belongs to. Layers and SetCalibration compare it with
    // the current count before drawing or showing the metrics.
    metricsCount_ = n;
    // Bytes belong to this spectrum only when they came since the last one and
    // hold its N samples; otherwise (a streamed block) nothing is counted.
    const bool bytesFit = haveReceived_ && ReceivedFits();
    // Cleared so that these bytes cannot be used again by the next spectrum.
    haveReceived_ = false;
    if (bytesFit) {
        lastBlock_ = received_;
        // The resolution comes from the byte count of this block, not from the dialog.
        lastTenBits_ = ReceivedTenBits();
        UpdateCalibrated(lastBlock_.data());
    } else {
        // Without a block the waveform shows nothing, and the over-range count is cleared.
        // UpdateCalibrated(nullptr) only configures the view.
        lastBlock_.clear();
        overRange_ = OverRange{};
        UpdateCalibrated(nullptr);
        // Volts of exactly n samples enter the configured view as a block with no over-range
        // samples. Only when that succeeds do the calibrated figures count as fresh.
        if (static_cast<int>(inputVolts_.size()) == n && shown_->Configured()) {
            OverRange none;
            none.total = n;
            std::string error;
            if (shown_->AddInputVolts(inputVolts_.data(), n, none, Averaging(),
                                          &error)) {
                calibratedFresh_ = true;
                ShowCalibratedTexts();
            }
        }
    }
    // Volts apply only to the spectrum they came with.
    inputVolts_.clear();
    // The figures of the calibrated view's blocks, whatever window the plot uses;
    // a spectrum that came without its samples keeps the chain's own.
    metrics_ = calibratedFresh_ ? shown_->Metrics().figures : PowerMetrics();
    // A mask verdict needs fresh calibrated figures. Otherwise the window is told why it has none.
    if (maskWindow_ && maskWindow_->Active()) {
        if (calibratedFresh_) {
            maskWindow_->JudgeCycle(*shown_, state_.fundamentalBin, state_.sampleRate, n);
        } else {
            maskWindow_->NoVerdict(QStringLiteral(
                "The spectrum shown came without its samples (a streamed block, or a file that "
                "keeps volts only): no verdict."));
        }
    }
    // Reset so that the next spectrum must bring its own block for its figures to be fresh.
    calibratedFresh_ = false;
    // Runs every cycle so that the open windows follow any unit the moment or calibration brought.
    PublishUnit();
    ShowBlockWaveform();
    if (window_ && window_->isVisible()) window_->ShowMetrics(metrics_, state_.sampleRate, n);
    if (peakMarkers_) peakMarkers_->ShowSpectrum(state_.spectrum, n, state_.sampleRate);
    // A cycle that ended without a block (a timeout, a lost device) leaves the
    // spectrum as it was: the same block is not counted twice.
    const std::vector<double> shown(state_.spectrum, state_.spectrum + std::max(n / 2 + 1, 0));
    // Only a spectrum different from the last one counted adds to the statistics.
    if (shown != statsSpectrum_) {
        statsSpectrum_ = shown;
        stats_.Add(metrics_);
        // Every counted spectrum enters stats_, but only valid figures are kept per block, up to
        // kMaxStatsBlocks of them.
        if (metrics_.valid && statsBlocks_.size() < kMaxStatsBlocks) {
            statsBlocks_.push_back(FiguresOf(metrics_));
        }
        if (statsWindow_) statsWindow_->ShowStats(stats_, &statsBlocks_);
    }
}

UnitScale CPlotAnalyser::Unit() const {
    return MakeUnitScale(Levels(), state_.sampleCount, state_.sampleRate,
                         state_.windowMode);
}

// UnitChanged is emitted only when the unit, the gain or the channel name changes. A change of
// offset or window alone does not emit it, yet every open window still gets the new scale.
void CPlotAnalyser::PublishUnit() {
    const LevelSettings settings = Levels();
    const LevelSettings before = UnitInForce();
    SetUnitInForce(settings);
    const UnitScale unit = Unit();
    if (before.unit != settings.unit || before.calibration.gain != settings.calibration.gain ||
        before.calibration.name != settings.calibration.name) {
        emit UnitChanged();
    }
    if (window_) window_->SetUnit(unit);
    if (peakMarkers_) peakMarkers_->SetUnit(unit);
    if (statsWindow_) statsWindow_->SetUnit(unit);
}

// Returns true only when it rewrote amplitudeText. An empty text, or a text that is a single
// space, is left alone.
bool CPlotAnalyser::ApplyUnitToAmplitude() {
    const UnitScale unit = Unit();
    if (state_.amplitudeText.empty() || state_.amplitudeText == " ") return false;
    if (unit.Nominal()) {
        // Back to the nominal unit: the cycle's own text.
        const std::string nominal = FixedText(state_.fundamentalLevel, 1) + " dBm";
        // true when the text does not hold " dBm", that is, when it is in another unit. A text
        // already in dBm is left as it is.
        const bool inUnit = state_.amplitudeText.find(" dBm") == std::string::npos;
        if (!inUnit || state_.amplitudeText == nominal) return false;
        state_.amplitudeText = nominal;
        return true;
    }
    // The Levels part's own figure when it has one, so both read the same.
    const double db = FundamentalUnitDb().value_or(unit.UnitDb(state_.fundamentalLevel));
    // Linear units show their value through LevelText. Logarithmic units show the dB figure to one
    // place, followed by the unit's name.
    const std::string text = unit.Linear() ? LevelText(unit.ValueOfUnitDb(db), unit.unit)
                                           : FixedText(db, 1) + " " + unit.Name();
    if (text == state_.amplitudeText) return false;
    state_.amplitudeText = text;
    return true;
}

// A figure exists only when the shown view has a block in the plot's unit, valid figures, and a
// finite dB value. Otherwise the result is nothing and callers fall back to their own figure.
std::optional<double> CPlotAnalyser::FundamentalUnitDb() const {
    const UnitScale unit = Unit();
    if (!shown_->HasBlock() || shown_->Scale().Unit() != unit.unit) return std::nullopt;
    const CalibratedMetrics m = shown_->Metrics();
    if (!m.figures.valid) return std::nullopt;
    const double db = unit.UnitDbOfValue(m.levels.fundamental);
    if (!std::isfinite(db)) return std::nullopt;
    return db;
}

// Modes as the dialog stores them: resolution 1 means 10-bit; windowMode 0 means the Harris window
// is on; averagingMode 0 is off, 1 is on, and any other value reads "10". The levels window is
// named only when it is not Blackman-Harris.
std::string CPlotAnalyser::SessionText() const {
    const LevelSettings settings = Levels();
    std::string text = std::string("unit ") + UnitName(settings.unit);
    if (!settings.calibration.name.empty()) text += ", channel " + settings.calibration.name;
    text += ", " + std::to_string(state_.sampleRate) + " s/s, " +
            std::to_string(state_.sampleCount) + " samples, " +
            (state_.resolution == 1 ? "10-bit" : "8-bit") + ", Harris window " +
            (state_.windowMode == 0 ? "on" : "off") + ", averaging " +
            (state_.averagingMode == 0 ? "off" : state_.averagingMode == 1 ? "on" : "10");
    if (settings.window != WindowKind::BlackmanHarris) {
        text += std::string(", levels window ") + WindowName(settings.window);
    }
    return text;
}

std::string CPlotAnalyser::ChannelName() const {
    return Levels().calibration.name;
}

// One line per figure. The band line appears only when a band is set, and the over-range line only
// when it has text. The distortion window's Copy appends this text.
std::string CPlotAnalyser::LevelsText() const {
    const LevelSettings settings = Levels();
    const CalibratedTexts t = FormatCalibratedTexts(*shown_, calibration_.band,
                                                    calibration_.bandFromHz, calibration_.bandToHz);
    std::string out;
    out += std::string("Unit: ") + UnitName(settings.unit) + "\n";
    out += std::string("Levels window: ") + WindowName(settings.window) + "\n";
    out += "Channel name: " + (settings.calibration.name.empty() ? std::string("-")
                                                                  : settings.calibration.name) +
           "\n";
    out += "Gain: " + NumberText(settings.calibration.gain) +
           ", offset: " + NumberText(settings.calibration.offset) + " V\n";
    out += "Level (fundamental): " + t.fundamental + "\n";
    out += "Harmonics: " + t.harmonics + "\n";
    out += "Noise: " + t.noise + "\n";
    if (calibration_.band) {
        out += "Band " + NumberText(calibration_.bandFromHz) + ".." +
               NumberText(calibration_.bandToHz) + " Hz: " + t.band + "\n";
    }
    out += "ENBW: " + t.enbw + ", RBW: " + t.rbw + "\n";
    if (!t.overRange.empty()) out += t.overRange + "\n";
    return out;
}

// Clearing statsSpectrum_ lets the next spectrum count even if it equals the last one.
void CPlotAnalyser::ClearStatistics() {
    stats_.Clear();
    statsSpectrum_.clear();
    statsBlocks_.clear();
    if (statsWindow_) statsWindow_->ShowStats(stats_, &statsBlocks_);
}

// Created once, as a child of the dialog. Its size is set before it is placed, so the placement
// knows its frame. Every call after that refreshes its figures and size.
void CPlotAnalyser::ShowStatisticsWindow() {
    if (!statsWindow_) {
        statsWindow_ = new CRunStatsWindow([this] { ClearStatistics(); }, &dialog_);
        statsWindow_->SetUnit(Unit());
        statsWindow_->ShowStats(stats_, &statsBlocks_);
        statsWindow_->adjustSize();
        PlaceWindowBeside(*statsWindow_, dialog_, OpenWindowFrames());
    }
    statsWindow_->ShowStats(stats_, &statsBlocks_);
    statsWindow_->adjustSize();
    statsWindow_->show();
    statsWindow_->raise();
}

// The kept block must hold n bytes for 8-bit or 2n bytes for 10-bit; n = 1024 at 10 bits needs
// 2048 bytes.
void CPlotAnalyser::ShowBlockWaveform() {
    if (!waveform_) return;
    const int n = state_.sampleCount;
    if (lastBlock_.empty() ||
        static_cast<int>(lastBlock_.size()) != (lastTenBits_ == 1 ? 2 : 1) * n) {
        waveform_->ShowNothing(
            QStringLiteral("The block shown came without its samples (a streamed block, or a "
                           "file that keeps volts only)."));
        return;
    }
    waveform_->ShowWaveform(WaveformOf(lastBlock_.data(), n, lastTenBits_ == 1, state_.sampleRate,
                                       Levels().calibration));
}

// Created once and sized before it is placed, so that placement uses 620 by 380.
void CPlotAnalyser::ShowWaveformWindow() {
    if (!waveform_) {
        waveform_ = new CWaveformWindow(&dialog_);
        waveform_->resize(620, 380);
        PlaceWindowBeside(*waveform_, dialog_, OpenWindowFrames());
    }
    ShowBlockWaveform();
    waveform_->show();
    waveform_->raise();
}

// The mask is drawn in the plot's overlay, so any change to it repaints the dialog.
void CPlotAnalyser::ShowMaskWindow() {
    if (!maskWindow_) {
        maskWindow_ = new CMaskWindow(&dialog_);
        connect(maskWindow_, &CMaskWindow::MaskChanged, this, &CPlotAnalyser::Repaint);
        maskWindow_->adjustSize();
        PlaceWindowBeside(*maskWindow_, dialog_, OpenWindowFrames());
    }
    maskWindow_->show();
    maskWindow_->raise();
    Repaint();
}

// The highest plotted level within the window's main-lobe half-width of the fundamental bin, kept
// inside 0..h; bin 10 with a lobe of 4 scans bins 6 to 14. A bin outside 1..h gives NaN. The mask
// is drawn relative to this level.
double CPlotAnalyser::PlotFundamentalDb() const {
    const int h = HalfCount();
    const int bin = state_.fundamentalBin;
    if (bin < 1 || bin > h) return std::nan("");
    const int lobe = WindowLobeHalfWidth(shown_->Settings().window);
    double peak = -HUGE_VAL;
    for (int k = std::max(0, bin - lobe); k <= std::min(h, bin + lobe); ++k)
        peak = std::max(peak, state_.spectrum[k]);
    return peak;
}

// The peak-marker window is refreshed with the current spectrum each time it is asked for, and
// after that by OnSpectrumUpdated.
void CPlotAnalyser::ShowPeakMarkersWindow() {
    if (!peakMarkers_) {
        peakMarkers_ = new CPeakMarkersWindow(&dialog_);
        peakMarkers_->resize(460, 420);
        PlaceWindowBeside(*peakMarkers_, dialog_, OpenWindowFrames());
        peakMarkers_->SetUnit(Unit());
    }
    peakMarkers_->ShowSpectrum(state_.spectrum, state_.sampleCount, state_.sampleRate);
    peakMarkers_->show();
    peakMarkers_->raise();
}

// With a stream, a new block can arrive before any spectrum has used the previous one. In that
// case the previous block enters the averages before it is replaced.
void CPlotAnalyser::OnBlockReceived(const unsigned char* block, int count) {
    // A stream analyses several blocks between two spectra shown: each one
    // enters the calibrated averages, in order, not only the last of them.
    if (haveReceived_ && ReceivedFits()) {
        lastTenBits_ = ReceivedTenBits();
        shown_ = &calibrated_;  // a stream's blocks are live ones
        AddCalibrated(received_.data());
    }
    // A negative count gives an empty block.
    received_.assign(block, block + std::max(count, 0));
    haveReceived_ = true;
}

void CPlotAnalyser::OnInputVolts(const std::vector<double>& volts) {
    inputVolts_ = volts;
}

// 2n bytes mean 10-bit (1). Any other size gives 0.
int CPlotAnalyser::ReceivedTenBits() const {
    // A recording's moment brings its own resolution, whatever the dialog's.
    return static_cast<int>(received_.size()) == 2 * state_.sampleCount ? 1 : 0;
}

// Only a block of n or 2n bytes for a positive sample count can belong to the spectrum.
bool CPlotAnalyser::ReceivedFits() const {
    const int size = static_cast<int>(received_.size());
    return state_.sampleCount > 0 && (size == state_.sampleCount || size == 2 * state_.sampleCount);
}

// Returns false only when the view cannot be configured for the current levels, samples and rate.
// With null bytes it only configures. A block that is added sets the over-range figures and marks
// the calibrated figures as fresh.
bool CPlotAnalyser::AddCalibrated(const unsigned char* bytes) {
    const int n = state_.sampleCount;
    std::string error;
    if (!shown_->Configure(Levels(), n, state_.sampleRate, &error)) {
        return false;
    }
    if (bytes != nullptr &&
        shown_->AddBlock(bytes, n, lastTenBits_ == 1, Averaging(), &error)) {
        overRange_ = shown_->LastOverRange();
        calibratedFresh_ = true;
    }
    return true;
}

void CPlotAnalyser::UpdateCalibrated(const unsigned char* bytes) {
    AddCalibrated(bytes);
    ShowCalibratedTexts();
}

// Does nothing until the Levels panel exists. The panel's choice is set again only when the
// channel has changed.
void CPlotAnalyser::ShowCalibratedTexts() {
    if (!panel_) return;
    if (panel_->Channel() != state_.channel) panel_->SetChoice(ShownChoice(), state_.channel);
    panel_->ShowTexts(FormatCalibratedTexts(*shown_, calibration_.band, calibration_.bandFromHz,
                                            calibration_.bandToHz));
}

// A moment's recorded settings override the operator's calibration for the current channel.
LevelSettings CPlotAnalyser::Levels() const {
    return momentLevels_ ? *momentLevels_ : calibration_.For(state_.channel);
}

// The operator's choice, with the moment's unit, window and channel calibration laid over it. The
// band always stays the operator's. A channel outside 0..kMaxChannel gets no overlay.
CalibrationChoice CPlotAnalyser::ShownChoice() const {
    CalibrationChoice shown = calibration_;
    const int ch = state_.channel;
    if (momentLevels_ && ch >= 0 && ch <= kMaxChannel) {
        shown.unit = momentLevels_->unit;
        shown.window = momentLevels_->window;
        shown.channels[ch] = momentLevels_->calibration;
    }
    return shown;
}

// Recorded levels count only when a moment is shown. When they equal those already in force,
// nothing is published or shown.
void CPlotAnalyser::SetMoment(bool moment, const LevelSettings* recorded) {
    std::optional<LevelSettings> levels;
    if (moment && recorded != nullptr) levels = *recorded;
    showsMoment_ = moment;
    const auto same = [](const std::optional<LevelSettings>& a, const std::optional<LevelSettings>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || (a->unit == b->unit && a->window == b->window &&
                      a->calibration.gain == b->calibration.gain &&
                      a->calibration.offset == b->calibration.offset &&
                      a->calibration.name == b->calibration.name);
    };
    if (same(levels, momentLevels_)) return;
    momentLevels_ = levels;
    PublishUnit();
    if (panel_) panel_->SetChoice(ShownChoice(), state_.channel);
}

// Must be called only after the panel exists, since panel_ is used without a check.
void CPlotAnalyser::TakePanelChoice() {
    CalibrationChoice choice = panel_->Choice();
    if (momentLevels_) {
        // The panel shows the moment's recorded levels: a change to them is the
        // moment's view; the operator's own choice takes only the band.
        momentLevels_ = choice.For(state_.channel);
        CalibrationChoice own = calibration_;
        own.band = choice.band;
        own.bandFromHz = choice.bandFromHz;
        own.bandToHz = choice.bandToHz;
        choice = own;
    }
    SetCalibration(choice);
}

// The choice is written to the profile on every call. With no sample count it stops after updating
// the panel.
void CPlotAnalyser::SetCalibration(const CalibrationChoice& choice) {
    calibration_ = choice;
    WriteCalibration(profile_, calibration_);
    PublishUnit();
    if (panel_) panel_->SetChoice(ShownChoice(), state_.channel);
    if (state_.sampleCount <= 0) return;
    std::string error;
    // If configuring left the view without a block, the kept block is added again, with averaging
    // 0.
    if (shown_->Configure(Levels(), state_.sampleCount,
                              state_.sampleRate, &error) &&
        !shown_->HasBlock() && !lastBlock_.empty()) {
        // A new window or gain restarts the averages: the block shown starts them again.
        shown_->AddBlock(lastBlock_.data(), state_.sampleCount, lastTenBits_ == 1, 0, &error);
    }
    ShowCalibratedTexts();
    ShowBlockWaveform();
    // The stored metrics are shown only while they belong to the current sample count.
    if (window_ && window_->isVisible() && metricsCount_ == state_.sampleCount) {
        window_->ShowMetrics(metrics_, state_.sampleRate, state_.sampleCount);
    }
    Repaint();
}

// Created once, with the Levels panel as one of its sections. The filter on the window lets
// eventFilter clear the profile flag when the window closes.
void CPlotAnalyser::ShowDistortionWindow() {
    const bool created = !window_;
    if (created) {
        window_ = new CDistortionWindow(&dialog_);
        window_->installEventFilter(this);
        window_->SetUnit(Unit());
        window_->SetFundamentalLevel([this] { return FundamentalUnitDb(); });
        // Its Copy takes the Levels part too.
        window_->SetExtraText([this] { return QString::fromStdString(LevelsText()); });
        panel_ = new CLevelsPanel(window_);
        window_->AddSection(panel_);
        panel_->SetChoice(ShownChoice(), state_.channel);
        connect(panel_, &CLevelsPanel::ChoiceChanged, this,
                [this] { TakePanelChoice(); });
        connect(panel_, &CLevelsPanel::WaveformAsked, this, &CPlotAnalyser::ShowWaveformWindow);
        // The cursor stays a cross while a band is being picked or zoom mode is on.
        connect(panel_, &CLevelsPanel::BandPicking, this, [this](bool on) {
            pickingBand_ = on;
            bandDragging_ = false;
            dialog_.setCursor(on || zoomMode_->isChecked() ? Qt::CrossCursor : Qt::ArrowCursor);
        });
    }
    ShowCalibratedTexts();
    // Falls back to the power spectrum's figures while the stored metrics are not valid.
    window_->ShowMetrics(metrics_.valid ? metrics_ : PowerMetrics(),
                         state_.sampleRate, state_.sampleCount);
    if (created) {
        window_->adjustSize();
        // Beside the dialog (to its right where that fits), wholly on a screen.
        PlaceWindowBeside(*window_, dialog_, OpenWindowFrames());
    }
    window_->show();
    window_->raise();
    SaveFlag(kKeyWindow, true);
}

// Frames of the dialog's visible direct-child windows, which PlaceWindowBeside can use when
// placing a new window.
QList<QRect> CPlotAnalyser::OpenWindowFrames() const {
    QList<QRect> frames;
    for (const QWidget* w : dialog_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isWindow() && w->isVisible()) frames.push_back(w->frameGeometry());
    }
    return frames;
}

// The view is clamped first, so a call that changes nothing does no work. The marker is remapped
// while the old view is still in view_.
void CPlotAnalyser::SetView(const PlotView& view) {
    const PlotView next = ClampView(view, HalfCount());
    if (next == view_) return;
    RemapMarker(area_, view_, next);
    view_ = next;
    resetZoom_->setEnabled(!view_.IsDefault());
    saveViewTimer_.start();
    // Labels lie outside the frame: the whole client area.
    Repaint();
}

void CPlotAnalyser::ResetZoom() {
    SetView(PlotView{});
}

// Rebuilds layers_ on every call. The returned pointer and the callbacks hold this object and stay
// valid until the next call. Scales: a unit other than the nominal one draws unit scales; the
// nominal unit draws zoom scales only when zoomed; otherwise there are none. The trace and marks
// layers are set only while zoomed.
const PlotLayers* CPlotAnalyser::Layers() {
    layers_ = PlotLayers{};
    const int h = HalfCount();
    auto mapping = [this, h](const PlotRect& r) {
        return CPlotMapping(r, view_, state_.sampleRate, h);
    };
    const UnitScale unit = Unit();
    if (!unit.Nominal()) {
        layers_.scales = [mapping, unit](CPlotCanvas& c, const PlotRect& r) {
            DrawUnitScales(c, mapping(r), unit);
        };
    } else if (!view_.IsDefault()) {
        layers_.scales = [mapping](CPlotCanvas& c, const PlotRect& r) {
            DrawZoomScales(c, mapping(r));
        };
    }
    if (!view_.IsDefault()) {
        layers_.trace = [this, mapping, h](CPlotCanvas& c, const PlotRect& r) {
            DrawLevels(c, mapping(r), state_.spectrum, h);
        };
        layers_.marks = [this, mapping](CPlotCanvas& c, const PlotRect& r) {
            DrawZoomMarks(c, mapping(r), state_);
        };
    }
    if (holds_.AnyShown(state_.sampleCount, state_.sampleRate)) {
        layers_.underTrace = [this, mapping](CPlotCanvas& c, const PlotRect& r) {
            DrawHolds(c, mapping(r), holds_, state_.sampleCount);
        };
    }
    layers_.overRangeSamples = overRange_.samples;
    layers_.overlay = [this, mapping](CPlotCanvas& c, const PlotRect& r) {
        DrawBand(c, mapping(r));
        // Harmonic numbers appear only for metrics that belong to the current sample count.
        if (markers_->isChecked() && metricsCount_ == state_.sampleCount) {
            DrawHarmonicNumbers(c, mapping(r), metrics_, state_.spectrum);
        }
        if (maskWindow_ && maskWindow_->Active() && HasTransformedBlock(state_)) {
            DrawSpectralMask(c, mapping(r), maskWindow_->Mask(), maskWindow_->Margins(),
                             state_.spectrum, HalfCount(), PlotFundamentalDb(), Unit());
        }
        DrawHoldLegend(c, r, holds_, state_.sampleCount, state_.sampleRate);
        DrawUnitIndicator(c, r);
        // The rubber band is the normalised rectangle between the drag's two corners. The previous
        // pen is put back afterwards.
        if (dragging_) {
            const PlotColor previous = c.SelectPen(kRubberBandColor);
            const QRect band = QRect(dragFrom_, dragTo_).normalized();
            c.MoveTo(band.left(), band.top());
            c.LineTo(band.right(), band.top());
            c.LineTo(band.right(), band.bottom());
            c.LineTo(band.left(), band.bottom());
            c.LineTo(band.left(), band.top());
            c.SelectPen(previous);
        }
    };
    return &layers_;
}

// During a band drag, the edges sit at the dragged pixels. Otherwise a frequency maps to a
// fraction of half the sample rate: 1000 Hz at 48000 s/s maps to 1000/24000, about 0.042.
void CPlotAnalyser::DrawBand(CPlotCanvas& c, const CPlotMapping& m) const {
    // Only while the Levels part is open: otherwise the plot stays as it was.
    const PlotRect& r = m.Frame();
    auto edge = [&](int x) {
        if (x < r.left || x > r.right) return;
        c.MoveTo(x, r.top + 1);
        c.LineTo(x, r.bottom - 1);
    };
    if (bandDragging_) {
        CPenScope pen(c, kBandColor);
        edge(bandFromX_);
        edge(bandToX_);
        return;
    }
    // Outside a drag, the band is drawn only while the panel exists, the distortion window is
    // visible, and a band is set.
    if (!panel_ || !window_ || !window_->isVisible() || !calibration_.band) return;
    const double half = state_.sampleRate / 2.0;
    if (half <= 0.0) return;
    CPenScope pen(c, kBandColor);
    edge(m.XOfFraction(calibration_.bandFromHz / half));
    edge(m.XOfFraction(calibration_.bandToHz / half));
}

// Hidden for dBm with the Blackman-Harris window. Otherwise it shows the unit, any other window,
// and the channel's name.
void CPlotAnalyser::DrawUnitIndicator(CPlotCanvas& c, const PlotRect& r) const {
    const LevelSettings settings = Levels();
    if (settings.unit == LevelUnit::Dbm && settings.window == WindowKind::BlackmanHarris) return;
    std::string text = UnitName(settings.unit);
    if (settings.window != WindowKind::BlackmanHarris) {
        text += std::string(", ") + WindowName(settings.window) + " window";
    }
    const std::string name = settings.calibration.name;
    if (!name.empty()) text += ", " + name;
    c.SetBkColor(kWhite);
    c.SetTextColor(kBlack);
    c.TextOut(r.left + 4, r.top + 3, text);
}

std::optional<CursorReading> CPlotAnalyser::ReadCursor(int x, int y) const {
    return ReadCursorInView(area_, view_, state_.sampleRate, x, y, Unit());
}

// unitColumn_ keeps the values that the column points to, so they stay valid until the next call.
// The name is lower-cased with '/' turned into '_': level_A/B becomes level_a_b.
std::vector<CsvColumn> CPlotAnalyser::CsvColumns() {
    std::vector<CsvColumn> columns = HoldCsvColumns(holds_, state_.sampleCount, state_.sampleRate);
    const UnitScale unit = Unit();
    const int entries = state_.sampleCount / 2 + 1;
    if (!unit.Nominal() && entries > 1) {
        unitColumn_.resize(static_cast<size_t>(entries));
        for (int k = 0; k < entries; ++k) unitColumn_[k] = unit.Value(state_.spectrum[k]);
        std::string name = std::string("level_") + unit.Name();
        for (char& ch : name) {
            ch = ch == '/' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        columns.push_back(CsvColumn{name, unitColumn_.data()});
    }
    return columns;
}

void CPlotAnalyser::AddMenuEntries(QMenu& menu) {
    menu.addSeparator();
    menu.addAction(distortion_);
    menu.addAction(QStringLiteral("Peak markers…"), this, &CPlotAnalyser::ShowPeakMarkersWindow);
    menu.addAction(QStringLiteral("Statistics…"), this, &CPlotAnalyser::ShowStatisticsWindow);
    menu.addAction(QStringLiteral("Mask…"), this, &CPlotAnalyser::ShowMaskWindow);
    menu.addAction(waveformAction_);
    menu.addAction(markers_);
    QMenu* holds = menu.addMenu(QStringLiteral("Trace holds"));
    holds->addAction(maxHold_);
    holds->addAction(minHold_);
    holds->addAction(freeze_);
    holds->addSeparator();
    holds->addAction(clearMax_);
    holds->addAction(clearMin_);
    holds->addAction(clearReference_);
    menu.addAction(zoomMode_);
    menu.addAction(resetZoom_);
}

bool CPlotAnalyser::InFrame(QPoint p) const {
    return InsidePlot(area_.plotRect, p.x(), p.y());
}

// Returning true consumes the event. A close of the distortion window clears its flag and passes
// the event on. forwarding_ lets the synthesised click through untouched.
bool CPlotAnalyser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) {
        SaveFlag(kKeyWindow, false);
        return false;
    }
    if (watched != &dialog_ || forwarding_) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint p = e->position().toPoint();
            // Band picking comes before zooming: a left press in the frame starts a band.
            if (pickingBand_ && e->button() == Qt::LeftButton && InFrame(p)) {
                bandDragging_ = true;
                bandFromX_ = bandToX_ = p.x();
                Repaint();
                return true;
            }
            const bool zoomDrag =
                zoomMode_->isChecked() || (e->modifiers() & Qt::ShiftModifier) != 0;
            if (e->button() != Qt::LeftButton || !zoomDrag || !InFrame(p)) return false;
            dragging_ = true;
            dragFrom_ = dragTo_ = p;
            return true;
        }
        case QEvent::MouseMove: {
            if (bandDragging_) {
                const PlotRect& r = area_.plotRect;
                // The band's end is kept inside the frame across, and the event still goes on to
                // the dialog.
                bandToX_ = std::clamp(static_cast<QMouseEvent*>(event)->position().toPoint().x(),
                                      r.left, r.right);
                Repaint();
                return false;
            }
            if (!dragging_) return false;
            const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
            const PlotRect& r = area_.plotRect;
            dragTo_ =
                QPoint(std::clamp(p.x(), r.left, r.right), std::clamp(p.y(), r.top, r.bottom));
            Repaint();
            return false;  // the cursor readout goes on
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (bandDragging_ && e->button() == Qt::LeftButton) {
                bandDragging_ = false;
                const CPlotMapping m(area_.plotRect, view_, state_.sampleRate, HalfCount());
                // To the plot's resolution: what a pixel tells apart, no more digits.
                const double hzPerPixel =
                    std::fabs(m.FrequencyAt(area_.plotRect.right) - m.FrequencyAt(area_.plotRect.left)) /
                    std::max(area_.plotRect.right - area_.plotRect.left, 1);
                if (panel_) {
                    panel_->SetBand(RoundToResolution(m.FrequencyAt(bandFromX_), hzPerPixel),
                                    RoundToResolution(m.FrequencyAt(bandToX_), hzPerPixel));
                }
                Repaint();
                return true;
            }
            if (!dragging_ || e->button() != Qt::LeftButton) return false;
            dragging_ = false;
            // A movement under 4 pixels both across and down is a click, not a zoom.
            if (std::abs(dragTo_.x() - dragFrom_.x()) >= 4 ||
                std::abs(dragTo_.y() - dragFrom_.y()) >= 4) {
                SetView(ZoomToPixels(view_, area_.plotRect, dragFrom_.x(), dragFrom_.y(),
                                     dragTo_.x(), dragTo_.y(), HalfCount()));
            } else {
                // No rectangle: the click it was, which sets the marker.
                forwarding_ = true;
                // Only a press is sent, with forwarding_ set so that this filter lets it through
                // to the dialog's marker handling.
                QMouseEvent click(QEvent::MouseButtonPress, QPointF(dragFrom_),
                                  dialog_.mapToGlobal(QPointF(dragFrom_)), Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(&dialog_, &click);
                forwarding_ = false;
            }
            Repaint();
            return true;
        }
        case QEvent::MouseButtonDblClick: {
            auto* e = static_cast<QMouseEvent*>(event);
            // A left double-click inside the frame resets the zoom.
            if (e->button() != Qt::LeftButton || !InFrame(e->position().toPoint())) return false;
            ResetZoom();
            return true;
        }
        case QEvent::Wheel: {
            auto* e = static_cast<QWheelEvent*>(event);
            const QPoint p = e->position().toPoint();
            const int delta = e->angleDelta().y();
            if (!InFrame(p) || delta == 0) return false;
            // angleDelta is 120 per notch, giving a factor of 0.8^(delta/120). One notch away from
            // the user shows 0.8 of the span, and one notch back shows 1.25 of it.
            SetView(ZoomAround(view_, area_.plotRect, p.x(), p.y(),
                               std::pow(kWheelFactor, delta / 120.0), HalfCount()));
            return true;
        }
        default:
            return false;
    }
}
