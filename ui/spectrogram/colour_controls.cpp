/*
 * Builds the spectrogram's row of colour controls over a CColourScale held by reference, and
 * paints the colour bar and the frequency axis. Control flows two ways. Every widget signal runs
 * Apply, which writes the state of all the widgets into the scale and then calls changed_.
 * ShowRange and ShowScale write the scale back into the widgets with showing_ set, so the signals
 * those setters raise do not run Apply in turn. The scale must outlive the controls.
 */
#include "ui/spectrogram/colour_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// These are the spin boxes' bounds; a range in use outside them shows clamped to these values.
constexpr double kLowestDb = -200.0;
constexpr double kHighestDb = 40.0;

QDoubleSpinBox* LevelBox(QWidget* parent, const char* name) {
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(kLowestDb, kHighestDb);
    box->setDecimals(0);
    box->setSingleStep(5);
    box->setSuffix(QStringLiteral(" dB"));
    // valueChanged comes on Enter or on leaving the box, not on each key, so a half-typed number
    // such as -1 on the way to -120 is never applied.
    box->setKeyboardTracking(false);
    return box;
}

// A tick step that gives four to eight ticks over span dB.
double TickStep(double span) {
    // Example: a span of 60 gives 60 ticks at step 1, then 30, then 12, then 6 at step 10, which
    // is taken. A span above 320 falls through to 50.
    for (double step : {1.0, 2.0, 5.0, 10.0, 20.0, 40.0}) {
        if (span / step <= 8) return step;
    }
    return 50.0;
}

}  // namespace

CColourControls::CColourControls(CColourScale& scale, std::function<void()> changed,
                                 QWidget* parent)
    : QWidget(parent), scale_(scale), changed_(std::move(changed)) {
    palette_ = new QComboBox(this);
    palette_->setObjectName(QStringLiteral("palette"));
    // Items are added in enum order, so the combo index and the SpectrogramPalette value are the
    // same number.
    for (const char* name : kSpectrogramPaletteNames) palette_->addItem(QString::fromLatin1(name));
    palette_->setCurrentIndex(static_cast<int>(scale_.Palette()));
    automatic_ = new QCheckBox(QStringLiteral("Auto range"), this);
    automatic_->setObjectName(QStringLiteral("autoRange"));
    automatic_->setToolTip(QStringLiteral("From the noise floor to the peak of the lines shown"));
    automatic_->setChecked(scale_.Automatic());
    floor_ = LevelBox(this, "floor");
    ceiling_ = LevelBox(this, "ceiling");
    floor_->setToolTip(QStringLiteral("Floor: the level of the palette's first colour"));
    ceiling_->setToolTip(QStringLiteral("Ceiling: the level of the palette's last colour"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(palette_);
    layout->addWidget(automatic_);
    layout->addWidget(floor_);
    layout->addWidget(new QLabel(QStringLiteral("to"), this));
    layout->addWidget(ceiling_);
    layout->addStretch();
    // The widgets are filled before the signals are connected, so building the controls neither
    // runs Apply nor calls changed_.
    ShowRange();

    connect(palette_, &QComboBox::currentIndexChanged, this, [this] { Apply(); });
    connect(automatic_, &QCheckBox::toggled, this, [this] { Apply(); });
    connect(floor_, &QDoubleSpinBox::valueChanged, this, [this] { Apply(); });
    connect(ceiling_, &QDoubleSpinBox::valueChanged, this, [this] { Apply(); });
}

void CColourControls::ShowRange() {
    showing_ = true;
    const ColourRange& r = scale_.Range();
    // Rounded because the boxes show no decimals.
    floor_->setValue(std::round(r.floorDb));
    ceiling_->setValue(std::round(r.ceilingDb));
    // The operator's entries are locked while the automatic range is in force.
    floor_->setEnabled(!scale_.Automatic());
    ceiling_->setEnabled(!scale_.Automatic());
    showing_ = false;
}

void CColourControls::ShowScale() {
    showing_ = true;
    // showing_ stays set through both setters, since each may raise a signal; ShowRange then
    // guards the range the same way.
    palette_->setCurrentIndex(static_cast<int>(scale_.Palette()));
    automatic_->setChecked(scale_.Automatic());
    showing_ = false;
    ShowRange();
}

void CColourControls::Apply() {
    if (showing_) return;
    // Apply reads every widget whatever changed, so the palette, the range choice and the range
    // are always written together.
    scale_.SetPalette(static_cast<SpectrogramPalette>(palette_->currentIndex()));
    // Taken before SetAutomatic, to know whether this change switches the automatic range off.
    const bool wasAutomatic = scale_.Automatic();
    scale_.SetAutomatic(automatic_->isChecked());
    if (!scale_.Automatic()) {
        // Leaving the automatic range starts from where it stood.
        const double floor = wasAutomatic ? std::round(scale_.Range().floorDb) : floor_->value();
        double ceiling = wasAutomatic ? std::round(scale_.Range().ceilingDb) : ceiling_->value();
        // Example: a floor of -60 with a ceiling of -70 gives a ceiling of -59, so SetManualRange
        // accepts the pair.
        if (ceiling <= floor) ceiling = floor + 1;  // the floor stays below the ceiling
        scale_.SetManualRange(floor, ceiling);
    }
    // Writes the range in use back into the boxes, which also rounds it and sets whether the boxes
    // are enabled.
    ShowRange();
    if (changed_) changed_();
}

void PaintColourBar(QPainter& p, const QRect& bar, const CColourScale& scale,
                    const UnitScale& unit) {
    const ColourRange& r = scale.Range();
    // Rows run from t = 1 on the top row to t = 0 on the bottom one, dividing by height - 1. The
    // max keeps a bar one pixel high from dividing by zero.
    const int h = std::max(1, bar.height() - 1);
    for (int y = 0; y < bar.height(); ++y) {
        const CRgb c = PaletteColour(scale.Palette(), 1.0 - static_cast<double>(y) / h);
        p.setPen(QColor(c.r, c.g, c.b));
        p.drawLine(bar.left(), bar.top() + y, bar.right(), bar.top() + y);
    }
    p.setPen(QPalette().windowText().color());
    // QPainter's outline of a rectangle reaches one pixel past its size to the right and below,
    // hence the shrink by one.
    p.drawRect(bar.adjusted(0, 0, -1, -1));
    const QFontMetrics fm = p.fontMetrics();
    // Example in the nominal unit: a floor of -120, a ceiling of -20 and a bar 200 high give span
    // 100 and step 20. The ticks run from -120 to -20, and -100 sits at 80 / 100 * 199, row 159
    // from the top.
    const double span = r.ceilingDb - r.floorDb;
    const double step = TickStep(span);
    // Another unit ticks round values of its own dB. Its offset is constant, so the same span and
    // rows apply and only the labels' numbers shift.
    if (!unit.Nominal()) {
        const double top = unit.UnitDb(r.ceilingDb);
        // The small margin keeps the top tick when repeated adding has left u a hair above the
        // ceiling.
        for (double u = std::ceil(unit.UnitDb(r.floorDb) / step) * step; u <= top + 1e-9;
             u += step) {
            const int y = bar.top() + static_cast<int>(std::lround((top - u) / span * h));
            p.drawLine(bar.right() + 1, y, bar.right() + 3, y);
            // Half the ascent down centres the label's digits on the tick.
            p.drawText(bar.right() + 5, y + fm.ascent() / 2,
                       QString::fromStdString(UnitScaleLabel(u, step, unit.unit)));
        }
        p.drawText(bar.right() + 5, bar.bottom() + 4 + fm.ascent(), QString::fromLatin1(unit.Name()));
        return;
    }
    for (double db = std::ceil(r.floorDb / step) * step; db <= r.ceilingDb + 1e-9; db += step) {
        const int y = bar.top() + static_cast<int>(std::lround((r.ceilingDb - db) / span * h));
        p.drawLine(bar.right() + 1, y, bar.right() + 3, y);
        p.drawText(bar.right() + 5, y + fm.ascent() / 2, QString::number(db, 'f', 0));
    }
    p.drawText(bar.right() + 5, bar.bottom() + 4 + fm.ascent(), QStringLiteral("dBm"));
}

void PaintFrequencyAxis(QPainter& p, const QRect& r, int sampleRate, int width) {
    const QFontMetrics fm = p.fontMetrics();
    for (int i = 0; i <= 5; ++i) {
        // Six ticks, i from 0 to 5, run from the left edge to the last pixel column. At 48000 Hz
        // they read 0, 4.8k, 9.6k, 14.4k, 19.2k and 24.0k.
        const int x = r.left() + (r.width() - 1) * i / 5;
        const double f = sampleRate / 2.0 * i / 5;
        const QString label =
            f >= 1000 ? QString::number(f / 1000, 'f', 1) + "k" : QString::number(f, 'f', 0);
        p.drawLine(x, r.bottom() + 1, x, r.bottom() + 4);
        const int tw = fm.horizontalAdvance(label);
        // Each label is centred on its tick but kept within width.
        p.drawText(std::clamp(x - tw / 2, 0, width - tw), r.bottom() + 4 + fm.ascent(), label);
    }
    p.drawText(2, r.bottom() + 4 + fm.ascent(), QStringLiteral("Hz"));
}
