// The recorder of a stream: the raw stream file written as the bytes arrive.
#pragma once

#include <string>

#include "files/growing_file.h"
#include "files/stream_file.h"
#include "measurement/stream.h"

// "stopped", "timeout", "lost", ... for the header's end field.
const char* StreamEndName(StreamEnd end);

// Writes a stream to a file as it arrives: the samples go to a temporary file
// beside the target behind a header flagged incomplete; Finish puts in the
// final header, syncs and renames it over the target. A write that fails stops
// the recording (Failed() with the reason), and Finish then still puts the
// samples written so far in place, flagged incomplete, with their count in the
// header. A FIFO or character device gets the stream directly (CGrowingFile's
// policy), its header as first written: flagged open. Memory stays fixed.
class CStreamRecorder : public StreamListener {
  public:
    CStreamRecorder() = default;
    // An unfinished recording (Finish was not called) goes: its temporary is removed.
    ~CStreamRecorder() override = default;
    CStreamRecorder(const CStreamRecorder&) = delete;
    CStreamRecorder& operator=(const CStreamRecorder&) = delete;

    // Creates the temporary file and writes the header. False with *error
    // naming the path and the system's reason.
    bool Open(const std::string& path, const StreamFileHeader& header, std::string* error);
    void OnStreamBytes(const unsigned char* bytes, int count) override;
    // Ends the recording with how the stream ended. True when the file is in
    // place and whole; false with *error otherwise (a file that could be put in
    // place is flagged incomplete).
    bool Finish(StreamEnd end, std::string* error);

    bool Recording() const { return file_.IsOpen(); }
    bool Failed() const { return file_.Failed(); }
    const std::string& Failure() const { return file_.Error(); }
    long long Bytes() const { return bytes_; }
    const std::string& Path() const { return file_.Path(); }

  private:
    CGrowingFile file_;
    StreamFileHeader header_;
    long long bytes_ = 0;
};
