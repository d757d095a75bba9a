// The output lock on Linux: an open file description's write lock on the lock
// file (so two writers in one process exclude each other too), which the
// kernel drops when the process ends however it ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "files/output_lock.h"
#include "files/output_policy.h"

struct COutputLock::Impl {
    int fd = -1;
    std::string path;
};

std::string OutputLockPath(const std::string& target) {
    const std::string folder = OutputFolder(target);
    const auto slash = target.rfind('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    const size_t room = static_cast<size_t>(limit) - 6;  // "." + ".lock"
    if (name.size() > room) name.resize(room);
    return (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." + name +
           ".lock";
}

COutputLock::COutputLock() : impl_(std::make_unique<Impl>()) {}
COutputLock::~COutputLock() {
    if (impl_) Release();
}
COutputLock::COutputLock(COutputLock&&) noexcept = default;
COutputLock& COutputLock::operator=(COutputLock&&) noexcept = default;

void COutputLock::Release() {
    if (impl_->fd < 0) return;
    // Removed while still held, so no other run locks the name on its way out.
    unlink(impl_->path.c_str());
    close(impl_->fd);
    impl_->fd = -1;
}

bool COutputLock::Acquire(const std::string& path, std::string* error) {
    Release();
    OutputPlan plan;
    if (!PlanOutput(path, &plan, error)) return false;
    if (plan.way == OutputWay::Direct) return true;
    const std::string lockPath = OutputLockPath(plan.target);
    auto fail = [&](int err) {
        if (error != nullptr) *error = "cannot write " + path + ": " + std::strerror(err);
        return false;
    };
    // A run on its way out removes the file it held: lock the name that is
    // there, and try again if it went meanwhile.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return fail(errno);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            const int err = errno;
            if (err != EACCES && err != EAGAIN) {
                close(fd);
                return fail(err);
            }
            // The holder wrote its pid into the file.
            char text[32] = {};
            const ssize_t got = pread(fd, text, sizeof text - 1, 0);
            close(fd);
            std::string pid = got > 0 ? std::string(text, static_cast<size_t>(got)) : "?";
            while (!pid.empty() && pid.back() == '\n') pid.pop_back();
            if (error != nullptr)
                *error = path + " is being written by another run (pid " + pid + ")";
            return false;
        }
        struct stat opened {
        }, named{};
        if (fstat(fd, &opened) != 0 || stat(lockPath.c_str(), &named) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            close(fd);
            continue;
        }
        const std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd, 0) != 0 || write(fd, pid.data(), pid.size()) < 0) {
            // The pid is for people; the lock is what counts.
        }
        impl_->fd = fd;
        impl_->path = lockPath;
        return true;
    }
    return fail(EAGAIN);
}
