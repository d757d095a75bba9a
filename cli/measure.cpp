/*
 * Runs one command line of the tool. RunMeasure parses the arguments and answers help, version,
 * port listing and summaries at once. For a measurement it checks that the paths are distinct and
 * writable, takes the profile's calibration and locks the outputs, then hands over to a stream
 * run, plan steps or RunOne. CRun holds one run: blocks from an input file, or cycles from an
 * instrument, go through one MeasurementState and analysis chain. Each becomes a Cycle that is
 * printed and held to the limits and mask, and Go then writes the outputs and chooses the exit
 * status. RunStep uses the same CRun for one step on a plan's connection.
 */
#include "cli/measure.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include "analysis/analysis.h"
#include "analysis/chain.h"
#include "analysis/metrics.h"
#include "cli/args.h"
#include "cli/console_ui.h"
#include "cli/demo_options.h"
#include "cli/interrupt.h"
#include "cli/limits.h"
#include "cli/list_ports.h"
#include "files/output_lock.h"
#include "measurement/calibration_profile.h"
#include "measurement/ini_profile.h"
#include "files/raw_block.h"
#include "files/sound_file.h"
#include "cli/replay.h"
#include "cli/stream_run.h"
#include "comlink/port.h"
#include "files/atomic_file.h"
#include "files/input_source.h"
#include "files/iso_time.h"
#include "files/json.h"
#include "files/path_identity.h"
#include "files/raw_block.h"
#include "measurement/spectrum_csv.h"
#include "measurement/block_record.h"
#include "measurement/calibrated_record.h"
#include "measurement/calibration_profile.h"
#include "measurement/measurement.h"
#include "measurement/metrics_text.h"
#include "cli/production.h"
#include "measurement/spectral_mask.h"
#include "pelkor_version.h"

namespace {

// A cycle's record, with when it ran and its settings.
struct Cycle : BlockRecord {
    RecordSettings settings;
    // started is stamped before the analysis; finished is stamped in Record, after the analysis.
    std::string started;
    std::string finished;
    MaskVerdict mask;  // when a --mask is given
};

// The figures of the cycle that just ended.
Cycle Record(const MeasurementState& s, std::string started) {
    Cycle c;
    // The assignment goes through the base reference, so it fills only the BlockRecord part; the
    // settings and times are added after it.
    static_cast<BlockRecord&>(c) = BlockRecordOf(s);
    c.settings = RecordSettingsOf(s);
    c.started = std::move(started);
    c.finished = IsoTimeNow();
    return c;
}

// The first figure of the cycle that is not a finite number, named; empty when
// all are. Text and JSON never show such a figure: the run refuses it instead.
std::string NonFinite(const MeasurementState& s, const Cycle& c) {
    // The state's own check comes first and then the chain's THD. The metric figures are checked
    // only when the metrics are valid, because invalid metrics have no figures.
    const std::string bad = NonFiniteResult(s);
    if (!bad.empty()) return bad;
    if (!std::isfinite(c.thdPercent)) return "THD";
    const DistortionMetrics& m = c.metrics;
    if (!m.valid) return {};
    // THD and THD+N each add their percent and dB values: the sum is not finite whenever either
    // part is not finite, so one test covers both parts.
    const std::pair<const char*, double> figures[] = {
        {"fundamental frequency", m.fundamentalFrequency},
        {"fundamental power", m.fundamentalPower},
        {"harmonic THD", m.thdPercent + m.thdDb},
        {"THD+N", m.thdnPercent + m.thdnDb},
        {"SINAD", m.sinadDb},
        {"SNR", m.snrDb},
        {"ENOB", m.enob},
        {"SFDR", m.sfdrDb}};
    for (const auto& [name, value] : figures) {
        if (!std::isfinite(value)) return name;
    }
    return {};
}

// One run. It is built, driven once through Go or Step, and then read through RunRecord, Result
// and Interrupt.
class CRun {
  public:
    CRun(const CliOptions& o, std::ostream& out, std::ostream& err, bool progressBar,
         const StepContext& step = {})
        : o(o), out(out), err(err), progressBar(progressBar), step(step) {
        // A plan step brings its own state, which holds the plan's open connection, and the run
        // works on that. Without a step, the run uses the state it owns.
        if (step.state != nullptr) state = step.state;
    }

  private:
    const CliOptions& o;
    std::ostream& out;
    std::ostream& err;
    bool progressBar;
    StepContext step;  // a step of a plan: its name, mask and the plan's connection
    std::unique_ptr<MeasurementState> owned = std::make_unique<MeasurementState>();
    MeasurementState* state = owned.get();
    CMaskMaker maskMaker;  // --make-mask
    CAnalysisChain chain;  // the run's blocks only
    CCalibratedView calibratedView;  // its power averages run across the cycles
    // Without --json or run files this holds only the latest cycle (see Keep); otherwise it holds
    // every kept cycle in order.
    std::vector<Cycle> cycles;
    // The instrument blocks saved for --save-raw, one for each analysed cycle, including a cycle
    // whose figures were refused.
    std::vector<RawBlock> blocks;
    std::string sourceKind;
    std::string sourceName;  // port, device or file
    std::string failure;     // why the run stopped early
    // Set when --json or --csv write to standard output. The cycle lines are then left out, and
    // the verdicts go to standard error, so that standard output holds only the data.
    bool stdoutTaken = false;
    bool interrupted = false;  // stopped by a signal; the outputs still go out
    // Counts only the cycles passed to Keep; a cycle with a figure that is not a number is not
    // counted.
    long long completed = 0;   // cycles measured
    CMetricsStats stats;       // the figures over every cycle measured
    long long limitFailures = 0;  // cycles that failed a --limit

    // The calibrated levels of the block just analysed: from the bytes the
    // instrument sent (or volts, which have no rails), with the warning when
    // any sample sat at a rail. The exit status does not change for it.
    void Calibrate(Cycle& c, const unsigned char* bytes, const double* volts) {
        const MeasurementState& s = *state;
        // The calibrated view is configured again for each block, with that block's sample count
        // and rate. A failure is only reported, and the cycle keeps the chain's metrics and has no
        // calibrated record.
        const CalibratedRequest request = CalibratedRequestOf(o);
        std::string error;
        if (!calibratedView.Configure(request.levels, s.sampleCount, s.sampleRate, &error)) {
            err << "pelkor-measure: calibrated levels: " << error << "\n";
            return;
        }
        // Instrument and raw-file blocks go in as bytes, using the block's resolution. Values read
        // as volts go in through AddInputVolts.
        const bool added = bytes != nullptr
                               ? calibratedView.AddBlock(bytes, s.sampleCount, s.resolution == 1,
                                                         s.averagingMode, &error)
                               : calibratedView.AddInputVolts(volts, s.sampleCount,
                                                              OverRange{0, 0, 0, s.sampleCount},
                                                              s.averagingMode, &error);
        if (!added) {
            err << "pelkor-measure: calibrated levels: " << error << "\n";
            return;
        }
        // From here on, the cycle's metrics are the calibrated view's figures, replacing the ones
        // from the chain.
        c.calibrated = RecordCalibrated(calibratedView, request, c.fundamentalBin, c.peakBins);
        // The figures come from the block's samples, whatever --window shows.
        c.metrics = c.calibrated.metrics.figures;
        const std::string warning = OverRangeWarning(c.calibrated.overRange);
        if (!warning.empty()) err << "pelkor-measure: " << warning << "\n";
    }

    // Only the first message is kept as the run's failure, which JSON reports as "error"; later
    // messages are printed but not kept.
    int Fail(int code, const std::string& message) {
        if (failure.empty()) failure = message;
        err << "pelkor-measure: " << message << "\n";
        return code;
    }

    // Prints the cycle's line; the report keeps it only when it is wanted, so a
    // long run without --json holds no more than the last cycle.
    void Keep(Cycle c) {
        // The statistics count every kept cycle before the report, the mask and the limits see it.
        ++completed;
        stats.Add(c.metrics);
        Report(c);
        // The mask check also runs when only --make-mask is given, because that is where the made
        // mask collects its spectra.
        if (step.mask != nullptr || !o.production.makeMaskPath.empty()) CheckMask(c);
        if (!o.limits.empty()) CheckLimits(c);
        // A run's files read every cycle's figures.
        if (o.jsonPath.empty() && !o.production.RunFiles()) {
            if (cycles.empty())
                cycles.push_back(std::move(c));
            else
                cycles.front() = std::move(c);
        } else {
            cycles.push_back(std::move(c));
        }
    }

    void Report(const Cycle& c) {
        // With standard output taken, no text line is printed: the limit and mask verdicts still
        // go to standard error, but the cycle line does not.
        if (stdoutTaken) return;
        out << "Fundamental: " << c.fundamentalText << "  Amplitude: " << AmplitudeText(c)
            << "  THD: " << c.thdText << (c.silent ? "  (silent: every sample is the same)" : "")
            << "\n";
        if (o.metrics) out << FormatMetricsLine(c.metrics);
        // The levels line needs all three: --metrics, a calibration that was asked for, and valid
        // calibrated figures.
        if (o.metrics && CalibrationAsked(o) && c.calibrated.metrics.figures.valid) {
            const MetricLevels& l = c.calibrated.metrics.levels;
            const LevelUnit u = c.calibrated.unit;
            out << "  Levels: fundamental " << LevelText(l.fundamental, u) << "  harmonics "
                << LevelText(l.harmonicTotal, u) << "  noise " << LevelText(l.noise, u) << "\n";
        }
        out << std::flush;
    }

    // The chain's own text on the nominal scale; in another --unit, the tone's level.
    static std::string AmplitudeText(const Cycle& c) {
        // The calibrated level is used only for a unit other than dBm, and only when both the
        // calibrated record and the metrics are valid; otherwise the chain's text is used.
        if (c.calibrated.valid && c.calibrated.unit != LevelUnit::Dbm && c.metrics.valid)
            return LevelText(c.calibrated.metrics.levels.fundamental, c.calibrated.unit);
        return c.amplitudeText;
    }

    // Each cycle is held to every limit: a production test passes a unit only
    // when every measured cycle does. With standard output taken by --json or
    // --csv the verdicts go to standard error.
    void CheckLimits(const Cycle& c) {
        // Starts false because FormatLimitVerdicts can only set it. A cycle that fails several
        // limits still counts as one failed cycle.
        bool failed = false;
        const std::string verdicts = FormatLimitVerdicts(o.limits, c.metrics, &failed);
        if (failed) ++limitFailures;
        (stdoutTaken ? err : out) << verdicts << std::flush;
    }

    long long maskFailures = 0;  // cycles outside the mask

    // The cycle's spectrum against the mask, and into the made mask's hold: the
    // calibrated view's power, its fundamental's own lobe exempt.
    void CheckMask(Cycle& c) {
        // Without a calibrated record there is no spectrum, so the cycle is neither checked nor
        // added to the made mask, and its verdict stays as it was built.
        if (!c.calibrated.valid) return;
        const int lobe = WindowLobeHalfWidth(calibratedView.Settings().window);
        // The width of one bin: for example, 10000 s/s over 1024 samples gives about 9.77 Hz.
        const double binHz = static_cast<double>(state->sampleRate) / state->sampleCount;
        const std::vector<double> relative =
            RelativeLevelsDb(calibratedView.Spectrum().ProbePower(), c.fundamentalBin, lobe);
        // The mask maker collects every checked cycle's relative spectrum, whether or not a mask
        // is also being checked.
        if (!o.production.makeMaskPath.empty()) maskMaker.Add(relative);
        if (step.mask == nullptr) return;
        // An absolute mask is in the run's unit (RunMeasure makes it so).
        c.mask = CheckSpectralMask(*step.mask, step.mask->relative ? relative : calibratedView.Levels(),
                                   binHz, c.fundamentalBin, lobe);
        // The printed worst margin is rounded to hundredths, so -3.14159 shows as -3.14.
        if (!c.mask.pass) ++maskFailures;
        (stdoutTaken ? err : out) << "  mask: " << (c.mask.pass ? "PASS" : "FAIL") << " (worst margin "
                                  << NumberText(std::round(c.mask.worstMarginDb * 100) / 100)
                                  << " dB at " << NumberText(c.mask.worstFrequencyHz) << " Hz, "
                                  << c.mask.entriesOver << " entries over)\n"
                                  << std::flush;
    }

    // Two kinds of input are handled: a file of volt values is analysed once as a single cycle,
    // and a raw file is analysed as one cycle per block.
    int FromInput() {
        sourceKind = "input";
        sourceName = o.inputPath;
        InputFile file;
        std::string error;
        if (!ReadInputFile(o.inputPath, &file, &error)) {
            // A signal ends a blocked open or read of a FIFO as it ends a run.
            return Fail(InterruptRequested() ? kExitInterrupted : kExitBadArguments, error);
        }
        MeasurementState& s = *state;
        s.thdEnabled = 1;
        // For volts, the rate comes from --rate and the sample count is the number of values. A
        // --samples given must match that count exactly.
        if (file.volts) {
            s.sampleRate = o.rateHz;
            s.sampleCount = static_cast<int>(file.voltValues.size());
            if (o.countGiven && SampleCountTable[o.countIndex].count != s.sampleCount) {
                return Fail(kExitBadArguments,
                            o.inputPath + ": " + std::to_string(s.sampleCount) +
                                " values, but --samples " +
                                std::to_string(SampleCountTable[o.countIndex].count));
            }
            s.resolution = o.resolution;
            s.channel = o.channel;
            s.windowMode = o.windowMode;
            s.averagingMode = o.averagingMode;
            const std::string started = IsoTimeNow();
            AnalyseVolts(s, file.voltValues.data(), chain);
            Cycle c = Record(s, started);
            Calibrate(c, nullptr, file.voltValues.data());
            c.silent = IsSilentVolts(file.voltValues);
            if (const std::string bad = NonFinite(s, c); !bad.empty()) {
                return Fail(kExitBadArguments,
                            o.inputPath + ": the analysis gave a " + bad + " that is no number");
            }
            Keep(std::move(c));
            return kExitMeasured;
        }
        // Every block is checked against the --rate, --samples and --bits given before any block
        // is analysed, so a mismatch in the last block stops the run before anything is printed.
        int index = 0;
        for (const RawBlock& b : file.blocks) {
            ++index;
            const std::string where = o.inputPath + ": block " + std::to_string(index) + ": ";
            if (o.rateGiven && o.rateHz != SampleRateTable[b.rateIndex].rate) {
                return Fail(kExitBadArguments,
                            where + "recorded at " +
                                std::to_string(SampleRateTable[b.rateIndex].rate) +
                                " s/s, not the --rate given");
            }
            if (o.countGiven && o.countIndex != b.countIndex) {
                return Fail(kExitBadArguments,
                            where + "holds " +
                                std::to_string(SampleCountTable[b.countIndex].count) +
                                " samples, not the --samples given");
            }
            if (o.bitsGiven && o.resolution != b.resolution) {
                return Fail(kExitBadArguments, where + "recorded at " +
                                                   (b.resolution == 1 ? "10" : "8") +
                                                   " bits, not the --bits given");
            }
        }
        // The second pass analyses the blocks. Each block sets the state from its own rate, count,
        // channel and resolution.
        index = 0;
        for (const RawBlock& b : file.blocks) {
            ++index;
            if (InterruptRequested()) return Interrupted();
            s.sampleRate = SampleRateTable[b.rateIndex].rate;
            s.sampleCount = SampleCountTable[b.countIndex].count;
            s.channel = b.channel;
            s.resolution = b.resolution;
            // Window and averaging come from the command line when given there, otherwise from
            // what the block recorded.
            s.windowMode = o.windowGiven ? o.windowMode : b.windowMode;
            s.averagingMode = o.averageGiven ? o.averagingMode : b.averagingMode;
            const std::string started = IsoTimeNow();
            AnalyseBlock(s, b.bytes.data(), static_cast<int>(b.bytes.size()), chain);
            Cycle c = Record(s, started);
            Calibrate(c, b.bytes.data(), nullptr);
            c.silent = IsSilentBlock(b.bytes, b.resolution);
            // A figure that is not a number ends the file with bad arguments. The blocks before it
            // have already been printed, but Go writes no outputs for that code.
            if (const std::string bad = NonFinite(s, c); !bad.empty()) {
                return Fail(kExitBadArguments, o.inputPath + ": block " + std::to_string(index) +
                                                   ": the analysis gave a " + bad +
                                                   " that is no number");
            }
            Keep(std::move(c));
        }
        return kExitMeasured;
    }

    int FromInstrument() {
        CCliInstrument instrument;
        std::string error;
        const int prepared = instrument.Prepare(o, &error);
        if (prepared != kExitMeasured) return Fail(prepared, error);
        sourceKind = instrument.Kind();
        sourceName = instrument.Name();
        return Measure(instrument);
    }

    int Measure(CCliInstrument& instrument) {
        MeasurementState& s = *state;
        s.profile = nullptr;  // a headless run changes no operator settings
        CConsoleUi ui(s, o, err, progressBar);
        ui.RefreshSettings();
        const Connection connection = instrument.Connect(s, ui, err);
        sourceName = instrument.Name();
        if (connection.outcome != Outcome::Connected) {
            // The failure text is built from the state before the connection is released.
            const std::string text = ConnectionFailureText(s, connection, connection.path);
            ReleaseConnection(s);
            return Fail(ExitStatusOf(connection.outcome), text);
        }
        const int code = Cycles(ui, connection.path);
        ReleaseConnection(s);
        return code;
    }

    int Cycles(CConsoleUi& ui, const std::string& path) {
        MeasurementState& s = *state;
        // As the dialog does when averaging is switched on: start from nothing.
        chain.Clear(s.sampleCount);
        // A cycle that stops early sets the code and breaks the loop, so a failed cycle is always
        // the last one.
        int code = kExitMeasured;
        for (int k = 0; k < o.cycles; ++k) {
            // There is no pause before the first cycle. The interrupt check comes after the pause,
            // so a stop during the pause ends the loop before the next conversion starts.
            if (k > 0 && o.intervalMs > 0) Pause(o.intervalMs);
            if (InterruptRequested()) {
                code = Interrupted();
                break;
            }
            const std::string started = IsoTimeNow();
            ui.BeginCycle();
            ui.SetCycle(k + 1, o.cycles);
            ui.messages.clear();
            ui.lastBlock.clear();
            const int repaints = ui.repaints;
            s.busy = 1;
            const Outcome result = SingleConvert(s, ui, chain);
            s.busy = 0;
            ui.EndProgress();
            std::string bad;
            // A new repaint means that a block was analysed in this cycle. Without one there is
            // nothing to record, and only the outcome is checked below.
            if (ui.repaints > repaints) {
                Cycle c = Record(s, started);
                c.silent = IsSilentBlock(ui.lastBlock, s.resolution);
                // Calibration needs a whole block: (resolution + 1) bytes per sample. A 10-bit
                // block of 1024 samples is 2048 bytes; a shorter block keeps the chain's figures.
                if (static_cast<int>(ui.lastBlock.size()) == (s.resolution + 1) * s.sampleCount)
                    Calibrate(c, ui.lastBlock.data(), nullptr);
                bad = NonFinite(s, c);
                if (bad.empty()) Keep(std::move(c));
                // The raw block is saved even when its figures were refused, so the refused data
                // can still be examined.
                if (!o.rawPath.empty() && !ui.lastBlock.empty()) {
                    RawBlock b;
                    // The rate and count indexes come from the options, while the channel,
                    // resolution and modes come from the state.
                    b.rateIndex = o.rateIndex;
                    b.countIndex = o.countIndex;
                    b.channel = s.channel;
                    b.resolution = s.resolution;
                    b.windowMode = s.windowMode;
                    b.averagingMode = s.averagingMode;
                    b.bytes = ui.lastBlock;
                    blocks.push_back(std::move(b));
                }
            }
            // A stop is checked before the refused figures and the acquisition outcome, so an
            // interrupted cycle is reported as an interruption rather than as a failure.
            if (ui.Stopped() || InterruptRequested()) {
                code = Interrupted();
                break;
            }
            if (!bad.empty()) {
                failure = "the analysis of cycle " + std::to_string(k + 1) + " gave a " + bad +
                          " that is no number";
                err << "pelkor-measure: " << failure << "\n";
                code = ExitStatusOf(Outcome::InvalidResult);
                break;
            }
            // The system's reason is added only when a port is open.
            if (result != Outcome::Measured) {
                const std::string reason = s.port != nullptr ? s.port->osErrorText : std::string();
                failure = AcquisitionFailureText(result, path, ui.outcomeDetail, reason);
                err << "pelkor-measure: " << failure << " (cycle " << k + 1 << " of " << o.cycles
                    << ")\n";
                code = ExitStatusOf(result);
                break;
            }
        }
        return code;
    }

    // A pause between cycles that a stop request cuts short.
    static void Pause(int ms) {
        // Sleeps in slices of at most 50 ms, so a stop is noticed within about 50 ms. A 1000 ms
        // interval takes up to 20 slices.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!InterruptRequested()) {
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::milliseconds(0)) return;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
        }
    }

    int Interrupted() {
        // The flag makes JSON report "interrupted". Go still writes the outputs, and the run ends
        // with kExitInterrupted.
        interrupted = true;
        err << "pelkor-measure: interrupted after " << completed << " cycle"
            << (completed == 1 ? "" : "s") << "\n";
        return kExitInterrupted;
    }

    std::string Json() const {
        CJsonWriter j;
        j.BeginObject();
        j.String("program", "pelkor-measure");
        j.String("version", kPelkorVersion);
        if (step.name.empty() && !o.production.dut.empty()) j.String("dut", o.production.dut);
        if (!step.name.empty()) {
            j.String("step", step.name);
            j.Integer("channel", o.channel);
            if (!step.channelName.empty()) j.String("channel_name", step.channelName);
        }
        // Interrupted comes before failed, and failed comes before measured.
        j.String("status", interrupted ? "interrupted" : failure.empty() ? "measured" : "failed");
        if (!failure.empty()) j.String("error", failure);
        j.Integer("completed", completed);
        j.BeginObject("source");
        j.String("kind", sourceKind);
        j.String(sourceKind == "input"  ? "file"
                 : sourceKind == "port" ? "port"
                                        : "device",
                 sourceName);
        j.EndObject();
        j.BeginObject("settings");
        RecordSettings s = RecordSettingsOf(*state);
        // The first cycle kept supplies the settings; with no cycles, the state as it is now
        // supplies them.
        if (!cycles.empty()) s = cycles.front().settings;
        WriteRecordSettings(j, s);
        // For an input file the count is the number of blocks measured; for an instrument it is
        // the number of cycles asked for.
        j.Integer("count", o.source == CliSource::kInput ? completed : o.cycles);
        j.Integer("interval_ms", o.intervalMs);
        j.EndObject();
        j.BeginArray("cycles");
        int index = 0;
        for (const Cycle& c : cycles) {
            j.BeginObject();
            j.Integer("cycle", ++index);
            j.String("started", c.started);
            j.String("finished", c.finished);
            j.BeginObject("settings");
            WriteRecordSettings(j, c.settings);
            j.EndObject();
            WriteBlockRecord(j, c, o.limits);
            if (step.mask != nullptr) WriteMaskVerdict(j, c.mask);
            j.EndObject();
        }
        j.EndArray();
        if (step.mask != nullptr) {
            // The worst cycle's verdict, and how many failed.
            MaskVerdict worst;
            // Starting from NaN, the test below takes the first cycle, then any smaller margin,
            // then any NaN margin. Margins 2.5, -1.0 and 0.3 leave -1.0 as the worst.
            worst.worstMarginDb = std::nan("");
            for (const Cycle& c : cycles) {
                if (!(c.mask.worstMarginDb >= worst.worstMarginDb)) worst = c.mask;
            }
            // The run passes only when no cycle failed, whatever the worst cycle's own verdict
            // said.
            worst.pass = maskFailures == 0;
            WriteMaskVerdict(j, worst, step.mask, maskFailures);
        }
        if (o.metrics) WriteRunStats(j, stats);
        if (!o.limits.empty()) {
            j.BeginObject("limits");
            j.String("result", limitFailures > 0 ? "FAIL" : "PASS");
            j.Integer("failed_cycles", limitFailures);
            j.BeginArray("given");
            for (const FigureLimit& l : o.limits) {
                j.BeginObject();
                j.String("limit", l.text);
                j.EndObject();
            }
            j.EndArray();
            j.EndObject();
        }
        j.EndObject();
        return j.Text();
    }

    static void WriteMaskVerdict(CJsonWriter& j, const MaskVerdict& v, const SpectralMask* mask = nullptr,
                                 long long failedCycles = 0) {
        j.BeginObject("mask");
        // The file, the unit and the failed count appear only in the run's summary verdict, not in
        // each cycle's verdict.
        if (mask != nullptr) {
            j.String("file", mask->path);
            j.String("unit", mask->UnitText());
            j.Integer("failed_cycles", failedCycles);
        }
        j.Bool("pass", v.pass);
        j.Number("worst_margin_db", v.worstMarginDb);
        j.Number("worst_frequency_hz", v.worstFrequencyHz);
        j.Integer("entries_over", v.entriesOver);
        j.EndObject();
    }

    bool Emit(const std::string& path, const std::string& data, const char* what) {
        return WriteOutput(path, data, what, out, err);
    }

  public:
    int Go() {
        // A step sets this from --json alone; a single run also counts --csv written to "-".
        stdoutTaken = o.jsonPath == "-" || o.csvPath == "-";
        const int code = o.source == CliSource::kInput ? FromInput() : FromInstrument();
        // A run that reached the instrument reports, also when it failed there.
        if (code == kExitBadArguments) return code;
        // The table is printed only to a free standard output, and only when at least one cycle
        // was measured.
        if (o.metrics && !stdoutTaken && completed > 0) {
            out << FormatStatsTable(stats, completed == 1 ? "cycle" : "cycles") << std::flush;
        }
        bool written = true;
        // JSON is written even with no cycles and after a failure. Each output is tried even when
        // an earlier one failed, because the result is combined with && after the call.
        if (!o.jsonPath.empty()) written = Emit(o.jsonPath, Json(), "--json") && written;
        // CSV and raw data need at least one measured cycle; with none, no such file is written.
        if (completed > 0) {
            if (!o.csvPath.empty()) {
                // The column in the unit, when a calibration was asked for.
                std::vector<CsvColumn> columns;
                const std::string name = CalibratedColumnName(o.unit);
                if (CalibrationAsked(o) && calibratedView.HasBlock())
                    columns.push_back({name, calibratedView.Levels().data()});
                written = Emit(o.csvPath, FormatSpectrumCsv(*state, columns), "--csv") && written;
            }
            if (!o.rawPath.empty()) {
                std::string data;
                for (const RawBlock& b : blocks) data += FormatRawBlock(b);
                written = Emit(o.rawPath, data, "--save-raw") && written;
            }
        }
        // A failed or interrupted run returns its own code even when an output also failed. An
        // output failure replaces only a successful status.
        if (code != kExitMeasured) return code;
        if (!written) return kExitOutputFailed;
        // The mask is made only by a run that succeeded and wrote all its outputs, and only when
        // it gathered at least one spectrum.
        if (!o.production.makeMaskPath.empty() && maskMaker.Spectra() > 0) {
            const int lobe = WindowLobeHalfWidth(calibratedView.Settings().window);
            const std::string text = maskMaker.Format(
                static_cast<double>(state->sampleRate) / state->sampleCount, lobe,
                o.production.marginDb);
            if (!Emit(o.production.makeMaskPath, text, "--make-mask")) return kExitOutputFailed;
        }
        return Verdict();
    }

    // After the outputs: exit 6 when a cycle failed a limit or the mask.
    int Verdict() {
        // A run that failed both the limits and the mask reports both lines, but has one exit
        // status.
        if (limitFailures > 0) {
            err << "pelkor-measure: FAIL: " << limitFailures << " of " << completed << " cycle"
                << (completed == 1 ? "" : "s") << " outside a --limit\n";
        }
        if (maskFailures > 0) {
            err << "pelkor-measure: FAIL: " << maskFailures << " of " << completed << " cycle"
                << (completed == 1 ? "" : "s") << " outside the mask " << step.mask->path << "\n";
        }
        return limitFailures > 0 || maskFailures > 0 ? kExitLimitFailed : kExitMeasured;
    }

    // One step of a plan on the plan's connection, path its device.
    int Step(const std::string& kind, const std::string& path) {
        sourceKind = kind;
        sourceName = path;
        // A step does not take the CSV into account: only --json "-" keeps the cycle lines off
        // standard output.
        stdoutTaken = o.jsonPath == "-";
        CConsoleUi ui(*state, o, err, progressBar);
        ui.RefreshSettings();
        // A step does not connect or release anything; the plan owns the connection in the shared
        // state.
        const int code = Cycles(ui, path);
        return code;
    }

    std::string RunRecord() const { return Json(); }
    bool Interrupt() const { return interrupted; }

    // What the run's files read of it.
    StepResult Result() const {
        StepResult r;
        r.name = step.name;
        r.channel = o.channel;
        r.channelName = step.channelName;
        r.instrument = sourceKind + " " + sourceName;
        r.cycles = o.source == CliSource::kInput ? static_cast<int>(completed) : o.cycles;
        r.completed = static_cast<int>(completed);
        r.error = failure;
        r.limits = o.limits;
        const RecordSettings s = cycles.empty() ? RecordSettingsOf(*state) : cycles.front().settings;
        // The settings as one line, for example "48000 s/s, 4096 samples, 10 bits, window ..., 5
        // cycles"; the gain is shown only when it is not 1.
        r.settings = std::to_string(s.sampleRate) + " s/s, " + std::to_string(s.sampleCount) + " samples, " +
                     (s.resolution == 1 ? "10" : "8") + " bits, window " + WindowName(o.windowKind) +
                     ", " + UnitName(o.unit) + (o.gain != 1.0 ? ", gain " + NumberText(o.gain) : "") +
                     ", averaging " + AveragingWord(s.averagingMode) + ", " + std::to_string(o.cycles) +
                     (o.cycles == 1 ? " cycle" : " cycles");
        if (!cycles.empty()) {
            r.started = cycles.front().started;
            r.finished = cycles.back().finished;
        }
        // One list for each figure, holding one value per kept cycle. An invalid cycle gives NaN,
        // so the positions still match the cycles.
        r.figures.assign(kRunFigureCount, {});
        for (const Cycle& c : cycles) {
            for (int f = 0; f < kRunFigureCount; ++f)
                r.figures[f].push_back(c.metrics.valid ? RunFigureValue(c.metrics, static_cast<RunFigure>(f))
                                                       : std::nan(""));
            if (step.mask != nullptr) r.maskMargins.push_back(c.mask.worstMarginDb);
        }
        // Each limit is judged over all the cycle values of its figure.
        for (const FigureLimit& l : o.limits) r.checks.push_back(LimitCheck(l, r.figures[static_cast<int>(l.figure)]));
        if (step.mask != nullptr) {
            r.maskPath = step.mask->path;
            r.mask = std::make_shared<SpectralMask>(*step.mask);
            CheckResult m;
            m.name = "mask";
            m.unit = "dB";
            m.limit = ">= 0 dB margin to " + step.mask->path;
            m.measured = !cycles.empty();
            m.pass = m.measured && maskFailures == 0;
            // Starting from HUGE_VAL, the lowest margin is kept. A NaN margin replaces the value
            // and stays, because nothing compares below NaN: margins 1.2, NaN and -0.5 leave NaN.
            // With no cycles the value stays HUGE_VAL and the check is not measured.
            m.value = HUGE_VAL;
            for (const Cycle& c : cycles) {
                if (c.mask.worstMarginDb < m.value || std::isnan(c.mask.worstMarginDb)) {
                    m.value = c.mask.worstMarginDb;
                    m.detail = std::to_string(c.mask.entriesOver) + " entries over, the worst at " +
                               NumberText(c.mask.worstFrequencyHz) + " Hz";
                }
            }
            r.checks.push_back(m);
        }
        if (!cycles.empty()) {
            // A copy of the state at the end, for the run files to read the last spectrum from.
            r.last = std::make_shared<MeasurementState>(*state);
            r.fundamentalLevelDbm = cycles.back().fundamentalLevel;
            r.fundamentalLevel = cycles.back().calibrated.fundamentalLevel;
        }
        return r;
    }
};

}  // namespace

StepRun RunStep(const CliOptions& o, const StepContext& context, const std::string& kind,
                const std::string& path, std::ostream& out, std::ostream& err, bool progressBar) {
    CRun run(o, out, err, progressBar, context);
    StepRun r;
    r.code = run.Step(kind, path);
    // The limit and mask verdict is judged only when every cycle succeeded. The record and result
    // are taken in every case.
    if (r.code == kExitMeasured) r.code = run.Verdict();
    r.record = run.RunRecord();
    r.result = run.Result();
    r.interrupted = run.Interrupt();
    return r;
}

namespace {

// A profile named with --profile gives the calibrated view the dialog keeps in
// it ([Calibration]: unit, window, band, the channel's gain and offset); what
// the command line gives stands over it. A value the profile's section leaves
// at its default asks for nothing, so the nominal view stays as it was.
void TakeProfileCalibration(CliOptions* o) {
    CIniProfile profile(o->profilePath);
    const CalibrationChoice choice = ReadCalibration(profile);
    // The profile's unit, window, gain and offset count only when they differ from the default;
    // the command line always wins.
    if (!o->unitGiven && choice.unit != LevelUnit::Dbm) {
        o->unit = choice.unit;
        o->unitGiven = true;
    }
    if (!o->windowGiven && choice.window != WindowKind::BlackmanHarris) {
        o->windowKind = choice.window;
        // Rect has window mode 1; every other window has mode 0.
        o->windowMode = choice.window == WindowKind::Rect ? 1 : 0;
        o->windowGiven = true;
    }
    // The channel is checked to be in range before it is used as an index into the profile's
    // channels.
    if (o->channel >= 0 && o->channel <= kMaxChannel) {
        const ChannelCalibration& c = choice.channels[o->channel];
        // A gain that is 1, zero or not finite is ignored; so is an offset that is 0 or not
        // finite.
        if (!o->gainGiven && c.gain != 1.0 && std::isfinite(c.gain) && c.gain != 0.0) {
            o->gain = c.gain;
            o->gainGiven = true;
        }
        if (!o->offsetGiven && c.offset != 0.0 && std::isfinite(c.offset)) {
            o->offset = c.offset;
            o->offsetGiven = true;
        }
        // The profile names the channel only when the command line did not.
        if (o->channelName.empty()) o->channelName = c.name;
    }
    // The profile's band is used only when no band was given, and then its start and end are used
    // together.
    if (!o->band && choice.band) {
        o->band = true;
        o->bandFromHz = choice.bandFromHz;
        o->bandToHz = choice.bandToHz;
    }
}

// A run of the command line: with its run files, a step of its own.
int RunOne(const CliOptions& o, std::ostream& out, std::ostream& err, bool progressBar) {
    SpectralMask mask;
    StepContext context;
    std::string error;
    // The options are copied so that the mask's unit, which AdoptMaskUnit may set, changes this
    // run only.
    CliOptions options = o;
    if (!o.production.maskPath.empty()) {
        if (!ReadSpectralMask(o.production.maskPath, &mask, &error) ||
            !AdoptMaskUnit(mask, "--mask", &options, &error)) {
            err << "pelkor-measure: " << error << "\n";
            return kExitBadArguments;
        }
        // The mask lives in this function's frame, and the context points to it for as long as the
        // run lasts.
        context.mask = &mask;
    }
    CRun run(options, out, err, progressBar, context);
    const int code = run.Go();
    if (!o.production.RunFiles() || code == kExitBadArguments) return code;
    RunResult result = SingleRunResult(options, run.RunRecord(), run.Result(), run.Interrupt());
    // The run files are written even after a failure. If writing them fails, only a successful run
    // turns into kExitOutputFailed; any other code stands.
    return WriteRunFiles(options, result, out, err) || code != kExitMeasured ? code : kExitOutputFailed;
}

// Every output can be written, checked before the instrument is touched, so a
// long run does not end in a folder that is missing.
bool OutputsWritable(const CliOptions& o, std::ostream& err) {
    const std::pair<const std::string*, const char*> outputs[] = {
        {&o.jsonPath, "--json"}, {&o.csvPath, "--csv"}, {&o.rawPath, "--save-raw"},
        {&o.recordPath, "--record"}, {&o.production.makeMaskPath, "--make-mask"},
        {&o.production.junitPath, "--junit"}, {&o.production.reportPath, "--report"},
        {&o.production.logPath, "--log"}};
    // Every output is checked and every bad one is reported, rather than stopping at the first.
    // Standard output ("-") is never checked.
    bool ok = true;
    for (const auto& [path, what] : outputs) {
        std::string error;
        if (path->empty() || *path == "-" || CheckOutputPath(*path, &error)) continue;
        err << "pelkor-measure: " << what << ": " << error << "\n";
        ok = false;
    }
    return ok;
}

}  // namespace

int RunMeasure(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool progressBar) {
    CliOptions options;
    std::string error;
    if (!ParseArguments(args, &options, &error)) {
        err << "pelkor-measure: " << error << "\n";
        return kExitBadArguments;
    }
    if (options.help) {
        out << UsageText();
        return kExitMeasured;
    }
    if (options.version) {
        out << "pelkor-measure " << kPelkorVersion << "\n";
        return kExitMeasured;
    }
    // Listing ports and summarising need no measurement, so they return before the paths are
    // checked.
    if (options.listPorts)
        return ListPorts(CliProfilePath(options.profilePath), options.jsonPath, out, err);
    if (!options.production.summaryPath.empty())
        return RunSummary(options.production.summaryPath, options.jsonPath, out, err);
    // No two paths may name the same file, so no output overwrites the input, the plan, the mask
    // or another output.
    if (!PathsAreDistinct({{"--input", options.inputPath},
                           {"--json", options.jsonPath},
                           {"--csv", options.csvPath},
                           {"--save-raw", options.rawPath},
                           {"--record", options.recordPath},
                           {"--plan", options.production.planPath},
                           {"--mask", options.production.maskPath},
                           {"--make-mask", options.production.makeMaskPath},
                           {"--junit", options.production.junitPath},
                           {"--log", options.production.logPath},
                           {"--report", options.production.reportPath}},
                          &error)) {
        err << "pelkor-measure: " << error << "\n";
        return kExitBadArguments;
    }
    // The input is opened once, for the sniff below and the reading after it.
    const CSharedInputScope inputs;
    // Raw recordings are always possible; other recording formats need sound file support.
    if (!options.recordPath.empty() &&
        RecordingFormatOf(options.recordPath) != RecordingFormat::Raw && !SoundFilesSupported()) {
        err << "pelkor-measure: --record " << options.recordPath << ": " << kNoSoundFilesText
            << "\n";
        return kExitBadArguments;
    }
    // A run streams with --stream, or when the input is a recorded stream or a sound file.
    // --overlap is refused for every other run.
    const bool stream =
        options.streamSeconds > 0 ||
        (options.source == CliSource::kInput &&
         (IsRecordedStream(options.inputPath) || IsSoundInput(options.inputPath)));
    if (!stream && options.overlapGiven) {
        err << "pelkor-measure: --overlap applies to --stream or to a recorded stream\n";
        return kExitBadArguments;
    }
    // The profile's calibration is taken after parsing, so the values given on the command line
    // are already marked and win.
    if (!options.profilePath.empty()) TakeProfileCalibration(&options);
    if (!OutputsWritable(options, err)) return kExitOutputFailed;
    // One writer per output: held until the run has put every file in place.
    std::vector<COutputLock> locks;
    // Only the JSON, CSV, raw and recording files are locked here. The locks are released when
    // this function returns, after the run is over.
    for (const std::string* path :
         {&options.jsonPath, &options.csvPath, &options.rawPath, &options.recordPath}) {
        if (path->empty() || *path == "-") continue;
        locks.emplace_back();
        if (!locks.back().Acquire(*path, &error)) {
            err << "pelkor-measure: " << error << "\n";
            return kExitOutputFailed;
        }
    }
    // A stream run comes before plan steps, and plan steps come before a single run.
    if (stream) return RunStream(options, out, err, progressBar);
    if (options.production.Steps()) return RunSteps(options, out, err, progressBar);
    return RunOne(options, out, err, progressBar);
}
