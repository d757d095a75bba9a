#include "cli/limits.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

struct OpText {
    const char* text;
    FigureLimit::Op op;
};
// Two-character operators first, so "<=" is not read as "<" and "=0.1".
constexpr OpText kOps[] = {{"<=", FigureLimit::Op::LessOrEqual},
                           {">=", FigureLimit::Op::GreaterOrEqual},
                           {"<", FigureLimit::Op::Less},
                           {">", FigureLimit::Op::Greater}};

std::string FigureNames() {
    std::string names;
    for (int f = 0; f < kRunFigureCount; ++f) {
        if (f > 0) names += ", ";
        names += RunFigureName(static_cast<RunFigure>(f));
    }
    return names;
}

std::string Num(double v) {
    if (!std::isfinite(v)) return "null";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string Short(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

}  // namespace

bool FigureLimit::Passes(double value) const {
    if (!std::isfinite(value)) return false;
    switch (op) {
        case Op::Less:
            return value < bound;
        case Op::LessOrEqual:
            return value <= bound;
        case Op::Greater:
            return value > bound;
        case Op::GreaterOrEqual:
            return value >= bound;
    }
    return false;
}

bool ParseFigureLimit(const std::string& text, FigureLimit* limit, std::string* error) {
    const std::string expected =
        "expected FIGURE<VALUE, <=, > or >= with FIGURE one of " + FigureNames();
    const size_t at = text.find_first_of("<>");
    if (at == std::string::npos || at == 0) {
        *error = "'" + text + "': " + expected;
        return false;
    }
    const std::string name = text.substr(0, at);
    int figure = -1;
    for (int f = 0; f < kRunFigureCount; ++f) {
        if (name == RunFigureName(static_cast<RunFigure>(f))) figure = f;
    }
    if (figure < 0) {
        *error = "'" + text + "': '" + name + "' is not a figure; allowed: " + FigureNames();
        return false;
    }
    const OpText* op = nullptr;
    for (const OpText& o : kOps) {
        if (text.compare(at, std::char_traits<char>::length(o.text), o.text) == 0) {
            op = &o;
            break;
        }
    }
    const std::string number = text.substr(at + std::char_traits<char>::length(op->text));
    char* end = nullptr;
    const double bound = number.empty() ? 0.0 : std::strtod(number.c_str(), &end);
    // strtod skips leading blanks and reads "inf" and "nan": none is a limit.
    if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(bound) ||
        number.find_first_of(" \t\n") != std::string::npos) {
        *error = "'" + text + "': '" + number + "' is not a number; " + expected;
        return false;
    }
    limit->figure = static_cast<RunFigure>(figure);
    limit->op = op->op;
    limit->bound = bound;
    limit->text = text;
    return true;
}

std::string FormatLimitVerdicts(const std::vector<FigureLimit>& limits, const DistortionMetrics& m,
                                bool* failed) {
    if (limits.empty()) return {};
    std::string line = "  limits:";
    for (const FigureLimit& l : limits) {
        const double v = m.valid ? RunFigureValue(m, l.figure) : std::nan("");
        const bool pass = l.Passes(v);
        if (!pass) *failed = true;
        line += " " + l.text + " " + (pass ? "PASS" : "FAIL") + " (" +
                (std::isfinite(v) ? Short(v) : std::string("no figure")) + ")";
    }
    return line + "\n";
}

std::string FormatStatsTable(const CMetricsStats& stats, const char* over) {
    char row[160];
    std::string table = "Statistics over " + std::to_string(stats.Runs()) + " " + over;
    if (stats.Skipped() > 0)
        table += " (" + std::to_string(stats.Skipped()) + " without figures left out)";
    table += ":\n";
    std::snprintf(row, sizeof row, "  %-15s %14s %14s %14s %14s\n", "figure", "mean", "min", "max",
                  "stddev");
    table += row;
    if (stats.Runs() == 0) return table;
    for (int f = 0; f < kRunFigureCount; ++f) {
        const CRunningStats& s = stats.Of(static_cast<RunFigure>(f));
        std::snprintf(row, sizeof row, "  %-15s %14.6g %14.6g %14.6g %14.6g\n",
                      RunFigureName(static_cast<RunFigure>(f)), s.Mean(), s.Min(), s.Max(),
                      s.StdDev());
        table += row;
    }
    return table;
}

std::string StatsJsonMembers(const CMetricsStats& stats) {
    std::string j = "\"runs\":" + std::to_string(stats.Runs()) +
                    ",\"skipped\":" + std::to_string(stats.Skipped());
    for (int f = 0; f < kRunFigureCount; ++f) {
        const CRunningStats& s = stats.Of(static_cast<RunFigure>(f));
        const bool any = stats.Runs() > 0;
        j += ",\"" + std::string(RunFigureName(static_cast<RunFigure>(f))) + "\":{\"mean\":" +
             (any ? Num(s.Mean()) : "null") + ",\"min\":" + (any ? Num(s.Min()) : "null") +
             ",\"max\":" + (any ? Num(s.Max()) : "null") +
             ",\"stddev\":" + (any ? Num(s.StdDev()) : "null") + "}";
    }
    return j;
}
