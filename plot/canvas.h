// The plot's drawing surface: what a painter needs of it, and nothing of a
// window. The QPainter canvas and the tests' recording canvas implement it.
#pragma once

#include <cstdint>
#include <string>

struct PlotRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const PlotRect&) const = default;
};

struct PlotColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const PlotColor&) const = default;
};

inline constexpr PlotColor kBlack{0, 0, 0};
inline constexpr PlotColor kWhite{255, 255, 255};
inline constexpr PlotColor kGridColor{220, 220, 220};
inline constexpr PlotColor kLabelBackground{200, 200, 200};
inline constexpr PlotColor kTraceColor{255, 0, 0};
inline constexpr PlotColor kMarkerColor{0, 0, 255};
inline constexpr PlotColor kHarmonicColor{255, 0, 0};

// What the painter needs of a drawing surface. Pens are solid and one pixel
// wide; the surface starts with a black pen, black text on white.
class CPlotCanvas {
  public:
    virtual ~CPlotCanvas() = default;
    // Outline in the current pen, white inside; covers left..right-1, top..bottom-1.
    virtual void Rectangle(const PlotRect& rect) = 0;
    // Selects a pen of this colour and returns the colour of the pen it replaced.
    virtual PlotColor SelectPen(PlotColor color) = 0;
    virtual void MoveTo(int x, int y) = 0;
    // A line from the current point that covers its start and stops one pixel
    // short of (x, y), which becomes the current point.
    virtual void LineTo(int x, int y) = 0;
    virtual void SetBkColor(PlotColor color) = 0;
    virtual void SetTextColor(PlotColor color) = 0;
    // Text with its top-left corner at (x, y) on an opaque background.
    virtual void TextOut(int x, int y, const std::string& text) = 0;
};

// Restores the earlier pen when a drawing step is done with its own.
class CPenScope {
  public:
    CPenScope(CPlotCanvas& canvas, PlotColor color)
        : canvas_(canvas), previous_(canvas.SelectPen(color)) {}
    ~CPenScope() { canvas_.SelectPen(previous_); }
    CPenScope(const CPenScope&) = delete;
    CPenScope& operator=(const CPenScope&) = delete;

  private:
    CPlotCanvas& canvas_;
    PlotColor previous_;
};
