#include "files/win_text.h"  // windows.h, and UTF-16 paths

#include <string>

#include "files/free_space.h"

long long FreeSpaceAt(const std::string& path) {
    // The folder of a file not yet there; the current one for a bare name.
    std::wstring at = Wide(path);
    if (at.empty() || GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const size_t slash = at.find_last_of(L"/\\");
        at = slash == std::wstring::npos ? L"." : at.substr(0, slash + 1);
    }
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(at.c_str(), &available, nullptr, nullptr)) return -1;
    return static_cast<long long>(available.QuadPart);
}
