// A file written while it grows (a recording, a report of many lines), with
// fixed memory, after the output policy (files/output_policy.h): for a regular
// file the data goes to a temporary file beside the target, and Finish puts it
// in place in one step, the target untouched until then; a FIFO or a character
// device is written in place; a link's target is written and the link stays.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class CGrowingFile {
  public:
    CGrowingFile();
    ~CGrowingFile();  // abandons a file that was not finished: the temporary goes
    CGrowingFile(const CGrowingFile&) = delete;
    CGrowingFile& operator=(const CGrowingFile&) = delete;

    // Creates the temporary file for path (opens a FIFO or device). False with *error naming the path and
    // the system's reason.
    bool Open(const std::string& path, std::string* error);
    // Adds data at the end. False with Error() set; later calls then do nothing.
    bool Append(const void* data, size_t size);
    // Rewrites the first bytes of the file (a header of fixed length); false
    // for a FIFO or device, which cannot go back.
    bool WriteAtStart(const std::string& data);
    // Cuts the file to size bytes (what was written whole); false in place.
    bool Truncate(long long size);
    // Cuts the file at from and writes data there, also after a failed write
    // (a full disk: the cut frees room); the file stays cut at from when data
    // does not fit. False in place.
    bool ReplaceTail(long long from, const std::string& data);
    // Syncs, closes and renames the file over the target. False with *error when
    // any step (or an earlier write) failed; the temporary is then removed unless
    // keepOnError, in which case it is still put in place.
    bool Finish(std::string* error, bool keepOnError = false);
    void Abandon();

    bool IsOpen() const;
    bool InPlace() const;  // a FIFO or device, written directly
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }  // "cannot write PATH: reason"
    const std::string& Path() const { return path_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_;
    std::string error_;
};
