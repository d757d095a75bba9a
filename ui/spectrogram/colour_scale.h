// The spectrogram's colours: which levels the palette spans, and the palettes.
//
// A fixed +20 to -180 dB scale gives the noise and a harmonic 20 dB above it
// nearly the same colour and leaves much of the palette unused, so by default
// the range follows what is shown: from the noise floor (a low percentile of
// the levels of the visible lines) to the peak (their highest). The operator
// can set the floor and the ceiling instead. No widget code here.
#pragma once

#include <vector>

#include "ui/spectrogram/spectrogram_map.h"

enum class SpectrogramPalette { Viridis, Grey, Inferno };
inline constexpr int kSpectrogramPaletteCount = 3;
// Names as the palette list shows them, in enum order.
inline constexpr const char* kSpectrogramPaletteNames[kSpectrogramPaletteCount] = {
    "Viridis", "Grey", "Inferno"};

// The percentile of the visible levels taken as the noise floor.
inline constexpr double kFloorPercentile = 10.0;
// The narrowest range: a flat picture shows as one colour, not as noise.
inline constexpr double kMinColourSpanDb = 10.0;

struct ColourRange {
    double floorDb = kSpectrogramBottomDb;
    double ceilingDb = kSpectrogramTopDb;
    bool operator==(const ColourRange&) const = default;
};

// The palette's colour at t, 0 (floor) to 1 (ceiling); t outside is clamped.
CRgb PaletteColour(SpectrogramPalette palette, double t);

// The automatic range of levels: floor at kFloorPercentile, ceiling at the
// highest, at least kMinColourSpanDb apart (widened downwards). Levels below
// the fixed scale's bottom (silence, -inf) do not count. None: the fixed scale.
ColourRange AutoColourRange(std::vector<float> levels);
// The same over the newest `lines` lines of history.
ColourRange AutoColourRange(const CSpectrogramHistory& history, int lines);

class CColourScale {
  public:
    bool Automatic() const { return automatic_; }
    SpectrogramPalette Palette() const { return palette_; }
    // The range in use: the automatic one, or the operator's.
    const ColourRange& Range() const { return automatic_ ? auto_ : manual_; }
    const ColourRange& ManualRange() const { return manual_; }

    void SetAutomatic(bool on) { automatic_ = on; }
    void SetPalette(SpectrogramPalette palette) { palette_ = palette; }
    // floor must lie below ceiling; false (and nothing changed) otherwise.
    bool SetManualRange(double floorDb, double ceilingDb);
    // Follows the shown lines; true when the range in use moved by more than
    // half a dB (the picture then wants redrawing).
    bool Follow(const CSpectrogramHistory& history, int lines);
    // The same over any levels shown (a recording's overview).
    bool FollowLevels(std::vector<float> levels);

    CRgb Colour(double level) const;
    // t of a level on the range in use (0 floor, 1 ceiling, clamped).
    double Position(double level) const;

  private:
    bool Take(const ColourRange& next);

    bool automatic_ = true;
    SpectrogramPalette palette_ = SpectrogramPalette::Viridis;
    ColourRange manual_;
    ColourRange auto_;
};
