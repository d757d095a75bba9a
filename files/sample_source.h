// A recording read in pieces, whatever its format: WAV, FLAC and AIFF through
// CSoundReader (files/sound_file.h), Pelkor's raw stream recordings through
// CRawStreamReader (files/stream_reader.h). The recording overview and the
// recording window take either, so memory stays fixed however long the file.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct SoundInfo;  // files/sound_file.h

// How to open a recording whose header does not give its length (a FLAC from a
// pipe's encoder, or one that claims more than it holds), which is otherwise
// counted by reading it to its end at Open.
struct SampleSourceHints {
    // The samples an earlier open counted in this same file: taken as its length.
    long long knownFrames = -1;
    bool knownTruncated = false;
    // Leave the length uncounted (Info().lengthKnown false, frames 0): a quick
    // look that returns at once, the count left to a thread of its own.
    bool countLater = false;
    // Asked between pieces while the file is counted; true stops Open, which
    // then fails with "PATH: cancelled".
    std::function<bool()> cancelled;
};

class CSampleSource {
  public:
    virtual ~CSampleSource() = default;

    // The file's rate, its frames, its format and, for Pelkor's recordings, the
    // settings that made it (channel, bits, N, overlap, start, complete).
    virtual const SoundInfo& Info() const = 0;
    // The next up to count samples as volts at the input. Returns how many were
    // read, 0 at the end, -1 on a read error (*error names the file and why).
    virtual long long ReadVolts(double* volts, long long count, std::string* error) = 0;
    // For Pelkor's recordings (Info().settings.bits 8 or 10): the next samples
    // as the instrument's counts, exact. -1 with *error for other files.
    virtual long long ReadCounts(int* counts, long long count, std::string* error) = 0;
    // Moves to sample frame (0 .. frames). False with *error when it cannot.
    virtual bool Seek(long long frame, std::string* error) = 0;
};

// The recordings OpenSampleSource opens, for messages: "WAV, FLAC and AIFF
// files and Pelkor's raw stream recordings", less in a build without libsndfile.
std::string SampleSourceFormats();

// Opens path by its first bytes: Pelkor's raw stream header, or a sound file.
// Null with *error naming the path and the reason: it cannot be read, it is
// not a regular file, its header is broken, or it holds saved blocks or text
// of volts (which are read whole by --input, not in pieces), saying which
// formats open.
std::unique_ptr<CSampleSource> OpenSampleSource(const std::string& path, std::string* error,
                                                const SampleSourceHints& hints = {});
