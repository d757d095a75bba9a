// Recorded streams: the raw format of saved blocks, with one header for the
// whole stream (settings, overlap and start time) and then every sample as the
// instrument sent it. The header has a fixed length, so the recorder can write
// it first, flagged incomplete, and put in the final count when it finishes: a
// file is either whole or says that it is not.
//
//   pelkor-raw 1 stream=1 rate=6000 samples=8192 channel=1 bits=10 window=on
//   average=off overlap=75 start=2026-12-11T13:10:24.123Z complete=1 end=stopped
//   bytes=123456                      (one line, padded with spaces, then '\n')
//
// A segment of a longer run adds "segment=3 first=21600000 gap=0".
//
// A run that asked for calibrated levels, or whose channel has a name, keeps
// them in a second line of the same fixed length, announced by "levels=1" in
// the first, and the samples start after it:
//
//   pelkor-levels 1 gain=10 unit=dBV levels_window=flattop input_offset=0.25
//   name=probe%20x10                  (padded with spaces, then '\n')
//
// The name is percent-encoded (bytes outside '!'..'~', and '%'). A file without
// the line reads as before: gain 1, no unit, the chain's window, no name.
#pragma once

#include <string>

#include "protocol/tables.h"


// The overlaps a stream takes, in percent of N.
inline constexpr int kStreamOverlaps[] = {0, 50, 75};
bool StreamOverlapValid(int percent);
// "0, 50, 75", for messages.
std::string AllowedOverlaps();

// Samples from the start of one block to the start of the next: N x (100 -
// overlap) / 100, so N, N/2 or N/4. 0 for an overlap or N outside the tables.
int StreamHop(int n, int overlapPercent);

// What a stream fixed at its start.
struct StreamFormat {
    int rateSelection = 0;  // SampleRateTable position
    int sampleRate = 0;
    int sampleCount = 0;  // N
    int resolution = 0;   // 0 = 8-bit, 1 = 10-bit
    int channel = 0;
    int overlap = 0;  // percent
    int hop = 0;      // samples between block starts
    int BytesPerSample() const { return resolution + 1; }
};

// Length of the header line, its '\n' included.
constexpr int kStreamHeaderLength = 256;

struct StreamFileHeader {
    StreamFormat
        format;  // rateSelection, sampleRate, sampleCount, resolution, channel, overlap, hop
    int windowMode = 0;
    int averagingMode = 0;
    std::string start;  // UTC, "2026-12-11T13:10:24.123Z"
    bool complete = false;
    std::string end = "open";  // how the stream ended: stopped, timeout, lost, ...
    long long bytes = 0;       // sample bytes after the header (when complete)
    // One file of a run kept in segments (numbered from 1; 0: the run is this
    // one file): the index of its first sample counted from the run's start,
    // and whether a dropout came before it.
    int segment = 0;
    long long firstSample = 0;
    bool gapBefore = false;
    // The run's calibrated view (the levels line): volts at the probe per volt
    // at the input, volts added at the probe, the unit's name ("" none asked
    // for), the levels' window ("" the chain's) and the channel's name.
    double gain = 1.0;
    double inputOffset = 0.0;
    std::string unit;
    std::string levelsWindow;
    std::string channelName;
    bool levels = false;  // read: the file has the levels line

    // True when the levels line is to be written.
    bool HasLevels() const;
    // Where the samples start: one header length, or two with the levels line.
    int DataOffset() const { return levels || HasLevels() ? 2 * kStreamHeaderLength : kStreamHeaderLength; }
};

// Longest channel name the levels line keeps, encoded; a longer one is cut at a
// character's start.
constexpr int kMaxStreamNameLength = 120;

// The header line, padded to kStreamHeaderLength, and the levels line after it
// when HasLevels(): DataOffset() bytes in all.
std::string FormatStreamHeader(const StreamFileHeader& header);

// True when data starts like a recorded stream's header.
bool IsStreamHeader(const std::string& data);

// A channel's name as one word of a header: bytes outside '!'..'~' and '%' as
// %XX, cut at a character's start to at most `most` bytes; and back. Decode is
// false for a word with a broken escape.
std::string EncodeHeaderName(const std::string& name, size_t most = kMaxStreamNameLength);
bool DecodeHeaderName(const std::string& word, std::string* name);

// Parses one header line (without its '\n'). False with *why naming the bad
// field and what is allowed.
bool ParseStreamHeader(const std::string& line, StreamFileHeader* header, std::string* why);

// Parses the levels line (the kStreamHeaderLength bytes after the first, its
// '\n' included) into header, for a header whose first line said levels=1.
// False with *why naming what is wrong.
bool ParseStreamLevels(const std::string& line, StreamFileHeader* header, std::string* why);

