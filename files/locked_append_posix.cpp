// flock() on the open file: advisory, honoured by every run of this program.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "files/locked_append.h"

// Opens in append mode, so each write lands at the current end even after another run has grown
// the file. It then tries a non-blocking flock every 5 ms until the lock is granted or waitMs has
// passed. The wait is reported in whole seconds, so 10000 ms reads "10 s" and 500 ms reads "0 s".
bool AppendLocked(const std::string& path, const std::string& data, std::string* error,
                  int waitMs) {
    const auto fail = [&](const std::string& what) {
        *error = "cannot " + what + " " + path + ": " + std::strerror(errno);
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail("open");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }  // also lets go of the lock
    } closer{fd};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return fail("lock");
        if (std::chrono::steady_clock::now() >= until) {
            *error = "cannot lock " + path + ": another writer held it for " +
                     std::to_string(waitMs / 1000) + " s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("read");
    // Anything but a regular file is refused, since the check below reads the last byte at an
    // offset, and pread cannot do that on a pipe.
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return fail("append to");
    }
    std::string text;
    // An empty file counts as ending in a newline, so nothing is put before the data.
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) return fail("read");
    if (last != '\n') text += '\n';
    text += data;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is taken as a failure rather than retried for ever.
        if (n <= 0) return fail("write");
        done += static_cast<size_t>(n);
    }
    return true;
}
