// The spectrogram's colour range over a known spectrum, its palettes, the
// operator's range, the colour bar as drawn, and the scales before a stream.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QtTest>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "analysis/analysis.h"
#include "instrument/instrument.h"
#include "ui/spectrogram/colour_controls.h"
#include "ui/spectrogram/colour_scale.h"
#include "ui/spectrogram/spectrogram_dlg.h"

namespace {

constexpr int kEntries = 513;
constexpr int kFundamental = 50;
constexpr int kHarmonic = 100;

// Noise from -104 to -96 dB in a fixed pattern, a harmonic at -80 dB and the
// fundamental at -10 dB: the case where the fixed scale paints noise and
// harmonic nearly alike.
std::vector<double> KnownSpectrum(int line) {
    std::vector<double> levels(kEntries);
    for (int k = 0; k < kEntries; ++k) levels[k] = -100.0 + ((k * 7 + line * 3) % 9) - 4.0;
    levels[kFundamental] = -10.0;
    levels[kHarmonic] = -80.0;
    return levels;
}

double Distance(const CRgb& a, const CRgb& b) {
    return std::hypot(a.r - b.r, a.g - b.g, a.b - b.b);
}

bool Same(const CRgb& a, const CRgb& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

class CNoUi final : public MeasurementUi {
  public:
    void RefreshSettings() override {}
    void ShowValues() override {}
    void PumpMessages() override {}
    void ResetProgress() override {}
    void SetProgress(int) override {}
    void MessageBox(const std::string&) override {}
    int RateSelection() override { return 6; }
    void RepaintPlot() override {}
};

}  // namespace

class TestColourScale : public QObject {
    Q_OBJECT
  private slots:
    void automaticRangeRunsFromNoiseFloorToPeak();
    void palettesRunFromTheirFirstToTheirLastColour();
    void operatorsRangeIsUsedAsSet();
    void viewFollowsTheLinesAndDrawsTheBarOverTheRange();
    void scalesShowTheSettingsBeforeAStream();
    void sweepPicture();
};

void TestColourScale::automaticRangeRunsFromNoiseFloorToPeak() {
    CSpectrogramHistory history(100);
    history.Reset(kEntries, 1800);
    for (int line = 0; line < 40; ++line) history.Add(line * 0.1, KnownSpectrum(line).data(), kEntries);
    const ColourRange r = AutoColourRange(history, 40);
    QCOMPARE(r.ceilingDb, -10.0);
    // The 10th percentile of noise spread evenly over -104..-96.
    QVERIFY2(r.floorDb >= -104.0 && r.floorDb <= -102.0, qPrintable(QString::number(r.floorDb)));

    CColourScale scale;
    QVERIFY(scale.Follow(history, 40));
    // Noise and the harmonic 20 dB above it: far apart in colour now, nearly
    // alike on the fixed scale.
    const double automatic = Distance(scale.Colour(-100.0), scale.Colour(-80.0));
    const double fixed = Distance(SpectrogramColour(-100.0), SpectrogramColour(-80.0));
    QVERIFY2(automatic > 2 * fixed && automatic > 60,
             qPrintable(QStringLiteral("%1 against %2").arg(automatic).arg(fixed)));
    // The whole palette is used: the floor is its first colour, the peak its last.
    QVERIFY(Same(scale.Colour(r.floorDb), PaletteColour(SpectrogramPalette::Viridis, 0.0)));
    QVERIFY(Same(scale.Colour(-10.0), PaletteColour(SpectrogramPalette::Viridis, 1.0)));
    QVERIFY(!scale.Follow(history, 40));  // nothing moved

    // Silence does not drag the floor down; a flat picture keeps a 10 dB span.
    std::vector<float> flat(1000, -90.0f);
    flat[3] = -std::numeric_limits<float>::infinity();
    const ColourRange f = AutoColourRange(flat);
    QCOMPARE(f.ceilingDb, -90.0);
    QCOMPARE(f.floorDb, -90.0 - kMinColourSpanDb);
    QCOMPARE(AutoColourRange(std::vector<float>{}), ColourRange{});
}

void TestColourScale::palettesRunFromTheirFirstToTheirLastColour() {
    QVERIFY(Same(PaletteColour(SpectrogramPalette::Viridis, 0.0), SpectrogramColour(-180.0)));
    QVERIFY(Same(PaletteColour(SpectrogramPalette::Viridis, 1.0), SpectrogramColour(20.0)));
    QVERIFY(Same(PaletteColour(SpectrogramPalette::Grey, 0.0), CRgb{0, 0, 0}));
    QVERIFY(Same(PaletteColour(SpectrogramPalette::Grey, 0.5), CRgb{128, 128, 128}));
    QVERIFY(Same(PaletteColour(SpectrogramPalette::Grey, 1.0), CRgb{255, 255, 255}));
    QVERIFY(Same(PaletteColour(SpectrogramPalette::Inferno, 0.0), CRgb{0, 0, 4}));
    QVERIFY(Same(PaletteColour(SpectrogramPalette::Inferno, 1.0), CRgb{252, 255, 164}));
    // Each palette grows lighter along its length (perceptual order), and
    // values outside 0..1 take the ends.
    for (int p = 0; p < kSpectrogramPaletteCount; ++p) {
        const auto palette = static_cast<SpectrogramPalette>(p);
        double last = -1;
        for (int i = 0; i <= 20; ++i) {
            const CRgb c = PaletteColour(palette, i / 20.0);
            const double light = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
            QVERIFY2(light > last, kSpectrogramPaletteNames[p]);
            last = light;
        }
        QVERIFY(Same(PaletteColour(palette, -3.0), PaletteColour(palette, 0.0)));
        QVERIFY(Same(PaletteColour(palette, 7.0), PaletteColour(palette, 1.0)));
        QVERIFY(Same(PaletteColour(palette, std::nan("")), PaletteColour(palette, 0.0)));
    }
}

void TestColourScale::operatorsRangeIsUsedAsSet() {
    CColourScale scale;
    int changes = 0;
    CColourControls controls(scale, [&] { ++changes; });
    auto* automatic = controls.findChild<QCheckBox*>(QStringLiteral("autoRange"));
    auto* floor = controls.findChild<QDoubleSpinBox*>(QStringLiteral("floor"));
    auto* ceiling = controls.findChild<QDoubleSpinBox*>(QStringLiteral("ceiling"));
    QVERIFY(automatic->isChecked());
    QVERIFY(!floor->isEnabled());
    automatic->setChecked(false);
    QVERIFY(floor->isEnabled());
    floor->setValue(-120);
    ceiling->setValue(-20);
    QCOMPARE(scale.Range(), (ColourRange{-120, -20}));
    QVERIFY(Same(scale.Colour(-120), PaletteColour(SpectrogramPalette::Viridis, 0.0)));
    QVERIFY(Same(scale.Colour(-70), PaletteColour(SpectrogramPalette::Viridis, 0.5)));
    QVERIFY(Same(scale.Colour(-20), PaletteColour(SpectrogramPalette::Viridis, 1.0)));
    // A ceiling at or below the floor is refused.
    QVERIFY(!scale.SetManualRange(-20, -20));
    QCOMPARE(scale.Range(), (ColourRange{-120, -20}));
    QVERIFY(changes >= 3);
}

void TestColourScale::viewFollowsTheLinesAndDrawsTheBarOverTheRange() {
    CSpectrogramView view;
    view.resize(640, 360);
    view.Reset(kEntries, 1800);
    for (int line = 0; line < 40; ++line) view.AddLine(line * 0.1, KnownSpectrum(line).data(), kEntries);
    QCOMPARE(view.Colours().Range().ceilingDb, -10.0);
    view.Colours().SetPalette(SpectrogramPalette::Grey);
    view.ColoursChanged();
    const QImage image = view.grab().toImage();
    const QRect r = view.WaterfallRect();
    // The bar right of the waterfall: white (ceiling) at its top, black at its foot.
    const int barX = r.right() + 10 + 8;
    // (inside its one-pixel border)
    QVERIFY(QColor(image.pixel(barX, r.top() + 1)).lightness() >= 250);
    QVERIFY(QColor(image.pixel(barX, r.bottom() - 2)).lightness() <= 5);
    // The newest line on top: the fundamental's column is white, the noise dark.
    const int fx = r.left() + (kFundamental * r.width() + r.width() / 2) / view.History().Columns();
    QVERIFY(QColor(image.pixel(fx, r.top())).lightness() > 240);
    QVERIFY(QColor(image.pixel(r.left() + 2, r.top())).lightness() < 40);
    const QByteArray shot = qgetenv("PELKOR_SPECTROGRAM_SHOT");
    if (!shot.isEmpty()) QVERIFY(image.save(QString::fromLocal8Bit(shot)));
}

void TestColourScale::scalesShowTheSettingsBeforeAStream() {
    MeasurementState state;
    state.sampleRate = 1800;
    state.sampleCount = 1024;
    CNoUi ui;
    CSpectrogramDlg dlg(state, ui);
    const CSpectrogramHistory& h = dlg.View()->History();
    QVERIFY(h.Columns() > 1);
    // The last column lies at half the dialog's rate, not at 0 Hz.
    QCOMPARE(h.ColumnFrequency(h.Columns() - 1), 900.0);
}

// The picture in docs/: a tone swept from 200 Hz to 2.8 kHz every 12 s at
// 1 V with a 30 mV third harmonic, quantised at 8 bits as the stand-in sends
// it, 6000 s/s, N = 1024, 75 % overlap, through the cycle's chain: the range
// runs from the noise up to the tone's peak. The picture is written when
// PELKOR_SPECTROGRAM_SHOT names a file.
void TestColourScale::sweepPicture() {
    const QByteArray shot = qgetenv("PELKOR_SPECTROGRAM_SHOT");
    constexpr int n = 1024, rate = 6000, hop = n / 4;
    instrument::ChannelSignal signal;
    signal.sweeps = {{200.0, 2800.0, 12.0, 1.0}, {600.0, 8400.0, 12.0, 0.03}};
    signal.noiseRms = 0.0;
    std::vector<double> samples(9000), spectrum(9000);
    CSpectrogramView view;
    view.resize(720, 440);
    view.Reset(n / 2 + 1, rate);
    unsigned seed = 3;
    for (int line = 0; line < 400; ++line) {
        const long long first = static_cast<long long>(line) * hop;
        for (int j = 0; j < n; ++j) {
            seed = seed * 1103515245u + 12345u;
            const double dither = ((seed >> 8) % 1000) / 1000.0 * 0.02 - 0.01;
            const double v =
                instrument::SignalValue(signal, static_cast<double>(first + j) / rate) + dither;
            samples[j] = (instrument::Quantise(v, 0) * 5.0 / 255.0 - 2.5) * 2.0;
        }
        ApplyHarrisWindow(samples.data(), n);
        ComputeSpectrum(samples.data(), spectrum.data(), n, 0, false);
        view.AddLine(static_cast<double>(first + n) / rate, spectrum.data(), n / 2 + 1);
    }
    const ColourRange r = view.Colours().Range();
    QVERIFY2(r.ceilingDb > -10 && r.floorDb > -150 && r.floorDb < r.ceilingDb - 40,
             qPrintable(QStringLiteral("%1 .. %2").arg(r.floorDb).arg(r.ceilingDb)));
    if (!shot.isEmpty()) QVERIFY(view.grab().save(QString::fromLocal8Bit(shot)));
}

QTEST_MAIN(TestColourScale)
#include "test_colour_scale.moc"
