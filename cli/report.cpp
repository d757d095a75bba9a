// --report: one self-contained HTML file for the operator to print and file.
#include <cmath>
#include <sstream>

#include "cli/production.h"
#include "measurement/calibration_profile.h"

namespace {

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
        h << "<table class=\"checks\">\n<tr><th>Check</th><th>Measured</th><th>Limit</th><th>Unit</th>"
          << "<th>Verdict</th></tr>\n";
        for (const CheckResult& c : s.checks) {
            h << "<tr><td>" << Html(c.name) << "</td><td>"
              << (c.measured && std::isfinite(c.value) ? NumberText(c.value) : "no figure") << "</td><td>"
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
