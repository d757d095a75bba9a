// The recorder of a stream into a WAV or FLAC file, beside CStreamRecorder's
// raw format: every sample as it arrives, with the stream's settings in the
// file's metadata.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "files/sound_file.h"
#include "files/stream_file.h"
#include "measurement/stream.h"
#include "measurement/stream_recorder.h"

// Writes a stream to a .wav (32-bit float volts / 5) or .flac (16-bit counts)
// file as it arrives; Finish flags it complete and puts it in place. A write
// that fails (a full disk) stops the recording (Failed() with the reason); Finish
// then still puts the samples written so far in place, readable and flagged
// incomplete. Memory stays fixed.
class CSoundRecorder : public StreamListener {
  public:
    CSoundRecorder() = default;
    CSoundRecorder(const CSoundRecorder&) = delete;
    CSoundRecorder& operator=(const CSoundRecorder&) = delete;

    // format Wav or Flac. False with *error naming the path and the reason.
    bool Open(const std::string& path, RecordingFormat format, const StreamFileHeader& header,
              std::string* error);
    // The run's calibrated view, kept in the file (before Open): gain, the
    // volts added at the probe, the unit's and the window's names. Without it,
    // the header's levels are kept.
    void SetLevels(double gain, double offset, const std::string& unit, const std::string& window) {
        levelsSet_ = true;
        gain_ = gain;
        offset_ = offset;
        unit_ = unit;
        window_ = window;
    }
    void OnStreamBytes(const unsigned char* bytes, int count) override;
    // Ends the recording with how the stream ended. True when the file is in
    // place and whole; false with *error otherwise.
    bool Finish(StreamEnd end, std::string* error);

    bool Recording() const { return writer_.IsOpen(); }
    bool Failed() const { return writer_.Failed(); }
    const std::string& Failure() const { return writer_.Error(); }
    long long Samples() const { return writer_.Samples(); }
    const std::string& Path() const { return writer_.Path(); }

  private:
    CSoundWriter writer_;
    bool levelsSet_ = false;
    double gain_ = 1.0, offset_ = 0.0;
    std::string unit_, window_;
    int bytesPerSample_ = 1;
    std::vector<int> counts_;
};

// A stream's recorder in the format asked for: the raw stream format
// (CStreamRecorder) or WAV/FLAC (CSoundRecorder), behind one interface, for the
// CLI's --record and --save-raw and the dialog's "Record…".
class CFormatRecorder : public StreamListener {
  public:
    // False with *error naming the path and the reason (for WAV or FLAC in a
    // build without libsndfile: kNoSoundFilesText).
    bool Open(const std::string& path, RecordingFormat format, const StreamFileHeader& header,
              std::string* error);
    void OnStreamBytes(const unsigned char* bytes, int count) override;
    bool Finish(StreamEnd end, std::string* error);
    // As CSoundRecorder's: kept in WAV and FLAC recordings.
    void SetLevels(double gain, double offset, const std::string& unit, const std::string& window) {
        sound_.SetLevels(gain, offset, unit, window);
    }

    bool Recording() const { return Raw() ? raw_.Recording() : sound_.Recording(); }
    bool Failed() const { return Raw() ? raw_.Failed() : sound_.Failed(); }
    const std::string& Failure() const { return Raw() ? raw_.Failure() : sound_.Failure(); }
    RecordingFormat Format() const { return format_; }
    const std::string& Path() const { return Raw() ? raw_.Path() : sound_.Path(); }
    // Bytes of the raw format written so far (the instrument's own bytes), or
    // for WAV/FLAC the samples written.
    long long RawBytes() const { return raw_.Bytes(); }
    long long SoundSamples() const { return sound_.Samples(); }

  private:
    bool Raw() const { return format_ == RecordingFormat::Raw; }

    RecordingFormat format_ = RecordingFormat::Raw;
    CStreamRecorder raw_;
    CSoundRecorder sound_;
};

// Feeds the rest of a Pelkor recording (reader.Info().settings.bits 8 or 10) to
// analyser as the instrument's bytes, in pieces, so its blocks are those of the
// raw recording of the same stream, bit for bit. Stops early, with true, once
// stop (when given) answers true between pieces. On return the blocks of every
// piece fed are complete (Flush). False with *error for a read error or a file
// without instrument counts.
bool ReplaySoundRecording(CSoundReader& reader, CStreamAnalyser& analyser, std::string* error,
                          const std::function<bool()>& stop = {});
