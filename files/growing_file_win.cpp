// CGrowingFile on Windows: a temporary file of this process beside the target,
// flushed, then moved over the target.
#include "files/win_text.h"  // windows.h, and UTF-16 paths

#include <algorithm>
#include <atomic>

#include "files/growing_file.h"

// h is the temporary file's handle, INVALID_HANDLE_VALUE whenever nothing is open; temp and target
// are the UTF-16 paths Open derives from the caller's path.
struct CGrowingFile::Impl {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring temp;
    std::wstring target;
};

namespace {

std::string Reason(const std::string& what, const std::string& path, DWORD err) {
    const std::string reason = SystemErrorText(err);
    return "cannot " + what + " " + path + ": " + reason;
}

}  // namespace

CGrowingFile::CGrowingFile() : impl_(std::make_unique<Impl>()) {}

CGrowingFile::~CGrowingFile() {
    Abandon();
}

bool CGrowingFile::IsOpen() const {
    return impl_->h != INVALID_HANDLE_VALUE;
}

// Called by Open and the destructor; with nothing open there is nothing to remove, so a finished
// file is never deleted here.
void CGrowingFile::Abandon() {
    if (impl_->h == INVALID_HANDLE_VALUE) return;
    CloseHandle(impl_->h);
    impl_->h = INVALID_HANDLE_VALUE;
    DeleteFileW(impl_->temp.c_str());
}

bool CGrowingFile::Open(const std::string& path, std::string* error) {
    Abandon();
    path_ = path;
    error_.clear();
    // A name ending in a separator names a folder, and it is refused before any temporary file is
    // made.
    if (path.empty() || path.back() == '/' || path.back() == '\\') {
        if (error != nullptr) *error = Reason("write", path, ERROR_DIRECTORY);
        return false;
    }
    // One counter shared by every CGrowingFile in the process, so one process's names differ, as
    // out.csv.4120-0.tmp and out.csv.4120-1.tmp do; CREATE_NEW fails rather than reuse a name
    // already there.
    static std::atomic<unsigned> serial{0};
    impl_->target = Wide(path);
    impl_->temp = impl_->target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(serial.fetch_add(1)) + L".tmp";
    impl_->h = CreateFileW(impl_->temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (impl_->h == INVALID_HANDLE_VALUE) {
        if (error != nullptr) *error = Reason("write", path, GetLastError());
        return false;
    }
    return true;
}

bool CGrowingFile::Append(const void* data, size_t size) {
    if (impl_->h == INVALID_HANDLE_VALUE || Failed()) return false;
    // WriteAtStart may have moved the file pointer.
    SetFilePointerEx(impl_->h, LARGE_INTEGER{}, nullptr, FILE_END);
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // WriteFile takes a DWORD count, so a large buffer goes in pieces of at most 1 GiB: 3 GiB
        // takes three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        DWORD written = 0;
        if (WriteFile(impl_->h, p, chunk, &written, nullptr) == FALSE) {
            error_ = Reason("write", path_, GetLastError());
            return false;
        }
        p += written;
        size -= written;
    }
    return true;
}

bool CGrowingFile::InPlace() const {
    // Windows has no direct way here: every target is written through a temporary file.
    return false;
}

bool CGrowingFile::ReplaceTail(long long from, const std::string& data) {
    if (!Truncate(from)) return false;
    // Append refuses once an error is set, so an earlier error is put aside to let the tail be
    // written even after a failed write, then restored so the first error is the one Finish
    // reports.
    const std::string keep = error_;
    error_.clear();
    // Appending after the cut: the same as writing at it.
    const bool put = Append(data.data(), data.size());
    // A tail that did not fit is cut away again, leaving the file at from.
    if (!put) Truncate(from);
    error_ = keep.empty() ? error_ : keep;
    return put;
}

bool CGrowingFile::Truncate(long long size) {
    if (impl_->h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER at{};
    at.QuadPart = size;
    // Leaves the file pointer at the cut; Append seeks to the end itself.
    return SetFilePointerEx(impl_->h, at, nullptr, FILE_BEGIN) != FALSE &&
           SetEndOfFile(impl_->h) != FALSE;
}

bool CGrowingFile::WriteAtStart(const std::string& data) {
    if (impl_->h == INVALID_HANDLE_VALUE) return false;
    if (SetFilePointerEx(impl_->h, LARGE_INTEGER{}, nullptr, FILE_BEGIN) == FALSE) {
        if (error_.empty()) error_ = Reason("write", path_, GetLastError());
        return false;
    }
    DWORD written = 0;
    // The header goes in one call, and a short write counts as a failure.
    if (WriteFile(impl_->h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ==
            FALSE ||
        written != data.size()) {
        if (error_.empty()) error_ = Reason("write", path_, GetLastError());
        return false;
    }
    return true;
}

bool CGrowingFile::Finish(std::string* error, bool keepOnError) {
    if (impl_->h == INVALID_HANDLE_VALUE) {
        if (error != nullptr) *error = "no file is open";
        return false;
    }
    HANDLE h = impl_->h;
    // Cleared first, so Abandon, the destructor or a second Finish find nothing to close or
    // delete.
    impl_->h = INVALID_HANDLE_VALUE;
    if (FlushFileBuffers(h) == FALSE && error_.empty()) {
        error_ = Reason("write", path_, GetLastError());
    }
    if (CloseHandle(h) == FALSE && error_.empty()) error_ = Reason("write", path_, GetLastError());
    // With keepOnError the temporary file still replaces the target, but the call returns false
    // with the first error below.
    if (!error_.empty() && !keepOnError) {
        DeleteFileW(impl_->temp.c_str());
        if (error != nullptr) *error = error_;
        return false;
    }
    if (MoveFileExW(impl_->temp.c_str(), impl_->target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == FALSE) {
        const DWORD err = GetLastError();
        // The target stays as it was; only the temporary file goes.
        DeleteFileW(impl_->temp.c_str());
        if (error_.empty()) error_ = Reason("replace", path_, err);
        if (error != nullptr) *error = error_;
        return false;
    }
    if (!error_.empty()) {
        if (error != nullptr) *error = error_;
        return false;
    }
    return true;
}
