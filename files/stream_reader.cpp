/*
 * Opens a recorded stream, reads its header line and, when announced, the levels line, then checks
 * the file's length against the header's byte count and fills info_. After that it reads samples
 * in pieces of a fixed size and turns bytes into counts, and counts into volts. file_, next_,
 * bytesPerSample_, dataOffset_ and info_.frames are shared by all the methods. Open must succeed
 * before ReadCounts, ReadVolts or Seek can do anything; on failure it leaves the reader closed.
 */
#include "files/stream_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Samples per piece: with 10-bit samples bytes_ holds at most 65536 bytes, whatever the file's
// length.
constexpr long long kChunkSamples = 1 << 15;

// errno 0 means the stream failed without a system reason, so a generic text stands in.
std::string Reason(int err) {
    return err != 0 ? std::strerror(err) : "cannot be read";
}

}  // namespace

void CRawStreamReader::Close() {
    if (file_.is_open()) file_.close();
    // Clearing the error flags lets the same ifstream be opened again after an earlier file left
    // it at eof or failed.
    file_.clear();
}

bool CRawStreamReader::Open(const std::string& path, std::string* error) {
    Close();
    info_ = SoundInfo();
    info_.path = path;
    header_ = StreamFileHeader();
    next_ = 0;
    // Every failure closes the file, so a later ReadCounts returns -1 rather than reading a
    // half-opened stream.
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = path + ": " + why;
        Close();
        return false;
    };
    // Cleared so that a stale errno from earlier calls is not reported as this open's reason.
    errno = 0;
    file_.open(path, std::ios::binary);
    if (!file_.is_open()) return fail(Reason(errno));
    std::string head(kStreamHeaderLength, '\0');
    file_.read(head.data(), kStreamHeaderLength);
    const long long got = file_.gcount();
    if (got < kStreamHeaderLength) {
        if (file_.bad()) return fail(Reason(errno));
        return fail("the stream header is cut short (" + std::to_string(got) + " of " +
                    std::to_string(kStreamHeaderLength) + " bytes)");
    }
    const size_t eol = head.find('\n');
    if (eol == std::string::npos) {
        return fail("the stream header has no line end within its " +
                    std::to_string(kStreamHeaderLength) + " bytes");
    }
    std::string why;
    if (!ParseStreamHeader(head.substr(0, eol), &header_, &why))
        return fail(why.empty() ? "not a recorded stream" : why);
    // The levels line may be short at the end of the file: head is cut to what was read and
    // ParseStreamLevels judges it.
    if (header_.levels) {
        file_.read(head.data(), kStreamHeaderLength);
        head.resize(static_cast<size_t>(file_.gcount()));
        if (!ParseStreamLevels(head, &header_, &why)) return fail(why);
    }
    dataOffset_ = header_.DataOffset();
    // A short levels read sets eof and fail, and the seek to the end would fail while those flags
    // stand.
    file_.clear();
    file_.seekg(0, std::ios::end);
    const long long size = static_cast<long long>(file_.tellg());
    // tellg gives -1 when it fails, which also lands here.
    if (size < dataOffset_) return fail("its length cannot be found");

    const StreamFormat& f = header_.format;
    bytesPerSample_ = f.BytesPerSample();
    // Example: 10-bit, size 512 + 1001 with the levels line: present 1001, half 1, frames 500.
    const long long present = size - dataOffset_;
    const long long half = present % bytesPerSample_;
    info_.format = "Pelkor's raw stream";
    info_.channels = 1;
    info_.sampleRate = f.sampleRate;
    info_.frames = present / bytesPerSample_;

    SoundSettings& s = info_.settings;
    s = SoundSettingsOf(header_);
    s.end = header_.end;
    // A header flagged complete counts every sample byte; an incomplete one
    // (a recording cut off, or still running) counts those written whole so far,
    // or none.
    const long long said = header_.bytes;
    std::string note;
    // Bytes past a finished recording's count are none of its samples.
    const bool extra = header_.complete && present > said;
    if (header_.complete && present != said) {
        note = "its header says " + std::to_string(said) + " sample bytes, the file holds " +
               std::to_string(present);
        note += present < said ? ": it is cut short"
                               : ": the " + std::to_string(present - said) +
                                     " after them are no part of the recording and are left out";
    } else if (!header_.complete && present < said) {
        note = "its header says " + std::to_string(said) +
               " sample bytes were written, the file holds " + std::to_string(present) +
               ": it is cut short";
    }
    if (half != 0 && !extra) {
        if (!note.empty()) note += "; ";
        note += "it ends in half a " + std::to_string(s.bits) + "-bit sample, which is left out";
    }
    if (extra) info_.frames = said / bytesPerSample_;
    info_.note = note;
    // truncated covers a file shorter than its count, or one cut mid-sample within the part that
    // is read.
    info_.truncated = present < said || (half != 0 && !extra);
    s.complete = header_.complete && present >= said;
    // The length check left the position at the end, and this moves it back to the first sample.
    if (!Seek(0, nullptr)) return fail("cannot be read");
    return true;
}

long long CRawStreamReader::ReadCounts(int* counts, long long count, std::string* error) {
    if (!file_.is_open()) {
        if (error != nullptr) *error = info_.path + ": not open";
        return -1;
    }
    // A negative count reads nothing, and reading stops at info_.frames, so extra bytes after a
    // complete count are never read.
    const long long want = std::clamp(count, 0ll, std::max(0ll, info_.frames - next_));
    const bool ten = bytesPerSample_ == 2;
    long long done = 0;
    while (done < want) {
        const long long piece = std::min(want - done, kChunkSamples);
        bytes_.resize(static_cast<size_t>(piece * bytesPerSample_));
        file_.read(reinterpret_cast<char*>(bytes_.data()),
                   static_cast<std::streamsize>(bytes_.size()));
        const long long whole = file_.gcount() / bytesPerSample_;
        const unsigned char* b = bytes_.data();
        for (long long i = 0; i < whole; ++i) {
            // 10-bit samples are high byte first: bytes 0x03 0xFF give 3 x 256 + 255 = 1023.
            counts[done + i] = ten ? b[2 * i] * 256 + b[2 * i + 1] : b[i];
        }
        done += whole;
        next_ += whole;
        // A short read with no bad bit is eof. frames is lowered to where reading stopped, so
        // later seeks past it fail.
        if (whole < piece) {
            if (file_.bad()) {
                if (error != nullptr) *error = info_.path + ": cannot be read further";
                return -1;
            }
            // The file got shorter since it was opened: what came stands.
            info_.truncated = true;
            info_.frames = next_;
            break;
        }
    }
    return done;
}

long long CRawStreamReader::ReadVolts(double* volts, long long count, std::string* error) {
    // counts_ holds one piece at most. Each ReadCounts call below asks for no more than that.
    counts_.resize(static_cast<size_t>(std::min(std::max(count, 0ll), kChunkSamples)));
    const int bits = info_.settings.bits;
    long long done = 0;
    while (done < count) {
        const long long want = std::min(count - done, kChunkSamples);
        const long long got = ReadCounts(counts_.data(), want, error);
        if (got < 0) return -1;
        for (long long i = 0; i < got; ++i) volts[done + i] = CountToVolts(counts_[i], bits);
        done += got;
        // Fewer than asked means the frames ran out or the file shrank, and another call would
        // bring nothing.
        if (got < want) break;
    }
    return done;
}

bool CRawStreamReader::Seek(long long frame, std::string* error) {
    // frame == frames is allowed: it sits at the end, and the next read returns 0.
    if (file_.is_open() && frame >= 0 && frame <= info_.frames) {
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(dataOffset_ + frame * bytesPerSample_));
        if (file_.good()) {
            next_ = frame;
            return true;
        }
    }
    if (error != nullptr) {
        *error = info_.path + ": cannot move to sample " + std::to_string(frame) + " of " +
                 std::to_string(info_.frames);
    }
    return false;
}
