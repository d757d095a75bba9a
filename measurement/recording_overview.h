// The overview of a whole recording: its spectrogram, computed from the file in
// pieces (never whole), on several threads, with progress and a cancel, in
// memory bounded by the overview's size whatever the file's length.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "analysis/levels.h"
#include "analysis/run_stats.h"

struct OverviewSettings {
    int n = 8192;           // samples per block: a power of two, 4 .. 8192
    int hop = 0;            // samples from one block to the next, 1 .. n; 0: n - n/8
    int maxColumns = 2048;  // the overview's columns at most (1 .. 8192); blocks share them
    int threads = 2;        // 1 .. 16
    // Also every block's figures (the distortion analysis of the block alone)
    // and its samples at the rails, for a trend over the whole file.
    bool figures = false;
    // The unit, window and channel calibration of the figures' level (the
    // session's, or the recording's own); the default reads the nominal scale.
    LevelSettings levels = {};
};

// One block's figures, as RunFigureValue gives them but for the level, which is
// the tone's in OverviewSettings::levels' unit (valid false: no tone, or a
// block too short for the analysis), and its samples at the converter's rails.
struct OverviewBlockFigures {
    float value[kRunFigureCount] = {};
    int overRange = 0;
    bool valid = false;
};

// Largest overview kept: columns x bins floats (8192 x 4097 x 4 bytes = 128 MB).
constexpr int kMaxOverviewColumns = 8192;

struct RecordingOverview {
    int sampleRate = 0;
    int n = 0;
    int hop = 0;
    int bins = 0;            // n / 2 + 1; entry k is the frequency k x sampleRate / n
    int columns = 0;         // min(blocks, maxColumns)
    long long frames = 0;    // samples in the file
    long long blocks = 0;    // blocks of n every hop samples (a file shorter than n is one, padded)
    bool truncated = false;  // the file ended before its header said
    // Blocks holding a sample that is no number or infinite (a float file's
    // NaN): such samples count as 0 in the picture, and those blocks' figures
    // are invalid. The first such sample's index, -1 when none.
    long long invalidBlocks = 0;
    long long firstInvalidSample = -1;
    // levels[c * bins + k]: the mean power of column c's blocks at entry k, in
    // the plot's dB ("dBm": 20 log10 amplitude + 11), Blackman-Harris window,
    // floored at -179.9.
    std::vector<float> levels;
    // With OverviewSettings::figures, one entry for every block, in order
    // (about 40 bytes a block: 3 MB for a day at 6000 samples/s).
    std::vector<OverviewBlockFigures> figures;
    LevelUnit levelUnit = LevelUnit::Dbm;  // the unit of the figures' level
    // 1 for each column whose blocks were all taken; a cancel leaves the rest
    // at 0 (and their levels at the floor), so what was computed stays shown.
    // (Empty: every column is.)
    std::vector<unsigned char> columnDone;
    bool ColumnComputed(int c) const;
    int ColumnsDone() const;

    // Seconds from the start of the file to the middle of block b.
    double BlockTime(long long b) const;
    // Blocks first .. last (inclusive) make up column c.
    long long FirstBlock(int c) const;
    // Seconds from the start of the file to the middle of column c's span.
    double ColumnTime(int c) const;
};

// Shared with the thread that shows the progress: Done() of Total() blocks,
// and a cancel that the workers see within one block.
class COverviewProgress {
  public:
    void Cancel() { cancel_.store(true); }
    bool Cancelled() const { return cancel_.load(); }
    long long Done() const { return done_.load(); }
    long long Total() const { return total_.load(); }

  private:
    friend class COverviewWork;
    std::atomic<bool> cancel_{false};
    std::atomic<long long> done_{0};
    std::atomic<long long> total_{0};
};

enum class OverviewEnd { Done, Cancelled, Failed };

// Computes the overview of the recording at path (any file OpenSampleSource
// opens: a mono sound file or Pelkor's raw stream). Done with *overview filled;
// Cancelled when progress was cancelled, *overview holding the columns done by
// then (columnDone), or cleared when the cancel came before any was begun; Failed with *error naming the file and the reason, or the
// setting that is out of range.
OverviewEnd ComputeRecordingOverview(const std::string& path, const OverviewSettings& settings,
                                     RecordingOverview* overview, COverviewProgress* progress,
                                     std::string* error);
// The same over the segments of one run, read as one recording
// (OpenSegmentSetSource); one path is the file alone.
OverviewEnd ComputeRecordingOverview(const std::vector<std::string>& paths,
                                     const OverviewSettings& settings, RecordingOverview* overview,
                                     COverviewProgress* progress, std::string* error);
// The same, with the settings chosen for the recording's length once it is
// known: a file whose header does not give it (a FLAC from a pipe's encoder) is
// counted first, on this thread, with the cancel seen between pieces, and only
// once; the workers then take that length.
OverviewEnd ComputeRecordingOverview(const std::vector<std::string>& paths,
                                     const std::function<OverviewSettings(long long frames)>& choose,
                                     RecordingOverview* overview, COverviewProgress* progress,
                                     std::string* error);
