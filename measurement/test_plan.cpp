/*
 * Parses a TOML test plan into a TestPlan and stops at the first problem, leaving a "FILE:LINE:
 * KEY: ..." message in *error. ParseTestPlan checks the top-level keys dut and step, then hands
 * each [[step]] table to CStepReader. The reader checks each key's type and range, maps rate,
 * samples and bits to table positions, and resolves mask paths against the plan's folder. Step
 * names, including the defaults given to unnamed steps, must differ across the plan. Problem holds
 * the path and the error pointer; its At writes the message and returns false, so each check can
 * end with a return of it.
 */
#include "measurement/test_plan.h"

#include <cmath>
#include <filesystem>
#include <set>
#include <string_view>

#include "analysis/windows.h"
#include "files/small_text_file.h"
#include "measurement/state.h"

// One translation unit parses TOML: the header-only form, so the Windows cross
// build needs no library of it.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace {

// Where the problem is and what was expected: "FILE:LINE: KEY: expected ...".
struct Problem {
    // Held by reference: a Problem must not outlive the path string given to ParseTestPlan.
    const std::string& path;
    std::string* error;

    bool At(const toml::node& node, const std::string& key, const std::string& what) const {
        // The line is the node's source position as the TOML parser recorded it.
        return At(static_cast<int>(node.source().begin.line), key, what);
    }
    bool At(int line, const std::string& key, const std::string& what) const {
        *error = path + ":" + std::to_string(line) + ": " + key + ": " + what;
        return false;
    }
};

// Any type not listed, such as TOML's date, time and date-time values, is named a date or time.
const char* TypeName(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "a whole number";
        case toml::node_type::floating_point:
            return "a number with a fraction";
        case toml::node_type::boolean:
            return "true or false";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::table:
            return "a table";
        default:
            return "a date or time";
    }
}

// "expected a whole number, not a string"
std::string Expected(const std::string& what, const toml::node& node) {
    return "expected " + what + ", not " + TypeName(node);
}

// Reads one [[step]] table into a PlanStep. It shares the plan's Problem and keeps the plan's
// folder to resolve relative mask paths.
class CStepReader {
  public:
    CStepReader(const Problem& problem, const std::string& folder)
        : problem_(problem), folder_(folder) {}

    bool Read(const toml::table& table, int index, PlanStep* step) {
        // Keys in messages take this prefix, so rate in the third step reads "step 3 rate".
        const std::string where = "step " + std::to_string(index) + " ";
        // The table's own line, kept for the duplicate-name message that ParseTestPlan writes
        // after Read.
        step->line = static_cast<int>(table.source().begin.line);
        // Keys are checked in table order, and the first bad one returns false. The step may then
        // be partly filled, but the caller drops it.
        for (auto&& [k, node] : table) {
            const std::string key = where + std::string(k.str());
            const std::string_view name = k.str();
            bool ok = true;
            if (name == "name") {
                ok = Text(node, key, &step->name) && NotEmpty(node, key, step->name);
            } else if (name == "channel") {
                // The optional is given a value first so Whole can write through it.
                step->channel = 0;
                ok = Whole(node, key, kMinChannel, kMaxChannel, &*step->channel);
            } else if (name == "rate") {
                // The step keeps the position in SampleRateTable, not the rate itself. A rate not
                // in the table gives -1 and a message listing AllowedRates().
                ok = TableEntry(node, key, "a sample rate of the instrument", AllowedRates(),
                                [](long long v) {
                                    for (int i = 0; i < kSampleRateCount; ++i)
                                        if (SampleRateTable[i].rate == v) return i;
                                    return -1;
                                },
                                &step->rateIndex);
            } else if (name == "samples") {
                ok = TableEntry(node, key, "a block size of the instrument", AllowedCounts(),
                                [](long long v) {
                                    for (int i = 0; i < kSampleCountCount; ++i)
                                        if (SampleCountTable[i].count == v) return i;
                                    return -1;
                                },
                                &step->countIndex);
            } else if (name == "bits") {
                // 8 bits maps to 0 and 10 bits to 1, as PlanStep::resolution counts them.
                ok = TableEntry(node, key, "a resolution", "8, 10",
                                [](long long v) { return v == 8 ? 0 : v == 10 ? 1 : -1; },
                                &step->resolution);
            } else if (name == "window") {
                std::string text;
                WindowKind kind{};
                ok = Text(node, key, &text);
                // Only a string that ParseWindow accepts is kept; the message lists the accepted
                // spellings.
                if (ok && !ParseWindow(text, &kind, nullptr)) {
                    ok = problem_.At(node, key,
                                     "'" + text +
                                         "': allowed: blackman-harris, hann, hamming, flattop, "
                                         "rect, on, off");
                }
                if (ok) step->window = kind;
            } else if (name == "unit") {
                std::string text;
                LevelUnit unit{};
                ok = Text(node, key, &text);
                if (ok && !ParseUnit(text, &unit, nullptr))
                    ok = problem_.At(node, key, "'" + text + "': allowed: dBm, dBV, dBu, dBFS, Vrms, V/rtHz");
                if (ok) step->unit = unit;
            } else if (name == "gain") {
                const std::optional<double> v = node.value<double>();
                // Both whole numbers and fractions pass the type check. The second check refuses 0
                // and TOML's inf and nan literals.
                if (!node.is_number()) {
                    ok = problem_.At(node, key, Expected("a number (volts per volt)", node));
                } else if (!v || !std::isfinite(*v) || *v == 0.0) {
                    ok = problem_.At(node, key, "expected a finite number other than 0 (volts per volt)");
                } else {
                    step->gain = *v;
                }
            } else if (name == "count") {
                // The count runs from 1 to 1000000, written through the optional set just before.
                step->cycles = 0;
                ok = Whole(node, key, 1, 1000000, &*step->cycles);
            } else if (name == "limits") {
                // Each limit is appended to step->limits.
                ok = Limits(node, key, &step->limits);
            } else if (name == "mask") {
                std::string text;
                ok = Text(node, key, &text) && NotEmpty(node, key, text);
                if (ok) {
                    // A relative mask is joined to the plan's folder: with plan "tests/plan.toml",
                    // mask "m.csv" becomes "tests/m.csv". A bare plan name has an empty folder, so
                    // the mask stays "m.csv".
                    const std::filesystem::path p(text);
                    step->maskPath =
                        p.is_absolute() ? text : (std::filesystem::path(folder_) / p).string();
                    // Kept so a later message about the mask can point at the plan line that names
                    // it.
                    step->maskWhere = problem_.path + ":" +
                                      std::to_string(node.source().begin.line) + ": " + key;
                }
            } else {
                ok = problem_.At(node, key,
                                 "unknown key; a step takes name, channel, rate, samples, bits, "
                                 "window, unit, gain, count, limits, mask");
            }
            if (!ok) return false;
        }
        // An unnamed step is named by its position, and that name takes part in the duplicate
        // check. A first step named "step 2" therefore clashes with an unnamed second step.
        if (step->name.empty()) step->name = "step " + std::to_string(index);
        return true;
    }

  private:
    const Problem& problem_;
    std::string folder_;

    bool Text(const toml::node& node, const std::string& key, std::string* out) {
        // value<std::string> has a value here, because the node was just checked to be a string.
        if (!node.is_string()) return problem_.At(node, key, Expected("a string", node));
        *out = *node.value<std::string>();
        return true;
    }
    bool NotEmpty(const toml::node& node, const std::string& key, const std::string& text) {
        return !text.empty() || problem_.At(node, key, "expected a text, not an empty string");
    }
    // The bounds are inclusive, and a value outside them is quoted: count = 0 gives "0: expected a
    // whole number from 1 to 1000000". The callers' bounds fit an int, so the cast keeps the
    // value.
    bool Whole(const toml::node& node, const std::string& key, long long lo, long long hi, int* out) {
        const std::string range =
            "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
        if (!node.is_integer()) return problem_.At(node, key, Expected(range, node));
        const long long v = *node.value<long long>();
        if (v < lo || v > hi) return problem_.At(node, key, std::to_string(v) + ": expected " + range);
        *out = static_cast<int>(v);
        return true;
    }
    // indexOf maps the value to a table position or -1. `allowed` is shown both when the type is
    // wrong and when the value is not in the table.
    template <typename IndexOf>
    bool TableEntry(const toml::node& node, const std::string& key, const std::string& what,
                    const std::string& allowed, IndexOf indexOf, std::optional<int>* out) {
        if (!node.is_integer())
            return problem_.At(node, key, Expected("a whole number, one of " + allowed, node));
        const long long v = *node.value<long long>();
        const int index = indexOf(v);
        if (index < 0)
            return problem_.At(node, key, std::to_string(v) + ": not " + what + "; allowed: " + allowed);
        *out = index;
        return true;
    }
    // Each item must be a string that ParseFigureLimit accepts. Its message is reported at the
    // item's own line.
    bool Limits(const toml::node& node, const std::string& key, std::vector<FigureLimit>* out) {
        const toml::array* array = node.as_array();
        if (array == nullptr)
            return problem_.At(node, key, Expected("an array of limits such as [\"thd_percent<0.1\"]", node));
        for (const toml::node& item : *array) {
            std::string text, error;
            if (!Text(item, key, &text)) return false;
            FigureLimit limit;
            if (!ParseFigureLimit(text, &limit, &error)) return problem_.At(item, key, error);
            out->push_back(limit);
        }
        return true;
    }
};

}  // namespace

bool ParseTestPlan(const std::string& text, const std::string& path, TestPlan* plan,
                   std::string* error) {
    *plan = TestPlan{};
    // The plan is reset first. On failure it may still hold the path, dut and the steps read
    // before the problem.
    plan->path = path;
    const Problem problem{path, error};
    // With TOML_EXCEPTIONS 0, parse returns a result that tests false on error instead of
    // throwing.
    const toml::parse_result parsed = toml::parse(std::string_view(text), std::string_view(path));
    if (!parsed) {
        const toml::parse_error& e = parsed.error();
        return problem.At(static_cast<int>(e.source().begin.line), "TOML",
                          std::string(e.description()));
    }
    const toml::table& top = parsed.table();
    // The plan's folder; it is empty when path is a bare file name.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const toml::array* steps = nullptr;
    for (auto&& [k, node] : top) {
        const std::string key(k.str());
        if (key == "dut") {
            if (!node.is_string()) return problem.At(node, key, Expected("a string", node));
            plan->dut = *node.value<std::string>();
        } else if (key == "step") {
            // as_array is null for a single [step] table. is_array_of_tables also refuses an array
            // such as step = [1, 2].
            steps = node.as_array();
            if (steps == nullptr || !steps->is_array_of_tables())
                return problem.At(node, key, "expected steps as [[step]] tables");
        } else {
            // The key's own line is used when the parser recorded one; otherwise the value's line
            // is used.
            return problem.At(k.source().begin.line > 0 ? static_cast<int>(k.source().begin.line)
                                                        : static_cast<int>(node.source().begin.line),
                              key, "unknown key; a plan takes dut and [[step]] tables");
        }
    }
    if (steps == nullptr || steps->empty())
        return problem.At(1, "step", "the plan has no [[step]]; expected at least one");
    CStepReader reader(problem, folder);
    std::set<std::string> names;
    int index = 0;
    for (const toml::node& node : *steps) {
        PlanStep step;
        // as_table is non-null here, because is_array_of_tables was checked above.
        if (!reader.Read(*node.as_table(), ++index, &step)) return false;
        // insert reports false when the name was already used by an earlier step.
        if (!names.insert(step.name).second) {
            return problem.At(step.line, "step " + std::to_string(index) + " name",
                              "'" + step.name + "' names an earlier step too; expected a name of its own");
        }
        plan->steps.push_back(std::move(step));
    }
    return true;
}

bool ReadTestPlan(const std::string& path, TestPlan* plan, std::string* error) {
    std::string text;
    // Only reads the text; every check is in ParseTestPlan, which also gives the messages their
    // path.
    if (!ReadSmallTextFile(path, &text, error)) return false;
    return ParseTestPlan(text, path, plan, error);
}
