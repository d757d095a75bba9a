// --summary: each step's figures over the runs of a --log file: count, yield,
// mean, standard deviation, extremes and, against the run's limits, Cpk.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/measure.h"
#include "cli/production.h"
#include "files/json.h"
#include "measurement/calibration_profile.h"

namespace {

// One limit parsed from a step record; RunSummary stores only the four listed ops, so the final
// return covers ">=", and Upper can read op[0] because op is never empty.
struct Bound {
    std::string op;  // "<", "<=", ">", ">="
    double value = 0;
    bool Keeps(double v) const {
        if (op == "<") return v < value;
        if (op == "<=") return v <= value;
        if (op == ">") return v > value;
        return v >= value;
    }
    bool Upper() const { return op[0] == '<'; }
};

// Values and noFigure build up over every run that lists the figure, while bounds and limitTexts
// are replaced each time the figure appears.
struct FigureSummary {
    std::vector<double> values;  // finite ones
    long long noFigure = 0;      // cycles that gave none: counted, failing every limit
    std::vector<Bound> bounds;   // of the newest run that gave any
    std::vector<std::string> limitTexts;
};

// Steps from different runs are merged by name alone, so runs counts the records that contain a
// step of that name.
struct StepSummary {
    std::string name;
    long long runs = 0, passed = 0;
    std::vector<std::string> order;  // figures in the order first seen
    std::map<std::string, FigureSummary> figures;
};

// NaN marks a figure that cannot be computed; Cell prints it as "-" and the JSON writer receives
// it as it is.
struct Stats {
    long long count = 0;
    double yield = NAN, mean = NAN, std = NAN, min = NAN, max = NAN, cpk = NAN;
};

// Cycles with no figure add to count but never to kept, so they lower the yield. For example,
// values {1,2,3}, one missing cycle and a "<=" 2.5 limit give count 4, kept 2 and yield 50; mean
// 2, std 1 and Cpk (2.5-2)/3 ≈ 0.17.
Stats Compute(const FigureSummary& f) {
    Stats s;
    const std::vector<double>& v = f.values;
    s.count = static_cast<long long>(v.size()) + f.noFigure;
    if (s.count == 0) return s;
    long long kept = 0;
    double sum = 0;
    s.min = HUGE_VAL;
    s.max = -HUGE_VAL;
    for (const double x : v) {
        bool keeps = true;
        for (const Bound& b : f.bounds) keeps = keeps && b.Keeps(x);
        kept += keeps ? 1 : 0;
        sum += x;
        s.min = std::min(s.min, x);
        s.max = std::max(s.max, x);
    }
    // Yield is reported only when there is a limit to judge against; otherwise it stays NaN.
    if (!f.bounds.empty()) s.yield = 100.0 * static_cast<double>(kept) / static_cast<double>(s.count);
    // When every cycle lacked a figure, min and max still hold the ±HUGE_VAL seeds, so they are
    // reset to NaN here.
    if (v.empty()) {
        s.min = s.max = NAN;
        return s;
    }
    s.mean = sum / static_cast<double>(v.size());
    // One value has no sample deviation, so std stays NaN, and Cpk then stays NaN too.
    if (v.size() >= 2) {
        double squares = 0;
        for (const double x : v) squares += (x - s.mean) * (x - s.mean);
        s.std = std::sqrt(squares / static_cast<double>(v.size() - 1));  // sample deviation
    }
    // Cpk: the nearer limit's distance from the mean in units of 3 sigma; a
    // one-sided limit has that side only.
    if (!f.bounds.empty() && std::isfinite(s.std) && s.std > 0) {
        // Starting from HUGE_VAL, the smallest margin over all limits wins; a mean beyond a limit
        // gives a negative Cpk.
        double cpk = HUGE_VAL;
        for (const Bound& b : f.bounds)
            cpk = std::min(cpk, (b.Upper() ? b.value - s.mean : s.mean - b.value) / (3 * s.std));
        s.cpk = cpk;
    }
    return s;
}

// Right-aligns v in width columns with six significant digits; NaN and infinities show as "-".
std::string Cell(double v, int width) {
    std::ostringstream o;
    o << std::setw(width);
    if (!std::isfinite(v))
        o << "-";
    else
        o << std::setprecision(6) << v;
    return o.str();
}

}  // namespace

// Reads the log as one JSON run record per line, merges steps and figures across runs, then writes
// either a JSON summary to jsonPath or a table to out.
int RunSummary(const std::string& logPath, const std::string& jsonPath, std::ostream& out,
               std::ostream& err) {
    std::ifstream in(logPath, std::ios::binary);
    if (!in) {
        err << "pelkor-measure: --summary " << logPath << ": cannot be read\n";
        return kExitBadArguments;
    }
    std::vector<StepSummary> steps;
    long long runs = 0, passed = 0, skipped = 0;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before the blank-line check, so the reported line numbers match the file even
        // when blank lines are skipped.
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // With exceptions off, a parse error yields a discarded value instead of throwing.
        const nlohmann::json run = nlohmann::json::parse(line, nullptr, false);
        if (run.is_discarded() || !run.is_object() || !run.contains("steps") ||
            !run["steps"].is_array()) {
            // A line a crashed run left half written: said, and not counted.
            err << "pelkor-measure: --summary " << logPath << ":" << number
                << ": not a run record; skipped\n";
            ++skipped;
            continue;
        }
        ++runs;
        // A missing or non-string-PASS result counts as a run that did not pass.
        passed += run.value("result", "") == "PASS" ? 1 : 0;
        for (const nlohmann::json& st : run["steps"]) {
            if (!st.is_object()) continue;
            const std::string name = st.value("name", "");
            // A linear search keeps the steps in first-seen order, and that order is the output
            // order.
            auto it = std::find_if(steps.begin(), steps.end(),
                                   [&](const StepSummary& s) { return s.name == name; });
            if (it == steps.end()) {
                steps.emplace_back();
                steps.back().name = name;
                it = steps.end() - 1;
            }
            StepSummary& s = *it;
            ++s.runs;
            s.passed += st.value("result", "") == "PASS" ? 1 : 0;
            // Limits are gathered per figure for this run only; a limit without a "figure" key is
            // filed under the empty name.
            std::map<std::string, std::vector<Bound>> bounds;
            std::map<std::string, std::vector<std::string>> texts;
            if (st.contains("limits") && st["limits"].is_array()) {
                for (const nlohmann::json& l : st["limits"]) {
                    if (!l.is_object() || !l.contains("bound") || !l["bound"].is_number()) continue;
                    const std::string op = l.value("op", "");
                    if (op != "<" && op != "<=" && op != ">" && op != ">=") continue;
                    bounds[l.value("figure", "")].push_back({op, l["bound"].get<double>()});
                    texts[l.value("figure", "")].push_back(l.value("limit", ""));
                }
            }
            if (!st.contains("figures") || !st["figures"].is_object()) continue;
            for (const auto& [figure, values] : st["figures"].items()) {
                if (!values.is_array()) continue;
                // Checked before operator[] below creates the entry; otherwise order would never
                // record the figure.
                if (!s.figures.count(figure)) s.order.push_back(figure);
                FigureSummary& f = s.figures[figure];
                for (const nlohmann::json& v : values) {
                    // Non-numbers, null and non-finite entries count as cycles with no figure.
                    if (v.is_number() && std::isfinite(v.get<double>()))
                        f.values.push_back(v.get<double>());
                    else
                        ++f.noFigure;
                }
                // Taken from this run even when it is empty, so a run that lists the figure
                // without limits clears the earlier ones.
                f.bounds = bounds[figure];
                f.limitTexts = texts[figure];
            }
        }
    }
    // A file holding only blank or skipped lines is treated as bad arguments, not as an empty
    // summary.
    if (runs == 0) {
        err << "pelkor-measure: --summary " << logPath << ": no run records\n";
        return kExitBadArguments;
    }
    const double yield = 100.0 * static_cast<double>(passed) / static_cast<double>(runs);
    // A JSON path replaces the table, not adds to it.
    if (!jsonPath.empty()) {
        CJsonWriter j;
        j.BeginObject();
        j.String("file", logPath);
        j.Integer("runs", runs);
        j.Integer("passed", passed);
        j.Number("yield_percent", yield);
        j.Integer("skipped_lines", skipped);
        j.BeginArray("steps");
        for (const StepSummary& s : steps) {
            j.BeginObject();
            j.String("name", s.name);
            j.Integer("runs", s.runs);
            j.Integer("passed", s.passed);
            // s.runs is at least 1, because a step exists only after a record that contained it.
            j.Number("yield_percent", 100.0 * static_cast<double>(s.passed) / static_cast<double>(s.runs));
            j.BeginObject("figures");
            for (const std::string& name : s.order) {
                const FigureSummary& f = s.figures.at(name);
                const Stats st = Compute(f);
                j.BeginObject(name.c_str());
                j.Integer("count", st.count);
                j.Number("yield_percent", st.yield);
                j.Number("mean", st.mean);
                j.Number("std", st.std);
                j.Number("min", st.min);
                j.Number("max", st.max);
                j.Number("cpk", st.cpk);
                j.BeginArray("limits");
                for (const std::string& t : f.limitTexts) j.String(nullptr, t);
                j.EndArray();
                j.EndObject();
            }
            j.EndObject();
            j.EndObject();
        }
        j.EndArray();
        j.EndObject();
        // The exit status reports whether the JSON reached its destination.
        return WriteOutput(jsonPath, j.Text(), "--json", out, err) ? kExitMeasured : kExitOutputFailed;
    }
    std::ostringstream o;
    o << logPath << ": " << runs << " run" << (runs == 1 ? "" : "s") << ", " << passed
      << " PASS, yield " << NumberText(std::round(yield * 10) / 10) << " %\n";
    for (const StepSummary& s : steps) {
        o << "step '" << s.name << "': " << s.runs << " run" << (s.runs == 1 ? "" : "s") << ", yield "
          << NumberText(std::round(1000.0 * s.passed / s.runs) / 10) << " %\n";
        o << "  " << std::left << std::setw(20) << "figure" << std::right << std::setw(7) << "count"
          << std::setw(9) << "yield %" << std::setw(13) << "mean" << std::setw(13) << "std"
          << std::setw(13) << "min" << std::setw(13) << "max" << std::setw(9) << "Cpk" << "\n";
        for (const std::string& name : s.order) {
            const Stats st = Compute(s.figures.at(name));
            // Cpk is rounded to two decimals; NaN survives the rounding and prints as "-".
            o << "  " << std::left << std::setw(20) << name << std::right << std::setw(7) << st.count
              << Cell(std::round(st.yield * 10) / 10, 9) << Cell(st.mean, 13) << Cell(st.std, 13)
              << Cell(st.min, 13) << Cell(st.max, 13) << Cell(std::round(st.cpk * 100) / 100, 9) << "\n";
        }
    }
    // The whole table is built first and written in one piece.
    out << o.str() << std::flush;
    return kExitMeasured;
}
