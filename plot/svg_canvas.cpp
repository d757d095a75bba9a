/*
 * Turns the plot canvas's drawing calls into SVG markup. Rectangles and text are written to body_
 * as they arrive, while LineTo calls under one pen build up in path_, and EndPath writes them out
 * as a single path element. Rectangle, TextOut, a change to another pen colour, and Svg each call
 * EndPath first, so the order of elements matches the order of calls. Svg wraps the body in an svg
 * element whose viewBox starts at the constructor's origin, inside a group shifted by half a
 * pixel.
 */
#include "plot/svg_canvas.h"

namespace {

// The dialog's 8-point font at 96 DPI: about 6 pixels a character, 13 a line.
constexpr int kCharWidth = 6;
constexpr int kLineHeight = 13;

}  // namespace

std::string SvgColor(PlotColor c) {
    return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

std::string SvgText(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Bytes below 0x20, tab and newline among them, are dropped, while bytes from 0x80
                // up pass through unchanged, so UTF-8 text stays intact.
                if (static_cast<unsigned char>(ch) >= 0x20) out += ch;
        }
    }
    return out;
}

CSvgCanvas::CSvgCanvas(int x, int y, int width, int height)
    : viewX_(x), viewY_(y), width_(width), height_(height) {}

void CSvgCanvas::EndPath() {
    if (path_.empty()) return;
    // The whole path takes the current pen, because SelectPen ends the path before the colour
    // changes.
    body_ << "<path d=\"" << path_ << "\" stroke=\"" << SvgColor(pen_) << "\"/>\n";
    path_.clear();
}

void CSvgCanvas::Rectangle(const PlotRect& r) {
    EndPath();
    // The outline covers left..right-1 and top..bottom-1 (the group's half-pixel
    // shift puts lines on pixel centres).
    body_ << "<rect x=\"" << r.left << "\" y=\"" << r.top << "\" width=\""
          << r.Width() - 1 << "\" height=\"" << r.Height() - 1 << "\" fill=\"white\" stroke=\""
          << SvgColor(pen_) << "\"/>\n";
}

PlotColor CSvgCanvas::SelectPen(PlotColor color) {
    const PlotColor previous = pen_;
    if (!(color == pen_)) EndPath();
    pen_ = color;
    return previous;
}

void CSvgCanvas::MoveTo(int x, int y) {
    x_ = x;
    y_ = y;
}

void CSvgCanvas::LineTo(int x, int y) {
    // A line that starts where the path ends continues it; any other starts a piece.
    if (path_.empty() || x_ != endX_ || y_ != endY_)
        path_ += (path_.empty() ? "M" : " M") + std::to_string(x_) + " " + std::to_string(y_);
    // For example, MoveTo(0,0), LineTo(5,0), LineTo(5,5), MoveTo(9,9), LineTo(9,12) gives "M0 0 L5
    // 0 L5 5 M9 9 L9 12", since only the last line starts away from where the path ended.
    path_ += " L" + std::to_string(x) + " " + std::to_string(y);
    x_ = endX_ = x;
    y_ = endY_ = y;
}

void CSvgCanvas::TextOut(int x, int y, const std::string& text) {
    EndPath();
    // The box is kCharWidth per byte wide, so "abc" gets an 18 by 13 box, and a multibyte UTF-8
    // character widens it by more than one character.
    body_ << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\""
          << kCharWidth * static_cast<int>(text.size()) << "\" height=\"" << kLineHeight
          << "\" fill=\"" << SvgColor(background_) << "\"/>\n";
    // The baseline sits 3 pixels above the box's bottom edge, at y + 10.
    body_ << "<text x=\"" << x << "\" y=\"" << y + kLineHeight - 3 << "\" fill=\"" << SvgColor(text_)
          << "\">" << SvgText(text) << "</text>\n";
}

std::string CSvgCanvas::Svg() {
    // A trailing run of lines is written out here, and body_ is kept, so a second call returns the
    // same picture.
    EndPath();
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width_ << "\" height=\"" << height_
        << "\" viewBox=\"" << viewX_ << " " << viewY_ << " " << width_ << " " << height_
        << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
        << "<g fill=\"none\" stroke-width=\"1\" shape-rendering=\"crispEdges\" "
        << "transform=\"translate(0.5 0.5)\">\n"
        << body_.str() << "</g>\n</svg>\n";
    return svg.str();
}
