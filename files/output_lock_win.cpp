// The output lock on Windows: the lock file opened without sharing and
// deleted when closed, which the system does when the process ends.
#include <string>

#include "files/output_lock.h"
#include "files/output_policy.h"
#include "files/win_text.h"  // windows.h, and UTF-16 paths

// The handle to the open lock file; holding it open is the lock.
struct COutputLock::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// The name is cut to 249 characters so that "." + name + ".lock" fits a 255-character component: a
// 300-character name gives a lock name of exactly 255.
std::string OutputLockPath(const std::string& target) {
    const size_t slash = target.find_last_of("/\\");
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    constexpr size_t kRoom = 255 - 6;
    if (name.size() > kRoom) name.resize(kRoom);
    return (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." + name +
           ".lock";
}

COutputLock::COutputLock() : impl_(std::make_unique<Impl>()) {}
COutputLock::~COutputLock() {
    if (impl_) Release();
}
COutputLock::COutputLock(COutputLock&&) noexcept = default;
COutputLock& COutputLock::operator=(COutputLock&&) noexcept = default;

// Closing the handle deletes the lock file, because it was opened with FILE_FLAG_DELETE_ON_CLOSE.
void COutputLock::Release() {
    if (impl_->handle == INVALID_HANDLE_VALUE) return;
    CloseHandle(impl_->handle);
    impl_->handle = INVALID_HANDLE_VALUE;
}

// Any lock held before is dropped first. The Windows plan never chooses Direct, so every accepted
// path takes a lock.
bool COutputLock::Acquire(const std::string& path, std::string* error) {
    Release();
    OutputPlan plan;
    if (!PlanOutput(path, &plan, error)) return false;
    const std::string lockPath = OutputLockPath(plan.target);
    // Sharing only reading means a second run opening the same name for writing gets
    // ERROR_SHARING_VIOLATION, which is the refusal below. Readers can still open the file to get
    // the pid.
    HANDLE h =
        CreateFileW(Wide(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION) {
            // The holder wrote its pid in the file, which others may read.
            std::string pid = "?";
            // This reader also shares writing and deletion, because the holder's handle already
            // has both, and a narrower share mode would be refused.
            HANDLE r = CreateFileW(Wide(lockPath).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            if (r != INVALID_HANDLE_VALUE) {
                char text[32] = {};
                DWORD got = 0;
                if (ReadFile(r, text, sizeof text - 1, &got, nullptr) && got > 0) {
                    pid.assign(text, got);
                    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r'))
                        pid.pop_back();
                }
                CloseHandle(r);
            }
            if (error != nullptr)
                *error = path + " is being written by another run (pid " + pid + ")";
            return false;
        }
        if (error != nullptr) *error = "cannot write " + path + ": " + SystemErrorText(code);
        return false;
    }
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD put = 0;
    // The result is not checked: the pid only serves the message another run shows.
    WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &put, nullptr);
    impl_->handle = h;
    return true;
}
