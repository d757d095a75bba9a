/*
 * Turns any recording that --input accepts into volts. ReadRecording peeks at the first bytes once
 * and hands the file to the sound-file reader, the raw-stream reader or the block-or-text parser;
 * each of these fills a local RecordingSamples that is moved out only on success. CRecordingFile
 * picks a mode at Open. A regular file holding a stream or sound file keeps a CSampleSource open
 * and is read in pieces; anything else is read whole into description_.volts. Every method shares
 * one mutex, and position_ lets a Read that continues from the last one skip the Seek.
 */
#include "files/recording_reader.h"

#include <algorithm>
#include <filesystem>

#include "files/input_source.h"
#include "files/raw_block.h"
#include "files/sample_source.h"
#include "files/sound_file.h"
#include "files/stream_file.h"
#include "protocol/tables.h"

namespace {

// 8-bit samples take one byte each, and 10-bit samples take two, high byte first: bytes 0x02 0x10
// give 2*256+16 = 528 before CountToVolts. The k + step <= size bound drops a lone trailing byte
// of a 10-bit run.
void AppendCounts(const unsigned char* bytes, size_t size, int resolution,
                  std::vector<double>* volts) {
    const int bits = resolution == 1 ? 10 : 8;
    const size_t step = resolution == 1 ? 2 : 1;
    for (size_t k = 0; k + step <= size; k += step) {
        const int count = resolution == 1 ? bytes[k] * 256 + bytes[k + 1] : bytes[k];
        volts->push_back(CountToVolts(count, bits));
    }
}

// The settings a Pelkor recording carries, into r; a foreign file's stay unknown.
void Describe(const SoundInfo& info, RecordingSamples* r) {
    r->sampleRate = info.sampleRate;
    const SoundSettings& s = info.settings;
    if (s.pelkor) {
        r->channel = s.channel;
        r->bits = s.bits;
        r->sampleCount = s.sampleCount;
        r->start = s.start;
        r->gain = s.gain;
        r->unit = s.unit;
        r->inputOffset = s.inputOffset;
        r->levelsWindow = s.levelsWindow;
        r->channelName = s.channelName;
    }
    // Set for every file, foreign or not: a sound file found cut short is incomplete even when its
    // settings say complete.
    r->complete = s.complete && !info.truncated;
}

bool ReadStream(CInputSource& in, const std::string& path, RecordingSamples* r,
                std::string* error) {
    std::string head(kStreamHeaderLength, '\0');
    size_t got = 0;
    if (!in.ReadFully(head.data(), head.size(), &got, error)) return false;
    // Fewer bytes than the fixed header length means the file ends inside the header.
    if (got != head.size()) return (*error = path + ": the stream header is cut short", false);
    StreamFileHeader h;
    std::string why;
    const size_t eol = head.find('\n');
    // Only the header's first line is parsed; a header block with no newline is no stream header.
    if (eol == std::string::npos || !ParseStreamHeader(head.substr(0, eol), &h, &why)) {
        return (*error = path + ": " + (why.empty() ? "not a recorded stream" : why), false);
    }
    if (h.levels) {
        // The levels header is a second block of the same fixed length, read into the same buffer;
        // the resize passes a short one to ParseStreamLevels at the length actually read.
        if (!in.ReadFully(head.data(), head.size(), &got, error)) return false;
        head.resize(got);
        if (!ParseStreamLevels(head, &h, &why)) return (*error = path + ": " + why, false);
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    for (;;) {
        if (!in.Read(buffer, sizeof buffer, &got, error)) return false;
        if (got == 0) break;
        // Checked before each append, so bytes never grows past the limit; the message gives
        // 64<<20 >> 20 = 64 MiB.
        if (static_cast<long long>(bytes.size() + got) > kMaxInputBytes) {
            return (*error = path + ": larger than " + std::to_string(kMaxInputBytes >> 20) +
                             " MiB", false);
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    const int bps = h.format.BytesPerSample();
    r->format = "stream";
    r->sampleRate = h.format.sampleRate;
    r->channel = h.format.channel;
    r->bits = h.format.resolution == 1 ? 10 : 8;
    r->sampleCount = h.format.sampleCount;
    r->start = h.start;
    r->gain = h.gain;
    r->unit = h.unit.empty() ? "V" : h.unit;
    r->inputOffset = h.inputOffset;
    r->levelsWindow = h.levelsWindow;
    r->channelName = h.channelName;
    // A header flagged complete names its byte count (bytes after them are none
    // of the recording's); anything else is what got written.
    r->complete = h.complete && static_cast<long long>(bytes.size()) >= h.bytes;
    // Bytes written past the header's count are cut off before conversion.
    if (h.complete && static_cast<long long>(bytes.size()) > h.bytes)
        bytes.resize(static_cast<size_t>(h.bytes));
    // Only whole samples are converted: with 10-bit samples (2 bytes each), 1001 bytes pass 1000
    // and give 500 volts.
    AppendCounts(bytes.data(), bytes.size() - bytes.size() % bps, h.format.resolution, &r->volts);
    return true;
}

bool ReadBlocksOrText(CInputSource& in, const std::string& path, RecordingSamples* r,
                      std::string* error) {
    std::string data;
    char buffer[65536];
    // got starts at 1 so the loop runs at least once; a read of 0 bytes ends it.
    for (size_t got = 1; got > 0;) {
        if (!in.Read(buffer, sizeof buffer, &got, error)) return false;
        data.append(buffer, got);
        // Checked after the append, so data can pass the limit by up to one buffer before it is
        // refused.
        if (static_cast<long long>(data.size()) > kMaxInputBytes) {
            return (*error = path + ": larger than " + std::to_string(kMaxInputBytes >> 20) +
                             " MiB", false);
        }
    }
    InputFile file;
    if (!ParseInputFile(data, &file, error)) return (*error = path + ": " + *error, false);
    if (file.volts) {
        r->format = "text";
        r->volts = file.voltValues;
        r->sampleCount = static_cast<int>(file.voltValues.size());
        return true;
    }
    r->format = "blocks";
    // The recording is described by the first block. Only rate and resolution are checked across
    // blocks, so blocks of different N are joined and sampleCount gives only the first one's N.
    const RawBlock& first = file.blocks.front();
    r->sampleRate = SampleRateTable[first.rateIndex].rate;
    r->channel = first.channel;
    r->bits = first.resolution == 1 ? 10 : 8;
    r->sampleCount = SampleCountTable[first.countIndex].count;
    for (const RawBlock& b : file.blocks) {
        // Failing here leaves *recording untouched, since ReadRecording fills a local.
        if (b.rateIndex != first.rateIndex || b.resolution != first.resolution) {
            return (*error = path + ": its blocks differ in rate or resolution, so they are "
                             "no one recording", false);
        }
        AppendCounts(b.bytes.data(), b.bytes.size(), b.resolution, &r->volts);
    }
    return true;
}

}  // namespace

bool ReadRecording(const std::string& path, RecordingSamples* recording, std::string* error) {
    RecordingSamples r;
    // Opened once: the bytes that tell the format are the first ones read.
    CInputSource in;
    std::string head;
    // Peek keeps the bytes it looks at, so the readers below still see the file from its start.
    if (!in.Open(path, error) || !in.Peek(kStreamHeaderLength, &head, error)) return false;
    if (IsSoundFileStart(head)) {
        // libsndfile reads the file itself, going back to its header.
        SoundRecording sound;
        // ReadSoundFile opens path itself; in stays open but unused.
        if (!ReadSoundFile(path, &sound, error)) return false;
        r.format = sound.info.format;
        r.volts = std::move(sound.volts);
        Describe(sound.info, &r);
    } else if (IsStreamHeader(head)) {
        if (!ReadStream(in, path, &r, error)) return false;
    } else if (!ReadBlocksOrText(in, path, &r, error)) {
        return false;
    }
    *recording = std::move(r);
    return true;
}

CRecordingFile::CRecordingFile() = default;
CRecordingFile::~CRecordingFile() = default;

bool CRecordingFile::Open(const std::string& path, std::string* error) {
    // Close takes the lock itself and std::mutex is not recursive, so it must run before the lock
    // below is taken.
    Close();
    std::lock_guard<std::mutex> hold(lock_);
    path_ = path;
    note_.clear();
    description_ = RecordingSamples();
    position_ = -1;
    // A raw stream or a sound file in a regular file is read where it lies;
    // everything else (and a pipe) whole, as --input reads it.
    std::error_code ec;
    // Errors go into ec: a path that cannot be checked counts as not regular and is read whole.
    const bool regular = std::filesystem::is_regular_file(std::filesystem::u8path(path), ec);
    std::string head;
    if (regular) {
        // A pipe gives its bytes once: only a regular file is looked at first.
        CInputSource in;
        if (!in.Open(path, error) || !in.Peek(kStreamHeaderLength, &head, error)) return false;
    }
    // For a pipe, head stays empty, so the whole-read branch below is taken and the pipe's bytes
    // are first read by ReadRecording.
    const bool stream = IsStreamHeader(head);
    if (regular && (stream || IsSoundFileStart(head))) {
        std::unique_ptr<CSampleSource> source = OpenSampleSource(path, error);
        if (source == nullptr) return false;
        const SoundInfo& info = source->Info();
        description_.format = stream ? "stream" : info.format;
        Describe(info, &description_);
        note_ = info.note;
        source_ = std::move(source);
        // A freshly opened source stands at its first sample, so a first Read from 0 needs no
        // Seek.
        position_ = 0;
        open_ = true;
        return true;
    }
    // Opens path again, so a regular file's bytes are read from the start; description_.volts then
    // holds every sample.
    if (!ReadRecording(path, &description_, error)) return false;
    open_ = true;
    return true;
}

long long CRecordingFile::Frames() const {
    std::lock_guard<std::mutex> hold(lock_);
    return source_ != nullptr ? source_->Info().frames
                              : static_cast<long long>(description_.volts.size());
}

long long CRecordingFile::Read(long long first, double* volts, long long count,
                               std::string* error) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_) {
        if (error != nullptr) *error = path_ + ": closed";
        return -1;
    }
    if (first < 0 || count < 0) {
        if (error != nullptr) *error = path_ + ": no sample " + std::to_string(first);
        return -1;
    }
    if (source_ == nullptr) {
        const long long size = static_cast<long long>(description_.volts.size());
        // A start past the end gives 0. With 100 samples, first 90 and count 20, this gives n =
        // 10; std::min keeps the iterator in range when first > size.
        const long long n = std::clamp(size - first, 0ll, count);
        std::copy_n(description_.volts.begin() + std::min(first, size), n, volts);
        return n;
    }
    const long long frames = source_->Info().frames;
    if (first >= frames || count == 0) return 0;
    if (position_ != first) {
        // Marked unknown before the Seek, so a failed Seek forces a fresh one on the next call.
        position_ = -1;
        if (!source_->Seek(first, error)) return -1;
        position_ = first;
    }
    // Capped so a read does not ask past the frame count the header gave.
    const long long got = source_->ReadVolts(volts, std::min(count, frames - first), error);
    position_ = got < 0 ? -1 : position_ + got;
    return got;
}

void CRecordingFile::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    source_.reset();
    // Assigning an empty vector releases the samples' memory, which clear would keep; the other
    // settings in description_ stay.
    description_.volts = std::vector<double>();
    open_ = false;
    position_ = -1;
}

bool CRecordingFile::IsOpen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return open_;
}
