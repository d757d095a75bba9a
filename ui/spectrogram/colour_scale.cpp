/*
 * Maps spectrogram levels to colours. PaletteColour turns a position from 0 to 1 into a colour of
 * one palette. AutoColourRange derives a floor and a ceiling from the levels shown. CColourScale
 * keeps both the automatic and the operator's range. Follow and FollowLevels feed new automatic
 * ranges through Take, which keeps the old range unless it moved by more than half a dB.
 */
#include "ui/spectrogram/colour_scale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <utility>

namespace {

CRgb Mix(const CRgb& a, const CRgb& b, double t) {
    auto channel = [t](int x, int y) {
        // Each channel is blended linearly and rounded: halfway between 0 and 31 gives 15.5, which
        // rounds to 16.
        return static_cast<std::uint8_t>(std::lround(x + (y - x) * t));
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

// matplotlib's "inferno" at nine evenly spaced points: black through purple
// and red to pale yellow, perceptually uniform like viridis, and printable.
constexpr CRgb kInferno[] = {{0, 0, 4},     {31, 12, 72},   {85, 15, 109},
                             {136, 34, 106}, {186, 54, 85},  {227, 89, 51},
                             {249, 140, 10}, {249, 201, 50}, {252, 255, 164}};

}  // namespace

CRgb PaletteColour(SpectrogramPalette palette, double t) {
    // NaN is turned into 0 first, because clamp would let NaN through.
    t = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0);
    switch (palette) {
        case SpectrogramPalette::Grey: {
            const auto v = static_cast<std::uint8_t>(std::lround(t * 255));
            return {v, v, v};
        }
        case SpectrogramPalette::Inferno: {
            constexpr int last = static_cast<int>(std::size(kInferno)) - 1;
            const double at = t * last;
            // i is capped at last - 1 so that t = 1 mixes fully into the last colour rather than
            // reading past the table. Example: t = 0.3 gives at = 2.4 and i = 2, which is 40 % of
            // the way from the third point to the fourth.
            const int i = std::min(static_cast<int>(at), last - 1);
            return Mix(kInferno[i], kInferno[i + 1], at - i);
        }
        case SpectrogramPalette::Viridis:
        default:
            // Viridis maps t onto the fixed dB scale and lets SpectrogramColour pick the colour.
            return SpectrogramColour(kSpectrogramBottomDb +
                                     t * (kSpectrogramTopDb - kSpectrogramBottomDb));
    }
}

ColourRange AutoColourRange(std::vector<float> levels) {
    // Silence (-inf, or below the scale) would pull the floor to the bottom.
    levels.erase(std::remove_if(levels.begin(), levels.end(),
                                [](float v) { return !(v >= kSpectrogramBottomDb); }),
                 levels.end());
    if (levels.empty()) return ColourRange{};
    // The rank rounds down: 101 levels give rank 10, the eleventh lowest.
    const auto rank =
        static_cast<std::ptrdiff_t>(kFloorPercentile / 100.0 * static_cast<double>(levels.size() - 1));
    // nth_element only partly reorders the vector taken by value; max_element below still scans
    // all of it.
    std::nth_element(levels.begin(), levels.begin() + rank, levels.end());
    ColourRange r;
    r.floorDb = levels[static_cast<size_t>(rank)];
    r.ceilingDb = *std::max_element(levels.begin(), levels.end());
    // Example: a ceiling of -30 with a floor of -35 widens to a floor of -40.
    if (r.ceilingDb - r.floorDb < kMinColourSpanDb) r.floorDb = r.ceilingDb - kMinColourSpanDb;
    return r;
}

ColourRange AutoColourRange(const CSpectrogramHistory& history, int lines) {
    std::vector<float> levels;
    const int shown = std::min(lines, history.Size());
    // The max guards against a negative lines count.
    levels.reserve(static_cast<size_t>(std::max(shown, 0)) * static_cast<size_t>(history.Columns()));
    for (int age = 0; age < shown; ++age) {
        const float* line = history.Line(age);
        levels.insert(levels.end(), line, line + history.Columns());
    }
    return AutoColourRange(std::move(levels));
}

bool CColourScale::SetManualRange(double floorDb, double ceilingDb) {
    if (!(floorDb < ceilingDb)) return false;
    manual_ = {floorDb, ceilingDb};
    return true;
}

bool CColourScale::Follow(const CSpectrogramHistory& history, int lines) {
    return Take(AutoColourRange(history, lines));
}

bool CColourScale::FollowLevels(std::vector<float> levels) {
    return Take(AutoColourRange(std::move(levels)));
}

bool CColourScale::Take(const ColourRange& next) {
    // auto_ keeps following the levels even while the manual range is in use, so switching back
    // starts from a current range. The half-dB margin avoids a redraw on each small wobble.
    const bool moved = std::abs(next.floorDb - auto_.floorDb) > 0.5 ||
                       std::abs(next.ceilingDb - auto_.ceilingDb) > 0.5;
    if (moved) auto_ = next;
    // Only a move of the range in use asks for a redraw.
    return moved && automatic_;
}

double CColourScale::Position(double level) const {
    const ColourRange& r = Range();
    return std::clamp((level - r.floorDb) / (r.ceilingDb - r.floorDb), 0.0, 1.0);
}

CRgb CColourScale::Colour(double level) const {
    return PaletteColour(palette_, Position(level));
}
