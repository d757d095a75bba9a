// Output files on POSIX, through the output policy: a regular file is replaced
// whole (a temporary beside it, synced, renamed over it), so a reader sees the
// old file or the new one, never half; a FIFO or a character device is written
// directly.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files/atomic_file.h"
#include "files/growing_file.h"
#include "files/output_policy.h"

bool CheckOutputPath(const std::string& path, std::string* error) {
    OutputPlan plan;
    if (!PlanOutput(path, &plan, error)) return false;
    if (plan.way == OutputWay::Direct) return true;
    // A regular file is replaced through a temporary file in its folder.
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = "cannot write " + path + ": " + why;
        return false;
    };
    const std::string folder = OutputFolder(plan.target);
    struct stat dir {};
    if (stat(folder.c_str(), &dir) != 0) return fail(std::strerror(errno));
    if (!S_ISDIR(dir.st_mode)) return fail(std::strerror(ENOTDIR));
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return fail("the folder " + folder + " is not writable: " + std::strerror(errno));
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error) {
    CGrowingFile file;
    if (!file.Open(path, error)) return false;
    file.Append(data.data(), data.size());
    return file.Finish(error);
}
