#include "measurement/recording_overview.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "analysis/block_spectrum.h"
#include "analysis/nominal.h"
#include "analysis/distortion.h"
#include "analysis/fast_spectrum.h"
#include "analysis/spectrum_levels.h"
#include "files/sample_source.h"
#include "files/segment_set.h"
#include "files/sound_file.h"

namespace {

constexpr double kLevelOffset = kNominalOffset;  // the plot's scale
constexpr double kLevelFloor = kNominalFloor;
constexpr long long kReadChunk = 1 << 16;

bool PowerOfTwo(int n) {
    return n >= 4 && n <= 8192 && (n & (n - 1)) == 0;
}

}  // namespace

long long RecordingOverview::FirstBlock(int c) const {
    if (columns <= 0) return 0;
    // Block b belongs to column b x columns / blocks (rounded down).
    return (static_cast<long long>(c) * blocks + columns - 1) / columns;
}

double RecordingOverview::BlockTime(long long b) const {
    if (sampleRate <= 0) return 0;
    return (static_cast<double>(b) * hop + n / 2.0) / sampleRate;
}

double RecordingOverview::ColumnTime(int c) const {
    if (columns <= 0 || sampleRate <= 0) return 0;
    const long long first = FirstBlock(c);
    const long long last = FirstBlock(c + 1) - 1;
    const double from = static_cast<double>(first) * hop;
    const double to = static_cast<double>(last) * hop + n;
    return (from + to) / 2.0 / sampleRate;
}

bool RecordingOverview::ColumnComputed(int c) const {
    return columnDone.empty() || columnDone[static_cast<size_t>(c)] != 0;
}

int RecordingOverview::ColumnsDone() const {
    int done = 0;
    for (int c = 0; c < columns; ++c) done += ColumnComputed(c) ? 1 : 0;
    return done;
}

// One worker: columns [c0, c1) of the overview, from its own reader.
class COverviewWork {
  public:
    COverviewWork(const std::vector<std::string>& paths, const SampleSourceHints& hints,
                  const LevelSettings& levels, RecordingOverview& o, COverviewProgress& p, int c0,
                  int c1)
        : paths_(paths), hints_(hints), levels_(levels), o_(o), progress_(p), c0_(c0), c1_(c1) {}

    static void SetTotal(COverviewProgress& p, long long total) {
        p.total_.store(total);
        p.done_.store(0);
    }

    void Run() {
        if (c0_ >= c1_) return;
        const std::unique_ptr<CSampleSource> source =
            paths_.size() == 1 ? OpenSampleSource(paths_.front(), &error_, hints_)
                               : OpenSegmentSetSource(paths_, &error_);
        if (!source) return;
        CSampleSource& reader = *source;
        const int n = o_.n, bins = o_.bins;
        std::vector<double> block(static_cast<size_t>(n));
        std::vector<double> power(static_cast<size_t>(bins)), sum(static_cast<size_t>(bins));
        // One transform a block, of its samples as they are: the picture's
        // window and the figures' are each applied to it as a sum of neighbours.
        CBlockSpectrum spectrum;  // tables of this worker's own
        const double scale = PowerScale(n);
        // The figures of each block alone, from its samples before the window.
        CDistortionAnalysis distortion;
        const int bits = reader.Info().settings.bits == 8 || reader.Info().settings.bits == 10
                             ? reader.Info().settings.bits
                             : 0;
        // The tone's level in the unit asked for (checked with the settings).
        CLevelScale levelScale;
        const bool figures =
            !o_.figures.empty() && distortion.Configure(n, o_.sampleRate, bits, nullptr) &&
            CLevelScale::Make(levels_, n, o_.sampleRate, &levelScale, nullptr);
        // A sample at the rails: within a part in a million of the file's top.
        const double rail = reader.Info().topVolts * (1.0 - 1e-6);

        const long long firstBlock = o_.FirstBlock(c0_);
        long long bufferStart = firstBlock * o_.hop;  // file sample of buffer[0]
        std::vector<double> buffer;
        buffer.reserve(static_cast<size_t>(n + 2 * kReadChunk));
        if (bufferStart > 0 && !reader.Seek(bufferStart, nullptr)) {
            // Past the end of a file cut short: these columns have nothing to show.
            truncated_ = true;
            return;
        }
        bool atEnd = false;
        for (int c = c0_; c < c1_; ++c) {
            std::fill(sum.begin(), sum.end(), 0.0);
            const long long first = o_.FirstBlock(c), last = o_.FirstBlock(c + 1) - 1;
            long long used = 0;
            for (long long b = first; b <= last; ++b) {
                if (progress_.Cancelled()) return;
                const long long from = b * o_.hop;
                // Let go of what no later block needs, in large steps.
                if (from - bufferStart >= kReadChunk) {
                    // (All of it, where a file cut short ends before this block.)
                    const long long drop =
                        std::min(from - bufferStart, static_cast<long long>(buffer.size()));
                    buffer.erase(buffer.begin(), buffer.begin() + drop);
                    bufferStart += drop;
                }
                while (!atEnd && bufferStart + static_cast<long long>(buffer.size()) < from + n) {
                    const size_t had = buffer.size();
                    buffer.resize(had + kReadChunk);
                    const long long got =
                        reader.ReadVolts(buffer.data() + had, kReadChunk, &error_);
                    if (got < 0) return;
                    buffer.resize(had + static_cast<size_t>(got));
                    if (got < kReadChunk) atEnd = true;
                }
                const long long have = bufferStart + static_cast<long long>(buffer.size()) - from;
                if (have <= 0 && b > 0) break;  // a file shorter than its header said
                // A file shorter than one block is padded with silence.
                int atRails = 0;
                bool invalid = false;
                for (int i = 0; i < n; ++i) {
                    double v = i < have ? buffer[static_cast<size_t>(from - bufferStart + i)] : 0.0;
                    if (!std::isfinite(v)) {
                        // One such sample would blank the whole line: it counts as 0.
                        if (!invalid && (firstInvalid_ < 0 || from + i < firstInvalid_))
                            firstInvalid_ = from + i;
                        invalid = true;
                        v = 0.0;
                    }
                    block[i] = v;
                    if (figures && i < have && std::abs(v) >= rail) ++atRails;
                }
                spectrum.Transform(block.data(), n);
                spectrum.WindowedPower(WindowKind::BlackmanHarris, scale, power.data());
                if (figures) {
                    OverviewBlockFigures& f = o_.figures[static_cast<size_t>(b)];
                    // "Off": the block alone, nothing of the one before.
                    distortion.AddSpectrum(spectrum.Re(), spectrum.Im(), 0);
                    const DistortionMetrics m = distortion.Figures();
                    f.valid = m.valid && !invalid;
                    for (int k = 0; k < kRunFigureCount; ++k) {
                        f.value[k] = static_cast<float>(RunFigureValue(m, static_cast<RunFigure>(k)));
                    }
                    // The nominal "dBm" is the figures' own level, as stats and limits read it.
                    if (levels_.unit != LevelUnit::Dbm && m.valid) {
                        f.value[static_cast<int>(RunFigure::Level)] =
                            static_cast<float>(CalibratedFundamental(m, levelScale));
                    }
                    f.overRange = atRails;
                }
                if (invalid) ++invalidBlocks_;
                for (int k = 0; k < bins; ++k) sum[k] += power[k];
                ++used;
                progress_.done_.fetch_add(1);
            }
            float* out = o_.levels.data() + static_cast<size_t>(c) * bins;
            for (int k = 0; k < bins; ++k) power[k] = used > 0 ? sum[k] / used : 0.0;
            // The stream's polynomial logarithm (within 3e-12 dB): a day's
            // overview takes some eight million of them.
            PowerLevels(power.data(), sum.data(), bins);
            for (int k = 0; k < bins; ++k)
                out[k] = static_cast<float>(std::max(sum[k] + kLevelOffset, kLevelFloor));
            // Each worker owns its columns' entries: no other thread writes them.
            o_.columnDone[static_cast<size_t>(c)] = 1;
        }
        truncated_ = reader.Info().truncated;
    }

    const std::string& Error() const { return error_; }
    bool Truncated() const { return truncated_; }
    long long InvalidBlocks() const { return invalidBlocks_; }
    long long FirstInvalid() const { return firstInvalid_; }

  private:
    std::vector<std::string> paths_;
    SampleSourceHints hints_;  // one file: its length, counted once
    LevelSettings levels_;
    RecordingOverview& o_;
    COverviewProgress& progress_;
    int c0_, c1_;
    std::string error_;
    bool truncated_ = false;
    long long invalidBlocks_ = 0;
    long long firstInvalid_ = -1;
};

OverviewEnd ComputeRecordingOverview(const std::string& path, const OverviewSettings& settings,
                                     RecordingOverview* overview, COverviewProgress* progress,
                                     std::string* error) {
    return ComputeRecordingOverview(std::vector<std::string>{path}, settings, overview, progress,
                                    error);
}

namespace {

std::string SettingsProblem(const OverviewSettings& settings) {
    const int hop = settings.hop == 0 ? settings.n - settings.n / 8 : settings.hop;
    if (!PowerOfTwo(settings.n))
        return "block size " + std::to_string(settings.n) + " is not a power of two 4..8192";
    if (hop < 1 || hop > settings.n)
        return "hop " + std::to_string(hop) + " is not 1.." + std::to_string(settings.n);
    if (settings.maxColumns < 1 || settings.maxColumns > kMaxOverviewColumns) {
        return "columns " + std::to_string(settings.maxColumns) + " is not 1.." +
               std::to_string(kMaxOverviewColumns);
    }
    if (settings.threads < 1 || settings.threads > 16)
        return "threads " + std::to_string(settings.threads) + " is not 1..16";
    std::string why;
    if (!CheckCalibration(settings.levels.calibration, &why)) return why;
    return "";
}

}  // namespace

OverviewEnd ComputeRecordingOverview(const std::vector<std::string>& paths,
                                     const OverviewSettings& settings, RecordingOverview* overview,
                                     COverviewProgress* progress, std::string* error) {
    const std::string problem = SettingsProblem(settings);
    if (!problem.empty()) {
        if (error != nullptr) *error = problem;
        return OverviewEnd::Failed;
    }
    return ComputeRecordingOverview(
        paths, [&settings](long long) { return settings; }, overview, progress, error);
}

OverviewEnd ComputeRecordingOverview(const std::vector<std::string>& paths,
                                     const std::function<OverviewSettings(long long frames)>& choose,
                                     RecordingOverview* overview, COverviewProgress* progress,
                                     std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return OverviewEnd::Failed;
    };
    COverviewProgress own;
    COverviewProgress& p = progress != nullptr ? *progress : own;
    RecordingOverview o;
    SampleSourceHints hints;
    {
        // One file whose header does not say its length is counted here, once,
        // and the cancel answers while it is.
        SampleSourceHints counting;
        counting.cancelled = [&p] { return p.Cancelled(); };
        std::string why;
        const std::unique_ptr<CSampleSource> probe =
            paths.size() == 1 ? OpenSampleSource(paths.front(), &why, counting)
                              : OpenSegmentSetSource(paths, &why);
        if (!probe) {
            if (p.Cancelled()) {
                *overview = RecordingOverview();
                return OverviewEnd::Cancelled;
            }
            return fail(why);
        }
        o.sampleRate = probe->Info().sampleRate;
        o.frames = probe->Info().frames;
        o.truncated = probe->Info().truncated;
        hints.knownFrames = o.frames;
        hints.knownTruncated = o.truncated;
    }
    const OverviewSettings settings = choose(o.frames);
    const std::string problem = SettingsProblem(settings);
    if (!problem.empty()) return fail(problem);
    const int hop = settings.hop == 0 ? settings.n - settings.n / 8 : settings.hop;
    o.n = settings.n;
    o.hop = hop;
    o.bins = settings.n / 2 + 1;
    o.blocks = o.frames <= 0 ? 0 : o.frames <= o.n ? 1 : 1 + (o.frames - o.n) / hop;
    o.columns = static_cast<int>(std::min<long long>(o.blocks, settings.maxColumns));
    o.levels.assign(static_cast<size_t>(o.columns) * o.bins, static_cast<float>(kLevelFloor));
    if (settings.figures) o.figures.assign(static_cast<size_t>(o.blocks), OverviewBlockFigures{});
    o.levelUnit = settings.levels.unit;
    o.columnDone.assign(static_cast<size_t>(o.columns), 0);

    COverviewWork::SetTotal(p, o.blocks);
    const int threads = std::max(1, std::min(settings.threads, o.columns));
    std::vector<COverviewWork> work;
    work.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        work.emplace_back(paths, hints, settings.levels, o, p, o.columns * t / threads,
                          o.columns * (t + 1) / threads);
    }
    std::vector<std::thread> running;
    for (int t = 1; t < threads; ++t) running.emplace_back([&work, t] { work[t].Run(); });
    if (!work.empty()) work[0].Run();
    for (std::thread& t : running) t.join();
    for (const COverviewWork& w : work) {
        if (!w.Error().empty()) return fail(w.Error());
        o.truncated = o.truncated || w.Truncated();
        o.invalidBlocks += w.InvalidBlocks();
        if (w.FirstInvalid() >= 0 &&
            (o.firstInvalidSample < 0 || w.FirstInvalid() < o.firstInvalidSample))
            o.firstInvalidSample = w.FirstInvalid();
    }
    if (p.Cancelled()) {
        // What the workers finished is kept: a long file's first hours stay shown.
        *overview = std::move(o);
        return OverviewEnd::Cancelled;
    }
    // Columns a file cut short never reached are done too: they hold its silence.
    std::fill(o.columnDone.begin(), o.columnDone.end(), 1);
    *overview = std::move(o);
    return OverviewEnd::Done;
}
