#include "cli/stream_run.h"

#include <algorithm>
#include <cerrno>
#include <algorithm>
#include <fstream>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "analysis/analysis.h"
#include "cli/console_ui.h"
#include "cli/demo_options.h"
#include "cli/interrupt.h"
#include "cli/limits.h"
#include "files/json.h"
#include "cli/measure.h"
#include "comlink/port.h"
#include "files/atomic_file.h"
#include "files/iso_time.h"
#include "measurement/spectrum_csv.h"
#include "files/growing_file.h"
#include "files/input_source.h"
#include "files/raw_block.h"
#include "measurement/block_record.h"
#include "measurement/calibrated_record.h"
#include "measurement/calibrated_view.h"
#include "measurement/metrics_text.h"
#include "measurement/stream.h"
#include "measurement/segmented_recorder.h"
#include "measurement/stream_reconnect.h"
#include "measurement/stream_recorder.h"
#include "cli/replay.h"
#include "files/sound_file.h"
#include "measurement/sound_recorder.h"
#include "pelkor_version.h"

namespace {

constexpr int kPollMs = 20;
constexpr size_t kReplayChunk = 65536;

const std::vector<FigureLimit>& NoLimits() {
    static const std::vector<FigureLimit> none;
    return none;
}

// The threads a replay analyses on: the machine's cores unless a test says otherwise.
int replayThreads = 0;

int ReplayThreads() {
    if (replayThreads > 0) return replayThreads;
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// A replay transforms its next blocks on a second thread where there is a second core.
bool ReplayOnTwoThreads() {
    return ReplayThreads() > 1;
}

// Where the per-block lines go: standard output, or a file that grows behind a
// temporary name and is put in place at the end, so memory stays fixed however
// long the stream.
class CLines {
  public:
    explicit CLines(const char* option = "--json") : option_(option) {}
    bool Open(const std::string& path, std::ostream& out, std::string* error) {
        if (path.empty()) return true;
        if (path == "-") {
            out_ = &out;
            return true;
        }
        if (file_.Open(path, error)) return true;
        *error = std::string(option_) + ": " + *error;
        return false;
    }
    bool Wanted() const { return out_ != nullptr || file_.IsOpen(); }
    void Line(const std::string& text) {
        if (out_ != nullptr) *out_ << text << "\n";
        if (file_.IsOpen() && !file_.Failed()) {
            const std::string line = text + "\n";
            if (file_.Append(line.data(), line.size())) {
                lineEnds_[lines_++ % kKeptEnds] = size_ += static_cast<long long>(line.size());
            } else {
                CutShort();
            }
        }
    }
    bool Close(std::string* error) {
        if (out_ != nullptr && !(*out_ << std::flush)) {
            *error = std::string(option_) + ": cannot write standard output";
            return false;
        }
        if (!file_.IsOpen()) return true;
        // Cut short, it is kept with every line that fit.
        if (file_.Finish(error, true)) return true;
        *error = std::string(option_) + ": " + *error;
        return false;
    }

  private:
    // A write that failed (a full disk) ends the file at its last whole line;
    // a JSON file's last line then says so in place of the summary. Lines are
    // dropped from the end, a few at most, until that line fits in the room
    // they leave.
    void CutShort() {
        const bool json = std::string(option_) == "--json";
        std::string flag;
        if (json) {
            CJsonWriter j(true);
            j.BeginObject();
            j.String("status", "failed");
            j.String("error", "cut short: " + file_.Error());
            j.Bool("incomplete", true);
            j.EndObject();
            flag = j.Text() + "\n";
        }
        for (long long k = 0; k < std::min<long long>(lines_, kKeptEnds); ++k) {
            if (file_.ReplaceTail(lineEnds_[(lines_ - 1 - k) % kKeptEnds], flag)) return;
        }
        file_.ReplaceTail(0, flag);
    }

    static constexpr long long kKeptEnds = 16;
    const char* option_;
    std::ostream* out_ = nullptr;
    CGrowingFile file_;
    long long size_ = 0;
    long long lines_ = 0;
    long long lineEnds_[kKeptEnds] = {};
};

// The calibrated fields of one block's record, from the block alone but for
// the averages of a calibrated view. With a unit, gain, offset, band, window
// or --metrics asked for they come from a calibrated view of each block's own
// bytes (or volts); otherwise the nominal dBm of the chain is the unit and the
// levels need no second transform. A replay's threads own one each.
class CBlockFigures {
  public:
    // figures: the records carry the tone's level, which the view measures even then.
    void Configure(const CalibratedRequest& request, bool viewed, bool figures) {
        request_ = request;
        viewed_ = viewed;
        figures_ = figures;
    }
    void SetFormat(const StreamFormat& f) { format_ = f; }
    // The highest volts a source of volts can give: its over-range rail.
    void SetVoltsTop(double top) { voltsTop_ = top; }
    // A view of its own with the same settings, for another thread.
    CBlockFigures Settings() const {
        CBlockFigures copy;
        copy.Configure(request_, viewed_, figures_);
        copy.format_ = format_;
        copy.voltsTop_ = voltsTop_;
        return copy;
    }
    const CCalibratedView& View() const { return view_; }

    // The block s analysed: its bytes (empty for a source that keeps none, whose
    // volts are then given) and their over-range count. *error: why the
    // calibrated levels failed, or empty.
    CalibratedRecord Calibrate(const MeasurementState& s, const std::vector<unsigned char>& bytes,
                               const OverRange& bytesOverRange, const double* volts,
                               std::string* error) {
        const int n = format_.sampleCount;
        error->clear();
        if (!viewed_ && !figures_) return NominalRecord(s, bytes, bytesOverRange, volts);
        bool added = view_.Configure(request_.levels, n, format_.sampleRate, error);
        if (added && !bytes.empty()) {
            added = view_.AddBlock(bytes.data(), n, format_.resolution == 1, s.averagingMode,
                                   error);
        } else if (added && volts != nullptr) {
            added = view_.AddInputVolts(volts, n, CountOverRangeVolts(volts, n, voltsTop_),
                                        s.averagingMode, error);
        } else if (added) {
            added = false;
            *error = "the block's samples are not at hand";
        }
        if (!added) {
            return viewed_ ? CalibratedRecord{} : NominalRecord(s, bytes, bytesOverRange, volts);
        }
        error->clear();
        if (!viewed_) {
            CalibratedRecord r = NominalRecord(s, bytes, bytesOverRange, volts);
            r.metrics = view_.Metrics();
            return r;
        }
        return RecordCalibrated(view_, request_, s.fundamentalBin, s.harmonicBins);
    }

  private:
    // The original's view: the unit is its dBm, so the levels are the chain's.
    CalibratedRecord NominalRecord(const MeasurementState& s,
                                   const std::vector<unsigned char>& bytes,
                                   const OverRange& bytesOverRange, const double* volts) {
        const int n = format_.sampleCount;
        CalibratedRecord r;
        r.valid = true;
        r.unit = LevelUnit::Dbm;
        r.window = s.windowMode == 0 ? WindowKind::BlackmanHarris : WindowKind::Rect;
        if (nominalFiguresFor_ != n || nominalWindow_ != r.window) {
            nominalFigures_ = MeasureWindow(r.window, n);
            nominalFiguresFor_ = n;
            nominalWindow_ = r.window;
        }
        r.figures = nominalFigures_;
        r.rbwHz = ResolutionBandwidth(r.figures, format_.sampleRate, n);
        r.overRange = !bytes.empty()     ? bytesOverRange
                      : volts != nullptr ? CountOverRangeVolts(volts, n, voltsTop_)
                                         : OverRange{0, 0, 0, n};
        r.fundamentalLevel = s.fundamentalLevel;
        for (int p = 0; p < 5; ++p) r.peakLevels[p] = s.harmonicLevels[p];
        return r;
    }

    StreamFormat format_;
    CalibratedRequest request_;
    bool viewed_ = false;
    bool figures_ = false;
    double voltsTop_ = kFullScalePeak;
    CCalibratedView view_;  // its power averages run across the blocks
    WindowFigures nominalFigures_;
    int nominalFiguresFor_ = 0;
    WindowKind nominalWindow_ = WindowKind::BlackmanHarris;
};

// What one analysed block gives the run's outputs, made from that block alone;
// the report takes these in the blocks' order.
struct BlockOutput {
    long long index = 0;
    long long firstSample = 0;
    std::string calibrationError;  // why the calibrated levels failed, or empty
    OverRange overRange;
    std::string text;      // its lines for the text output
    bool metricsTaken = false;
    DistortionMetrics metrics;
    std::string verdicts;  // its --limit verdicts
    bool limitFailed = false;
    std::string trend;     // its --trend row, when one is wanted
    std::string json;      // its record, when one is wanted
};

// Prints or records each analysed block; forwards the samples to the recorder.
class CBlockReport : public StreamListener {
  public:
    CBlockReport(const MeasurementState& state, std::ostream& out, bool textLines, CLines& json,
                 StreamListener* recorder)
        : state_(state), out_(out), textLines_(textLines), json_(json), recorder_(recorder) {}

    // --metrics puts the figures into every line and gathers their statistics;
    // --limit holds every block to the limits (verdicts to err when out is taken).
    void SetFigures(bool metrics, const std::vector<FigureLimit>* limits, std::ostream* verdicts) {
        metrics_ = metrics;
        limits_ = limits;
        verdicts_ = verdicts;
    }
    // --trend: a row of every block's figures, the numbers as the JSON's.
    void SetTrend(CLines* trend, LevelUnit unit) {
        trend_ = trend;
        if (trend_ == nullptr || !trend_->Wanted()) return;
        trend_->Line("time_s,first_sample,fundamental_hz," + CalibratedColumnName(unit) +
                     ",thd_percent,thdn_percent,sinad_db,snr_db,sfdr_db,over_range,verdict");
    }
    const CMetricsStats& Stats() const { return stats_; }
    long long LimitFailures() const { return limitFailures_; }
    bool Metrics() const { return metrics_; }

    void SetFormat(const StreamFormat& f) {
        format_ = f;
        figures_.SetFormat(f);
        recent_.Reset(f.resolution == 1);
    }
    const StreamFormat& Format() const { return format_; }
    // The calibrated fields of every record (CBlockFigures::Configure). warnings
    // gets the first clipped block's warning and, at the end, the count of them.
    void SetCalibration(const CalibratedRequest& request, bool viewed, bool figures,
                        std::ostream* warnings) {
        figures_.Configure(request, viewed, figures);
        warnings_ = warnings;
    }
    // The volts of the next block, for a source that keeps no bytes.
    void NextBlockVolts(const double* volts) { volts_ = volts; }
    // The highest volts such a source can give: its over-range rail.
    void SetVoltsTop(double top) { figures_.SetVoltsTop(top); }
    // Figures of their own with the same settings, for a thread that makes
    // blocks' outputs with Compose.
    CBlockFigures FiguresSettings() const { return figures_.Settings(); }
    // A block analysed elsewhere, in the report's figures, without an output:
    // what the last block of a replay leaves for the CSV.
    void TakeLast(const MeasurementState& s, const std::vector<unsigned char>& bytes,
                  const double* volts) {
        std::string error;
        figures_.Calibrate(s, bytes, CountOverRange(bytes.data(), format_.sampleCount,
                                                    format_.resolution == 1),
                           volts, &error);
    }
    // Said once at the end: how many of the blocks clipped.
    void WarnOverRangeTotal(long long blocks) const {
        if (warnings_ != nullptr && clippedBlocks_ > 1) {
            *warnings_ << "pelkor-measure: over range in " << clippedBlocks_ << " of " << blocks
                       << " blocks; their figures include clipping\n";
        }
    }
    long long ClippedBlocks() const { return clippedBlocks_; }
    // The CSV's extra column: the last block's levels in the unit, when a
    // calibration was asked for.
    std::vector<CsvColumn> CsvColumns(const CliOptions& o) const {
        if (!CalibrationAsked(o) || !figures_.View().HasBlock()) return {};
        return {{CalibratedColumnName(o.unit), figures_.View().Levels().data()}};
    }
    // A second recorder of the same samples (--record beside --save-raw).
    void AlsoRecord(StreamListener* record) { record_ = record; }
    // A run in segments: the stream's time of its sample 0, in seconds from the
    // run's start less the samples before it (0 for a run in one piece).
    void SetTimeOffset(double seconds) { timeOffset_ = seconds; }
    void OnStreamBytes(const unsigned char* bytes, int count) override {
        if (recorder_ != nullptr) recorder_->OnStreamBytes(bytes, count);
        if (record_ != nullptr) record_->OnStreamBytes(bytes, count);
        recent_.Feed(bytes, count);
    }
    void OnStreamBlock(long long index, long long firstSample) override {
        const MeasurementState& s = state_;
        // The block ends at the newest sample; a replay of volts has no bytes to judge.
        const std::vector<unsigned char> bytes = recent_.NewestBytes(format_.sampleCount);
        std::string error;
        const CalibratedRecord calibrated =
            figures_.Calibrate(s, bytes, recent_.Newest(format_.sampleCount), volts_, &error);
        volts_ = nullptr;
        BlockOutput o =
            Compose(s, calibrated, !bytes.empty() && IsSilentBlock(bytes, format_.resolution),
                    index, firstSample, TrendWanted(), JsonWanted());
        o.calibrationError = error;
        Take(o);
    }

    bool TrendWanted() const { return trend_ != nullptr && trend_->Wanted(); }
    bool JsonWanted() const { return json_.Wanted(); }

    // A block's output from its analysis in s and its calibrated fields: reads
    // the report's settings only, so any thread may call it while the run goes on.
    // trend and json: whether those outputs are wanted (TrendWanted, JsonWanted).
    BlockOutput Compose(const MeasurementState& s, const CalibratedRecord& calibrated, bool silent,
                        long long index, long long firstSample, bool trend, bool json) const {
        BlockOutput o;
        o.index = index;
        o.firstSample = firstSample;
        o.overRange = calibrated.overRange;
        if (textLines_) {
            // The chain's own text on the nominal scale; in another --unit, the tone's level.
            const bool tone = calibrated.valid && calibrated.unit != LevelUnit::Dbm &&
                              calibrated.metrics.figures.valid;
            o.text = "Block " + std::to_string(index + 1) + "  Fundamental: " + s.fundamentalText +
                     "  Amplitude: " +
                     (tone ? LevelText(calibrated.metrics.levels.fundamental, calibrated.unit)
                           : s.amplitudeText) +
                     "  THD: " + s.thdText +
                     (silent ? "  (silent: every sample is the same)" : "") + "\n";
        }
        DistortionMetrics m;
        const char* verdict = "";
        if (metrics_) {
            m = calibrated.metrics.figures;
            o.metricsTaken = true;
            o.metrics = m;
            if (textLines_) o.text += FormatMetricsLine(m);
            if (limits_ != nullptr && !limits_->empty()) {
                o.verdicts = FormatLimitVerdicts(*limits_, m, &o.limitFailed);
                verdict = o.limitFailed ? "FAIL" : "PASS";
            }
        }
        const double timeS = timeOffset_ + static_cast<double>(firstSample) / format_.sampleRate;
        if (trend) {
            // The metrics' numbers as their JSON writes them; an empty cell for its null.
            auto cell = [](double v) {
                if (!std::isfinite(v)) return std::string();
                char text[32];
                const auto r = std::to_chars(text, text + sizeof text, v);
                return std::string(text, r.ptr);
            };
            const double none = std::nan("");
            const bool ok = calibrated.valid && m.valid;  // as the JSON's "valid"
            o.trend = cell(timeS) + "," + std::to_string(firstSample) + "," +
                      cell(ok ? m.fundamentalFrequency : none) + "," +
                      cell(FundamentalLevel(m, calibrated)) + "," +
                      cell(ok ? m.thdPercent : none) + "," + cell(ok ? m.thdnPercent : none) +
                      "," + cell(ok ? m.sinadDb : none) + "," + cell(ok ? m.snrDb : none) + "," +
                      cell(ok ? m.sfdrDb : none) + "," +
                      std::to_string(calibrated.overRange.samples) + "," + verdict;
        }
        if (!json) return o;  // a long replay need not build records nobody reads
        BlockRecord r = BlockRecordOf(s);
        r.sampleRate = format_.sampleRate;
        r.sampleCount = format_.sampleCount;
        r.silent = silent;
        r.withMetrics = metrics_;
        r.metrics = m;
        r.calibrated = calibrated;
        CJsonWriter j(true);
        j.BeginObject();
        j.Integer("block", index + 1);
        j.Integer("first_sample", firstSample);
        j.Number("time_s", timeS);
        WriteBlockRecord(j, r, metrics_ && limits_ != nullptr ? *limits_ : NoLimits());
        j.EndObject();
        o.json = j.Text();
        return o;
    }

    // The next block's output into the run's outputs, warnings and statistics.
    void Take(const BlockOutput& o) {
        if (!o.calibrationError.empty()) {
            if (warnings_ != nullptr && calibrationError_.empty()) {
                *warnings_ << "pelkor-measure: calibrated levels: " << o.calibrationError << "\n";
            }
            calibrationError_ = o.calibrationError;
        }
        WarnOverRange(o.index, o.overRange);
        if (textLines_) out_ << o.text;
        if (o.metricsTaken) stats_.Add(o.metrics);
        if (!o.verdicts.empty() || o.limitFailed) {
            *verdicts_ << o.verdicts;
            if (o.limitFailed) ++limitFailures_;
        }
        if (trend_ != nullptr && trend_->Wanted()) trend_->Line(o.trend);
        if (json_.Wanted()) json_.Line(o.json);
    }

    // A block that could not be analysed (a sample that is no number): its
    // record says so and why, and the run goes on.
    void OnInvalidBlock(long long index, long long firstSample, const std::string& why) {
        ++invalidBlocks_;
        if (!json_.Wanted()) return;
        CJsonWriter j(true);
        j.BeginObject();
        j.Integer("block", index + 1);
        j.Integer("first_sample", firstSample);
        j.Number("time_s", static_cast<double>(firstSample) / format_.sampleRate);
        j.Bool("valid", false);
        j.String("error", why);
        j.EndObject();
        json_.Line(j.Text());
    }
    long long InvalidBlocks() const { return invalidBlocks_; }

  private:
    // A long stream would say it on every line: the first clipped block is
    // named, the rest are counted (in each record and at the end).
    void WarnOverRange(long long index, const OverRange& overRange) {
        if (overRange.samples == 0) return;
        if (++clippedBlocks_ == 1 && warnings_ != nullptr) {
            *warnings_ << "pelkor-measure: block " << index + 1 << ": "
                       << OverRangeWarning(overRange) << "\n";
        }
    }

    // The metrics' fundamental level in the unit, as their JSON has it.
    static double FundamentalLevel(const DistortionMetrics& m, const CalibratedRecord& c) {
        return m.valid && c.valid ? c.metrics.levels.fundamental : std::nan("");
    }

    const MeasurementState& state_;
    std::ostream& out_;
    bool textLines_;
    CLines& json_;
    StreamListener* recorder_;
    StreamListener* record_ = nullptr;
    double timeOffset_ = 0.0;
    CLines* trend_ = nullptr;
    StreamFormat format_;
    COverRangeTracker recent_;  // the newest block's bytes
    std::ostream* warnings_ = nullptr;
    CBlockFigures figures_;
    const double* volts_ = nullptr;
    std::string calibrationError_;  // said once
    long long clippedBlocks_ = 0;
    bool metrics_ = false;
    const std::vector<FigureLimit>* limits_ = nullptr;
    std::ostream* verdicts_ = nullptr;
    CMetricsStats stats_;
    long long limitFailures_ = 0;
    long long invalidBlocks_ = 0;
};

// One segment's stream to the run's report: block numbers and sample indices
// go on from the segments before it.
class CSegmentRelay : public StreamListener {
  public:
    explicit CSegmentRelay(StreamListener& to) : to_(to) {}
    void Begin(long long samplesBefore, long long blocksBefore) {
        samples_ = samplesBefore;
        blocks_ = blocksBefore;
    }
    void OnStreamBytes(const unsigned char* bytes, int count) override {
        to_.OnStreamBytes(bytes, count);
        lastBytes_ = std::chrono::steady_clock::now();
    }
    void OnStreamBlock(long long index, long long firstSample) override {
        to_.OnStreamBlock(blocks_ + index, samples_ + firstSample);
    }
    // When the latest samples came (the segment's start before any).
    std::chrono::steady_clock::time_point LastBytes() const { return lastBytes_; }
    void StartedAt(std::chrono::steady_clock::time_point t) { lastBytes_ = t; }

  private:
    std::chrono::steady_clock::time_point lastBytes_;
    StreamListener& to_;
    long long samples_ = 0;
    long long blocks_ = 0;
};

// A replay whose averaging is Off: no block depends on another, so whole
// blocks (the chain's analysis, the calibrated view, the record's text) are
// made on several threads, each with a chain, a state and figures of its own,
// and the report takes them in order: every output as one thread writes it.
// The caller's thread reads the recording and writes the outputs.
class CParallelReplay : public StreamBlockSink {
  public:
    CParallelReplay(CBlockReport& report, const MeasurementState& settings, int threads)
        : report_(report),
          format_(report.Format()),
          trend_(report.TrendWanted()),
          json_(report.JsonWanted()) {
        const int n = format_.sampleCount;
        slots_.resize(static_cast<size_t>(kSlotsPerThread * std::max(threads, 1)));
        for (Slot& slot : slots_) {
            slot.bytes.reserve(static_cast<size_t>(n * format_.BytesPerSample()));
            slot.volts.reserve(static_cast<size_t>(n));
        }
        for (int t = 0; t < std::max(threads, 1); ++t) {
            auto c = std::make_unique<Context>();
            c->state = std::make_unique<MeasurementState>();
            MeasurementState& to = *c->state;
            to.sampleRate = settings.sampleRate;
            to.sampleCount = settings.sampleCount;
            to.channel = settings.channel;
            to.resolution = settings.resolution;
            to.averagingMode = settings.averagingMode;
            to.windowMode = settings.windowMode;
            to.thdEnabled = settings.thdEnabled;
            c->figures = report.FiguresSettings();
            contexts_.push_back(std::move(c));
        }
        for (int t = 0; t < threads; ++t) {
            try {
                workers_.emplace_back([this, t] { Work(*contexts_[static_cast<size_t>(t)]); });
            } catch (const std::system_error&) {
                break;  // those that started do the work; none: the caller's thread does
            }
        }
    }
    ~CParallelReplay() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        handedOver_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    CParallelReplay(const CParallelReplay&) = delete;
    CParallelReplay& operator=(const CParallelReplay&) = delete;

    // The blocks to come follow `blocks` blocks and `samples` samples of the
    // replay (a recording in segments; as CSegmentRelay::Begin).
    void Begin(long long samples, long long blocks) {
        samples_ = samples;
        blocks_ = blocks;
    }
    void OnBlockBytes(long long index, long long firstSample, const unsigned char* bytes) override {
        Slot* slot = Free();
        if (slot == nullptr) return;
        slot->kind = Kind::Bytes;
        slot->bytes.assign(bytes, bytes + format_.sampleCount * format_.BytesPerSample());
        HandOver(*slot, blocks_ + index, samples_ + firstSample);
    }
    // A block of volts (N of them, every one a number).
    void AddVolts(long long index, long long firstSample, const double* volts) {
        Slot* slot = Free();
        if (slot == nullptr) return;
        slot->kind = Kind::Volts;
        slot->volts.assign(volts, volts + format_.sampleCount);
        HandOver(*slot, index, firstSample);
    }
    // A block that cannot be analysed: note goes to err, why into its record.
    void AddInvalid(long long index, long long firstSample, const std::string& note,
                    const std::string& why, std::ostream& err) {
        Slot* slot = Free();
        if (slot == nullptr) return;
        slot->kind = Kind::Invalid;
        slot->note = note;
        slot->why = why;
        err_ = &err;
        HandOver(*slot, index, firstSample);
    }
    // Hands every block in flight to the report, in order. False once a block's
    // analysis gave a figure that is no number (Failure names it; the blocks
    // after it are dropped).
    bool Flush() {
        while (failure_.empty() && handed_ > taken_) TakeOldest();
        return failure_.empty();
    }
    bool Failed() const { return !failure_.empty(); }
    // "block 7: the analysis gave a ... that is no number".
    const std::string& Failure() const { return failure_; }
    // After Flush: the last analysed block into s (on chain) and into the
    // report's figures, as one thread leaves them for the CSV.
    void Finish(MeasurementState& s, CAnalysisChain& chain) {
        if (lastKind_ == Kind::Bytes) {
            AnalyseStreamBlock(s, format_, last_.data(), chain);
            report_.TakeLast(s, last_, nullptr);
        } else if (lastKind_ == Kind::Volts) {
            AnalyseVolts(s, lastVolts_.data(), chain);
            report_.TakeLast(s, {}, lastVolts_.data());
        }
    }

  private:
    static constexpr int kSlotsPerThread = 8;
    enum class Kind { Bytes, Volts, Invalid, None };
    struct Slot {
        Kind kind = Kind::None;
        long long index = 0;
        long long firstSample = 0;
        std::vector<unsigned char> bytes;
        std::vector<double> volts;
        std::string note, why;  // of an invalid block
        std::string bad;        // a figure of its analysis that is no number
        BlockOutput output;
        bool done = false;
    };
    struct Context {
        std::unique_ptr<MeasurementState> state;
        CAnalysisChain chain;
        CBlockFigures figures;
    };

    // The slot to fill next, once the oldest block leaves room; null after a failure.
    Slot* Free() {
        if (handed_ - taken_ == static_cast<long long>(slots_.size())) TakeOldest();
        if (!failure_.empty()) return nullptr;
        return &slots_[static_cast<size_t>(handed_ % static_cast<long long>(slots_.size()))];
    }
    void HandOver(Slot& slot, long long index, long long firstSample) {
        slot.index = index;
        slot.firstSample = firstSample;
        slot.done = false;
        if (workers_.empty()) {
            Make(slot, *contexts_.front());
            slot.done = true;
            ++handed_;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++handed_;
        }
        handedOver_.notify_one();
    }
    void TakeOldest() {
        Slot& slot = slots_[static_cast<size_t>(taken_ % static_cast<long long>(slots_.size()))];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&slot] { return slot.done; });
        }
        if (!slot.bad.empty()) {
            failure_ = "block " + std::to_string(slot.index + 1) + ": the analysis gave a " +
                       slot.bad + " that is no number";
        } else if (slot.kind == Kind::Invalid) {
            *err_ << slot.note;
            report_.OnInvalidBlock(slot.index, slot.firstSample, slot.why);
        } else {
            report_.Take(slot.output);
            lastKind_ = slot.kind;
            if (slot.kind == Kind::Bytes) last_.swap(slot.bytes);
            if (slot.kind == Kind::Volts) lastVolts_.swap(slot.volts);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++taken_;
    }
    void Work(Context& c) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            handedOver_.wait(lock, [this] { return stop_ || claimed_ < handed_; });
            if (stop_) return;
            Slot& slot = slots_[static_cast<size_t>(claimed_++ % static_cast<long long>(slots_.size()))];
            lock.unlock();
            Make(slot, c);
            lock.lock();
            slot.done = true;
            done_.notify_one();
        }
    }
    // The block's analysis and output on c, as CStreamAnalyser and the report make them.
    void Make(Slot& slot, Context& c) const {
        MeasurementState& s = *c.state;
        slot.bad.clear();
        std::string error;
        if (slot.kind == Kind::Bytes) {
            AnalyseStreamBlock(s, format_, slot.bytes.data(), c.chain);
            const OverRange overRange =
                CountOverRange(slot.bytes.data(), format_.sampleCount, format_.resolution == 1);
            const CalibratedRecord calibrated =
                c.figures.Calibrate(s, slot.bytes, overRange, nullptr, &error);
            slot.output =
                report_.Compose(s, calibrated, IsSilentBlock(slot.bytes, format_.resolution),
                                slot.index, slot.firstSample, trend_, json_);
        } else if (slot.kind == Kind::Volts) {
            AnalyseVolts(s, slot.volts.data(), c.chain);
            slot.bad = NonFiniteResult(s);
            if (!slot.bad.empty()) return;
            const CalibratedRecord calibrated =
                c.figures.Calibrate(s, {}, OverRange{}, slot.volts.data(), &error);
            slot.output =
                report_.Compose(s, calibrated, false, slot.index, slot.firstSample, trend_, json_);
        } else {
            return;
        }
        slot.output.calibrationError = error;
    }

    CBlockReport& report_;
    const StreamFormat format_;
    const bool trend_;  // the outputs wanted, as the report says at the start
    const bool json_;
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<Context>> contexts_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable handedOver_;  // to the workers: a block or the stop
    std::condition_variable done_;        // to the caller: a block is done
    bool stop_ = false;
    // Block numbers since the start: handed_ >= claimed_ >= taken_. handed_ and
    // taken_ change on the caller's thread only, claimed_ on the workers', all
    // under the mutex.
    long long handed_ = 0;
    long long claimed_ = 0;
    long long taken_ = 0;
    long long samples_ = 0;  // before the blocks to come (Begin)
    long long blocks_ = 0;
    std::ostream* err_ = nullptr;
    std::string failure_;
    Kind lastKind_ = Kind::None;
    std::vector<unsigned char> last_;
    std::vector<double> lastVolts_;
};

// A replay's blocks go to several threads when there are cores for them and
// no block depends on another (averaging Off).
bool ReplayInParallel(const MeasurementState& s) {
    return ReplayThreads() > 1 && s.averagingMode == 0;
}

// A replay's analyser: whole blocks on several threads when no block depends
// on another, otherwise the stream's chain with its worker. report holds the
// replay's format, calibration and outputs already.
struct ReplayAnalyser {
    ReplayAnalyser(MeasurementState& s, CBlockReport& report, StreamListener* listener)
        : parallel(ReplayInParallel(s) ? std::make_unique<CParallelReplay>(report, s, ReplayThreads())
                                       : nullptr),
          analyser(s, parallel != nullptr ? nullptr : listener) {
        if (parallel != nullptr) {
            analyser.CutInto(parallel.get());
        } else {
            analyser.UseWorker(ReplayOnTwoThreads());
        }
    }
    // Every block cut so far into the report.
    void Flush() {
        analyser.Flush();
        if (parallel != nullptr) parallel->Flush();
    }
    // Flush, then the state and the report's figures as the last block left them.
    void Finish(MeasurementState& s) {
        Flush();
        if (parallel == nullptr) return;
        CAnalysisChain chain;
        parallel->Finish(s, chain);
    }

    std::unique_ptr<CParallelReplay> parallel;
    CStreamAnalyser analyser;
};

// The record's calibration: the options' request, in the window the chain
// uses unless --window names one.
void SetUpCalibration(CBlockReport& report, const CliOptions& o, int windowMode,
                      std::ostream& err) {
    CalibratedRequest request = CalibratedRequestOf(o);
    if (!o.windowGiven) {
        request.levels.window = windowMode == 0 ? WindowKind::BlackmanHarris : WindowKind::Rect;
    }
    report.SetCalibration(request, CalibrationAsked(o) || o.metrics, !o.jsonPath.empty(), &err);
}

std::string SettingsLine(const StreamFormat& f, int windowMode, int averagingMode,
                         const std::string& sourceKind, const std::string& source,
                         const std::string& channelName = "") {
    CJsonWriter j(true);
    j.BeginObject();
    j.String("program", "pelkor-measure");
    j.String("version", kPelkorVersion);
    j.BeginObject("source");
    j.String("kind", sourceKind);
    j.String("name", source);
    j.EndObject();
    j.BeginObject("settings");
    WriteRecordSettings(j, {f.sampleRate, f.sampleCount, f.channel, f.resolution, windowMode,
                            averagingMode});
    j.Integer("overlap", f.overlap);
    j.Integer("hop", f.hop);
    if (!channelName.empty()) j.String("channel_name", channelName);
    j.EndObject();
    j.EndObject();
    return j.Text();
}

std::string SummaryLine(const std::string& failure, const char* end, long long samples,
                        long long blocks, double seconds, bool incomplete, bool interrupted = false,
                        const CBlockReport* report = nullptr,
                        const std::function<void(CJsonWriter&)>& more = {}) {
    CJsonWriter j(true);
    j.BeginObject();
    j.String("status", !failure.empty() ? "failed" : interrupted ? "interrupted" : "measured");
    if (!failure.empty()) j.String("error", failure);
    // The end comes from a recording's header, which anyone may have written.
    j.String("end", end);
    j.Integer("samples", samples);
    j.Integer("blocks", blocks);
    j.Number("seconds", seconds);
    if (incomplete) j.Bool("incomplete", true);
    if (report != nullptr) j.Integer("over_range_blocks", report->ClippedBlocks());
    if (report != nullptr && report->InvalidBlocks() > 0) j.Integer("invalid_blocks", report->InvalidBlocks());
    if (report != nullptr && report->Metrics()) WriteRunStats(j, report->Stats());
    if (more) more(j);
    j.EndObject();
    return j.Text();
}

struct Outputs {
    CLines json;
    CLines trend{"--trend"};
    CSegmentedRecorder recorder;  // --save-raw
    CSegmentedRecorder record;    // --record

    bool RecordingFailed() const { return recorder.Failed() || record.Failed(); }
    std::string RecordingFailure() const {
        return recorder.Failed() ? "--save-raw: " + recorder.Failure()
                                 : "--record: " + record.Failure();
    }
};

// Opens --trend (when given) and hands it to the report; false once said why.
bool OpenTrend(const CliOptions& o, Outputs& io, CBlockReport& report, std::ostream& out,
               std::ostream& err) {
    std::string error;
    if (!io.trend.Open(o.trendPath, out, &error)) {
        err << "pelkor-measure: " << error << "\n";
        return false;
    }
    report.SetTrend(&io.trend, o.unit);
    return true;
}

int FinishOutputs(const CliOptions& o, const MeasurementState& s, long long blocks, Outputs& io,
                  StreamEnd end, std::ostream& err, int code, const CBlockReport* report = nullptr,
                  std::ostream* table = nullptr) {
    if (report != nullptr) report->WarnOverRangeTotal(blocks);
    if (report != nullptr && report->Metrics() && table != nullptr && blocks > 0) {
        *table << FormatStatsTable(report->Stats(), blocks == 1 ? "block" : "blocks") << std::flush;
    }
    bool written = true;
    std::string error;
    if (io.recorder.Recording() && !io.recorder.Finish(end, &error)) {
        err << "pelkor-measure: --save-raw: " << error << "\n";
        written = false;
    }
    if (io.record.Recording() && !io.record.Finish(end, &error)) {
        err << "pelkor-measure: --record: " << error << "\n";
        written = false;
    }
    if (!io.json.Close(&error)) {
        err << "pelkor-measure: " << error << "\n";
        written = false;
    }
    if (!io.trend.Close(&error)) {
        err << "pelkor-measure: " << error << "\n";
        written = false;
    }
    if (blocks > 0 && !o.csvPath.empty()) {
        const std::vector<CsvColumn> columns =
            report != nullptr ? report->CsvColumns(o) : std::vector<CsvColumn>{};
        if (o.csvPath == "-") {
            // Only one of --json and --csv may take standard output (checked by the parser).
            if (std::fputs(FormatSpectrumCsv(s, columns).c_str(), stdout) < 0 ||
                std::fflush(stdout) != 0) {
                err << "pelkor-measure: --csv: cannot write standard output: "
                    << std::strerror(errno) << "\n";
                written = false;
            }
        } else if (!WriteFileAtomically(o.csvPath, FormatSpectrumCsv(s, columns), &error)) {
            err << "pelkor-measure: --csv: " << error << "\n";
            written = false;
        }
    }
    if (code != kExitMeasured) return code;
    if (!written) return kExitOutputFailed;
    if (report != nullptr && report->LimitFailures() > 0) {
        err << "pelkor-measure: FAIL: " << report->LimitFailures() << " of " << blocks
            << " blocks outside a --limit\n";
        return kExitLimitFailed;
    }
    return kExitMeasured;
}

// A recording's settings against the command line's: what differs, or "" when the
// replay may go on (an --overlap given changes the cut, not the recording).
// A recording flagged complete counts its sample bytes: more in the file are
// none of its samples.
std::string ExtraBytesNote(long long present, long long said) {
    return "its header says " + std::to_string(said) + " sample bytes, the file holds " +
           std::to_string(present) + ": the " + std::to_string(present - said) +
           " after them are no part of the recording and are left out";
}

// The levels a recording kept (unit, window, gain, offset, channel name) are
// the replay's, unless the command line says otherwise: then a note says which
// of the recording's stand aside.
struct RecordedLevels {
    std::string unit;    // "" or "V": none asked for
    std::string window;  // "": the chain's
    double gain = 1.0;
    double offset = 0.0;
    std::string channelName;
};

void AdoptRecordedLevels(const RecordedLevels& rec, const std::string& path, CliOptions* o,
                         std::ostream& err) {
    std::vector<std::string> overridden;
    LevelUnit unit = LevelUnit::Dbm;
    if (!rec.unit.empty() && rec.unit != "V" && ParseUnit(rec.unit, &unit, nullptr)) {
        if (!o->unitGiven) {
            o->unit = unit;
            o->unitGiven = true;
        } else if (o->unit != unit) {
            overridden.push_back("--unit " + rec.unit);
        }
    }
    WindowKind window = WindowKind::BlackmanHarris;
    if (!rec.window.empty() && ParseWindow(rec.window, &window, nullptr)) {
        if (!o->windowGiven) {
            o->windowKind = window;
            o->windowMode = window == WindowKind::Rect ? 1 : 0;
            o->windowGiven = true;
        } else if (o->windowKind != window) {
            overridden.push_back("--window " + rec.window);
        }
    }
    auto number = [](double v) {
        std::ostringstream text;
        text << v;
        return text.str();
    };
    if (rec.gain != 1.0) {
        if (!o->gainGiven) {
            o->gain = rec.gain;
            o->gainGiven = true;
        } else if (o->gain != rec.gain) {
            overridden.push_back("--gain " + number(rec.gain));
        }
    }
    if (rec.offset != 0.0) {
        if (!o->offsetGiven) {
            o->offset = rec.offset;
            o->offsetGiven = true;
        } else if (o->offset != rec.offset) {
            overridden.push_back("--offset " + number(rec.offset));
        }
    }
    if (o->channelName.empty()) o->channelName = rec.channelName;
    if (!overridden.empty()) {
        std::string list;
        for (const std::string& item : overridden) list += (list.empty() ? "" : ", ") + item;
        err << "pelkor-measure: " << path << ": recorded with " << list
            << "; the command line's stands over it\n";
    }
}

RecordedLevels LevelsOf(const StreamFileHeader& h) {
    return {h.unit, h.levelsWindow, h.gain, h.inputOffset, h.channelName};
}

// The levels of the run, for a recording's header.
void PutLevels(const CliOptions& o, StreamFileHeader* header) {
    if (CalibrationAsked(o) || o.windowGiven) {
        header->gain = o.gain;
        header->inputOffset = o.offset;
        header->unit = o.unitGiven ? UnitName(o.unit) : "V";
        header->levelsWindow = o.windowGiven ? WindowName(o.windowKind) : "";
    }
    header->channelName = o.channelName;
}

std::string ApplyReplayOptions(const CliOptions& o, StreamFormat* format) {
    if (o.rateGiven && o.rateHz != format->sampleRate) return "recorded at another --rate";
    if (o.countGiven && SampleCountTable[o.countIndex].count != format->sampleCount)
        return "recorded with another --samples";
    if (o.bitsGiven && o.resolution != format->resolution) return "recorded at other --bits";
    if (o.overlapGiven) {
        format->overlap = o.overlap;
        format->hop = StreamHop(format->sampleCount, o.overlap);
    }
    return "";
}

// The record a replay starts from: the recording's window and averaging unless
// the command line names its own.
void StartReplayState(MeasurementState& s, const CliOptions& o, const StreamFormat& format,
                      const StreamFileHeader& header) {
    s.thdEnabled = 1;
    s.channel = format.channel;
    s.windowMode = o.windowGiven ? o.windowMode : header.windowMode;
    s.averagingMode = o.averageGiven ? o.averagingMode : header.averagingMode;
}

int ReplaySound(const CliOptions& o, std::ostream& out, std::ostream& err);

// Several recorded stream segments of one run, replayed as one recording: in
// the order of their first samples, the blocks running on across a split and
// starting afresh after a gap, which is reported where it falls.
int ReplaySet(const CliOptions& given, std::ostream& out, std::ostream& err) {
    CliOptions o = given;
    auto fail = [&](const std::string& m) {
        err << "pelkor-measure: " << m << "\n";
        return kExitBadArguments;
    };
    struct Part {
        std::string path;
        StreamFileHeader header;
        long long take = 0;  // sample bytes to read
        bool sound = false;  // a WAV or FLAC segment, read as its counts
    };
    std::vector<Part> parts;
    for (const std::string& path : o.inputPaths) {
        if (path == "-") return fail("--input -: standard input cannot be one of several inputs");
        if (IsSoundInput(path)) {
            // A WAV or FLAC segment: its settings comment says what a raw header would.
            CSoundReader reader;
            std::string why;
            if (!reader.Open(path, &why)) return fail(why);
            const SoundSettings& rec = reader.Info().settings;
            if (!rec.pelkor || (rec.bits != 8 && rec.bits != 10)) {
                return fail(path + ": several inputs must be recorded streams of one run (a sound "
                                   "file without Pelkor's settings)");
            }
            Part part;
            part.path = path;
            part.sound = true;
            StreamFormat& f = part.header.format;
            f.rateSelection = -1;
            for (int k = 0; k < kSampleRateCount; ++k) {
                if (SampleRateTable[k].rate == reader.Info().sampleRate) f.rateSelection = k;
            }
            f.sampleRate = reader.Info().sampleRate;
            f.sampleCount = rec.sampleCount;
            f.resolution = rec.bits == 10 ? 1 : 0;
            f.channel = rec.channel;
            f.overlap = rec.overlap;
            f.hop = StreamHop(f.sampleCount, f.overlap);
            if (f.hop == 0) return fail(path + ": no block size or overlap a stream takes");
            part.header.windowMode = rec.windowMode;
            part.header.averagingMode = rec.averagingMode;
            part.header.start = rec.start;
            part.header.complete = rec.complete;
            part.header.end = rec.end;
            part.header.segment = rec.segment;
            part.header.firstSample = rec.firstSample;
            part.header.gapBefore = rec.gapBefore;
            // Its levels, as a raw segment's header keeps them: the set's replay takes them.
            part.header.unit = rec.unit;
            part.header.levelsWindow = rec.levelsWindow;
            part.header.gain = rec.gain;
            part.header.inputOffset = rec.inputOffset;
            part.header.channelName = rec.channelName;
            part.take = reader.Info().frames * f.BytesPerSample();
            part.header.bytes = part.take;
            if (!rec.complete) {
                err << "pelkor-measure: " << path
                    << ": the recording is flagged incomplete (it did not finish); replaying the "
                    << reader.Info().frames << " samples in it\n";
            }
            if (!parts.empty()) {
                const StreamFormat& b = parts.front().header.format;
                if (f.sampleRate != b.sampleRate || f.sampleCount != b.sampleCount ||
                    f.resolution != b.resolution || f.channel != b.channel ||
                    f.overlap != b.overlap) {
                    return fail(path + ": recorded with other settings than " + parts.front().path);
                }
            }
            parts.push_back(part);
            continue;
        }
        std::ifstream f(std::filesystem::u8path(path), std::ios::binary);
        if (!f) return fail(path + ": cannot read it");
        char line[kStreamHeaderLength];
        f.read(line, sizeof line);
        Part part;
        part.path = path;
        std::string why;
        if (f.gcount() != kStreamHeaderLength || line[kStreamHeaderLength - 1] != '\n' ||
            !ParseStreamHeader(std::string(line, kStreamHeaderLength - 1), &part.header, &why)) {
            return fail(path + ": several inputs must be recorded streams of one run (" +
                        (why.empty() ? std::string("no stream header") : why) + ")");
        }
        if (part.header.levels) {
            f.read(line, sizeof line);
            if (!ParseStreamLevels(std::string(line, static_cast<size_t>(f.gcount())),
                                   &part.header, &why))
                return fail(path + ": " + why);
        }
        std::error_code ec;
        const long long size =
            static_cast<long long>(std::filesystem::file_size(std::filesystem::u8path(path), ec)) -
            part.header.DataOffset();
        if (ec) return fail(path + ": cannot read it");
        const int bps = part.header.format.BytesPerSample();
        if (part.header.complete && size < part.header.bytes) {
            return fail(path + ": truncated: " + std::to_string(size) +
                        " sample bytes where the header says " +
                        std::to_string(part.header.bytes));
        }
        if (part.header.complete && size > part.header.bytes) {
            err << "pelkor-measure: " << path << ": " << ExtraBytesNote(size, part.header.bytes)
                << "\n";
        }
        part.take = part.header.complete ? part.header.bytes : size / bps * bps;
        if (!part.header.complete) {
            err << "pelkor-measure: " << path
                << ": the recording is flagged incomplete (it did not finish); replaying the "
                << part.take / bps << " whole samples in it\n";
        }
        const StreamFormat& a = part.header.format;
        if (!parts.empty()) {
            const StreamFormat& b = parts.front().header.format;
            if (a.sampleRate != b.sampleRate || a.sampleCount != b.sampleCount ||
                a.resolution != b.resolution || a.channel != b.channel || a.overlap != b.overlap) {
                return fail(path + ": recorded with other settings than " + parts.front().path);
            }
        }
        parts.push_back(part);
    }
    // Segments say where they fall; files that do not keep the order given.
    std::stable_sort(parts.begin(), parts.end(), [](const Part& x, const Part& y) {
        return x.header.segment > 0 && y.header.segment > 0 &&
               x.header.firstSample < y.header.firstSample;
    });
    for (size_t k = 1; k < parts.size(); ++k) {
        const StreamFileHeader& x = parts[k - 1].header;
        const StreamFileHeader& y = parts[k].header;
        if (x.segment > 0 && y.segment > 0 &&
            y.firstSample < x.firstSample + parts[k - 1].take / x.format.BytesPerSample()) {
            return fail(parts[k].path + ": holds samples of " + parts[k - 1].path + " again");
        }
    }
    StreamFormat format = parts.front().header.format;
    const std::string mismatch = ApplyReplayOptions(o, &format);
    if (!mismatch.empty()) return fail(mismatch);
    AdoptRecordedLevels(LevelsOf(parts.front().header), parts.front().path, &o, err);

    auto state = std::make_unique<MeasurementState>();
    MeasurementState& s = *state;
    StartReplayState(s, o, format, parts.front().header);
    Outputs io;
    std::string error;
    if (!io.json.Open(o.jsonPath, out, &error)) {
        err << "pelkor-measure: " << error << "\n";
        return kExitOutputFailed;
    }
    const bool stdoutTaken = o.jsonPath == "-" || o.csvPath == "-" || o.trendPath == "-";
    CBlockReport report(s, out, !stdoutTaken, io.json, nullptr);
    report.SetFormat(format);
    report.SetFigures(o.metrics, &o.limits, stdoutTaken ? &err : &out);
    SetUpCalibration(report, o, s.windowMode, err);
    if (!OpenTrend(o, io, report, out, err)) return kExitOutputFailed;
    io.json.Line(SettingsLine(format, s.windowMode, s.averagingMode, "input", parts.front().path,
                              o.channelName));
    CSegmentRelay relay(report);
    ReplayAnalyser replay(s, report, &relay);
    CStreamAnalyser& analyser = replay.analyser;
    std::vector<unsigned char> chunk(kReplayChunk);
    long long samples = 0, blocks = 0;  // of the pieces before the current one
    long long next = -1;                // the first sample that follows without a gap
    long long replayed = 0;  // samples read from every piece
    int gaps = 0;
    bool interrupted = false;
    for (size_t k = 0; k < parts.size() && !interrupted; ++k) {
        const Part& part = parts[k];
        const StreamFileHeader& h = part.header;
        const long long first = h.segment > 0 ? h.firstSample : samples + analyser.Samples();
        const bool gap = k > 0 && (h.gapBefore || (h.segment > 0 && first != next));
        if (k == 0 || gap) {
            if (k > 0) {
                replay.Flush();
                blocks += analyser.Blocks();
                CJsonWriter j(true);
                j.BeginObject();
                j.Integer("gap", ++gaps);
                j.Integer("last_sample", next - 1);
                j.Integer("next_sample", first);
                j.String("file", part.path);
                j.EndObject();
                io.json.Line(j.Text());
            }
            samples = first;
            relay.Begin(first, blocks);
            if (replay.parallel != nullptr) replay.parallel->Begin(first, blocks);
            analyser.Begin(format);
        }
        if (part.sound) {
            CSoundReader reader;
            if (!reader.Open(part.path, &error) ||
                !ReplaySoundRecording(reader, analyser, &error,
                                      [&] { return interrupted = InterruptRequested(); })) {
                replay.Flush();
                return fail(error);
            }
            next = first + part.take / format.BytesPerSample();
            replayed += part.take / format.BytesPerSample();
            continue;
        }
        std::ifstream f(std::filesystem::u8path(part.path), std::ios::binary);
        f.seekg(part.header.DataOffset());
        for (long long left = part.take; left > 0;) {
            if (InterruptRequested()) {
                interrupted = true;
                break;
            }
            const long long want = std::min<long long>(left, kReplayChunk);
            f.read(reinterpret_cast<char*>(chunk.data()), want);
            if (f.gcount() != want) {
                replay.Flush();
                return fail(part.path + ": cannot read it to its end");
            }
            analyser.Consume(chunk.data(), static_cast<int>(want));
            left -= want;
        }
        next = first + part.take / format.BytesPerSample();
        replayed += part.take / format.BytesPerSample();
    }
    replay.Finish(s);
    const long long total = replayed;
    blocks += analyser.Blocks();
    out << std::flush;
    io.json.Line(SummaryLine("", parts.back().header.end.c_str(), total, blocks,
                             static_cast<double>(total) / format.sampleRate, false, interrupted, &report,
                             [&](CJsonWriter& j) { j.Integer("gaps", gaps); }));
    return FinishOutputs(o, s, blocks, io, StreamEnd::Stopped, err,
                         interrupted ? kExitInterrupted : kExitMeasured, &report,
                         stdoutTaken ? nullptr : &out);
}

int Replay(const CliOptions& given, std::ostream& out, std::ostream& err) {
    if (given.inputPaths.size() > 1) return ReplaySet(given, out, err);
    if (IsSoundInput(given.inputPath)) return ReplaySound(given, out, err);
    CliOptions o = given;
    auto fail = [&](const std::string& m) {
        err << "pelkor-measure: " << o.inputPath << ": " << m << "\n";
        return kExitBadArguments;
    };
    // The input opened once: a pipe gives what a file gives.
    const std::shared_ptr<CInputSource> in = TakeSharedInput(o.inputPath);
    if (!in->OpenError().empty()) {
        err << "pelkor-measure: " << in->OpenError() << "\n";
        return InterruptRequested() ? kExitInterrupted : kExitBadArguments;
    }
    char line[kStreamHeaderLength];
    size_t got = 0;
    std::string why;
    if (!in->ReadFully(line, sizeof line, &got, &why)) return fail(why);
    if (got != sizeof line || line[kStreamHeaderLength - 1] != '\n') {
        return fail("the stream header is cut short");
    }
    StreamFileHeader header;
    if (!ParseStreamHeader(std::string(line, kStreamHeaderLength - 1), &header, &why)) {
        return fail(why);
    }
    if (header.levels) {
        if (!in->ReadFully(line, sizeof line, &got, &why)) return fail(why);
        if (!ParseStreamLevels(std::string(line, got), &header, &why)) return fail(why);
    }
    // A regular file says how much follows; a pipe is counted as it is read.
    const long long present = in->SizeLeft();
    const int bps = header.format.resolution + 1;
    long long take = header.bytes;
    bool incomplete = !header.complete;
    if (header.complete && present >= 0 && present < header.bytes) {
        return fail("truncated: " + std::to_string(present) +
                    " sample bytes where the header says " + std::to_string(header.bytes));
    }
    if (header.complete && present > header.bytes) {
        err << "pelkor-measure: " << o.inputPath << ": " << ExtraBytesNote(present, header.bytes)
            << "\n";
    }
    if (incomplete) {
        take = present >= 0 ? present / bps * bps : std::numeric_limits<long long>::max();
        err << "pelkor-measure: " << o.inputPath
            << ": the recording is flagged incomplete (it did not finish); replaying the ";
        if (present >= 0) err << take / bps << " ";
        err << "whole samples in it\n";
    }
    StreamFormat format = header.format;
    const std::string mismatch = ApplyReplayOptions(o, &format);
    if (!mismatch.empty()) return fail(mismatch);
    AdoptRecordedLevels(LevelsOf(header), o.inputPath, &o, err);

    auto state = std::make_unique<MeasurementState>();
    MeasurementState& s = *state;
    StartReplayState(s, o, format, header);
    Outputs io;
    std::string error;
    if (!io.json.Open(o.jsonPath, out, &error)) {
        err << "pelkor-measure: " << error << "\n";
        return kExitOutputFailed;
    }
    const bool stdoutTaken = o.jsonPath == "-" || o.csvPath == "-" || o.trendPath == "-";
    CBlockReport report(s, out, !stdoutTaken, io.json, nullptr);
    report.SetFormat(format);
    report.SetFigures(o.metrics, &o.limits, stdoutTaken ? &err : &out);
    SetUpCalibration(report, o, s.windowMode, err);
    if (!OpenTrend(o, io, report, out, err)) return kExitOutputFailed;
    io.json.Line(SettingsLine(format, s.windowMode, s.averagingMode, "input", o.inputPath,
                              o.channelName));
    ReplayAnalyser replay(s, report, &report);
    CStreamAnalyser& analyser = replay.analyser;
    analyser.Begin(format);
    std::vector<unsigned char> chunk(kReplayChunk);
    long long left = take;
    long long read = 0;
    bool interrupted = false;
    while (left > 0) {
        // Ctrl-C stops the replay after the current read, with the blocks read so far.
        if (InterruptRequested()) {
            interrupted = true;
            break;
        }
        const size_t want = static_cast<size_t>(std::min<long long>(left, kReplayChunk));
        if (!in->Read(chunk.data(), want, &got, &why)) {
            if (InterruptRequested()) {
                interrupted = true;
                break;
            }
            replay.Flush();  // the blocks before the fault are reported all the same
            return fail(why);
        }
        if (got == 0) {
            if (incomplete) break;  // a pipe: its end is the recording's
            replay.Flush();
            return fail("truncated: " + std::to_string(read) +
                        " sample bytes where the header says " + std::to_string(header.bytes));
        }
        analyser.Consume(chunk.data(), static_cast<int>(got));
        // A pipe may pause: what it brought is reported before the next read waits.
        if (present < 0) replay.Flush();
        left -= static_cast<long long>(got);
        read += static_cast<long long>(got);
    }
    replay.Finish(s);
    if (!interrupted && !incomplete && present < 0) {
        // Through a pipe the extra bytes show only now: they are told, and left out.
        unsigned char extra = 0;
        if (in->Read(&extra, 1, &got, &why) && got > 0) {
            err << "pelkor-measure: " << o.inputPath
                << ": more sample bytes than the " << header.bytes
                << " its header says; those after them are no part of the recording and are "
                   "left out\n";
        }
    }
    out << std::flush;
    io.json.Line(SummaryLine("", header.end.c_str(), analyser.Samples(), analyser.Blocks(),
                             static_cast<double>(analyser.Samples()) / format.sampleRate,
                             incomplete, interrupted, &report));
    return FinishOutputs(o, s, analyser.Blocks(), io, StreamEnd::Stopped, err,
                         interrupted ? kExitInterrupted : kExitMeasured, &report,
                         stdoutTaken ? nullptr : &out);
}

// A WAV, FLAC or AIFF file. Pelkor's own recordings replay their counts, so
// their blocks are the raw recording's, bit for bit; any other mono file is
// analysed as volts (full scale +-5 V) at its own rate, in blocks of --samples.
int ReplaySound(const CliOptions& given, std::ostream& out, std::ostream& err) {
    CliOptions o = given;
    auto fail = [&](const std::string& m) {
        err << "pelkor-measure: " << m << "\n";
        return kExitBadArguments;
    };
    // libsndfile reads the file by its name, going back and forth in it.
    if (TakeSharedInput(o.inputPath)->SizeLeft() < 0 || o.inputPath == "-") {
        return fail(o.inputPath + ": a WAV, FLAC or AIFF input must be a named file, not "
                                  "standard input, a pipe or a device");
    }
    CSoundReader reader;
    std::string error;
    if (!reader.Open(o.inputPath, &error)) return fail(error);
    const SoundInfo& info = reader.Info();
    const SoundSettings& rec = info.settings;
    const std::string& path = o.inputPath;
    // A recording's levels (unit, window, gain, offset) are the run's again,
    // unless the command line says otherwise.
    if (rec.pelkor) {
        AdoptRecordedLevels({rec.unit, rec.levelsWindow, rec.gain, rec.inputOffset,
                             rec.channelName},
                            path, &o, err);
    }
    StreamFormat format;
    format.rateSelection = -1;
    for (int k = 0; k < kSampleRateCount; ++k) {
        if (SampleRateTable[k].rate == info.sampleRate) format.rateSelection = k;
    }
    format.sampleRate = info.sampleRate;
    format.channel = rec.pelkor ? rec.channel : o.channel;
    format.resolution = rec.pelkor ? (rec.bits == 10 ? 1 : 0) : o.resolution;
    format.sampleCount = SampleCountTable[o.countIndex].count;
    if (!o.countGiven && rec.pelkor && StreamHop(rec.sampleCount, 0) > 0)
        format.sampleCount = rec.sampleCount;
    format.overlap = o.overlapGiven ? o.overlap : rec.pelkor ? rec.overlap : 0;
    format.hop = StreamHop(format.sampleCount, format.overlap);
    if (format.hop == 0) {
        return fail(path + ": an overlap of " + std::to_string(format.overlap) +
                    " % is not one a stream takes (" + AllowedOverlaps() + ")");
    }
    if (o.rateGiven && o.rateHz != info.sampleRate) {
        return fail(path + ": recorded at " + std::to_string(info.sampleRate) +
                    " samples/s, not the --rate given");
    }
    if (o.bitsGiven && rec.pelkor && o.resolution != format.resolution) {
        return fail(path + ": recorded at " + std::to_string(rec.bits) +
                    " bits, not the --bits given");
    }
    if (rec.pelkor && !rec.complete) {
        err << "pelkor-measure: " << path
            << ": the recording is flagged incomplete (it did not finish); replaying the "
            << info.frames << " samples in it\n";
    }

    auto state = std::make_unique<MeasurementState>();
    MeasurementState& s = *state;
    s.thdEnabled = 1;
    s.channel = format.channel;
    s.resolution = format.resolution;
    s.windowMode = o.windowGiven || !rec.pelkor ? o.windowMode : rec.windowMode;
    s.averagingMode = o.averageGiven || !rec.pelkor ? o.averagingMode : rec.averagingMode;
    Outputs io;
    if (!io.json.Open(o.jsonPath, out, &error)) {
        err << "pelkor-measure: " << error << "\n";
        return kExitOutputFailed;
    }
    const bool stdoutTaken = o.jsonPath == "-" || o.csvPath == "-" || o.trendPath == "-";
    CBlockReport report(s, out, !stdoutTaken, io.json, nullptr);
    report.SetFormat(format);
    report.SetVoltsTop(info.topVolts);
    report.SetFigures(o.metrics, &o.limits, stdoutTaken ? &err : &out);
    SetUpCalibration(report, o, s.windowMode, err);
    if (!OpenTrend(o, io, report, out, err)) return kExitOutputFailed;
    io.json.Line(SettingsLine(format, s.windowMode, s.averagingMode, "input", path,
                              o.channelName));
    long long samples = 0, blocks = 0;
    if (rec.pelkor) {
        ReplayAnalyser replay(s, report, &report);
        CStreamAnalyser& analyser = replay.analyser;
        analyser.Begin(format);
        const bool read =
            ReplaySoundRecording(reader, analyser, &error, [] { return InterruptRequested(); });
        replay.Finish(s);
        if (!read) return fail(error);
        samples = analyser.Samples();
        blocks = analyser.Blocks();
    } else {
        s.sampleRate = format.sampleRate;
        s.sampleCount = format.sampleCount;
        const int n = format.sampleCount;
        CAnalysisChain chain;
        const std::unique_ptr<CParallelReplay> parallel =
            ReplayInParallel(s) ? std::make_unique<CParallelReplay>(report, s, ReplayThreads())
                                : nullptr;
        // The blocks in flight into the report; false (said) once one failed.
        auto flush = [&] { return parallel == nullptr || parallel->Flush(); };
        auto failed = [&] { return fail(path + ": " + parallel->Failure()); };
        // The samples from `first` on; what the next block needs, never the whole file.
        std::vector<double> volts;
        long long first = 0;
        std::vector<double> chunk(kReplayChunk);
        for (;;) {
            const long long got = reader.ReadVolts(chunk.data(), kReplayChunk, &error);
            if (got < 0) return flush() ? fail(error) : failed();
            volts.insert(volts.end(), chunk.begin(), chunk.begin() + got);
            samples += got;
            size_t at = 0;
            while (volts.size() - at >= static_cast<size_t>(n)) {
                if (InterruptRequested()) break;
                // A sample that is no number would make every figure of its
                // block none: the block fails, naming it, and the run goes on.
                const double* block = volts.data() + at;
                if (const auto bad = std::find_if(block, block + n,
                                                  [](double v) { return !std::isfinite(v); });
                    bad != block + n) {
                    const std::string why =
                        "sample " + std::to_string(first + (bad - block)) +
                        (std::isnan(*bad) ? " is not a number" : " is infinite");
                    const std::string note = "pelkor-measure: " + path + ": block " +
                                             std::to_string(blocks + 1) + ": " + why + "\n";
                    if (parallel != nullptr) {
                        parallel->AddInvalid(blocks++, first, note, why, err);
                    } else {
                        err << note;
                        report.OnInvalidBlock(blocks++, first, why);
                    }
                    at += static_cast<size_t>(format.hop);
                    first += format.hop;
                    continue;
                }
                if (parallel != nullptr) {
                    parallel->AddVolts(blocks++, first, block);
                    if (parallel->Failed()) return failed();
                    at += static_cast<size_t>(format.hop);
                    first += format.hop;
                    continue;
                }
                AnalyseVolts(s, volts.data() + at, chain);
                if (const std::string bad = NonFiniteResult(s); !bad.empty()) {
                    return fail(path + ": block " + std::to_string(blocks + 1) +
                                ": the analysis gave a " + bad + " that is no number");
                }
                report.NextBlockVolts(volts.data() + at);
                report.OnStreamBlock(blocks++, first);
                at += static_cast<size_t>(format.hop);
                first += format.hop;
            }
            volts.erase(volts.begin(), volts.begin() + static_cast<long>(at));
            if (got < static_cast<long long>(kReplayChunk) || InterruptRequested()) break;
        }
        if (!flush()) return failed();
        if (parallel != nullptr) parallel->Finish(s, chain);
    }
    // Ctrl-C stops the replay after the current piece, with the blocks read so far.
    const bool interrupted = InterruptRequested();
    if (blocks == 0 && !interrupted) {
        return fail(path + ": " + std::to_string(samples) + " samples, fewer than one block of " +
                    std::to_string(format.sampleCount) + " (--samples)");
    }
    if (info.truncated) {
        err << "pelkor-measure: " << path << ": the file is cut short (its header gives "
            << (info.claimed >= 0 ? info.claimed : info.frames) << " samples); replayed the "
            << samples << " in it\n";
    }
    out << std::flush;
    io.json.Line(SummaryLine("", rec.pelkor ? rec.end.c_str() : "stopped", samples, blocks,
                             static_cast<double>(samples) / format.sampleRate,
                             info.truncated || (rec.pelkor && !rec.complete), interrupted,
                             &report));
    // Blocks with samples that are no number make the file a bad input, but
    // only once every output holds the blocks that were good.
    const int code = interrupted                  ? kExitInterrupted
                     : report.InvalidBlocks() > 0 ? kExitBadArguments
                                                  : kExitMeasured;
    if (report.InvalidBlocks() > 0) {
        err << "pelkor-measure: " << path << ": " << report.InvalidBlocks() << " of " << blocks
            << " blocks hold samples that are not numbers\n";
    }
    return FinishOutputs(o, s, blocks, io, StreamEnd::Stopped, err, code, &report,
                         stdoutTaken ? nullptr : &out);
}

int Live(const CliOptions& o, std::ostream& out, std::ostream& err, bool progressBar) {
    CCliInstrument instrument;
    std::string error;
    if (const int prepared = instrument.Prepare(o, &error); prepared != kExitMeasured) {
        err << "pelkor-measure: " << error << "\n";
        return prepared;
    }

    auto state = std::make_unique<MeasurementState>();
    MeasurementState& s = *state;
    CConsoleUi ui(s, o, err, progressBar);
    ui.LeaveStopsToCaller();
    ui.RefreshSettings();
    const Connection connection = instrument.Connect(s, ui, err);
    if (connection.outcome != Outcome::Connected) {
        const std::string failure = ConnectionFailureText(s, connection, connection.path);
        err << "pelkor-measure: " << failure << "\n";
        ReleaseConnection(s);
        const int code = ExitStatusOf(connection.outcome);
        if (code == kExitBadArguments) return code;
        // As a run of cycles does: a run that reached for the instrument reports.
        CLines json;
        if (!json.Open(o.jsonPath, out, &error)) {
            err << "pelkor-measure: " << error << "\n";
            return code;
        }
        json.Line(SummaryLine(failure, "unconnected", 0, 0, 0.0, false));
        if (!json.Close(&error)) err << "pelkor-measure: " << error << "\n";
        return code;
    }
    const std::string& path = connection.path;
    const std::string sourceKind = instrument.Kind(), sourceName = instrument.Name();

    Outputs io;
    const bool stdoutTaken = o.jsonPath == "-" || o.csvPath == "-" || o.trendPath == "-";
    CBlockReport report(s, out, !stdoutTaken, io.json, o.rawPath.empty() ? nullptr : &io.recorder);
    report.SetFigures(o.metrics, &o.limits, stdoutTaken ? &err : &out);
    SetUpCalibration(report, o, o.windowMode, err);
    CSegmentRelay relay(report);
    // One chain for the run: its averages go on across a reconnect's new stream.
    CAnalysisChain chain;
    auto stream = std::make_unique<CStream>(s, ui, &relay, &chain);
    StreamFormat planned;
    planned.rateSelection = o.rateIndex;
    planned.sampleRate = SampleRateTable[o.rateIndex].rate;
    planned.sampleCount = SampleCountTable[o.countIndex].count;
    planned.resolution = o.resolution;
    planned.channel = o.channel;
    planned.overlap = o.overlap;
    planned.hop = StreamHop(planned.sampleCount, o.overlap);
    report.SetFormat(planned);
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    auto until = started + std::chrono::seconds(o.streamSeconds);
    SegmentPlan plan;
    plan.numbered = o.reconnect || o.splitSeconds > 0;
    plan.splitSamples = o.splitSeconds * planned.sampleRate;
    plan.keep = o.keep;
    // The free-space check looks at what the next segment will hold at most.
    plan.samplesAhead = [&] {
        const double left = std::chrono::duration<double>(until - Clock::now()).count();
        long long ahead = static_cast<long long>(std::ceil(std::max(left, 0.0) * planned.sampleRate));
        if (plan.splitSamples > 0) ahead = std::min(ahead, plan.splitSamples);
        return ahead;
    };
    int code = kExitMeasured;
    if (!io.json.Open(o.jsonPath, out, &error)) {
        err << "pelkor-measure: " << error << "\n";
        code = kExitOutputFailed;
    }
    if (code == kExitMeasured && !OpenTrend(o, io, report, out, err)) code = kExitOutputFailed;
    if (code == kExitMeasured && !o.rawPath.empty()) {
        StreamFileHeader header;
        header.format = planned;
        header.windowMode = o.windowMode;
        header.averagingMode = o.averagingMode;
        header.start = IsoTimeNow();
        PutLevels(o, &header);
        if (!io.recorder.Open(o.rawPath, RecordingFormat::Raw, header, plan, &error)) {
            err << "pelkor-measure: --save-raw: " << error << "\n";
            code = kExitOutputFailed;
        }
    }
    if (code == kExitMeasured && !o.recordPath.empty()) {
        StreamFileHeader header;
        header.format = planned;
        header.windowMode = o.windowMode;
        header.averagingMode = o.averagingMode;
        header.start = IsoTimeNow();
        // The levels the run asked for go with the recording, for its replay.
        PutLevels(o, &header);
        if (io.record.Open(o.recordPath, RecordingFormatOf(o.recordPath), header, plan, &error)) {
            report.AlsoRecord(&io.record);
        } else {
            err << "pelkor-measure: --record: " << error << "\n";
            code = kExitOutputFailed;
        }
    }
    if (code != kExitMeasured) {
        ReleaseConnection(s);
        return code;
    }
    io.json.Line(SettingsLine(planned, o.windowMode, o.averagingMode, sourceKind, sourceName,
                              o.channelName));

    started = Clock::now();
    until = started + std::chrono::seconds(o.streamSeconds);
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    auto showTime = [&] {
        ui.ShowStreamTime(static_cast<int>(elapsed()), o.streamSeconds);
    };
    std::string failure;
    long long samplesDone = 0, blocksDone = 0;  // by the segments before the current one
    // The same route again, with the handshake and the configuration.
    CReconnect reconnect([&] {
        std::ostringstream quiet;  // a COM database warning was said at the start
        if (instrument.Connect(s, ui, quiet).outcome == Outcome::Connected) return true;
        ReleaseConnection(s);
        return false;
    });
    reconnect.Start(started);
    bool tooManyGaps = false;
    bool endedInGap = false;  // the run's time ran out while the instrument was away
    StreamEnd recordingEnd = StreamEnd::Stopped;
    for (;;) {
        relay.Begin(samplesDone, blocksDone);
        relay.StartedAt(Clock::now());
        report.SetTimeOffset(reconnect.Gaps() == 0
                                 ? 0.0
                                 : elapsed() - static_cast<double>(samplesDone) / planned.sampleRate);
        if (stream->Start(o.overlap)) {
            // Ctrl-C ends the stream as its time would: stop byte, drain, every output.
            while (stream->Poll() && Clock::now() < until && !InterruptRequested()) {
                if (io.RecordingFailed()) break;
                showTime();
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            }
            stream->Stop();
        }
        const StreamEnd end = stream->End();
        recordingEnd = end;
        if (!o.reconnect || !IsDropout(end) || io.RecordingFailed() || InterruptRequested() ||
            Clock::now() >= until) {
            break;
        }
        // A dropout: the segment ends here; the run goes on once the instrument is back.
        const long long segmentSamples = stream->SamplesReceived();
        const std::string osReason = s.port != nullptr ? s.port->osErrorText : std::string();
        const std::string reason =
            AcquisitionFailureText(stream->Result() == Outcome::Measured ? Outcome::Timeout
                                                                         : stream->Result(),
                                   path, ui.outcomeDetail, osReason);
        samplesDone += segmentSamples;
        blocksDone += stream->BlocksAnalysed();
        const StreamGap& gap =
            reconnect.Begin(samplesDone, relay.LastBytes(), reason, Clock::now());
        // The gap's record; its length and whether it ended once it is over.
        const auto gapLine = [&](const std::function<void(CJsonWriter&)>& more) {
            CJsonWriter j(true);
            j.BeginObject();
            j.Integer("gap", gap.number);
            j.Integer("last_sample", gap.lastSample);
            j.String("time", gap.time);
            j.Number("time_s", gap.startSeconds);
            j.String("reason", reason);
            if (more) more(j);
            j.EndObject();
            return j.Text();
        };
        if (o.maxGaps >= 0 && reconnect.Gaps() > o.maxGaps) {
            err << "pelkor-measure: " << reason << " (gap " << gap.number << ")\n";
            io.json.Line(gapLine({}));
            tooManyGaps = true;
            break;
        }
        err << "pelkor-measure: " << reason << "; reconnecting\n";
        ReleaseConnection(s);
        // Every second until the instrument answers or the run's time is up.
        bool back = false;
        while (!InterruptRequested() && Clock::now() < until) {
            while (Clock::now() < std::min(reconnect.NextTry(), until) && !InterruptRequested()) {
                showTime();
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            }
            if (InterruptRequested() || Clock::now() >= until) break;
            if (reconnect.Poll(Clock::now())) {
                back = true;
                break;
            }
        }
        if (!back) reconnect.GiveUp(Clock::now());
        io.json.Line(gapLine([&](CJsonWriter& j) {
            j.Number("seconds", reconnect.Last().seconds);
            if (!back) j.Bool("reconnected", false);
        }));
        if (!back) {
            endedInGap = !InterruptRequested();
            break;
        }
        char said[64];
        std::snprintf(said, sizeof said, "back after %.1f s; a new segment begins",
                      reconnect.Last().seconds);
        err << "pelkor-measure: " << path << ": " << said << "\n";
        const std::string start = IsoTimeNow();
        std::string why;
        if (io.recorder.Recording() && !io.recorder.NextAfterGap(end, start, &why)) break;
        if (io.record.Recording() && !io.record.NextAfterGap(end, start, &why)) break;
        stream = std::make_unique<CStream>(s, ui, &relay, &chain);
    }
    const int gaps = reconnect.Gaps();
    const double gapSeconds = reconnect.GapSeconds();
    ui.EndProgress();
    const double seconds = elapsed();
    const long long samples = samplesDone + (endedInGap || tooManyGaps ? 0 : stream->SamplesReceived());
    const long long blocks = blocksDone + (endedInGap || tooManyGaps ? 0 : stream->BlocksAnalysed());
    // With --reconnect a run that lasted its time measured, whatever its gaps.
    const bool lastedItsTime =
        o.reconnect && blocks > 0 && (endedInGap || stream->End() == StreamEnd::Stopped);
    StreamEnd runEnd = endedInGap ? StreamEnd::Stopped : stream->End();
    if (io.RecordingFailed()) {
        // Said once, when the recording is finished, with where its samples are.
        failure = io.RecordingFailure();
        code = kExitOutputFailed;
    } else if (tooManyGaps) {
        failure = "more than " + std::to_string(o.maxGaps) + " gaps (--max-gaps)";
        err << "pelkor-measure: " << failure << "\n";
        code = kExitAcquisition;
    } else if (InterruptRequested() && (runEnd == StreamEnd::Stopped || o.reconnect)) {
        code = kExitInterrupted;
    } else if (lastedItsTime) {
        code = kExitMeasured;
    } else if (const Outcome result = stream->Result(); result != Outcome::Measured) {
        const std::string reason = s.port != nullptr ? s.port->osErrorText : std::string();
        // Stopped on its time before a block was complete: say how long it waited.
        char waited[48];
        std::snprintf(waited, sizeof waited, "no complete block in %.1f s", seconds);
        const std::string detail = stream->End() == StreamEnd::Stopped ? waited : ui.outcomeDetail;
        failure = AcquisitionFailureText(result, path, detail, reason);
        err << "pelkor-measure: " << failure << " (stream, " << blocks << " blocks)\n";
        code = ExitStatusOf(result);
    }
    const bool interrupted = code == kExitInterrupted;
    io.json.Line(SummaryLine(failure, StreamEndName(runEnd), samples, blocks, seconds, false,
                             interrupted, &report, [&](CJsonWriter& j) {
                                 if (!o.reconnect) return;
                                 j.Integer("gaps", gaps);
                                 j.Number("gap_seconds", gapSeconds);
                             }));
    if (o.reconnect && gaps > 0 && !tooManyGaps) {
        char said[96];
        std::snprintf(said, sizeof said, "%d gap%s, %.1f s in all", gaps, gaps == 1 ? "" : "s",
                      gapSeconds);
        err << "pelkor-measure: " << said << "\n";
    }
    ReleaseConnection(s);
    return FinishOutputs(o, s, blocks, io, endedInGap ? recordingEnd : runEnd, err, code, &report,
                         stdoutTaken ? nullptr : &out);
}

}  // namespace

void SetReplayThreads(int threads) {
    replayThreads = std::max(threads, 0);
}

bool IsSoundInput(const std::string& path) {
    std::string start, error;
    return SharedInput(path)->Peek(12, &start, &error) && IsSoundFileStart(start);
}

bool IsRecordedStream(const std::string& path) {
    // The sniff reads from the input the replay or the block reader goes on with.
    std::string start, error;
    return SharedInput(path)->Peek(32, &start, &error) && IsStreamHeader(start);
}

int RunStream(const CliOptions& options, std::ostream& out, std::ostream& err, bool progressBar) {
    if (options.source == CliSource::kInput) return Replay(options, out, err);
    return Live(options, out, err, progressBar);
}
