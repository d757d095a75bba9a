/*
 * Turns a run's results into verdicts and files. StepResult::Pass and RunResult::Pass decide PASS
 * or FAIL, and LimitCheck reduces one figure's per-cycle values to a single check at its worst
 * cycle. FormatJunit, FormatLogLine and FormatReport render a RunResult. WriteRunFiles writes the
 * files that were asked for, using WriteOutput (standard output, or an atomic file write) and, for
 * the log, a locked append.
 */
#include "cli/production.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>

#include "files/atomic_file.h"
#include "files/json.h"
#include "files/locked_append.h"
#include "measurement/calibration_profile.h"
#include "pelkor_version.h"

namespace {

// Text for XML: the five entities escaped, control characters XML cannot hold dropped.
std::string Xml(const std::string& text) {
    // For example, "a<b" followed by a newline becomes "a&lt;b&#10;". Bytes below 0x20 other than
    // tab and newline, such as a carriage return, are dropped, while bytes of 0x80 and above pass
    // through unchanged.
    std::string out;
    for (const char ch : text) {
        const unsigned char u = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\n': out += "&#10;"; break;
            default:
                if (u >= 0x20 || ch == '\t') out += ch;
        }
    }
    return out;
}

const char* OpText(FigureLimit::Op op) {
    switch (op) {
        case FigureLimit::Op::Less: return "<";
        case FigureLimit::Op::LessOrEqual: return "<=";
        case FigureLimit::Op::Greater: return ">";
        case FigureLimit::Op::GreaterOrEqual: return ">=";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

std::string ValueText(const CheckResult& c) {
    // A check that was not measured, or whose value is infinite or NaN, shows "no figure".
    return c.measured && std::isfinite(c.value) ? NumberText(c.value) : std::string("no figure");
}

}  // namespace

bool StepResult::Pass() const {
    // A step fails on any error, on zero completed cycles, or on fewer than it asked for; 7 of 10
    // fails. If it completed every cycle, it passes only when every check passes.
    if (!error.empty() || completed == 0 || completed < cycles) return false;
    for (const CheckResult& c : checks)
        if (!c.pass) return false;
    return true;
}

bool RunResult::Pass() const {
    // Interrupted and failed runs never pass, nor does a run with no steps.
    if (status != "measured" || steps.empty()) return false;
    for (const StepResult& s : steps)
        if (!s.Pass()) return false;
    return true;
}

std::string FigureUnit(RunFigure figure) {
    const std::string name = RunFigureName(figure);
    // True when the figure's name ends with suffix. For example, a name ending in "_db" gives
    // "dB"; names with none of the four suffixes give no unit.
    const auto ends = [&](const char* suffix) {
        const std::string s(suffix);
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    if (ends("_percent")) return "%";
    if (ends("_db")) return "dB";
    if (ends("_hz")) return "Hz";
    if (ends("_bits")) return "bits";
    return "";
}

CheckResult LimitCheck(const FigureLimit& limit, const std::vector<double>& values) {
    CheckResult c;
    c.name = limit.text;
    c.limit = std::string(OpText(limit.op)) + " " + NumberText(limit.bound);
    c.unit = FigureUnit(limit.figure);
    // With no values the check is neither measured nor passed, and the final line sets its detail
    // to "a cycle gave no figure".
    c.measured = !values.empty();
    c.pass = !values.empty();
    // For upper bounds (< and <=) the worst cycle has the largest value; for lower bounds it has
    // the smallest.
    const bool upper = limit.op == FigureLimit::Op::Less || limit.op == FigureLimit::Op::LessOrEqual;
    int worst = -1;
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (!limit.Passes(v)) c.pass = false;
        // A NaN still goes through Passes, but it marks the check unmeasured and is never chosen
        // as the worst.
        if (std::isnan(v)) {
            c.measured = false;
            continue;
        }
        // For example, "< 3" over {1, 4, 2} picks index 1 (value 4), giving "the worst of 3
        // cycles, cycle 2".
        if (worst < 0 || (upper ? v > values[worst] : v < values[worst])) worst = static_cast<int>(i);
    }
    if (worst >= 0) {
        c.value = values[worst];
        if (values.size() > 1)
            c.detail = "the worst of " + std::to_string(values.size()) + " cycles, cycle " +
                       std::to_string(worst + 1);
    }
    // This replaces the worst-cycle detail whenever any cycle gave NaN.
    if (!c.measured) c.detail = "a cycle gave no figure";
    return c;
}

bool WriteOutput(const std::string& path, const std::string& data, const char* what,
                 std::ostream& out, std::ostream& err) {
    if (path == "-") {
        // Standard output is checked like a file: a full disk is a failure.
        errno = 0;
        out << data << std::flush;
        if (out) return true;
        err << "pelkor-measure: " << what << ": cannot write standard output"
            << (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
        return false;
    }
    std::string error;
    // A file path is written atomically, and any error text from that write is reported.
    if (WriteFileAtomically(path, data, &error)) return true;
    err << "pelkor-measure: " << what << ": " << error << "\n";
    return false;
}

bool AdoptMaskUnit(const SpectralMask& mask, const std::string& where, CliOptions* o,
                   std::string* error) {
    // A relative mask imposes no unit.
    if (mask.relative) return true;
    // An absolute mask sets the level unit to its own; it fails only when a different unit was
    // given explicitly.
    if (o->unitGiven && o->unit != mask.unit) {
        *error = where + " " + mask.path + ": the mask is in " + UnitName(mask.unit) +
                 ", the levels in " + UnitName(o->unit) + "; give the mask's unit or none";
        return false;
    }
    o->unit = mask.unit;
    o->unitGiven = true;
    return true;
}

// Each step gives a "measure" testcase plus one testcase per check. Step times are summed for the
// suite and rounded to milliseconds, so 1.23456 s shows as 1.235.
std::string FormatJunit(const RunResult& run) {
    int tests = 0, failures = 0, errors = 0, skipped = 0;
    double seconds = 0;
    std::ostringstream cases;
    const std::string suite = run.dut.empty() ? std::string("pelkor-measure") : run.dut;
    for (const StepResult& s : run.steps) {
        seconds += s.seconds;
        const std::string classname = Xml(suite + "." + s.name);
        ++tests;
        cases << "  <testcase classname=\"" << classname << "\" name=\"measure\" time=\""
              << NumberText(std::round(s.seconds * 1000) / 1000) << "\">\n";
        cases << "    <system-out>" << Xml(s.settings) << "</system-out>\n";
        // A step counts as run once it completed a cycle or recorded an error; otherwise it was
        // cut off by an earlier step.
        const bool ran = s.completed > 0 || !s.error.empty();
        if (!ran) {
            ++skipped;
            cases << "    <skipped message=\"not run: an earlier step ended the run\"/>\n";
        } else if (!s.error.empty() || s.completed < s.cycles) {
            ++errors;
            const std::string what = s.error.empty() ? "stopped after " + std::to_string(s.completed) +
                                                           " of " + std::to_string(s.cycles) + " cycles"
                                                     : s.error;
            cases << "    <error type=\"acquisition\" message=\"" << Xml(what) << "\"/>\n";
        }
        cases << "  </testcase>\n";
        for (const CheckResult& c : s.checks) {
            ++tests;
            cases << "  <testcase classname=\"" << classname << "\" name=\"" << Xml(c.name)
                  << "\" time=\"0\">\n";
            // Checks of a step that was not run are skipped. A step that ran with an error can
            // still report failed checks.
            if (!ran) {
                ++skipped;
                cases << "    <skipped message=\"not run\"/>\n";
            } else if (!c.pass) {
                ++failures;
                // The unit follows the value only when a value was measured.
                const std::string value = ValueText(c) + (c.unit.empty() || !c.measured ? "" : " " + c.unit);
                const std::string message = c.name + ": measured " + value + ", limit " + c.limit +
                                            (c.unit.empty() ? "" : " " + c.unit);
                // A check named "mask" gets failure type "mask"; every other check gets "limit".
                cases << "    <failure type=\"" << (c.name == "mask" ? "mask" : "limit")
                      << "\" message=\"" << Xml(message) << "\">measured: " << Xml(ValueText(c))
                      << "&#10;limit: " << Xml(c.limit) << "&#10;unit: " << Xml(c.unit)
                      << (c.detail.empty() ? "" : "&#10;" + Xml(c.detail)) << "</failure>\n";
            }
            cases << "  </testcase>\n";
        }
    }
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x << "<testsuite name=\"" << Xml(suite) << "\" tests=\"" << tests << "\" failures=\"" << failures
      << "\" errors=\"" << errors << "\" skipped=\"" << skipped << "\" timestamp=\""
      << Xml(run.started) << "\" time=\"" << NumberText(std::round(seconds * 1000) / 1000) << "\">\n";
    x << "  <properties>\n";
    // Empty fields, such as a missing plan, are still written as empty property values.
    const std::pair<const char*, const std::string*> properties[] = {
        {"dut", &run.dut}, {"plan", &run.planPath}, {"version", &run.version},
        {"instrument", &run.instrument}, {"status", &run.status}};
    for (const auto& [name, value] : properties)
        x << "    <property name=\"" << name << "\" value=\"" << Xml(*value) << "\"/>\n";
    x << "    <property name=\"result\" value=\"" << (run.Pass() ? "PASS" : "FAIL") << "\"/>\n";
    x << "  </properties>\n" << cases.str() << "</testsuite>\n";
    return x.str();
}

std::string FormatLogLine(const RunResult& run) {
    // The returned text plus its trailing newline forms one entry for the --log file.
    CJsonWriter j(true);
    j.BeginObject();
    j.String("dut", run.dut);
    j.String("time", run.started);
    j.String("finished", run.finished);
    j.String("plan", run.planPath);
    j.String("version", run.version);
    j.String("instrument", run.instrument);
    j.String("status", run.status);
    j.String("result", run.Pass() ? "PASS" : "FAIL");
    j.BeginArray("steps");
    for (const StepResult& s : run.steps) {
        j.BeginObject();
        j.String("name", s.name);
        j.Integer("channel", s.channel);
        j.String("result", s.Pass() ? "PASS" : "FAIL");
        j.Integer("completed", s.completed);
        if (!s.error.empty()) j.String("error", s.error);
        j.BeginArray("limits");
        for (const FigureLimit& l : s.limits) {
            j.BeginObject();
            j.String("limit", l.text);
            j.String("figure", RunFigureName(l.figure));
            j.String("op", OpText(l.op));
            j.Number("bound", l.bound);
            j.EndObject();
        }
        // A step with a mask path gets an extra limit entry that stands for the mask as
        // "mask_margin_db >= 0".
        if (!s.maskPath.empty()) {
            j.BeginObject();
            j.String("limit", "mask");
            j.String("figure", "mask_margin_db");
            j.String("op", ">=");
            j.Number("bound", 0);
            j.EndObject();
        }
        j.EndArray();
        j.BeginObject("figures");
        // Bounded by both the figure count and the vector's size, so a step with fewer figure rows
        // lists only those.
        for (int f = 0; f < kRunFigureCount && f < static_cast<int>(s.figures.size()); ++f) {
            j.BeginArray(RunFigureName(static_cast<RunFigure>(f)));
            for (double v : s.figures[f]) j.Number(nullptr, v);
            j.EndArray();
        }
        if (!s.maskPath.empty()) {
            j.BeginArray("mask_margin_db");
            for (double v : s.maskMargins) j.Number(nullptr, v);
            j.EndArray();
        }
        j.EndObject();
        j.EndObject();
    }
    j.EndArray();
    j.EndObject();
    return j.Text() + "\n";
}

// Wraps a measurement made without a plan as a run with one step, using the already-built record
// as the run's JSON.
RunResult SingleRunResult(const CliOptions& o, const std::string& record, StepResult step,
                          bool interrupted) {
    RunResult r;
    r.dut = o.production.dut;
    r.version = kPelkorVersion;
    r.instrument = step.instrument;
    r.started = step.started;
    r.finished = step.finished;
    r.status = interrupted ? "interrupted" : step.error.empty() ? "measured" : "failed";
    // An unnamed step is named for its channel, for example "channel 0".
    if (step.name.empty()) step.name = "channel " + std::to_string(step.channel);
    r.steps.push_back(std::move(step));
    r.json = record;
    return r;
}

bool WriteRunFiles(const CliOptions& o, const RunResult& run, std::ostream& out, std::ostream& err) {
    const ProductionOptions& p = o.production;
    bool written = true;
    // Each requested file is attempted even after an earlier one fails, because the call comes
    // before the && written.
    if (!p.junitPath.empty()) written = WriteOutput(p.junitPath, FormatJunit(run), "--junit", out, err) && written;
    if (!p.reportPath.empty())
        written = WriteOutput(p.reportPath, FormatReport(run), "--report", out, err) && written;
    if (!p.logPath.empty()) {
        std::string error;
        // The log line is appended under a lock, so the log grows by one line per run.
        if (!AppendLocked(p.logPath, FormatLogLine(run), &error)) {
            err << "pelkor-measure: --log: " << error << "\n";
            written = false;
        }
    }
    return written;
}
