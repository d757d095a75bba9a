/*
 * Wraps one opened input so that a format sniff can look ahead without losing bytes: Peek reads
 * into pushedBack_, and Read hands those bytes out before reading further from the stream. A
 * process-wide map guarded by a mutex lets the sniff and the reader share one CInputSource per
 * path until TakeSharedInput removes it or a CSharedInputScope ends. SizeLeft subtracts what Read
 * has handed out from the size a regular file had at Open.
 */
#include "files/input_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace {

std::mutex gSharedMutex;
std::map<std::string, std::shared_ptr<CInputSource>> gShared;

std::shared_ptr<CInputSource> OpenShared(const std::string& path, bool take) {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    auto it = gShared.find(path);
    std::shared_ptr<CInputSource> source;
    // Taking removes the map entry, but the caller keeps the object alive through its shared_ptr.
    if (it != gShared.end()) {
        source = it->second;
        if (take) gShared.erase(it);
        return source;
    }
    source = std::make_shared<CInputSource>();
    std::string error;
    // A failed open still yields an object. Its error is kept in openError_ and is what Peek and
    // Read report, and the object stays in the map unless it was taken.
    source->Open(path, &error);
    if (!take) gShared[path] = source;
    return source;
}

}  // namespace

CInputSource::~CInputSource() {
    if (file_ != nullptr && ownsFile_) std::fclose(file_);
}

bool CInputSource::Open(const std::string& path, std::string* error) {
    path_ = path;
    if (path == "-") {
        file_ = stdin;
        ownsFile_ = false;
    } else {
        // errno is cleared so that a failure which sets none reports EIO rather than a stale
        // reason.
        errno = 0;
        file_ = std::fopen(path.c_str(), "rb");
        ownsFile_ = true;
    }
    if (file_ == nullptr) {
        openError_ = path + ": " + std::strerror(errno == 0 ? EIO : errno);
        if (error != nullptr) *error = openError_;
        return false;
    }
    struct stat st {};
    if (fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) {
        const long here = std::ftell(file_);
        // The size is counted from the current position, so a standard input redirected from a
        // partly read file gives only the rest.
        regularSize_ = static_cast<long long>(st.st_size) - (here > 0 ? here : 0);
    }
    return true;
}

bool CInputSource::Peek(size_t n, std::string* head, std::string* error) {
    if (file_ == nullptr) return (*error = openError_, false);
    while (pushedBack_.size() < n) {
        char chunk[4096];
        // Reads only what is still missing, in chunks of at most 4096, so no byte past n is pulled
        // from the stream. A short read stops the loop; at end of file head is simply shorter and
        // the call still returns true.
        const size_t want = std::min(sizeof chunk, n - pushedBack_.size());
        const size_t got = std::fread(chunk, 1, want, file_);
        pushedBack_.append(chunk, got);
        if (got < want) {
            if (std::ferror(file_)) return (*error = path_ + ": " + std::strerror(errno), false);
            break;
        }
    }
    *head = pushedBack_.substr(0, n);
    return true;
}

bool CInputSource::Read(void* buffer, size_t n, size_t* got, std::string* error) {
    *got = 0;
    if (file_ == nullptr) return (*error = openError_, false);
    auto* out = static_cast<char*>(buffer);
    if (!pushedBack_.empty()) {
        // Peeked bytes are served alone even when n is larger, so one call never joins them with
        // fresh bytes; callers that need a full count use ReadFully.
        const size_t from = std::min(n, pushedBack_.size());
        std::memcpy(out, pushedBack_.data(), from);
        pushedBack_.erase(0, from);
        *got = from;
        consumed_ += static_cast<long long>(from);
        return true;
    }
    const size_t read = std::fread(out, 1, n, file_);
    *got = read;
    // Peek does not count bytes; only the ones handed out here do, so SizeLeft is the same before
    // and after a Peek.
    consumed_ += static_cast<long long>(read);
    if (read == 0 && std::ferror(file_)) {
        return (*error = path_ + ": " + std::strerror(errno), false);
    }
    return true;
}

bool CInputSource::ReadFully(void* buffer, size_t size, size_t* got, std::string* error) {
    *got = 0;
    auto* out = static_cast<char*>(buffer);
    while (*got < size) {
        size_t n = 0;
        if (!Read(out + *got, size - *got, &n, error)) return false;
        // A zero read is the end of input: the call returns true with *got below size.
        if (n == 0) break;
        *got += n;
    }
    return true;
}

long long CInputSource::SizeLeft() const {
    if (regularSize_ < 0) return -1;
    return regularSize_ - consumed_;
}

std::shared_ptr<CInputSource> SharedInput(const std::string& path) {
    return OpenShared(path, false);
}

std::shared_ptr<CInputSource> TakeSharedInput(const std::string& path) {
    return OpenShared(path, true);
}

CSharedInputScope::~CSharedInputScope() {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    // Sources still held by callers stay open; only the map lets go of them.
    gShared.clear();
}
