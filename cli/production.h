// A production run's result as its files read it (JUnit XML, the log line, the
// HTML report), whatever ran it: one command line or the steps of a plan.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/run_stats.h"
#include "cli/args.h"
#include "measurement/figure_limit.h"
#include "measurement/measurement.h"
#include "measurement/spectral_mask.h"

// What a run needs to know when it is one step of several.
struct StepContext {
    MeasurementState* state = nullptr;  // the plan's connected state; null: the run's own
    std::string name;                   // empty for a run that is no step
    std::string channelName;            // from the profile's calibration
    const SpectralMask* mask = nullptr;
};

// One check of a step: a limit or the mask.
struct CheckResult {
    std::string name;   // "thd_percent<0.1", "mask"
    bool pass = false;
    bool measured = false;  // a value exists (a figure that could not be measured fails)
    double value = 0.0;     // the worst over the cycles (for the mask: the worst margin)
    std::string limit;      // "< 0.1", ">= 0 dB margin"
    std::string unit;       // "%", "dB", "Hz", "bits"
    std::string detail;     // more words for a failure, e.g. where the mask was crossed
};

struct StepResult {
    std::string name;
    int channel = 0;
    std::string channelName;
    std::string instrument;  // "demo /dev/pts/3", "port COM3", "input FILE"
    std::string settings;   // "6000 s/s, 4096 samples, 10 bits, flattop, dBV, 3 cycles"
    int cycles = 0;         // asked for
    int completed = 0;      // measured
    std::string error;      // why the step did not complete; empty when it did
    std::string started, finished;
    double seconds = 0.0;   // the step's time, connection aside
    std::vector<CheckResult> checks;
    std::vector<FigureLimit> limits;
    // Each figure's value in every cycle measured, in RunFigure order.
    std::vector<std::vector<double>> figures;
    std::vector<double> maskMargins;  // each cycle's worst mask margin, when a mask is checked
    std::string maskPath;
    std::shared_ptr<const SpectralMask> mask;
    // The state after the last cycle, for the spectrum picture; null when none ran.
    std::shared_ptr<const MeasurementState> last;
    double fundamentalLevelDbm = 0.0;  // of the last cycle, on the plot's scale
    double fundamentalLevel = 0.0;     // the same in the step's unit (for an absolute mask)

    bool Pass() const;
};

struct RunResult {
    std::string dut;
    std::string planPath;  // empty for a run of the command line
    std::string started, finished;
    std::string version;
    std::string instrument;  // "demo /dev/pts/3", "port COM3"
    std::string status;      // "measured", "failed", "interrupted"
    std::vector<StepResult> steps;
    std::string json;        // the run's record as --json writes it

    bool Pass() const;
};

// "%" for thd_percent, "dB" for snr_db, ...
std::string FigureUnit(RunFigure figure);

// The JUnit XML of a run: one testsuite, a testcase per step and per check.
std::string FormatJunit(const RunResult& run);

// The run as one line of JSON (DUT, time, steps, figures, verdicts), ending in '\n'.
std::string FormatLogLine(const RunResult& run);

// The self-contained HTML report, the record embedded as JSON.
std::string FormatReport(const RunResult& run);

// A limit held to a figure's values over a step's cycles: the worst of them.
CheckResult LimitCheck(const FigureLimit& limit, const std::vector<double>& values);

// Standard output for "-", else a file written whole or not at all; a failure
// is said on err.
bool WriteOutput(const std::string& path, const std::string& data, const char* what,
                 std::ostream& out, std::ostream& err);

// An absolute mask is checked in its own unit: the run takes it, unless it asks
// for another (false with *error naming the mask and both units).
bool AdoptMaskUnit(const SpectralMask& mask, const std::string& where, CliOptions* o,
                   std::string* error);

// One step on a connected state (see measure.cpp).
struct StepRun {
    int code = 0;
    std::string record;  // the step's JSON record
    StepResult result;
    bool interrupted = false;
};
StepRun RunStep(const CliOptions& o, const StepContext& context, const std::string& kind,
                const std::string& path, std::ostream& out, std::ostream& err, bool progressBar);

// The result of a run of the command line (no steps).
RunResult SingleRunResult(const CliOptions& o, const std::string& record, StepResult step,
                          bool interrupted);

// --junit, --log and --report of a run. False when one could not be written.
bool WriteRunFiles(const CliOptions& o, const RunResult& run, std::ostream& out, std::ostream& err);

// --plan and --channels: the steps on one connection, then the run's files.
// Returns the exit status.
int RunSteps(const CliOptions& o, std::ostream& out, std::ostream& err, bool progressBar);

// --summary: the figures of a --log file. Returns the exit status.
int RunSummary(const std::string& logPath, const std::string& jsonPath, std::ostream& out,
               std::ostream& err);
