/*
 * Writes one stream as a run of segment files through the inner recorder_. Open resets the state
 * and opens the first segment. OnStreamBytes hands over whole samples and rolls to a new file once
 * splitSamples have gone into the current one, and NextAfterGap rolls at once, marking the new
 * file as following a gap. Each roll finishes the current file, deletes the oldest when a keep
 * count is set, checks free space against a worst-case size, and opens the next file with its
 * place in the whole run.
 */
#include "measurement/segmented_recorder.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "files/free_space.h"
#include "files/iso_time.h"

namespace {

// The process-wide default for free space, used only when a plan brings no freeSpace of its own;
// null falls back to FreeSpaceAt. It is atomic, so setting it on one thread and reading it in Open
// on another do not race.
std::atomic<long long (*)(const std::string&)> freeSpaceProbe{nullptr};

// Room a segment of `samples` takes at most, its header and metadata included.
long long SegmentBytes(RecordingFormat format, const StreamFileHeader& header, long long samples) {
    const int bytesPerSample = header.format.BytesPerSample();
    switch (format) {
        case RecordingFormat::Raw:
            return header.DataOffset() + samples * bytesPerSample;
        case RecordingFormat::Wav:
            return 4096 + samples * 4;  // 32-bit float
        case RecordingFormat::Flac:
            // WAV and FLAC leave 4096 bytes for headers and metadata. For example, a FLAC segment
            // of 1,000,000 samples is counted as 4096 + 2,000,000 + 15,625 = 2,019,721 bytes.
            return 4096 + samples * 2 + samples / 64;  // 16-bit, verbatim at worst, frame headers
    }
    return 0;
}

}  // namespace

void SetFreeSpaceProbe(long long (*probe)(const std::string& path)) {
    freeSpaceProbe = probe;
}

// For example, "/data/run.flac" with segment 3 gives "/data/run-0003.flac", and "dir.v2/run" gives
// "dir.v2/run-0003", because that dot lies before the name.
std::string SegmentPath(const std::string& path, int segment) {
    char number[16];
    std::snprintf(number, sizeof number, "-%04d", segment);
    const size_t slash = path.find_last_of("/\\");
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= name) return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

bool ParseDuration(const std::string& text, long long* seconds, std::string* why) {
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    const std::string unit = text.substr(digits);
    long long scale = 0;
    if (unit.empty() || unit == "s") scale = 1;
    if (unit == "m") scale = 60;
    if (unit == "h") scale = 3600;
    if (unit == "d") scale = 86400;
    // At most nine digits keeps the product within a long long even in days. The unit must be
    // exactly "", s, m, h or d, so signs, spaces and "1.5h" fail. "90m" gives 5400.
    if (digits == 0 || digits > 9 || scale == 0) {
        *why = "expected whole seconds, or a number with s, m, h or d (30m, 1h)";
        return false;
    }
    const long long v = std::stoll(text.substr(0, digits)) * scale;
    // "0" parses but is rejected here; the top is 604,800 s.
    if (v < 1 || v > 7 * 86400) {
        *why = "expected from 1 s to 7 days";
        return false;
    }
    *seconds = v;
    return true;
}

std::string ByteSizeText(long long bytes) {
    char text[48];
    // The units are decimal: 1,500,000 gives "1.5 MB", and 999 gives "999 bytes".
    if (bytes >= 1000LL * 1000 * 1000) {
        std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    } else if (bytes >= 1000LL * 1000) {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    } else if (bytes >= 1000) {
        std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%lld bytes", bytes);
    }
    return text;
}

bool CSegmentedRecorder::Open(const std::string& path, RecordingFormat format,
                              const StreamFileHeader& header, const SegmentPlan& plan,
                              std::string* error) {
    path_ = path;
    format_ = format;
    header_ = header;
    plan_ = plan;
    if (!plan_.freeSpace) {
        long long (*probe)(const std::string&) = freeSpaceProbe.load();
        plan_.freeSpace = probe != nullptr ? probe : FreeSpaceAt;
    }
    written_.clear();
    failure_.clear();
    diskFull_ = false;
    segment_ = 0;
    samples_ = 0;
    inSegment_ = 0;
    // Every counter is reset first, so one recorder can be opened again for a new run.
    opened_ = OpenSegment(false, error);
    return opened_;
}

bool CSegmentedRecorder::OpenSegment(bool gapBefore, std::string* error) {
    const int next = segment_ + 1;
    const bool numbered = plan_.numbered || (plan_.numberAfterGap && next > 1);
    const std::string path = numbered ? SegmentPath(path_, next) : path_;
    const long long ahead = plan_.samplesAhead ? plan_.samplesAhead() : 0;
    if (ahead > 0) {
        const long long need = SegmentBytes(format_, header_, ahead);
        const long long left = plan_.freeSpace(path);
        // A negative answer means the free space is unknown, and the segment is opened anyway.
        if (left >= 0 && left < need) {
            diskFull_ = true;
            *error = "the disk will be full: " + ByteSizeText(left) + " left";
            return false;
        }
    }
    StreamFileHeader h = header_;
    h.segment = numbered || plan_.numberAfterGap ? next : 0;
    // The header records the position of the first sample within the whole run, not within the
    // file.
    h.firstSample = samples_;
    h.gapBefore = gapBefore;
    if (!recorder_.Open(path, format_, h, error)) return false;
    // segment_ advances only after a successful open, so a failed open leaves the number to be
    // tried again.
    segment_ = next;
    inSegment_ = 0;
    return true;
}

bool CSegmentedRecorder::Roll(StreamEnd end, bool gapBefore, const std::string& start) {
    std::string error;
    const std::string done = recorder_.Path();
    if (!recorder_.Finish(end, &error)) {
        failure_ = error;
        return false;
    }
    written_.push_back(done);
    // A ring: the oldest go once the newest `keep` (the next one counted) are there.
    while (plan_.keep > 0 && static_cast<int>(written_.size()) >= plan_.keep) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(written_.front()), ec);
        written_.pop_front();
    }
    // The new segment's header takes the start time of its first sample.
    header_.start = start;
    if (!OpenSegment(gapBefore, &error)) {
        failure_ = error;
        return false;
    }
    return true;
}

void CSegmentedRecorder::OnStreamBytes(const unsigned char* bytes, int count) {
    const int bps = header_.format.BytesPerSample();
    while (count > 0 && recorder_.Recording() && !Failed()) {
        // Rolling before writing, not after, leaves no empty file when the stream stops exactly at
        // a segment's end.
        if (plan_.splitSamples > 0 && inSegment_ >= plan_.splitSamples) {
            // The next segment starts when its first sample arrives.
            if (!Roll(StreamEnd::Stopped, false, IsoTimeNow())) return;
        }
        long long take = count / bps;
        if (plan_.splitSamples > 0) take = std::min(take, plan_.splitSamples - inSegment_);
        // A piece shorter than one sample, or the bytes left after the whole samples, are dropped.
        if (take <= 0) return;  // whole samples only, as the stream promises
        const int size = static_cast<int>(take * bps);
        recorder_.OnStreamBytes(bytes, size);
        inSegment_ += take;
        samples_ += take;
        bytes += size;
        count -= size;
    }
}

bool CSegmentedRecorder::NextAfterGap(StreamEnd end, const std::string& start,
                                      std::string* error) {
    // With nothing open there is nothing to roll. That is an error only when an earlier roll
    // failed.
    if (!recorder_.Recording()) return Failed() ? (*error = Failure(), false) : true;
    if (Roll(end, true, start)) return true;
    *error = failure_;
    return false;
}

bool CSegmentedRecorder::Finish(StreamEnd end, std::string* error) {
    opened_ = false;
    // A failed roll leaves no file open, so its error is the answer here. Otherwise the open file
    // is finished.
    if (!failure_.empty() && !recorder_.Recording()) {
        *error = failure_;
        return false;
    }
    return recorder_.Finish(end, error);
}
