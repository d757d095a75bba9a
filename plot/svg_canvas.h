// The plot's canvas as SVG text, so a picture of the plot goes into a file (the
// command line's HTML report) without a window or Qt. Lines of one pen in a row
// become one path; text sits on an opaque box as TextOut's does.
#pragma once

#include <sstream>
#include <string>

#include "plot/canvas.h"

class CSvgCanvas : public CPlotCanvas {
  public:
    // A picture of width x height pixels showing the area from (x, y) of the
    // painter's coordinates.
    CSvgCanvas(int x, int y, int width, int height);

    void Rectangle(const PlotRect& rect) override;
    PlotColor SelectPen(PlotColor color) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void SetBkColor(PlotColor color) override { background_ = color; }
    void SetTextColor(PlotColor color) override { text_ = color; }
    void TextOut(int x, int y, const std::string& text) override;

    // The whole <svg> element.
    std::string Svg();

  private:
    void EndPath();

    std::ostringstream body_;
    std::string path_;  // the open path's d, empty when none is open
    int x_ = 0, y_ = 0;        // the current point
    int endX_ = 0, endY_ = 0;  // where the open path ends
    int viewX_, viewY_, width_, height_;
    PlotColor pen_ = kBlack;
    PlotColor background_ = kWhite;
    PlotColor text_ = kBlack;
};

// "rgb(255,0,0)"
std::string SvgColor(PlotColor color);
// Text for XML.
std::string SvgText(const std::string& text);
