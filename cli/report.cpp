// --report: one self-contained HTML file for the operator to print and file.
#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "cli/production.h"
#include "measurement/calibration_profile.h"
#include "plot/plot.h"
#include "plot/svg_canvas.h"

namespace {

// A measured figure for the reader: six significant digits ('.' whatever the
// locale); the embedded record keeps every digit.
std::string Shown(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(6);
    out << value;
    return out.str();
}

std::string Html(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += ch;
        }
    }
    return out;
}

// JSON inside <script>: "</" would end the element early; "<\/" reads the same.
std::string ScriptSafe(const std::string& json) {
    std::string out;
    for (size_t i = 0; i < json.size(); ++i) {
        out += json[i];
        if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') out += '\\';
    }
    return out;
}

// The plot's frame in the picture: the dialog's margins around 590 x 280 pixels.
constexpr PlotRect kPictureClient{0, 0, kPlotMarginLeft + 590 + kPlotMarginRight,
                                  kPlotMarginTop + 280 + kPlotMarginBottom};
constexpr int kPictureTop = kPlotMarginTop - 12;  // room for the top label

// A bound of the mask along the frame, on the plot's scale: a dBc bound sits
// that far below the fundamental, an absolute one as far from the fundamental's
// level in the unit.
void DrawBound(CPlotCanvas& canvas, const PlotRect& r, const StepResult& s, bool upper) {
    const SpectralMask& mask = *s.mask;
    if ((upper ? mask.max : mask.min).empty()) return;
    const MeasurementState& state = *s.last;
    const int h = state.sampleCount / 2;
    const double reference = mask.relative ? s.fundamentalLevelDbm
                                           : s.fundamentalLevelDbm - s.fundamentalLevel;
    for (int k = 1; k < h; ++k) {
        const double f = static_cast<double>(k) * state.sampleRate / state.sampleCount;
        const double level = reference + (upper ? mask.MaxAt(f) : mask.MinAt(f));
        const int y = std::clamp(LevelToY(r, level), r.top + 1, r.bottom - 2);
        if (k == 1)
            canvas.MoveTo(EntryToX(r, k, h), y);
        else
            canvas.LineTo(EntryToX(r, k, h), y);
    }
}

// The step's last spectrum as the dialog draws it, with the mask in blue and
// the checks written in the frame's top left corner.
std::string SpectrumPicture(const StepResult& s) {
    PlotArea area;
    area.traceReady = true;  // the dialog's first paint draws no trace; this one does
    PlotLayers layers;
    layers.overlay = [&s](CPlotCanvas& canvas, const PlotRect& r) {
        if (s.mask) {
            CPenScope pen(canvas, kMarkerColor);
            DrawBound(canvas, r, s, true);
            DrawBound(canvas, r, s, false);
        }
        canvas.SetBkColor(kWhite);
        int y = r.top + 3;
        for (const CheckResult& c : s.checks) {
            canvas.SetTextColor(c.pass ? PlotColor{0, 112, 0} : kTraceColor);
            canvas.TextOut(r.left + 6, y, c.name + " " + (c.pass ? "PASS" : "FAIL"));
            y += 14;
        }
    };
    CSvgCanvas canvas(0, kPictureTop, kPictureClient.Width(),
                      kPictureClient.Height() - kPictureTop);
    PaintPlot(canvas, kPictureClient, *s.last, area, nullptr, &layers);
    return canvas.Svg();
}

}  // namespace

std::string FormatReport(const RunResult& run) {
    const bool pass = run.Pass();
    std::ostringstream h;
    h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<title>" << Html(run.dut.empty() ? "Pelkor test report" : run.dut + " test report")
      << "</title>\n<style>\n"
      << "body{font-family:sans-serif;margin:2em;color:#000}\n"
      << "table{border-collapse:collapse;margin:.5em 0}\n"
      << "td,th{border:1px solid #888;padding:.2em .6em;text-align:left}\n"
      << ".verdict{font-size:4em;font-weight:bold;margin:.2em 0}\n"
      << ".PASS{color:#070}.FAIL{color:#c00}\n"
      << "section{page-break-inside:avoid;margin-top:1.5em}\n"
      << "svg{border:1px solid #888;max-width:100%;height:auto}\n"
      << "@media print{body{margin:1cm}}\n</style>\n</head>\n<body>\n";
    h << "<h1>Pelkor test report</h1>\n<table>\n";
    const std::pair<const char*, std::string> rows[] = {
        {"DUT", run.dut.empty() ? "-" : run.dut},
        {"Started", run.started},
        {"Finished", run.finished},
        {"Pelkor", "pelkor-measure " + run.version},
        {"Instrument", run.instrument},
        {"Plan", run.planPath.empty() ? "-" : run.planPath},
        {"Status", run.status}};
    for (const auto& [name, value] : rows)
        h << "<tr><th>" << name << "</th><td>" << Html(value) << "</td></tr>\n";
    h << "</table>\n<div id=\"verdict\" class=\"verdict " << (pass ? "PASS" : "FAIL") << "\">"
      << (pass ? "PASS" : "FAIL") << "</div>\n";
    for (const StepResult& s : run.steps) {
        const bool ok = s.Pass();
        h << "<section class=\"step\">\n<h2>" << Html(s.name) << " <span class=\"" << (ok ? "PASS" : "FAIL")
          << "\">" << (ok ? "PASS" : "FAIL") << "</span></h2>\n";
        h << "<p>Channel " << s.channel << (s.channelName.empty() ? "" : " (" + Html(s.channelName) + ")")
          << ": " << Html(s.settings) << "; " << s.completed << " of " << s.cycles
          << " cycles measured.</p>\n";
        if (!s.error.empty()) h << "<p class=\"FAIL\">" << Html(s.error) << "</p>\n";
        if (s.last) h << "<figure>\n" << SpectrumPicture(s) << "</figure>\n";
        h << "<table class=\"checks\">\n<tr><th>Check</th><th>Measured</th><th>Limit</th><th>Unit</th>"
          << "<th>Verdict</th></tr>\n";
        for (const CheckResult& c : s.checks) {
            h << "<tr><td>" << Html(c.name) << "</td><td>"
              << (c.measured && std::isfinite(c.value) ? Shown(c.value) : "no figure") << "</td><td>"
              << Html(c.limit) << "</td><td>" << Html(c.unit) << "</td><td class=\""
              << (c.pass ? "PASS" : "FAIL") << "\">" << (c.pass ? "PASS" : "FAIL")
              << (c.detail.empty() ? "" : " (" + Html(c.detail) + ")") << "</td></tr>\n";
        }
        h << "</table>\n</section>\n";
    }
    h << "<script type=\"application/json\" id=\"pelkor-run\">\n" << ScriptSafe(run.json)
      << "</script>\n</body>\n</html>\n";
    return h.str();
}
