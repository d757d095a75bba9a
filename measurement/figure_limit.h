// A limit on a figure for a production test ("thd_percent<0.1"): what
// pelkor-measure --limit takes and the analyser's Statistics window colours by.
#pragma once

#include <string>

#include "analysis/run_stats.h"

struct FigureLimit {
    enum class Op { Less, LessOrEqual, Greater, GreaterOrEqual };
    RunFigure figure = RunFigure::ThdPercent;
    Op op = Op::Less;
    double bound = 0.0;
    std::string text;  // as given, "thd_percent<0.1"

    // True when value keeps the limit; a value that is no number never does.
    bool Passes(double value) const;
};

// "NAME<V", "NAME<=V", "NAME>V" or "NAME>=V", NAME a figure as RunFigureName
// names it (the JSON's "stats"), or fundamental_frequency_hz as the record's
// "metrics" names the fundamental_hz figure. False with *error "'TEXT': what was expected".
bool ParseFigureLimit(const std::string& text, FigureLimit* limit, std::string* error);
