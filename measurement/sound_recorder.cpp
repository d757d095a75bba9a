/*
 * Turns the instrument's stream bytes into sample counts for a WAV or FLAC writer, picks between
 * the raw and the sound recorder by format, and replays a sound recording into an analyser as
 * instrument bytes. CSoundRecorder::Open must come before OnStreamBytes, since it fixes the bytes
 * per sample and opens the writer, and SetLevels counts only before Open. CFormatRecorder keeps
 * the format of its last Open and sends every later call to that one recorder. Replay undoes the
 * recorder's decoding: a 10-bit count becomes two bytes, high first, and an 8-bit count one byte.
 */
#include "measurement/sound_recorder.h"

#include "measurement/stream_recorder.h"

bool CSoundRecorder::Open(const std::string& path, RecordingFormat format,
                          const StreamFileHeader& header, std::string* error) {
    // OnStreamBytes divides incoming bytes by this: 2 takes the two-byte path, and any other value
    // reads one byte per count.
    bytesPerSample_ = header.format.BytesPerSample();
    SoundSettings settings = SoundSettingsOf(header);
    // Levels from SetLevels replace the header's. An empty unit keeps the header's unit, while the
    // window name is replaced even when empty.
    if (levelsSet_) {
        settings.gain = gain_;
        settings.inputOffset = offset_;
        if (!unit_.empty()) settings.unit = unit_;
        settings.levelsWindow = window_;
    }
    return writer_.Open(path, format, settings, error);
}

void CSoundRecorder::OnStreamBytes(const unsigned char* bytes, int count) {
    // Once the writer is closed or has failed, nothing more is decoded, so a full disk stops the
    // recording at the first failed write.
    if (!writer_.IsOpen() || writer_.Failed() || count <= 0) return;
    // Whole samples only (the stream's promise): high byte first at 10 bits.
    const int n = count / bytesPerSample_;
    // The buffer is reused across calls, so it only grows when a larger piece arrives.
    counts_.resize(static_cast<size_t>(n));
    // Bytes 0x03 0xFF give (3 << 8) | 255 = 1023.
    if (bytesPerSample_ == 2) {
        // A value past 1023 (garbage on the line) is the top rail, as the
        // cycle's over-range count takes it; the writer clamps it there.
        for (int i = 0; i < n; ++i) counts_[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
    } else {
        for (int i = 0; i < n; ++i) counts_[i] = bytes[i];
    }
    writer_.WriteCounts(counts_.data(), n);
}

bool CSoundRecorder::Finish(StreamEnd end, std::string* error) {
    return writer_.Finish(StreamEndName(end), error);
}

bool CFormatRecorder::Open(const std::string& path, RecordingFormat format,
                           const StreamFileHeader& header, std::string* error) {
    format_ = format;
    // Raw() reads format_, which was just set, so this choice holds for every later call until the
    // next Open.
    if (Raw()) return raw_.Open(path, header, error);
    return sound_.Open(path, format, header, error);
}

void CFormatRecorder::OnStreamBytes(const unsigned char* bytes, int count) {
    if (Raw())
        raw_.OnStreamBytes(bytes, count);
    else
        sound_.OnStreamBytes(bytes, count);
}

bool CFormatRecorder::Finish(StreamEnd end, std::string* error) {
    return Raw() ? raw_.Finish(end, error) : sound_.Finish(end, error);
}

bool ReplaySoundRecording(CSoundReader& reader, CStreamAnalyser& analyser, std::string* error,
                          const std::function<bool()>& stop) {
    const int bits = reader.Info().settings.bits;
    // Only 8- and 10-bit counts map back to instrument bytes, so any other depth is refused before
    // anything is read.
    if (bits != 8 && bits != 10) {
        if (error != nullptr)
            *error = reader.Info().path + ": not a recording of instrument counts";
        return false;
    }
    // Pieces of 16384 counts; the byte buffer is twice that so a piece of 10-bit counts fits.
    constexpr int kPiece = 16384;
    std::vector<int> counts(kPiece);
    std::vector<unsigned char> bytes(2 * kPiece);
    for (;;) {
        // Stop is asked between pieces, before each read, so a piece already read is always fed
        // whole.
        if (stop && stop()) break;
        const long long got = reader.ReadCounts(counts.data(), kPiece, error);
        // A negative count is a read error; the analyser is still flushed so the blocks completed
        // before it are reported.
        if (got < 0) {
            analyser.Flush();  // the blocks before the fault, as on one thread
            return false;
        }
        int size = 0;
        for (long long i = 0; i < got; ++i) {
            if (bits == 10) {
                bytes[size++] = static_cast<unsigned char>(counts[i] >> 8);
                bytes[size++] = static_cast<unsigned char>(counts[i] & 0xFF);
            } else {
                bytes[size++] = static_cast<unsigned char>(counts[i]);
            }
        }
        if (size > 0) analyser.Consume(bytes.data(), size);
        // A short piece ends the loop. A run that ends exactly on a piece boundary takes one more
        // read, which returns 0.
        if (got < kPiece) break;
    }
    analyser.Flush();
    return true;
}
