#include <sys/statvfs.h>

#include <string>

#include "files/free_space.h"

long long FreeSpaceAt(const std::string& path) {
    // The folder of a file not yet there; the current one for a bare name.
    struct statvfs fs {};
    if (!path.empty() && statvfs(path.c_str(), &fs) == 0) {
        return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (statvfs(folder.c_str(), &fs) != 0) return -1;
    return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
}
