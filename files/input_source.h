// An input (--input) opened once: the bytes that tell its format apart are read
// from the same stream as the rest, so a pipe, a FIFO, /dev/stdin or "-" gives
// exactly what a file with the same bytes gives.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class CInputSource {
  public:
    CInputSource() = default;
    ~CInputSource();
    CInputSource(const CInputSource&) = delete;
    CInputSource& operator=(const CInputSource&) = delete;

    // Opens path ("-" is standard input). False with *error "PATH: reason"; a
    // signal that ends a blocked open (a FIFO without a writer) is such a reason.
    bool Open(const std::string& path, std::string* error);
    // The first n bytes (fewer when the input is shorter), kept for Read.
    bool Peek(size_t n, std::string* head, std::string* error);
    // Up to n bytes, the peeked ones first; *got is 0 at the end.
    bool Read(void* buffer, size_t n, size_t* got, std::string* error);
    // Reads size bytes unless the input ends first; *got says how many came.
    bool ReadFully(void* buffer, size_t size, size_t* got, std::string* error);

    // Bytes left to read for a regular file; -1 for a pipe, FIFO or device.
    long long SizeLeft() const;
    const std::string& Path() const { return path_; }
    const std::string& OpenError() const { return openError_; }

  private:
    std::string path_;
    std::string openError_;
    FILE* file_ = nullptr;
    bool ownsFile_ = false;
    long long regularSize_ = -1;
    long long consumed_ = 0;  // bytes handed out by Read
    std::string pushedBack_;  // peeked, not yet read
};

// The run's input for path, opened on first use and shared by the sniff that
// picks the format and the reader that follows (which takes it with
// TakeSharedInput). A failed open is kept, with its error, and not retried.
std::shared_ptr<CInputSource> SharedInput(const std::string& path);
// As SharedInput, and forgets it: the next call for path opens it afresh.
std::shared_ptr<CInputSource> TakeSharedInput(const std::string& path);

// Forgets every shared input when it goes: one per run, so a run in the same
// process after it opens its files again.
class CSharedInputScope {
  public:
    CSharedInputScope() = default;
    ~CSharedInputScope();
    CSharedInputScope(const CSharedInputScope&) = delete;
    CSharedInputScope& operator=(const CSharedInputScope&) = delete;
};
