// A plan's steps (or --channels) on one connection: every step's settings and
// masks checked first, one handshake, then each step's cycles on its channel,
// and the run's record and files at the end.
#include <chrono>
#include <memory>

#include "analysis/analysis.h"
#include "cli/console_ui.h"
#include "cli/demo_options.h"
#include "cli/interrupt.h"
#include "cli/list_ports.h"
#include "cli/measure.h"
#include "cli/production.h"
#include "files/iso_time.h"
#include "files/json.h"
#include "measurement/calibration_profile.h"
#include "measurement/ini_profile.h"
#include "measurement/test_plan.h"
#include "pelkor_version.h"

namespace {

// One step ready to run: its merged options, the context handed to RunStep, and the mask it owns.
// The context keeps a raw pointer to the mask, and the shared_ptr keeps that object at one address
// when the step is moved into the vector.
struct PlannedStep {
    CliOptions options;
    StepContext context;
    std::shared_ptr<SpectralMask> mask;
};

// The command line's options with a plan step's settings over them.
CliOptions StepOptions(const CliOptions& base, const PlanStep& step) {
    // Starts from a copy of the command line's options; each setting the step leaves unset keeps
    // the command line's value.
    CliOptions o = base;
    if (step.channel) o.channel = *step.channel;
    if (step.rateIndex) {
        o.rateIndex = *step.rateIndex;
        // The rate in Hz is looked up from the step's index so the two fields agree; the index
        // must be valid for SampleRateTable.
        o.rateHz = SampleRateTable[o.rateIndex].rate;
    }
    if (step.countIndex) o.countIndex = *step.countIndex;
    if (step.resolution) o.resolution = *step.resolution;
    if (step.window) {
        o.windowKind = *step.window;
        // Rect gives window mode 1 and every other window kind gives 0.
        o.windowMode = o.windowKind == WindowKind::Rect ? 1 : 0;
        // The Given flags mark a value as set explicitly. For gain and offset, PlanSteps then
        // keeps that value instead of the profile's calibration.
        o.windowGiven = true;
    }
    if (step.unit) {
        o.unit = *step.unit;
        o.unitGiven = true;
    }
    if (step.gain) {
        o.gain = *step.gain;
        o.gainGiven = true;
    }
    if (step.cycles) {
        o.cycles = *step.cycles;
        o.countOfCyclesGiven = true;
    }
    // A step's limits are the step's own; the command line's apply where it has none.
    if (!step.limits.empty()) o.limits = step.limits;
    // Any limits, whether the step's or the command line's, turn metrics on even when the command
    // line left it off.
    if (!o.limits.empty()) o.metrics = true;
    // An empty mask path in the step keeps the command line's mask, if there is one.
    if (!step.maskPath.empty()) o.production.maskPath = step.maskPath;
    return o;
}

// Every step, its mask read and its calibration from the profile, before the
// instrument is touched. False with *error.
bool PlanSteps(const CliOptions& base, std::string* dut, std::vector<PlannedStep>* steps,
               std::string* error) {
    // Each step's name is paired with its options. maskWhere runs parallel to named but is filled
    // only from a plan, so it stays empty with --channels; the size check further down allows for
    // that.
    std::vector<std::pair<std::string, CliOptions>> named;
    std::vector<std::string> maskWhere;
    if (!base.production.planPath.empty()) {
        TestPlan plan;
        if (!ReadTestPlan(base.production.planPath, &plan, error)) return false;
        // The plan's DUT is used only when none was given before.
        if (dut->empty()) *dut = plan.dut;
        for (const PlanStep& s : plan.steps) {
            named.emplace_back(s.name, StepOptions(base, s));
            maskWhere.push_back(s.maskWhere);
        }
    } else {
        // Without a plan there is one step per --channels entry, named for example "channel 2"; an
        // empty list gives no steps.
        for (const int c : base.production.channels) {
            CliOptions o = base;
            o.channel = c;
            named.emplace_back("channel " + std::to_string(c), o);
        }
    }
    // The channels' names, gains and offsets from the profile's calibration; the
    // plan's or the command line's gain goes first.
    CIniProfile profile(CliProfilePath(base.profilePath));
    // Calibration is read once from the profile and indexed by each step's channel.
    const CalibrationChoice calibration = ReadCalibration(profile);
    for (size_t i = 0; i < named.size(); ++i) {
        auto& [name, o] = named[i];
        PlannedStep step;
        const ChannelCalibration& channel = calibration.channels[o.channel];
        // The profile's gain is taken only when no gain was given and it differs from the neutral
        // 1.0, and the offset likewise against 0.0. For example, profile gain 2.0 and no plan gain
        // give o.gain 2.0 with gainGiven set.
        if (!o.gainGiven && channel.gain != 1.0) {
            o.gain = channel.gain;
            o.gainGiven = true;
        }
        if (!o.offsetGiven && channel.offset != 0.0) {
            o.offset = channel.offset;
            o.offsetGiven = true;
        }
        step.context.name = name;
        step.context.channelName = channel.name;
        if (!o.production.maskPath.empty()) {
            step.mask = std::make_shared<SpectralMask>();
            // Each step reads its own copy of its mask, even when steps share a path.
            // AdoptMaskUnit may change the step's unit to the mask's.
            if (!ReadSpectralMask(o.production.maskPath, step.mask.get(), error) ||
                !AdoptMaskUnit(*step.mask, "step '" + name + "': mask", &o, error)) {
                // The plan's own place comes first where the plan names the mask.
                if (i < maskWhere.size() && !maskWhere[i].empty()) *error = maskWhere[i] + ": " + *error;
                // The first failing step stops planning, and RunSteps then exits before writing
                // any file.
                return false;
            }
            step.context.mask = step.mask.get();
        }
        step.options = o;
        steps->push_back(std::move(step));
    }
    return true;
}

// Steps that did not run, for the files: named, with no cycles.
StepResult NotRun(const PlannedStep& s) {
    // A step that did not run keeps the default completed count, so StepResult::Pass fails it and
    // FormatJunit marks it skipped unless an error is set.
    StepResult r;
    r.name = s.context.name;
    r.channel = s.options.channel;
    r.channelName = s.context.channelName;
    r.cycles = s.options.cycles;
    r.limits = s.options.limits;
    // Each limit still gets a check; with no values it is neither measured nor passed.
    for (const FigureLimit& l : s.options.limits) r.checks.push_back(LimitCheck(l, {}));
    return r;
}

}  // namespace

// A planning error ends the run before anything is written. After planning, the JSON and run files
// are produced even when the instrument never connected.
int RunSteps(const CliOptions& o, std::ostream& out, std::ostream& err, bool progressBar) {
    std::string dut = o.production.dut;
    std::vector<PlannedStep> steps;
    std::string error;
    if (!PlanSteps(o, &dut, &steps, &error)) {
        err << "pelkor-measure: " << error << "\n";
        return kExitBadArguments;
    }
    RunResult run;
    run.dut = dut;
    run.planPath = o.production.planPath;
    run.version = kPelkorVersion;
    run.started = IsoTimeNow();
    std::vector<std::string> records;

    CCliInstrument instrument;
    // If Prepare fails, no connection is tried and every step is recorded as not run.
    int code = instrument.Prepare(o, &error);
    std::string failure;
    auto state = std::make_unique<MeasurementState>();
    bool connected = false;
    if (code != kExitMeasured) {
        failure = error;
        err << "pelkor-measure: " << error << "\n";
    } else {
        state->profile = nullptr;  // a headless run changes no operator settings
        // The console UI takes the first step's options, so the step list must not be empty here.
        CConsoleUi ui(*state, steps.front().options, err, progressBar);
        ui.RefreshSettings();
        const Connection connection = instrument.Connect(*state, ui, err);
        if (connection.outcome != Outcome::Connected) {
            failure = ConnectionFailureText(*state, connection, connection.path);
            ReleaseConnection(*state);
            err << "pelkor-measure: " << failure << "\n";
            code = ExitStatusOf(connection.outcome);
        } else {
            connected = true;
            run.instrument = instrument.Kind() + " " + instrument.Name();
            // When the JSON goes to standard output, step banners go to err so that stdout holds
            // only JSON.
            const bool stdoutTaken = o.jsonPath == "-";
            bool interrupted = false;
            for (size_t i = 0; i < steps.size(); ++i) {
                PlannedStep& step = steps[i];
                // After a hard failure, the remaining steps are recorded as not run. A limit
                // failure (6) lets later steps go on.
                if (code != kExitMeasured && code != kExitLimitFailed) {
                    run.steps.push_back(NotRun(step));
                    continue;
                }
                (stdoutTaken ? err : out)
                    << "step " << i + 1 << " of " << steps.size() << ": " << step.context.name
                    << " (channel " << step.options.channel
                    << (step.context.channelName.empty() ? "" : ", " + step.context.channelName)
                    << ")\n"
                    << std::flush;
                step.context.state = state.get();
                const auto began = std::chrono::steady_clock::now();
                StepRun r = RunStep(step.options, step.context, instrument.Kind(),
                                    connection.path, out, err, progressBar);
                r.result.seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                records.push_back(r.record);
                run.steps.push_back(std::move(r.result));
                // An interrupt is remembered across steps and, at the end, replaces whatever code
                // was reached with 130.
                interrupted = interrupted || r.interrupted;
                // A hard error replaces both the code and the failure text. A later hard error
                // also replaces an earlier 6.
                if (r.code != kExitMeasured && r.code != kExitLimitFailed) {
                    failure = run.steps.back().error;
                    code = r.code;
                } else if (r.code == kExitLimitFailed) {
                    code = kExitLimitFailed;
                }
                // A link gone after a step that otherwise measured counts as a lost device (exit
                // 4), so later steps are not run.
                if (state->link == nullptr && code == kExitMeasured) {
                    failure = "the connection was lost";
                    code = kExitAcquisition;
                }
            }
            if (interrupted) code = kExitInterrupted;
            ReleaseConnection(*state);
        }
    }
    if (!connected) {
        // With no connection the records stay empty, so the JSON steps array is empty while
        // run.steps lists every step.
        for (const PlannedStep& s : steps) run.steps.push_back(NotRun(s));
    }
    run.finished = IsoTimeNow();
    // A limit failure still counts as "measured"; whether the run passes is decided by
    // RunResult::Pass.
    run.status = code == kExitInterrupted ? "interrupted"
                 : code == kExitMeasured || code == kExitLimitFailed ? "measured"
                                                                     : "failed";

    CJsonWriter j;
    j.BeginObject();
    j.String("program", "pelkor-measure");
    j.String("version", kPelkorVersion);
    j.String("dut", run.dut);
    if (!run.planPath.empty()) j.String("plan", run.planPath);
    j.String("started", run.started);
    j.String("finished", run.finished);
    j.String("instrument", run.instrument);
    j.String("status", run.status);
    if (!failure.empty()) j.String("error", failure);
    j.String("result", run.Pass() ? "PASS" : "FAIL");
    j.BeginArray("steps");
    // Each step's record string is handed to Value as it stands, in run order.
    for (const std::string& r : records) j.Value(nullptr, r);
    j.EndArray();
    j.EndObject();
    run.json = j.Text();

    bool written = true;
    // JSON is written only with --json, and "-" means standard output.
    if (!o.jsonPath.empty()) written = WriteOutput(o.jsonPath, run.json, "--json", out, err);
    // The run files are written even when the JSON write failed; the order of the && keeps both
    // calls.
    written = WriteRunFiles(o, run, out, err) && written;
    // The result line is left out when stdout carries the JSON.
    if (o.jsonPath != "-") {
        out << "result: " << (run.Pass() ? "PASS" : "FAIL") << "\n" << std::flush;
    }
    // A write failure changes the exit status only when the measurement itself succeeded; 6, 130
    // and other failures take precedence.
    if (code == kExitMeasured && !written) return kExitOutputFailed;
    if (code == kExitLimitFailed) {
        int failed = 0;
        // Steps that did not run count as failed here.
        for (const StepResult& s : run.steps) failed += s.Pass() ? 0 : 1;
        err << "pelkor-measure: FAIL: " << failed << " of " << run.steps.size() << " steps\n";
    }
    return code;
}
