#include "measurement/stream_recorder.h"

#include "files/iso_time.h"

const char* StreamEndName(StreamEnd end) {
    switch (end) {
        case StreamEnd::None:
            return "open";
        case StreamEnd::Stopped:
            return "stopped";
        case StreamEnd::Refused:
            return "refused";
        case StreamEnd::Timeout:
            return "timeout";
        case StreamEnd::Lost:
            return "lost";
        case StreamEnd::KeepsSending:
            return "sending";
        case StreamEnd::SettingsChanged:
            return "changed";
        case StreamEnd::SamplesLost:
            return "gap";
    }
    return "open";
}

bool CStreamRecorder::Open(const std::string& path, const StreamFileHeader& header,
                           std::string* error) {
    bytes_ = 0;
    header_ = header;
    header_.complete = false;
    header_.end = "open";
    header_.bytes = 0;
    if (!file_.Open(path, error)) return false;
    const std::string line = FormatStreamHeader(header_);
    if (!file_.Append(line.data(), line.size())) {
        if (error != nullptr) *error = file_.Error();
        file_.Abandon();
        return false;
    }
    return true;
}

void CStreamRecorder::OnStreamBytes(const unsigned char* bytes, int count) {
    if (!file_.IsOpen() || count <= 0) return;
    // After a failed write nothing more is counted: the header's count stays at
    // whole writes, and the file is flagged incomplete.
    if (file_.Append(bytes, static_cast<size_t>(count))) bytes_ += count;
}

bool CStreamRecorder::Finish(StreamEnd end, std::string* error) {
    if (!file_.IsOpen()) {
        if (error != nullptr) *error = "no recording is open";
        return false;
    }
    header_.end = StreamEndName(end);
    header_.bytes = bytes_;
    header_.complete = !file_.Failed();
    // The header is finished also after a failed write (a full disk): it counts
    // the samples written whole, says how the stream ended and that the file is
    // incomplete; bytes of a write cut halfway are cut off. Rewriting the header
    // takes no new room on the disk. A FIFO or device cannot go back: there the
    // header stays as first written, flagged open.
    if (!file_.InPlace()) {
        if (file_.Failed()) file_.Truncate(header_.DataOffset() + bytes_);
        const std::string line = FormatStreamHeader(header_);
        file_.WriteAtStart(line);
    }
    // An unfinished file still goes in place: its header says it is incomplete,
    // and the samples before the failure are the operator's.
    std::string why;
    const bool failedBefore = file_.Failed();
    if (file_.Finish(&why, true)) return true;
    if (error != nullptr) {
        *error = why;
        if (failedBefore && !file_.InPlace()) {
            *error += "; the " + std::to_string(bytes_) + " sample bytes before it are in " +
                      file_.Path() + ", flagged incomplete";
        }
    }
    return false;
}
