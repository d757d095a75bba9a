// Sound files through libsndfile (the Debian build). The writer goes through
// libsndfile's virtual I/O so that it sees every write: after a failed one
// (a full disk) nothing more is written past the last whole write, and the file
// is cut back to it and its header corrected, so what was written stays readable.
#include "files/output_policy.h"
#include "files/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kChunk = 16384;

// A sample's volts rounded to the nearest count and kept on the rail it is
// beyond (an infinity or 3e38 over full scale is the top count).
int CountOfVolts(double volts, double full) {
    const double c = std::floor((volts / 2.0 + 2.5) * full / 5.0 + 0.5);
    return static_cast<int>(std::clamp(c, 0.0, full));
}

int CountOfSample(const SoundSettings& s, int full, double sample) {
    return CountOfVolts(s.scale * sample + s.offset, full);
}

// The settings comment sits in the header; it is looked for this far in.
constexpr long kCommentSearch = 1 << 20;

std::string SystemReason(int err) {
    return std::strerror(err != 0 ? err : EIO);
}

int FullCount(int bits) {
    return bits == 10 ? 1023 : 255;
}

// The file behind the writer: tracks its position and the end of the last
// whole write, refusing writes past it after a failure.
struct FileIo {
    std::FILE* file = nullptr;
    sf_count_t position = 0;
    sf_count_t length = 0;
    sf_count_t goodEnd = 0;
    bool failed = false;
    int error = 0;
    long long wholeFrames = 0;  // FLAC frames written whole
};

sf_count_t IoLength(void* user) {
    return static_cast<FileIo*>(user)->length;
}

sf_count_t IoSeek(sf_count_t offset, int whence, void* user) {
    auto* io = static_cast<FileIo*>(user);
    sf_count_t to = offset;
    if (whence == SEEK_CUR) to = io->position + offset;
    if (whence == SEEK_END) to = io->length + offset;
    if (to < 0 || std::fseek(io->file, static_cast<long>(to), SEEK_SET) != 0) return -1;
    io->position = to;
    return to;
}

sf_count_t IoRead(void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<FileIo*>(user);
    const size_t got = std::fread(ptr, 1, static_cast<size_t>(count), io->file);
    io->position += static_cast<sf_count_t>(got);
    return static_cast<sf_count_t>(got);
}

sf_count_t IoWrite(const void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<FileIo*>(user);
    // After a failure only the header may still be rewritten: it lies within
    // the whole writes and needs no new room on the disk.
    if (io->failed && io->position + count > io->goodEnd) return 0;
    const size_t put = std::fwrite(ptr, 1, static_cast<size_t>(count), io->file);
    const sf_count_t end = io->position + static_cast<sf_count_t>(put);
    if (static_cast<sf_count_t>(put) != count) {
        if (!io->failed) io->error = errno;
        io->failed = true;
        // The stream stays where libsndfile thinks it is not; it will not write again.
        io->position = end;
        io->length = std::max(io->length, end);
        std::clearerr(io->file);
        return static_cast<sf_count_t>(put);
    }
    const auto* b = static_cast<const unsigned char*>(ptr);
    if (count >= 2 && b[0] == 0xFF && (b[1] & 0xFE) == 0xF8 && end > io->goodEnd) ++io->wholeFrames;
    io->position = end;
    io->length = std::max(io->length, end);
    io->goodEnd = std::max(io->goodEnd, end);
    return count;
}

sf_count_t IoTell(void* user) {
    return static_cast<FileIo*>(user)->position;
}

bool ReadAt(std::FILE* f, long at, void* data, size_t size) {
    return std::fseek(f, at, SEEK_SET) == 0 && std::fread(data, 1, size, f) == size;
}

bool WriteAt(std::FILE* f, long at, const void* data, size_t size) {
    return std::fseek(f, at, SEEK_SET) == 0 && std::fwrite(data, 1, size, f) == size &&
           std::fflush(f) == 0;
}

void PutLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t GetLe32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A WAV cut back after a failed write: the data chunk and RIFF sizes to what
// is there, in whole samples of four bytes.
bool RepairWav(std::FILE* f, long long length, long long* keep) {
    long at = 12;
    unsigned char chunk[8];
    while (at + 8 <= length && ReadAt(f, at, chunk, 8)) {
        const std::uint32_t size = GetLe32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            const long long start = at + 8;
            const long long bytes = (length - start) / 4 * 4;
            unsigned char le[4];
            PutLe32(le, static_cast<std::uint32_t>(bytes));
            if (!WriteAt(f, at + 4, le, 4)) return false;
            *keep = start + bytes;
            PutLe32(le, static_cast<std::uint32_t>(*keep - 8));
            return WriteAt(f, 4, le, 4);
        }
        at += 8 + static_cast<long>(size) + (size & 1);
    }
    return false;
}

// A FLAC cut back after a failed write: the stream info's sample count to the
// whole frames there (each a full block: the short last block never came), and
// its checksum to "not computed", since it covers samples that are not there.
bool RepairFlac(std::FILE* f, long long frames) {
    unsigned char info[34];
    if (!ReadAt(f, 8, info, sizeof info)) return false;
    const unsigned long long block = (info[0] << 8) | info[1];
    const unsigned long long total = static_cast<unsigned long long>(frames) * block;
    // Bytes 13..17 of the stream info: 4 bits of bits-per-sample, then 36 bits of total.
    info[13] = static_cast<unsigned char>((info[13] & 0xF0) | ((total >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) info[14 + i] = static_cast<unsigned char>(total >> (24 - 8 * i));
    std::memset(info + 18, 0, 16);
    return WriteAt(f, 8, info, sizeof info);
}

}  // namespace

bool SoundFilesSupported() {
    return true;
}

// ---------------------------------------------------------------- reader

namespace {

// The file behind the reader, with a few header bytes shown other than they
// are: a recording that never finished has lengths in its header that stop
// short of its data, and libsndfile reads no further than they say.
struct ReadIo {
    std::FILE* file = nullptr;
    sf_count_t position = 0;
    sf_count_t length = 0;
    std::vector<std::pair<sf_count_t, std::string>> patches;  // offset, bytes shown there
};

sf_count_t ReadIoLength(void* user) {
    return static_cast<ReadIo*>(user)->length;
}

sf_count_t ReadIoSeek(sf_count_t offset, int whence, void* user) {
    auto* io = static_cast<ReadIo*>(user);
    sf_count_t to = offset;
    if (whence == SEEK_CUR) to = io->position + offset;
    if (whence == SEEK_END) to = io->length + offset;
    if (to < 0 || fseeko(io->file, static_cast<off_t>(to), SEEK_SET) != 0) return -1;
    io->position = to;
    return to;
}

sf_count_t ReadIoRead(void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<ReadIo*>(user);
    if (count <= 0) return 0;
    const size_t got = std::fread(ptr, 1, static_cast<size_t>(count), io->file);
    const sf_count_t from = io->position, to = from + static_cast<sf_count_t>(got);
    auto* bytes = static_cast<char*>(ptr);
    for (const auto& [at, shown] : io->patches) {
        const sf_count_t end = at + static_cast<sf_count_t>(shown.size());
        for (sf_count_t k = std::max(at, from); k < std::min(end, to); ++k)
            bytes[k - from] = shown[static_cast<size_t>(k - at)];
    }
    io->position = to;
    return static_cast<sf_count_t>(got);
}

sf_count_t ReadIoWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t ReadIoTell(void* user) {
    return static_cast<ReadIo*>(user)->position;
}

// The header bytes that make a recording that never finished read to its end:
// a WAV's data chunk (and RIFF) sizes to what the file holds, in whole samples;
// a FLAC's total to 0, "unknown", so the decoder reads until the frames stop.
std::vector<std::pair<sf_count_t, std::string>> OpenEndedPatches(std::FILE* f, long long length,
                                                                 int blockAlign) {
    std::vector<std::pair<sf_count_t, std::string>> patches;
    unsigned char head[12];
    if (!ReadAt(f, 0, head, sizeof head)) return patches;
    if (std::memcmp(head, "fLaC", 4) == 0) {
        unsigned char info[34];
        if (!ReadAt(f, 8, info, sizeof info)) return patches;
        info[13] &= 0xF0;
        std::memset(info + 14, 0, 4);
        patches.emplace_back(8 + 13, std::string(reinterpret_cast<char*>(info + 13), 5));
        return patches;
    }
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0 ||
        blockAlign <= 0)
        return patches;
    long long at = 12;
    unsigned char chunk[8];
    while (at + 8 <= length && ReadAt(f, static_cast<long>(at), chunk, 8)) {
        const std::uint32_t size = GetLe32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            const long long start = at + 8;
            const long long bytes =
                std::min<long long>((length - start) / blockAlign * blockAlign, 0xFFFFFFF0ll);
            unsigned char le[4];
            PutLe32(le, static_cast<std::uint32_t>(bytes));
            patches.emplace_back(at + 4, std::string(reinterpret_cast<char*>(le), 4));
            PutLe32(le, static_cast<std::uint32_t>(std::min<long long>(start + bytes - 8,
                                                                       0xFFFFFFF0ll)));
            patches.emplace_back(4, std::string(reinterpret_cast<char*>(le), 4));
            return patches;
        }
        at += 8 + static_cast<long long>(size) + (size & 1);
    }
    return patches;
}

int BytesPerSample(int subFormat) {
    switch (subFormat) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

}  // namespace

struct CSoundReader::Impl {
    SNDFILE* file = nullptr;
    ReadIo io;
    SF_VIRTUAL_IO vio{ReadIoLength, ReadIoSeek, ReadIoRead, ReadIoWrite, ReadIoTell};
    int full = 0;  // Pelkor's full-scale count, 0 for foreign files
    long long read = 0;
    std::vector<double> buffer;
    std::vector<double> volts;  // of each count, as the cycle decodes it
    // A Pelkor file of 16-bit samples: each sample's count looked up, not
    // worked out (countOf[s + 32768], by the same arithmetic as below).
    std::vector<int> countOf;
    std::vector<short> shorts;

    SNDFILE* Reopen(SF_INFO* sf) {
        if (file != nullptr) sf_close(file);
        io.position = 0;
        std::rewind(io.file);
        *sf = SF_INFO{};
        file = sf_open_virtual(&vio, SFM_READ, sf, &io);
        return file;
    }
};

CSoundReader::CSoundReader() : impl_(std::make_unique<Impl>()) {}

CSoundReader::~CSoundReader() {
    Close();
}

void CSoundReader::Close() {
    if (impl_->file != nullptr) sf_close(impl_->file);
    impl_->file = nullptr;
    if (impl_->io.file != nullptr) std::fclose(impl_->io.file);
    impl_->io = ReadIo{};
    // What the file's settings gave: the next file's own are made at its Open.
    impl_->full = 0;
    impl_->volts.clear();
    impl_->countOf.clear();
}

bool CSoundReader::Open(const std::string& path, std::string* error,
                        const SampleSourceHints& hints) {
    Close();
    info_ = SoundInfo();
    info_.path = path;
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = path + ": " + why;
        Close();
        return false;
    };
    // The system's reason for a file that cannot be opened at all; libsndfile's
    // for one it cannot read.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return fail(SystemReason(errno));
    impl_->io.file = f;
    if (fseeko(f, 0, SEEK_END) != 0) return fail(SystemReason(errno));
    impl_->io.length = ftello(f);
    SF_INFO sf{};
    SNDFILE* file = impl_->Reopen(&sf);
    if (file == nullptr)
        return fail(std::string("not a sound file libsndfile reads (") + sf_strerror(nullptr) + ")");
    if (sf.channels != 1) {
        return fail(std::to_string(sf.channels) +
                    " channels; Pelkor reads one-channel (mono) recordings only");
    }
    if (sf.samplerate <= 0) return fail("its rate " + std::to_string(sf.samplerate) + " is not a sample rate");
    SF_FORMAT_INFO major{};
    major.format = sf.format & SF_FORMAT_TYPEMASK;
    SF_FORMAT_INFO sub{};
    sub.format = sf.format & SF_FORMAT_SUBMASK;
    sf_command(file, SFC_GET_FORMAT_INFO, &major, sizeof major);
    sf_command(file, SFC_GET_FORMAT_INFO, &sub, sizeof sub);
    info_.format = major.extension != nullptr ? major.extension : "sound";
    std::transform(info_.format.begin(), info_.format.end(), info_.format.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (info_.format == "AIFF" || info_.format == "AIF") info_.format = "AIFF";
    info_.encoding = sub.name != nullptr ? sub.name : "";
    info_.channels = sf.channels;
    info_.sampleRate = sf.samplerate;
    char log[4096] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    // libsndfile notes a chunk longer than the file ("... (should be N)") and
    // reads what is there.
    info_.truncated = std::strstr(log, "should be") != nullptr;
    info_.settings.sampleRate = sf.samplerate;
    if (const char* comment = sf_get_string(file, SF_STR_COMMENT); comment != nullptr) {
        std::string why;
        SoundSettings s;
        if (ParseSoundComment(comment, &s, &why)) {
            info_.settings = s;
            impl_->full = FullCount(s.bits);
            impl_->countOf.clear();
            if ((sf.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && impl_->full > 0) {
                // libsndfile reads a 16-bit sample v as v / 32768.
                impl_->countOf.resize(65536);
                for (int v = -32768; v < 32768; ++v)
                    impl_->countOf[static_cast<size_t>(v + 32768)] =
                        CountOfSample(s, impl_->full, v / 32768.0);
            }
        } else if (!why.empty()) {
            return fail(why);
        }
    }
    if (info_.settings.pelkor && info_.settings.sampleRate != sf.samplerate) {
        return fail("the file's rate is " + std::to_string(sf.samplerate) +
                    " samples/s, but its settings say " +
                    std::to_string(info_.settings.sampleRate));
    }
    if (!info_.settings.pelkor) {
        const int subFormat = sf.format & SF_FORMAT_SUBMASK;
        const int bytes = BytesPerSample(subFormat);
        const bool integer = bytes > 0 && subFormat != SF_FORMAT_FLOAT &&
                             subFormat != SF_FORMAT_DOUBLE && subFormat != SF_FORMAT_ULAW &&
                             subFormat != SF_FORMAT_ALAW;
        const double top = integer ? 1.0 - std::ldexp(1.0, 1 - 8 * bytes) : 1.0;
        info_.topVolts = info_.settings.scale * top + info_.settings.offset;
    }
    info_.claimed = sf.frames == SF_COUNT_MAX || sf.frames < 0 ? -1 : sf.frames;
    // A recording that never finished (killed, or its disk full) holds more
    // than its header last said: read it to its end.
    if (info_.settings.pelkor && !info_.settings.complete) {
        impl_->io.patches =
            OpenEndedPatches(f, impl_->io.length, BytesPerSample(sf.format & SF_FORMAT_SUBMASK));
        if (!impl_->io.patches.empty()) {
            file = impl_->Reopen(&sf);
            if (file == nullptr) {
                return fail(std::string("not a sound file libsndfile reads (") +
                            sf_strerror(nullptr) + ")");
            }
        }
    }
    // A FLAC's header may give no length (a pipe's encoder cannot go back to
    // write it) or claim more than there is; neither is believed: the frames
    // are counted by reading to the end, in pieces.
    bool count = sf.frames == SF_COUNT_MAX || sf.frames < 0;
    if (!count && major.format == SF_FORMAT_FLAC && sf.frames > 0)
        count = sf_seek(file, sf.frames - 1, SEEK_SET) < 0;
    if (count && hints.knownFrames >= 0) {
        // Counted before: the same file is not read through again.
        info_.frames = hints.knownFrames;
        info_.truncated = hints.knownTruncated;
    } else if (count && hints.countLater) {
        info_.frames = 0;
        info_.lengthKnown = false;
    } else if (count) {
        if (file == nullptr || impl_->Reopen(&sf) == nullptr) return fail("cannot be read again");
        file = impl_->file;
        std::vector<short> scratch(kChunk);
        long long frames = 0;
        for (;;) {
            if (hints.cancelled && hints.cancelled()) return fail("cancelled");
            const sf_count_t got = sf_read_short(file, scratch.data(), kChunk);
            if (got <= 0) break;
            frames += got;
        }
        info_.frames = frames;
        // Short of its claim, or ending in a frame cut off (the decoder lost
        // its sync): what came before stands.
        if ((info_.claimed >= 0 && frames < info_.claimed) ||
            sf_error(file) != SF_ERR_NO_ERROR)
            info_.truncated = true;
    } else {
        info_.frames = sf.frames;
    }
    if (sf_seek(file, 0, SEEK_SET) < 0) {
        file = impl_->Reopen(&sf);
        if (file == nullptr) return fail("cannot be read again");
    }
    impl_->read = 0;
    impl_->volts.clear();
    return true;
}

bool CSoundReader::ReadEnded(bool shortRead, std::string* error) {
    // A file that stops before the count its header gives is cut off: a decoder
    // then loses its sync at the end. What came before stands.
    if (shortRead && (impl_->read < info_.frames || info_.truncated)) {
        info_.truncated = true;
        return true;
    }
    if (sf_error(impl_->file) != SF_ERR_NO_ERROR) {
        if (error != nullptr) *error = info_.path + ": " + sf_strerror(impl_->file);
        return false;
    }
    return true;
}

// A decoder may find frames past the length the file was opened with; the
// reader gives that length and no more, so every caller agrees on it.
long long CSoundReader::WithinLength(long long count) const {
    return std::clamp(info_.frames - impl_->read, 0LL, std::max(count, 0LL));
}

long long CSoundReader::ReadCounts(int* counts, long long count, std::string* error) {
    if (impl_->file == nullptr || impl_->full == 0) {
        if (error != nullptr) *error = info_.path + ": not a recording of instrument counts";
        return -1;
    }
    count = WithinLength(count);
    long long done = 0;
    if (!impl_->countOf.empty()) {
        impl_->shorts.resize(kChunk);
        const int* countOf = impl_->countOf.data() + 32768;
        while (done < count) {
            const sf_count_t want = static_cast<sf_count_t>(std::min<long long>(count - done, kChunk));
            const sf_count_t got = sf_read_short(impl_->file, impl_->shorts.data(), want);
            for (sf_count_t i = 0; i < got; ++i) counts[done + i] = countOf[impl_->shorts[i]];
            done += got;
            if (got < want) break;
        }
        impl_->read += done;
        if (!ReadEnded(done < count, error)) return -1;
        return done;
    }
    impl_->buffer.resize(kChunk);
    const SoundSettings& s = info_.settings;
    const double full = impl_->full;
    while (done < count) {
        const sf_count_t want = static_cast<sf_count_t>(std::min<long long>(count - done, kChunk));
        const sf_count_t got = sf_read_double(impl_->file, impl_->buffer.data(), want);
        for (sf_count_t i = 0; i < got; ++i) {
            const double volts = s.scale * impl_->buffer[i] + s.offset;
            if (std::isnan(volts)) {
                if (error != nullptr) {
                    *error = info_.path + ": sample " + std::to_string(impl_->read + done + i) +
                             " is not a number";
                }
                return -1;
            }
            counts[done + i] = CountOfVolts(volts, full);
        }
        done += got;
        if (got < want) break;
    }
    impl_->read += done;
    if (!ReadEnded(done < count, error)) return -1;
    return done;
}

long long CSoundReader::ReadVolts(double* volts, long long count, std::string* error) {
    if (impl_->file == nullptr) {
        if (error != nullptr) *error = info_.path + ": not open";
        return -1;
    }
    if (impl_->full != 0) {
        // Through the counts, so the volts are the cycle's, bit for bit.
        if (impl_->volts.empty()) {
            for (int c = 0; c <= impl_->full; ++c)
                impl_->volts.push_back(CountToVolts(c, info_.settings.bits));
        }
        std::vector<int> counts(static_cast<size_t>(std::min<long long>(count, kChunk)));
        long long done = 0;
        while (done < count) {
            const long long want = std::min<long long>(count - done, kChunk);
            const long long got = ReadCounts(counts.data(), want, error);
            if (got < 0) return -1;
            for (long long i = 0; i < got; ++i)
                volts[done + i] = impl_->volts[static_cast<size_t>(counts[i])];
            done += got;
            if (got < want) break;
        }
        return done;
    }
    count = WithinLength(count);
    const sf_count_t got = sf_read_double(impl_->file, volts, static_cast<sf_count_t>(count));
    impl_->read += got;
    if (!ReadEnded(got < count, error)) return -1;
    const double scale = info_.settings.scale, offset = info_.settings.offset;
    for (sf_count_t i = 0; i < got; ++i) volts[i] = scale * volts[i] + offset;
    if (got < count && impl_->read < info_.frames) info_.truncated = true;
    return got;
}

bool CSoundReader::Seek(long long frame, std::string* error) {
    if (impl_->file == nullptr || frame < 0 || frame > info_.frames ||
        sf_seek(impl_->file, static_cast<sf_count_t>(frame), SEEK_SET) < 0) {
        if (error != nullptr) {
            *error = info_.path + ": cannot move to sample " + std::to_string(frame) + " of " +
                     std::to_string(info_.frames);
        }
        return false;
    }
    impl_->read = frame;
    return true;
}

bool ReadSoundFile(const std::string& path, SoundRecording* recording, std::string* error,
                   long long maxSamples) {
    CSoundReader reader;
    if (!reader.Open(path, error)) return false;
    const long long frames = reader.Info().frames;
    if (frames > maxSamples) {
        if (error != nullptr) {
            *error = path + ": " + std::to_string(frames) + " samples, more than the " +
                     std::to_string(maxSamples) + " read at once";
        }
        return false;
    }
    // Grown as the samples come, never sized from what a header says.
    SoundRecording out;
    for (;;) {
        const size_t at = out.volts.size();
        out.volts.resize(at + kChunk);
        const long long got = reader.ReadVolts(out.volts.data() + at, kChunk, error);
        if (got < 0) return false;
        out.volts.resize(at + static_cast<size_t>(got));
        if (got < static_cast<long long>(kChunk)) break;
        if (static_cast<long long>(out.volts.size()) > maxSamples) {
            if (error != nullptr) {
                *error = path + ": more than the " + std::to_string(maxSamples) +
                         " samples read at once";
            }
            return false;
        }
    }
    out.info = reader.Info();
    *recording = std::move(out);
    return true;
}

// ---------------------------------------------------------------- writer

struct CSoundWriter::Impl {
    SNDFILE* file = nullptr;
    FileIo io;
    SF_VIRTUAL_IO vio{IoLength, IoSeek, IoRead, IoWrite, IoTell};
    std::string temp;
    RecordingFormat format = RecordingFormat::Wav;
    int bits = 10;
    int rate = 0;
    long long headerAt = 0;  // samples_ when the header last told the length
    std::vector<float> floats;
    std::vector<short> shorts;

    // The header told the length written so far, so a file whose writer dies
    // (kill -9, a power cut) opens in every reader with what it held by then.
    void UpdateHeader() {
        if (format == RecordingFormat::Wav) {
            sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
            return;
        }
        // The FLAC encoder writes its stream info only when it finishes: its
        // total, here, counts the frames written whole (each a full block).
        unsigned char info[34];
        if (io.wholeFrames == 0 || pread(fileno(io.file), info, sizeof info, 8) != sizeof info)
            return;
        const unsigned long long block = (info[0] << 8) | info[1];
        const unsigned long long total = static_cast<unsigned long long>(io.wholeFrames) * block;
        unsigned char field[5];
        field[0] = static_cast<unsigned char>((info[13] & 0xF0) | ((total >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i) field[1 + i] = static_cast<unsigned char>(total >> (24 - 8 * i));
        if (pwrite(fileno(io.file), field, sizeof field, 8 + 13) != sizeof field) {
            // The next update, or Finish, tries again.
        }
    }

    void Abandon() {
        if (file != nullptr) sf_close(file);
        file = nullptr;
        if (io.file != nullptr) {
            std::fclose(io.file);
            io.file = nullptr;
            std::remove(temp.c_str());
        }
    }
};

CSoundWriter::CSoundWriter() : impl_(std::make_unique<Impl>()) {}

CSoundWriter::~CSoundWriter() {
    impl_->Abandon();
}

bool CSoundWriter::IsOpen() const {
    return impl_->file != nullptr;
}

bool CSoundWriter::Open(const std::string& path, RecordingFormat format,
                        const SoundSettings& settings, std::string* error) {
    impl_->Abandon();
    *impl_ = Impl();
    path_ = path;
    error_.clear();
    samples_ = 0;
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = "cannot write " + path + ": " + why;
        impl_->Abandon();
        return false;
    };
    if (format == RecordingFormat::Raw) return fail("not a WAV or FLAC name");
    if (settings.bits != 8 && settings.bits != 10)
        return fail("bits " + std::to_string(settings.bits) + " is not 8 or 10");
    if (settings.sampleRate <= 0)
        return fail("rate " + std::to_string(settings.sampleRate) + " is not a sample rate");
    OutputPlan plan;
    if (!PlanOutput(path, &plan, error)) return false;
    // Both formats go back to their header at the end: a FIFO or a device cannot.
    if (plan.way == OutputWay::Direct) {
        return fail("a WAV or FLAC recording needs a file it can go back in, not a FIFO or a "
                    "device (the raw format, any other extension, can be written there)");
    }
    target_ = plan.target;
    impl_->temp = TemporaryPattern(plan.target);
    const int fd = mkstemp(impl_->temp.data());
    if (fd < 0) return fail(SystemReason(errno));
    // The target's rights: an existing file keeps its mode and, where allowed,
    // its owner; a new one gets the usual ones (mkstemp makes 0600).
    const mode_t mask = umask(0);
    umask(mask);
    struct stat old {};
    const bool existed = stat(plan.target.c_str(), &old) == 0;
    const mode_t mode = existed ? (old.st_mode & 07777) : (0666 & ~mask);
    if (existed && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not allowed to give the file away: it stays ours, the mode is kept.
        }
    }
    std::FILE* f = fchmod(fd, mode) == 0 ? fdopen(fd, "w+b") : nullptr;
    if (f == nullptr) {
        const int err = errno;
        close(fd);
        std::remove(impl_->temp.c_str());
        return fail(SystemReason(err));
    }
    // Unbuffered, so a failed write shows at the call that made it.
    std::setvbuf(f, nullptr, _IONBF, 0);
    impl_->io.file = f;
    impl_->format = format;
    impl_->bits = settings.bits;
    impl_->rate = settings.sampleRate;

    SoundSettings s = settings;
    s.pelkor = true;
    if (format == RecordingFormat::Wav) {
        s.scale = 5.0;
        s.offset = 0.0;
    } else {
        const double half = 1 << (settings.bits - 1);
        s.scale = half * 10.0 / FullCount(settings.bits);
        s.offset = s.scale - 5.0;
    }
    SF_INFO info{};
    info.samplerate = settings.sampleRate;
    info.channels = 1;
    info.format = format == RecordingFormat::Wav ? (SF_FORMAT_WAV | SF_FORMAT_FLOAT)
                                                 : (SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    impl_->file = sf_open_virtual(&impl_->vio, SFM_WRITE, &info, &impl_->io);
    if (impl_->file == nullptr) return fail(sf_strerror(nullptr));
    sf_command(impl_->file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const std::string comment = FormatSoundComment(s);
    if (sf_set_string(impl_->file, SF_STR_COMMENT, comment.c_str()) != 0 ||
        sf_set_string(impl_->file, SF_STR_SOFTWARE, "Pelkor") != 0 ||
        (!s.start.empty() && sf_set_string(impl_->file, SF_STR_DATE, s.start.c_str()) != 0)) {
        return fail(sf_strerror(impl_->file));
    }
    return true;
}

bool CSoundWriter::WriteCounts(const int* counts, int n) {
    if (impl_->file == nullptr || Failed()) return false;
    Impl& w = *impl_;
    sf_count_t put = 0;
    // A count beyond the range (garbage on the line) stays on the rail it is
    // beyond: clamped, never wrapped into the range.
    const int full = FullCount(w.bits);
    if (w.format == RecordingFormat::Wav) {
        w.floats.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const int c = std::clamp(counts[i], 0, full);
            w.floats[i] = static_cast<float>(CountToVolts(c, w.bits) / 5.0);
        }
        put = sf_write_float(w.file, w.floats.data(), n);
    } else {
        w.shorts.resize(static_cast<size_t>(n));
        const int half = 1 << (w.bits - 1), shift = 16 - w.bits;
        for (int i = 0; i < n; ++i)
            w.shorts[i] = static_cast<short>((std::clamp(counts[i], 0, full) - half) * (1 << shift));
        put = sf_write_short(w.file, w.shorts.data(), n);
    }
    if (put > 0) samples_ += put;
    if (samples_ - w.headerAt >= w.rate && !w.io.failed) {
        w.headerAt = samples_;
        w.UpdateHeader();
    }
    if (put != n || w.io.failed) {
        error_ = "cannot write " + path_ + ": " +
                 (w.io.failed ? SystemReason(w.io.error) : std::string(sf_strerror(w.file)));
        return false;
    }
    return true;
}

bool CSoundWriter::Finish(const std::string& end, std::string* error) {
    Impl& w = *impl_;
    if (w.file == nullptr) {
        if (error != nullptr) *error = "no recording is open";
        return false;
    }
    const int closed = sf_close(w.file);
    w.file = nullptr;
    if (w.io.failed && error_.empty())
        error_ = "cannot write " + path_ + ": " + SystemReason(w.io.error);
    if (closed != 0 && error_.empty())
        error_ = "cannot write " + path_ + ": " + sf_error_number(closed);
    std::FILE* f = w.io.file;
    bool repaired = true;
    if (w.io.failed) {
        long long keep = w.io.goodEnd;
        if (w.format == RecordingFormat::Wav) {
            repaired = RepairWav(f, w.io.goodEnd, &keep);
        } else {
            repaired = RepairFlac(f, w.io.wholeFrames);
        }
        std::fflush(f);
        if (ftruncate(fileno(f), static_cast<off_t>(keep)) != 0) repaired = false;
    }
    // The settings line was written complete=0 end=open; now the truth, in place.
    std::string head(static_cast<size_t>(std::min<long long>(w.io.goodEnd, kCommentSearch)), '\0');
    const std::string pending = "complete=0 end=open    ";
    size_t at = std::string::npos;
    if (ReadAt(f, 0, head.data(), head.size())) at = head.find(pending);
    std::string done = std::string("complete=") + (Failed() ? "0" : "1") + " end=" + end;
    done.resize(pending.size(), ' ');
    if (at == std::string::npos || !WriteAt(f, static_cast<long>(at), done.data(), done.size())) {
        if (error_.empty()) error_ = "cannot write " + path_ + ": its settings line was not found";
    }
    if (fsync(fileno(f)) != 0 && error_.empty())
        error_ = "cannot write " + path_ + ": " + SystemReason(errno);
    if (std::fclose(f) != 0 && error_.empty())
        error_ = "cannot write " + path_ + ": " + SystemReason(errno);
    w.io.file = nullptr;
    if (!repaired) {
        std::remove(w.temp.c_str());
        if (error != nullptr) *error = error_ + " (and what was written could not be kept)";
        return false;
    }
    if (std::string why; !StillReplaceable(path_, target_, &why)) {
        // What was written is kept where it is, and said.
        if (error_.empty()) error_ = why + "; the recording is in " + w.temp;
        if (error != nullptr) *error = error_;
        return false;
    }
    if (std::rename(w.temp.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        std::remove(w.temp.c_str());
        if (error_.empty()) error_ = "cannot replace " + path_ + ": " + SystemReason(err);
        if (error != nullptr) *error = error_;
        return false;
    }
    std::string folder = ".";
    if (const auto slash = target_.rfind('/'); slash != std::string::npos)
        folder = slash == 0 ? "/" : target_.substr(0, slash);
    if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    if (!error_.empty()) {
        if (error != nullptr) *error = error_ + " (the file is flagged incomplete)";
        return false;
    }
    return true;
}
