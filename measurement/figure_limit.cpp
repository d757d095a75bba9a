/*
 * Parses and applies a production-test limit written as FIGURE, operator, number. ParseFigureLimit
 * splits the text at its first '<' or '>', matches the name against every RunFigureName and the
 * alias table, takes the longest operator at that point and reads the bound with ParseNumber. Only
 * a full success writes the FigureLimit. Passes then compares a value to the bound with the
 * operator that was chosen.
 */
#include "measurement/figure_limit.h"
#include "measurement/calibration_profile.h"

#include <cmath>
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

// Other names of the figures: the JSON record's "metrics" names the
// interpolated fundamental so, beside the statistics' own name.
struct FigureAlias {
    const char* name;
    RunFigure figure;
};
constexpr FigureAlias kAliases[] = {{"fundamental_frequency_hz", RunFigure::Frequency}};

// Each RunFigureName in enum order, then every alias, joined by ", ". These go into both error
// messages.
std::string FigureNames() {
    std::string names;
    for (int f = 0; f < kRunFigureCount; ++f) {
        if (f > 0) names += ", ";
        names += RunFigureName(static_cast<RunFigure>(f));
    }
    for (const FigureAlias& a : kAliases) names += std::string(", ") + a.name;
    return names;
}

}  // namespace

bool FigureLimit::Passes(double value) const {
    // A NaN or infinite value fails whatever the operator is, so a broken figure never passes a
    // limit such as thd_percent>0.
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
    // Reached only for an Op value outside the four enumerators.
    return false;
}

bool ParseFigureLimit(const std::string& text, FigureLimit* limit, std::string* error) {
    const std::string expected =
        "expected FIGURE<VALUE, <=, > or >= with FIGURE one of " + FigureNames();
    const size_t at = text.find_first_of("<>");
    // A position of 0 means the name before the operator is empty, as in "<0.1".
    if (at == std::string::npos || at == 0) {
        *error = "'" + text + "': " + expected;
        return false;
    }
    const std::string name = text.substr(0, at);
    int figure = -1;
    // There is no break, so a later match overwrites an earlier one, and aliases are checked last.
    for (int f = 0; f < kRunFigureCount; ++f) {
        if (name == RunFigureName(static_cast<RunFigure>(f))) figure = f;
    }
    for (const FigureAlias& a : kAliases) {
        if (name == a.name) figure = static_cast<int>(a.figure);
    }
    if (figure < 0) {
        *error = "'" + text + "': '" + name + "' is not a figure; allowed: " + FigureNames();
        return false;
    }
    const OpText* op = nullptr;
    // text[at] is '<' or '>', so one of the entries always matches. For "thd_percent<=0.1", at is
    // 11, "<=" matches and the number is "0.1".
    for (const OpText& o : kOps) {
        if (text.compare(at, std::char_traits<char>::length(o.text), o.text) == 0) {
            op = &o;
            break;
        }
    }
    const std::string number = text.substr(at + std::char_traits<char>::length(op->text));
    // The numbers --gain takes, read alike: decimal, '.' whatever the locale;
    // no hex, blanks, "inf" or "nan".
    double bound = 0.0;
    if (!ParseNumber(number, &bound)) {
        *error = "'" + text + "': '" + number + "' is not a number; " + expected;
        return false;
    }
    // The limit is written only here, so a failed parse leaves *limit as it was.
    limit->figure = static_cast<RunFigure>(figure);
    limit->op = op->op;
    limit->bound = bound;
    limit->text = text;
    return true;
}
