// A stream recorded as a run of files: NAME-0001.EXT, NAME-0002.EXT, ... when
// the run is split every so many samples or goes on after a dropout, each a
// whole file of its format; otherwise NAME.EXT as one file.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "files/stream_file.h"
#include "measurement/sound_recorder.h"
#include "measurement/stream.h"

// "rec.flac", 3 -> "rec-0003.flac"; "dir.d/rec" -> "dir.d/rec-0003".
std::string SegmentPath(const std::string& path, int segment);

// "3600", "90s", "30m", "1h", "2d" in seconds; false with *why (what is
// expected) otherwise.
bool ParseDuration(const std::string& text, long long* seconds, std::string* why);

// "1.5 MB", "312.4 kB", "17 bytes".
std::string ByteSizeText(long long bytes);

struct SegmentPlan {
    bool numbered = false;     // NAME-0001.EXT and on, even for one segment
    // Not numbered: the first segment is NAME.EXT, and one after a gap
    // NAME-0002.EXT and on (a recording that had none keeps the name asked
    // for); each says its number inside, the first too.
    bool numberAfterGap = false;
    long long splitSamples = 0;  // a new segment every so many samples; 0: never
    int keep = 0;              // only the newest so many segments stay; 0: every one
    // The samples the next segment will hold at most (its split, or what is left
    // of the run), for the free-space check; 0 or less: no check.
    std::function<long long()> samplesAhead;
    // Room left where the segment goes; FreeSpaceAt by default, a seam for tests.
    std::function<long long(const std::string&)> freeSpace;
};

// What a plan without freeSpace asks: FreeSpaceAt, unless a test put a disk
// of its own size here (nullptr puts FreeSpaceAt back).
void SetFreeSpaceProbe(long long (*probe)(const std::string& path));

class CSegmentedRecorder : public StreamListener {
  public:
    // Opens the first segment. False with *error (a path that cannot be written,
    // or a disk that will be full: then DiskFull()).
    bool Open(const std::string& path, RecordingFormat format, const StreamFileHeader& header,
              const SegmentPlan& plan, std::string* error);
    // The run's levels, kept in every WAV or FLAC segment (before Open).
    void SetLevels(double gain, double offset, const std::string& unit, const std::string& window) {
        recorder_.SetLevels(gain, offset, unit, window);
    }
    // Every sample into the segment it falls in: a split comes between two samples.
    void OnStreamBytes(const unsigned char* bytes, int count) override;
    // After a dropout: the current segment ends as the stream did, the next
    // begins (flagged as one after a gap) with the samples from firstSample on.
    bool NextAfterGap(StreamEnd end, const std::string& start, std::string* error);
    bool Finish(StreamEnd end, std::string* error);

    // From a successful Open until Finish, also after a failure to go on.
    bool Recording() const { return opened_; }
    bool Failed() const { return !failure_.empty() || recorder_.Failed(); }
    const std::string& Failure() const { return failure_.empty() ? recorder_.Failure() : failure_; }
    bool DiskFull() const { return diskFull_; }
    int Segment() const { return segment_; }
    long long Samples() const { return samples_; }  // written over every segment
    const std::string& Path() const { return recorder_.Path(); }
    const CFormatRecorder& Current() const { return recorder_; }  // the segment being written

  private:
    bool OpenSegment(bool gapBefore, std::string* error);
    bool Roll(StreamEnd end, bool gapBefore, const std::string& start);

    std::string path_;
    RecordingFormat format_ = RecordingFormat::Raw;
    StreamFileHeader header_;
    SegmentPlan plan_;
    CFormatRecorder recorder_;
    std::deque<std::string> written_;  // finished segments, oldest first
    std::string failure_;
    bool diskFull_ = false;
    bool opened_ = false;
    int segment_ = 0;
    long long samples_ = 0;    // since the run's start
    long long inSegment_ = 0;  // samples in the current segment
};
