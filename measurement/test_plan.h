// A production test plan: a unit taken through named steps, each on a channel
// with its own settings, limits and mask, read from a TOML file and checked
// whole before the instrument is touched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/levels.h"
#include "measurement/figure_limit.h"

// A step's settings; what a step leaves out is the command line's.
struct PlanStep {
    std::string name;
    int line = 0;  // of the step's [[step]] header, for messages
    std::optional<int> channel;
    std::optional<int> rateIndex;   // SampleRateTable position
    std::optional<int> countIndex;  // SampleCountTable position
    std::optional<int> resolution;  // 0 = 8-bit, 1 = 10-bit
    std::optional<WindowKind> window;
    std::optional<LevelUnit> unit;
    std::optional<double> gain;
    std::optional<int> cycles;
    std::vector<FigureLimit> limits;
    std::string maskPath;  // resolved against the plan's folder; empty for none
    std::string maskWhere;  // "FILE:LINE: step N mask", where the plan names the mask
};

struct TestPlan {
    std::string path;
    std::string dut;  // empty when the plan names none
    std::vector<PlanStep> steps;
};

// Reads and checks the plan at path. False with *error "FILE:LINE: KEY: what
// was expected" for the first problem: a file that is not TOML, an unknown
// key, a value of the wrong type or outside what the instrument takes.
bool ReadTestPlan(const std::string& path, TestPlan* plan, std::string* error);

// The same for a plan's text, path only naming it in messages and anchoring masks.
bool ParseTestPlan(const std::string& text, const std::string& path, TestPlan* plan,
                   std::string* error);
