// Any recording that pelkor-measure --input reads, as volts: saved blocks, a
// recorded raw stream, a text of volts, or a WAV/FLAC/AIFF file. For scripts
// (the Python module) that want the samples and not the analysis.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CSampleSource;

struct RecordingSamples {
    std::string format;          // "blocks", "stream", "text", or the sound format ("WAV", ...)
    std::vector<double> volts;   // volts at the input, in order
    int sampleRate = 0;          // 0 when the file does not say (a text of volts)
    int channel = -1;            // -1 when the file does not say
    int bits = 0;                // 8 or 10 for the instrument's counts; 0 otherwise
    int sampleCount = 0;         // N of the blocks or stream (0 when none)
    bool complete = true;        // false for a recording flagged incomplete or cut short
    std::string start;           // UTC ISO 8601 start time, when the file has it
    double gain = 1.0;           // volts at the probe per volt at the input
    std::string unit = "V";
    double inputOffset = 0.0;    // volts added at the probe
    std::string levelsWindow;    // the run's levels' window; empty: the chain's
    std::string channelName;     // empty when the file names none
};

// Reads path whole. False with *error naming the path and what is wrong (the
// messages of --input). Saved blocks follow one another; every block must have
// the first block's rate and resolution.
bool ReadRecording(const std::string& path, RecordingSamples* recording, std::string* error);

// Largest recording read whole into memory by one call (64 Mi samples, 512 MiB
// of doubles); longer ones are read in pieces through CRecordingFile.
inline constexpr long long kMaxWholeRecordingSamples = 64ll << 20;

// A recording opened for reading in pieces, whatever its length: raw streams
// and sound files in a regular file stay open and each Read takes only what it
// asks for; saved blocks, text of volts and a recording given through a pipe
// are small formats (or cannot be gone back in) and are read whole at Open.
// Read may be called from several threads; the calls take turns.
class CRecordingFile {
  public:
    CRecordingFile();
    ~CRecordingFile();
    CRecordingFile(const CRecordingFile&) = delete;
    CRecordingFile& operator=(const CRecordingFile&) = delete;

    // Opens path. False with *error naming the path and the reason (the
    // messages of ReadRecording).
    bool Open(const std::string& path, std::string* error);
    // The recording's format and settings; its volts are empty for one read in
    // pieces (InPieces()), and hold every sample otherwise.
    const RecordingSamples& Description() const { return description_; }
    bool InPieces() const { return source_ != nullptr; }
    // Samples in the recording, counted to the file's end when its header does
    // not say (or says wrong). A file that shrinks while it is read ends sooner.
    long long Frames() const;
    // What the reader found amiss and read past; empty when nothing.
    const std::string& Note() const { return note_; }
    // Reads up to count samples from sample first on into volts. Returns how many
    // were read (fewer at the end), or -1 with *error naming the path and why.
    long long Read(long long first, double* volts, long long count, std::string* error);
    // Lets the file go; Read then fails with "closed".
    void Close();
    bool IsOpen() const;

  private:
    mutable std::mutex lock_;
    std::unique_ptr<CSampleSource> source_;
    RecordingSamples description_;
    std::string path_;
    std::string note_;
    bool open_ = false;
    long long position_ = -1;  // where the source stands; -1 unknown
};
