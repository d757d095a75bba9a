#include "measurement/calibrated_view.h"

#include <algorithm>
#include <charconv>

#include "files/number_text.h"
#include "measurement/state.h"

std::string OverRangeWarning(const OverRange& r) {
    if (r.samples <= 0) return {};
    return "over range: " + std::to_string(r.samples) + " of " + std::to_string(r.total) +
           " samples at the rails; the figures include clipping";
}

std::string OverRangeLabel(const OverRange& r) {
    if (r.samples <= 0) return {};
    return "Over range: " + std::to_string(r.samples) + " of " + std::to_string(r.total) +
           " samples";
}

std::string LevelText(double value, LevelUnit unit) {
    if (IsDecibelUnit(unit)) return FixedText(value, 2) + " " + UnitName(unit);
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 4);
    return std::string(text, r.ptr) + " " + UnitName(unit);
}

void DecodeInputVolts(const unsigned char* block, int n, bool tenBits, double* volts) {
    // The cycle's arithmetic (DecodeBlock, then ScaleToInput), so both read the same bits.
    for (int j = 0; j < n; ++j) {
        const double v = tenBits ? (block[2 * j] * 256 + block[2 * j + 1]) * kVoltsPerCount10
                                 : block[j] * kVoltsPerCount8;
        volts[j] = ScaleToInput(v);
    }
}

bool CCalibratedView::Configure(const LevelSettings& settings, int n, double sampleRate,
                                std::string* error) {
    if (!levels_.Configure(settings, n, sampleRate, error)) return false;
    configured_ = true;
    return true;
}

void CCalibratedView::Clear() {
    levels_.Clear();
    overRange_ = OverRange{};
}

bool CCalibratedView::Check(const void* block, int n, int averagingMode, std::string* error) const {
    auto fail = [error](std::string why) {
        if (error != nullptr) *error = std::move(why);
        return false;
    };
    if (!configured_) return fail("the calibrated view has no settings yet");
    if (block == nullptr) return fail("no block to add");
    const int length = levels_.Scale().Length();
    if (n != length) {
        return fail("block of " + std::to_string(n) + " samples, not the " +
                    std::to_string(length) + " configured");
    }
    if (averagingMode < 0 || averagingMode > 2) {
        return fail("averaging mode " + std::to_string(averagingMode) +
                    " is not 0 (Off), 1 (On) or 2 (10)");
    }
    return true;
}

bool CCalibratedView::AddBlock(const unsigned char* block, int n, bool tenBits, int averagingMode,
                               std::string* error) {
    if (!Check(block, n, averagingMode, error)) return false;
    volts_.resize(static_cast<size_t>(n));
    DecodeInputVolts(block, n, tenBits, volts_.data());
    Add(CountOverRange(block, n, tenBits), averagingMode);
    return true;
}

bool CCalibratedView::AddInputVolts(const double* volts, int n, const OverRange& overRange,
                                    int averagingMode, std::string* error) {
    if (!Check(volts, n, averagingMode, error)) return false;
    volts_.assign(volts, volts + n);
    Add(overRange, averagingMode);
    return true;
}

void CCalibratedView::Add(const OverRange& overRange, int averagingMode) {
    const int n = levels_.Scale().Length();
    ApplyWindow(levels_.Scale().Settings().window, volts_.data(), n);
    levels_.AddBlock(volts_.data(), averagingMode);  // checked: configured, a mode of 0..2
    overRange_ = overRange;
}

int CCalibratedView::HighestBin() const {
    const std::vector<double>& power = levels_.InputPower();
    if (power.empty()) return 0;
    const int lobe = WindowLobeHalfWidth(levels_.Scale().Settings().window);
    int best = 0;
    for (int k = lobe + 1; k < static_cast<int>(power.size()); ++k) {
        if (best == 0 || power[k] > power[best]) best = k;
    }
    return best;
}

CalibratedMetrics CCalibratedView::Metrics(int fundamentalBin) const {
    CalibratedMetrics out;
    const std::vector<double>& power = levels_.InputPower();
    if (power.empty()) return out;
    const CLevelScale& scale = levels_.Scale();
    const int bin = fundamentalBin > 0 ? fundamentalBin : HighestBin();
    out.figures = ComputeDistortionMetrics(power.data(), scale.Length(), scale.SampleRate(),
                                           WindowLobeHalfWidth(scale.Settings().window), bin);
    out.levels = CalibrateMetrics(out.figures, scale);
    return out;
}

void COverRangeTracker::Reset(bool tenBits) {
    tenBits_ = tenBits;
    samples_ = 0;
    std::fill(std::begin(flags_), std::end(flags_), 0);
}

void COverRangeTracker::Feed(const unsigned char* bytes, int count) {
    if (bytes == nullptr || count <= 0) return;
    const int size = tenBits_ ? 2 : 1;
    const int top = tenBits_ ? 1023 : 255;
    constexpr long long ring = sizeof flags_;
    for (int at = 0; at + size <= count; at += size) {
        const int raw = tenBits_ ? bytes[at] * 256 + bytes[at + 1] : bytes[at];
        flags_[samples_ % ring] = raw == 0 ? 1 : (raw >= top ? 2 : 0);
        for (int b = 0; b < size; ++b) bytes_[(samples_ % ring) * size + b] = bytes[at + b];
        ++samples_;
    }
}

std::vector<unsigned char> COverRangeTracker::NewestBytes(int n) const {
    constexpr long long ring = sizeof flags_;
    std::vector<unsigned char> out;
    if (n <= 0 || n > ring || samples_ < n) return out;
    const int size = tenBits_ ? 2 : 1;
    out.reserve(static_cast<size_t>(n) * size);
    for (long long s = samples_ - n; s < samples_; ++s) {
        for (int b = 0; b < size; ++b) out.push_back(bytes_[(s % ring) * size + b]);
    }
    return out;
}

OverRange COverRangeTracker::Newest(int n) const {
    constexpr long long ring = sizeof flags_;
    OverRange r;
    const long long take =
        std::min<long long>({static_cast<long long>(std::max(n, 0)), samples_, ring});
    r.total = static_cast<int>(take);
    for (long long s = samples_ - take; s < samples_; ++s) {
        if (flags_[s % ring] == 1) ++r.low;
        if (flags_[s % ring] == 2) ++r.high;
    }
    r.samples = r.low + r.high;
    return r;
}

CalibratedTexts FormatCalibratedTexts(const CCalibratedView& view, bool band, double fromHz,
                                      double toHz) {
    CalibratedTexts t;
    if (!view.Configured()) return t;
    const CLevelScale& scale = view.Scale();
    t.enbw = FixedText(scale.Window().enbwBins, 2) + " bins";
    t.rbw = FixedText(scale.RbwHz(), 2) + " Hz";
    if (!view.HasBlock()) return t;
    t.overRange = OverRangeLabel(view.LastOverRange());
    const CalibratedMetrics m = view.Metrics();
    if (m.figures.valid) {
        t.fundamental = LevelText(m.levels.fundamental, scale.Unit());
        t.harmonics = LevelText(m.levels.harmonicTotal, scale.Unit());
        t.noise = LevelText(m.levels.noise, scale.Unit());
    }
    if (band) {
        BandPower b;
        if (view.Band(fromHz, toHz, &b, &t.bandProblem)) t.band = LevelText(b.power, scale.Unit());
    }
    return t;
}
