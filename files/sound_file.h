// Recordings that other tools open: WAV, FLAC and AIFF through libsndfile.
//
// Pelkor writes two of them:
//   .wav   32-bit float, volts / 5, so the input's +-5 V is the file's +-1.0;
//   .flac  16-bit, the instrument's count left-aligned about mid-scale, so 8- and
//          10-bit counts come back exactly.
// Either carries its settings as one comment line (WAV INFO ICMT, FLAC
// COMMENT), written before the samples and patched in place at the end:
//
//   pelkor-recording 1 channel=1 bits=10 rate=6000 samples=8192 window=on
//   average=off overlap=75 start=2026-12-11T13:10:24.123Z gain=1 unit=V
//   scale=5.0048875855327466 offset=0.0048875855327466 complete=1 end=stopped
//
// volts = scale x value + offset, value the file's sample in [-1, 1). A file is
// written whole (complete=1) or says it is not (complete=0).
//
// The reader takes any mono WAV, FLAC or AIFF (and whatever else libsndfile
// opens) at its own rate. A build without libsndfile has the same functions;
// they fail with kNoSoundFilesText.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files/sample_source.h"

inline constexpr const char* kNoSoundFilesText =
    "this build reads and writes only the raw and text formats";

// What a recording's extension asks for: ".wav" and ".flac" (any case) are
// sound files; anything else is the raw stream format.
enum class RecordingFormat { Raw, Wav, Flac };
RecordingFormat RecordingFormatOf(const std::string& path);

// False in a build without libsndfile.
bool SoundFilesSupported();

// True when the file starts as a WAV (RIFF/RF64/WAVE), FLAC, AIFF or another
// container libsndfile knows by its magic bytes; false for raw and text
// inputs, and for a file that cannot be opened.
bool LooksLikeSoundFile(const std::string& path);
// The same test on a file's first bytes (12 are enough).
bool IsSoundFileStart(const std::string& head);

// A Pelkor recording's settings, or what a foreign file gives (pelkor false).
struct SoundSettings {
    bool pelkor = false;  // the file carries Pelkor's comment line
    int channel = 0;
    int bits = 0;  // 8 or 10 for Pelkor's recordings; 0 for foreign files
    int sampleRate = 0;
    int sampleCount = 0;  // N of the stream that made it (0 when unknown)
    int windowMode = 0;   // 0 = On, 1 = Off
    int averagingMode = 0;
    int overlap = 0;    // percent
    std::string start;  // UTC ISO 8601; empty when unknown
    double gain = 1.0;  // volts at the probe per volt at the input
    std::string unit = "V";  // the run's unit of levels ("V": none asked for)
    // The run's calibrated view beside the chain's window: the levels' window
    // ("levels_window=flattop"; empty: the chain's) and the volts added at the
    // probe ("input_offset=0.5"). Written only when the run asked for them.
    std::string levelsWindow;
    double inputOffset = 0.0;
    std::string channelName;  // "name=probe%20x10" (percent-encoded); empty: none
    double scale = 5.0;  // volts = scale x value + offset
    double offset = 0.0;
    bool complete = true;
    std::string end = "stopped";
    // One file of a run kept in segments (StreamFileHeader's fields; segment 0:
    // the run is this one file).
    int segment = 0;
    long long firstSample = 0;
    bool gapBefore = false;
};

// The comment line for settings (without its complete and end fields' final
// values: complete=0 end=open, padded so Finish can patch it in place).
std::string FormatSoundComment(const SoundSettings& settings);
// Parses a comment line; false (settings untouched) for a line that is not
// Pelkor's, with *why naming the bad field when it is Pelkor's but broken.
bool ParseSoundComment(const std::string& text, SoundSettings* settings, std::string* why);

struct StreamFileHeader;
// The settings a raw stream's header gives a sound file, its levels with them
// (unit V where it names none; the end as SoundSettings' default).
SoundSettings SoundSettingsOf(const StreamFileHeader& header);

// Instrument counts to volts at the input, as the cycle decodes them
// (count x 5 / full scale, then to +-5 V).
double CountToVolts(int count, int bits);

struct SoundInfo {
    std::string path;
    std::string format;    // "WAV", "FLAC", "AIFF", ...
    std::string encoding;  // "16-bit", "24-bit", "32-bit float", ...
    int channels = 0;
    int sampleRate = 0;
    // Samples the file holds. A header that gives no length, or one that claims
    // more than a FLAC holds, is not believed: the file is read to its end once
    // at Open to count them.
    long long frames = 0;
    long long claimed = -1;  // samples the header claims; -1 when it gives none
    // False after an Open that left the length to be counted later
    // (SampleSourceHints::countLater): frames is 0 until then.
    bool lengthKnown = true;
    // The file is shorter than its header says (cut off): the samples present
    // are read, and the reader stops where they end.
    bool truncated = false;
    SoundSettings settings;
    // The highest value the file can hold, in volts: a foreign integer file's
    // top code is one step below +1.0. Over-range is counted from it.
    double topVolts = 5.0;
    // What the reader found amiss and read past (a raw stream's header that
    // disagrees with the file's length); empty when nothing.
    std::string note;
};

// Reads a sound file in pieces. Memory stays fixed however long the file.
class CSoundReader final : public CSampleSource {
  public:
    CSoundReader();
    ~CSoundReader() override;
    CSoundReader(const CSoundReader&) = delete;
    CSoundReader& operator=(const CSoundReader&) = delete;

    // Opens path. False with *error naming the path and the reason: not a
    // sound file, unreadable, more than one channel ("PATH: 2 channels; Pelkor
    // reads one-channel (mono) recordings only"), a Pelkor comment that is broken.
    // A Pelkor recording flagged complete=0 (one that never finished, even one
    // killed) is read to the file's end whatever its header's lengths say.
    // hints: a length counted before, or a count left for later or cancelled.
    bool Open(const std::string& path, std::string* error, const SampleSourceHints& hints = {});
    const SoundInfo& Info() const override { return info_; }
    // As CSampleSource says.
    long long ReadVolts(double* volts, long long count, std::string* error) override;
    long long ReadCounts(int* counts, long long count, std::string* error) override;
    bool Seek(long long frame, std::string* error) override;
    void Close();

  private:
    bool ReadEnded(bool shortRead, std::string* error);
    long long WithinLength(long long count) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
    SoundInfo info_;
};

// A whole recording in memory: what the CLI's --input, the dialog and Python
// take from one call.
struct SoundRecording {
    SoundInfo info;
    std::vector<double> volts;  // volts at the input, in order
};

// Largest recording ReadSoundFile takes whole; longer files go through
// CSoundReader in pieces.
constexpr long long kMaxWholeSoundSamples = 64ll << 20;

// Reads path whole. False with *error (naming the path) for every failure of
// CSoundReader::Open, a read error, or a file longer than maxSamples.
bool ReadSoundFile(const std::string& path, SoundRecording* recording, std::string* error,
                   long long maxSamples = kMaxWholeSoundSamples);

// Writes a recording as it arrives, into a temporary file beside the target,
// put in place by Finish. A failed write (a full disk) stops the recording: the
// file keeps the samples written whole before it, stays readable and says
// complete=0. Memory stays fixed.
class CSoundWriter {
  public:
    CSoundWriter();
    ~CSoundWriter();  // an unfinished file goes: the temporary is removed
    CSoundWriter(const CSoundWriter&) = delete;
    CSoundWriter& operator=(const CSoundWriter&) = delete;

    // format Wav or Flac; settings.bits 8 or 10 and sampleRate > 0. False with
    // *error naming the path and the reason.
    bool Open(const std::string& path, RecordingFormat format, const SoundSettings& settings,
              std::string* error);
    // Appends instrument counts (0 .. 2^bits - 1). False once a write failed.
    bool WriteCounts(const int* counts, int n);
    // Closes with how the stream ended ("stopped", "timeout", ...: at most 8
    // characters), flags the file complete when every write succeeded and puts it
    // in place. True when whole and in place; false with *error otherwise (a file
    // with samples is still put in place, flagged incomplete).
    bool Finish(const std::string& end, std::string* error);

    bool IsOpen() const;
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    long long Samples() const { return samples_; }
    const std::string& Path() const { return path_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_;
    std::string target_;  // what path_ names (a link's target)
    std::string error_;
    long long samples_ = 0;
};
