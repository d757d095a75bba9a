// LockFileEx over the whole file, and writes at its end.
#include "files/win_text.h"  // windows.h, and UTF-16 paths

#include <chrono>
#include <thread>

#include "files/locked_append.h"

bool AppendLocked(const std::string& path, const std::string& data, std::string* error,
                  int waitMs) {
    const auto fail = [&](const std::string& what, DWORD err) {
        *error = "cannot " + what + " " + path + ": " + SystemErrorText(err);
        return false;
    };
    // FILE_APPEND_DATA without write-data access makes each write go to the end of the file.
    // Sharing both reading and writing lets other runs open the file at the same time and wait on
    // the lock instead of failing to open it.
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail("open", GetLastError());
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }  // also lets go of the lock
    } closer{h};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Offset zero here, with a length of MAXDWORD in each half, covers the whole file, including
    // bytes appended past its present end.
    OVERLAPPED whole{};
    while (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole)) {
        const DWORD err = GetLastError();
        // ERROR_LOCK_VIOLATION means another writer holds the lock. Only that code and
        // ERROR_IO_PENDING are waited out, every 5 ms up to waitMs.
        if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) return fail("lock", err);
        if (std::chrono::steady_clock::now() >= until) {
            *error = "cannot lock " + path + ": another writer held it for " +
                     std::to_string(waitMs / 1000) + " s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) return fail("read", GetLastError());
    std::string text;
    if (size.QuadPart > 0) {
        char last = '\n';
        OVERLAPPED at{};
        // The offset of the last byte is split into two 32-bit halves: a size of 5000000000 gives
        // offset 4999999999, which is high 1 and low 705032703.
        at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xffffffff);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        DWORD got = 0;
        if (!ReadFile(h, &last, 1, &got, &at) || got != 1) return fail("read", GetLastError());
        if (last != '\n') text += '\n';
    }
    text += data;
    DWORD written = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size())
        return fail("write", GetLastError());
    // Unlocked before the handle closes; closing the handle alone would also release the lock.
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    return true;
}
