// CGrowingFile on POSIX, after the output policy: a regular file grows under a
// mkstemp name beside the target and is synced and renamed over it; a FIFO or a
// character device is written in place.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "files/growing_file.h"
#include "files/output_policy.h"

struct CGrowingFile::Impl {
    int fd = -1;
    bool direct = false;
    std::string temp;
    std::string target;
};

namespace {

std::string Reason(const std::string& what, const std::string& path, int err) {
    return "cannot " + what + " " + path + ": " + std::strerror(err);
}

// Permissions of a new file as open(2) would give it; mkstemp makes 0600. The
// mask is read, not set, so other threads creating files are not disturbed.
mode_t NewFileMode() {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
}

// A write to a FIFO whose reader has gone raises SIGPIPE; keep it pending only
// while writing here, then take it back, so the writer sees EPIPE and the
// program's own SIGPIPE handling (standard output) is not set off.
class CNoSigpipe {
  public:
    CNoSigpipe() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigpending(&pendingBefore_);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous_);
    }
    ~CNoSigpipe() {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&pendingBefore_, SIGPIPE)) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec now{0, 0};
            sigtimedwait(&pipeOnly, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    CNoSigpipe(const CNoSigpipe&) = delete;
    CNoSigpipe& operator=(const CNoSigpipe&) = delete;

  private:
    sigset_t previous_{};
    sigset_t pendingBefore_{};
};

// Opens a FIFO or device without hanging on it: a FIFO gets kOutputStreamWaitMs
// for a reader. A signal ends the wait (EINTR). The descriptor or -1 with errno.
int OpenDirect(const std::string& path) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kOutputStreamWaitMs);
    for (;;) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > until) return fd;
        timespec pause{0, 20'000'000};
        if (nanosleep(&pause, nullptr) != 0) return -1;  // EINTR: a signal asks to stop
    }
}

}  // namespace

CGrowingFile::CGrowingFile() : impl_(std::make_unique<Impl>()) {}

CGrowingFile::~CGrowingFile() {
    Abandon();
}

bool CGrowingFile::IsOpen() const {
    return impl_->fd >= 0;
}

bool CGrowingFile::InPlace() const {
    return impl_->direct;
}

void CGrowingFile::Abandon() {
    if (impl_->fd < 0) return;
    close(impl_->fd);
    impl_->fd = -1;
    if (!impl_->direct) unlink(impl_->temp.c_str());
}

bool CGrowingFile::Open(const std::string& path, std::string* error) {
    Abandon();
    path_ = path;
    error_.clear();
    OutputPlan plan;
    if (!PlanOutput(path, &plan, error)) return false;
    impl_->target = plan.target;
    impl_->direct = plan.way == OutputWay::Direct;
    if (impl_->direct) {
        const int fd = OpenDirect(plan.target);
        if (fd < 0) {
            const int err = errno;
            if (error != nullptr) {
                *error = err == ENXIO ? "cannot write " + path + ": no program reads from it"
                                      : Reason("write", path, err);
            }
            return false;
        }
        impl_->fd = fd;
        return true;
    }
    impl_->temp = TemporaryPattern(plan.target);
    const int fd = mkstemp(impl_->temp.data());
    if (fd < 0) {
        if (error != nullptr) *error = Reason("write", path, errno);
        return false;
    }
    // The target's rights: an existing file keeps its mode and, where allowed,
    // its owner; a new one gets the usual ones (mkstemp makes 0600).
    struct stat old {};
    const bool existed = stat(plan.target.c_str(), &old) == 0;
    const mode_t mode = existed ? (old.st_mode & 07777) : NewFileMode();
    if (existed && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not allowed to give the file away: it stays ours, the mode is kept.
        }
    }
    if (fchmod(fd, mode) != 0) {
        const int err = errno;
        close(fd);
        unlink(impl_->temp.c_str());
        if (error != nullptr) *error = Reason("write", path, err);
        return false;
    }
    impl_->fd = fd;
    return true;
}

bool CGrowingFile::Append(const void* data, size_t size) {
    if (impl_->fd < 0 || Failed()) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    CNoSigpipe noSigpipe;
    while (size > 0) {
        const ssize_t w = write(impl_->fd, p, size);
        if (w > 0) {
            p += w;
            size -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR && !impl_->direct) continue;
        if (w < 0 && errno == EAGAIN) {
            // A FIFO or terminal that is full: wait a bounded time for room.
            pollfd ready{impl_->fd, POLLOUT, 0};
            const int n = poll(&ready, 1, kOutputStreamWaitMs);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            if (n == 0) {
                error_ = "cannot write " + path_ + ": it took nothing for " +
                         std::to_string(kOutputStreamWaitMs / 1000) + " s";
                return false;
            }
        }
        if (w < 0 && errno == EINTR) continue;
        const int err = w == 0 ? EIO : errno;
        error_ = err == EPIPE ? "cannot write " + path_ + ": the program reading from it went away"
                              : Reason("write", path_, err);
        return false;
    }
    return true;
}

bool CGrowingFile::WriteAtStart(const std::string& data) {
    if (impl_->fd < 0 || impl_->direct) return false;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w =
            pwrite(impl_->fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            if (error_.empty()) error_ = Reason("write", path_, errno);
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

bool CGrowingFile::ReplaceTail(long long from, const std::string& data) {
    if (impl_->fd < 0 || impl_->direct || ftruncate(impl_->fd, static_cast<off_t>(from)) != 0)
        return false;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = pwrite(impl_->fd, data.data() + done, data.size() - done,
                                 static_cast<off_t>(from + static_cast<long long>(done)));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (ftruncate(impl_->fd, static_cast<off_t>(from)) != 0) {
                // Still cut at a whole line or further on; Finish says the first error.
            }
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

bool CGrowingFile::Truncate(long long size) {
    if (impl_->fd < 0 || impl_->direct) return false;
    return ftruncate(impl_->fd, static_cast<off_t>(size)) == 0;
}

bool CGrowingFile::Finish(std::string* error, bool keepOnError) {
    if (impl_->fd < 0) {
        if (error != nullptr) *error = "no file is open";
        return false;
    }
    const int fd = impl_->fd;
    impl_->fd = -1;
    if (impl_->direct) {
        // Written in place: closing is all there is; the bytes are already out.
        if (close(fd) != 0 && errno != EINTR && error_.empty()) {
            error_ = Reason("write", path_, errno);
        }
        if (!error_.empty() && error != nullptr) *error = error_;
        return error_.empty();
    }
    if (fsync(fd) != 0 && error_.empty()) error_ = Reason("write", path_, errno);
    if (close(fd) != 0 && error_.empty()) error_ = Reason("write", path_, errno);
    if (!error_.empty() && !keepOnError) {
        unlink(impl_->temp.c_str());
        if (error != nullptr) *error = error_;
        return false;
    }
    if (std::string why; !StillReplaceable(path_, impl_->target, &why)) {
        // What was written is kept where it is, and said.
        if (error_.empty()) error_ = why + "; what was written is in " + impl_->temp;
        if (error != nullptr) *error = error_;
        return false;
    }
    if (rename(impl_->temp.c_str(), impl_->target.c_str()) != 0) {
        const int err = errno;
        unlink(impl_->temp.c_str());
        if (error_.empty()) error_ = Reason("replace", path_, err);
        if (error != nullptr) *error = error_;
        return false;
    }
    // The rename itself reaches the disk with the folder's entry.
    const int dir = open(OutputFolder(impl_->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    if (!error_.empty()) {
        if (error != nullptr) *error = error_;
        return false;
    }
    return true;
}
