/*
 * Feeds measured blocks, as raw bytes or as input volts, through one CCalibratedView that keeps
 * two averages side by side. One is the distortion analysis of the unwindowed volts; the other is
 * the windowed level spectrum in the chosen unit. Configure must come before any AddBlock or
 * AddInputVolts, which Check enforces. Metrics, HighestBin and FormatCalibratedTexts then read
 * both averages. COverRangeTracker is independent of the view: it keeps a ring of the newest
 * kMaxSamples samples' bytes and rail flags for a stream, so each block cut from the stream gets
 * its over-range count and raw bytes.
 */
#include "measurement/calibrated_view.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "files/number_text.h"
#include "measurement/state.h"

std::string OverRangeWarning(const OverRange& r) {
    // A count of 0 or below yields an empty string, so callers can test empty() to decide whether
    // to warn.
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
    // General format with 4 significant digits: 0.0123456 Vrms becomes "0.01235 Vrms". to_chars
    // ignores the locale, so the decimal point is always '.'.
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 4);
    return std::string(text, r.ptr) + " " + UnitName(unit);
}

void DecodeInputVolts(const unsigned char* block, int n, bool tenBits, double* volts) {
    // The cycle's arithmetic (DecodeBlock, then ScaleToInput), so both read the same bits.
    for (int j = 0; j < n; ++j) {
        // Ten-bit samples are high byte first: bytes 0x03 and 0xFF give 3 × 256 + 255 = 1023
        // counts.
        const double v = tenBits ? (block[2 * j] * 256 + block[2 * j + 1]) * kVoltsPerCount10
                                 : block[j] * kVoltsPerCount8;
        volts[j] = ScaleToInput(v);
    }
}

bool CCalibratedView::Configure(const LevelSettings& settings, int n, double sampleRate,
                                std::string* error) {
    // configured_ is set only after the levels accept the settings, so a refused Configure leaves
    // a configured view as it was.
    if (!levels_.Configure(settings, n, sampleRate, error)) return false;
    configured_ = true;
    return true;
}

void CCalibratedView::Clear() {
    levels_.Clear();
    distortion_.Clear();
    overRange_ = OverRange{};
}

// block is taken as void* so that both byte blocks and volt arrays share the same null, length and
// mode checks.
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
    // Over-range is counted on the raw bytes before decoding. Passing 10 or 8 as bits tells the
    // distortion analysis the resolution; volts get 0.
    Add(CountOverRange(block, n, tenBits), averagingMode, tenBits ? 10 : 8);
    return true;
}

bool CCalibratedView::AddInputVolts(const double* volts, int n, const OverRange& overRange,
                                    int averagingMode, std::string* error) {
    if (!Check(volts, n, averagingMode, error)) return false;
    volts_.assign(volts, volts + n);
    Add(overRange, averagingMode, 0);
    return true;
}

void CCalibratedView::Add(const OverRange& overRange, int averagingMode, int bits) {
    const int n = levels_.Scale().Length();
    // Checked by Configure: n a power of two to 8192 and a rate above 0. A block
    // of other bits starts the figures' average afresh.
    if (distortion_.Configure(n, levels_.Scale().SampleRate(), bits, nullptr)) {
        // When the levels hold no block, after Clear or on the first block, the distortion average
        // is restarted too, so both averages cover the same blocks.
        if (levels_.Blocks() == 0) distortion_.Clear();
        distortion_.AddBlock(volts_.data(), averagingMode);
    }
    // ApplyWindow works on volts_ in place, so the distortion analysis must take its block first.
    // Reversing the order would hand it windowed samples.
    ApplyWindow(levels_.Scale().Settings().window, volts_.data(), n);
    levels_.AddBlock(volts_.data(), averagingMode);  // checked: configured, a mode of 0..2
    overRange_ = overRange;
}

int CCalibratedView::HighestBin() const {
    const std::vector<double>& power = levels_.InputPower();
    if (power.empty()) return 0;
    const int lobe = WindowLobeHalfWidth(levels_.Scale().Settings().window);
    int best = 0;
    // The search starts past the DC lobe. With a lobe half-width of 4 the first candidate is bin
    // 5. While best is still 0 that first candidate is taken, and the result stays 0 if the
    // spectrum is no longer than the lobe.
    for (int k = lobe + 1; k < static_cast<int>(power.size()); ++k) {
        if (best == 0 || power[k] > power[best]) best = k;
    }
    return best;
}

CalibratedMetrics CCalibratedView::Metrics() const {
    CalibratedMetrics out;
    if (!HasBlock()) return out;
    out.figures = distortion_.Figures();
    out.levels = CalibrateMetrics(out.figures, levels_.Scale());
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
    // The ring holds kMaxSamples samples, one flag each. bytes_ holds size bytes per slot.
    constexpr long long ring = sizeof flags_;
    // In runs up to the ring's end: a replay feeds every sample of a long file.
    const int whole = count / size;
    for (int done = 0; done < whole;) {
        const int slot = static_cast<int>(samples_ % ring);
        // Example with a ring of 8192, samples_ at 8000 and 500 new samples: the first run fills
        // slots 8000..8191 with 192 samples, and the second puts the other 308 in slots 0..307.
        const int run = static_cast<int>(std::min<long long>(whole - done, ring - slot));
        const unsigned char* in = bytes + static_cast<size_t>(done) * size;
        std::memcpy(bytes_ + static_cast<size_t>(slot) * size, in, static_cast<size_t>(run) * size);
        for (int i = 0; i < run; ++i) {
            const int raw = tenBits_ ? in[2 * i] * 256 + in[2 * i + 1] : in[i];
            // Raw 0 is the low rail. At or above 255 or 1023 is the high rail.
            flags_[slot + i] = raw == 0 ? 1 : (raw >= top ? 2 : 0);
        }
        done += run;
        samples_ += run;
    }
}

std::vector<unsigned char> COverRangeTracker::NewestBytes(int n) const {
    constexpr long long ring = sizeof flags_;
    std::vector<unsigned char> out;
    // The result is empty for n of 0 or less, for n larger than the ring, or before n samples have
    // arrived.
    if (n <= 0 || n > ring || samples_ < n) return out;
    const size_t size = tenBits_ ? 2 : 1;
    out.resize(static_cast<size_t>(n) * size);
    // Oldest first: from the ring's slot of sample samples_ - n to its end, then from 0.
    const long long start = (samples_ - n) % ring;
    const size_t first = static_cast<size_t>(std::min<long long>(n, ring - start));
    std::memcpy(out.data(), bytes_ + static_cast<size_t>(start) * size, first * size);
    std::memcpy(out.data() + first * size, bytes_, (static_cast<size_t>(n) - first) * size);
    return out;
}

OverRange COverRangeTracker::Newest(int n) const {
    constexpr long long ring = sizeof flags_;
    OverRange r;
    const long long take =
        std::min<long long>({static_cast<long long>(std::max(n, 0)), samples_, ring});
    r.total = static_cast<int>(take);
    // The ring's slots of those samples, in at most two runs; counted so the
    // loop vectorises (every block of a replay asks).
    const long long start = (samples_ - take) % ring;
    const long long first = std::min(take, ring - start);
    auto count = [this, &r](long long from, long long to) {
        int low = 0, high = 0;
        for (long long k = from; k < to; ++k) {
            low += flags_[k] == 1 ? 1 : 0;
            high += flags_[k] == 2 ? 1 : 0;
        }
        r.low += low;
        r.high += high;
    };
    count(start, start + first);
    // When the newest samples do not wrap, take equals first and this second call counts nothing.
    count(0, take - first);
    r.samples = r.low + r.high;
    return r;
}

CalibratedTexts FormatCalibratedTexts(const CCalibratedView& view, bool band, double fromHz,
                                      double toHz) {
    CalibratedTexts t;
    if (!view.Configured()) return t;
    const CLevelScale& scale = view.Scale();
    // ENBW and RBW depend only on the settings, so they are filled in once the view is configured,
    // even before any block.
    t.enbw = FixedText(scale.Window().enbwBins, 2) + " bins";
    t.rbw = FixedText(scale.RbwHz(), 2) + " Hz";
    if (!view.HasBlock()) return t;
    t.overRange = OverRangeLabel(view.LastOverRange());
    const CalibratedMetrics m = view.Metrics();
    // Texts whose source is missing keep their "-" default, as do those of a band that Band
    // refuses.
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
