#include "comlink/serial_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A pid as /proc names it: decimal digits only, and within pid_t.
int ParsePid(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(text);
}

std::string CommandName(const std::string& procRoot, int pid) {
    std::ifstream in(procRoot + "/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    if (name.size() > 64) name.resize(64);
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    return name;
}

bool Alive(const std::string& procRoot, int pid) {
    std::error_code ec;
    return pid > 0 && fs::is_directory(procRoot + "/" + std::to_string(pid), ec);
}

// What a lock path holds: a pid (0 when none can be read from it, or when the
// file has gone), or something that is no lock file at all.
struct LockContents {
    bool notALock = false;
    int pid = 0;
};

// The pid in a lock file: HDB text ("%10d\n"), plain decimal text, or the older
// binary form (a native int of 4 bytes); 0 when none. The lock folder is
// everyone's, so only a regular file is read, never through a link, and never
// by an open that could wait (a FIFO) or wake a device.
LockContents ReadLock(const std::string& file) {
    LockContents lock;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return lock;
    if (!S_ISREG(info.st_mode)) {
        lock.notALock = true;
        return lock;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Swapped for a link since the look: not a lock file either.
        lock.notALock = errno == ELOOP;
        return lock;
    }
    // Swapped for something else between the look and the open.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        lock.notALock = true;
        return lock;
    }
    char buffer[32] = {};
    ssize_t n = 0;
    for (;;) {
        const ssize_t r = ::read(fd, buffer + n, sizeof buffer - 1 - static_cast<std::size_t>(n));
        if (r > 0) n += r;
        if (r == 0 || n == static_cast<ssize_t>(sizeof buffer - 1) || (r < 0 && errno != EINTR))
            break;
    }
    ::close(fd);
    const std::string text(buffer, static_cast<std::size_t>(n));
    // Four bytes that are not all decimal text are the binary form ("813\n" is text).
    if (text.size() == sizeof(std::int32_t) &&
        text.find_first_not_of("0123456789 \t\r\n") != std::string::npos) {
        std::int32_t pid = 0;
        std::memcpy(&pid, text.data(), sizeof pid);
        lock.pid = pid > 0 ? pid : 0;
        return lock;
    }
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return lock;
    const std::size_t last = text.find_first_of(" \t\r\n", first);
    lock.pid =
        ParsePid(text.substr(first, last == std::string::npos ? std::string::npos : last - first));
    return lock;
}

// Removes the file at `path` when the scope ends.
class RemoveOnExit {
  public:
    explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
    ~RemoveOnExit() { ::unlink(path_.c_str()); }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

  private:
    std::string path_;
};

// The pseudo-terminal number whose master side the descriptor `fd` of a process
// holds: -1 when it holds no master, kAnyPty when the kernel does not say which
// (a kernel that puts no "tty-index" into fdinfo).
constexpr int kAnyPty = -2;
int MasterIndex(const fs::path& processDir, const fs::path& fd, const fs::path& target) {
    if (target.filename() != "ptmx") return -1;
    std::ifstream in(processDir / "fdinfo" / fd.filename());
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("tty-index:", 0) != 0) continue;
        const std::size_t first = line.find_first_not_of(" \t", 10);
        return first == std::string::npos ? kAnyPty : ParsePid(line.substr(first));
    }
    return kAnyPty;
}

// Other processes than selfPid with a descriptor open on devicePath; with
// ptyIndex >= 0 leaving out those that hold the master side of that pty.
std::vector<DeviceHolder> ScanHolders(const std::string& procRoot, const std::string& devicePath,
                                      int selfPid, int ptyIndex) {
    std::vector<DeviceHolder> holders;
    std::error_code ec;
    const fs::path device = fs::canonical(devicePath, ec);
    if (ec) return holders;
    for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const int pid = ParsePid(it->path().filename().string());
        if (pid == 0 || pid == selfPid) continue;
        bool holds = false;
        bool farEnd = false;
        std::error_code fdError;
        // Another user's descriptors are not readable: that process is not seen.
        for (fs::directory_iterator fd(it->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
             fd.increment(fdError)) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(fd->path(), linkError);
            if (linkError) continue;
            if (target == device) holds = true;
            if (ptyIndex >= 0) {
                const int master = MasterIndex(it->path(), fd->path(), target);
                if (master == ptyIndex || master == kAnyPty) farEnd = true;
            }
        }
        if (holds && !farEnd) holders.push_back({pid, CommandName(procRoot, pid)});
    }
    std::sort(holders.begin(), holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return holders;
}

}  // namespace

std::vector<DeviceHolder> FindDeviceHolders(const std::string& procRoot,
                                            const std::string& devicePath, int selfPid) {
    return ScanHolders(procRoot, devicePath, selfPid, -1);
}

std::vector<DeviceHolder> FindPtyHolders(const std::string& procRoot, const std::string& devicePath,
                                         int ptyIndex, int selfPid) {
    return ScanHolders(procRoot, devicePath, selfPid, ptyIndex);
}

std::string ResolvedDevicePath(const std::string& devicePath) {
    std::error_code ec;
    const fs::path device = fs::canonical(devicePath, ec);
    return ec ? devicePath : device.string();
}

std::string LockFileName(const std::string& devicePath) {
    std::error_code ec;
    const fs::path device = fs::canonical(devicePath, ec);
    if (ec || device.filename().empty()) return {};
    return "LCK.." + device.filename().string();
}

std::string DescribeHolder(const std::string& devicePath, const DeviceHolder& holder,
                           bool byLockFile) {
    std::string who = holder.name.empty() ? "another program" : holder.name;
    return "busy: " + devicePath + (byLockFile ? " is locked by " : " is open in ") + who +
           " (pid " + std::to_string(holder.pid) + ")";
}

std::string DescribeNotALockFile(const std::string& lockPath) {
    return "not a lock file: " + lockPath;
}

bool CDeviceLock::Acquire(const std::string& lockDir, const std::string& procRoot,
                          const std::string& devicePath, int selfPid, DeviceHolder* holder,
                          std::string* notALock) {
    Release();
    const std::string name = LockFileName(devicePath);
    if (name.empty()) return true;
    const std::string file = lockDir + "/" + name;
    // Whoever can write the folder can put anything there: only a regular file
    // is a lock, and anything else refuses the port before a temporary file exists.
    auto refuse = [&](const DeviceHolder& owner) {
        if (holder != nullptr) *holder = owner;
        if (owner.pid == 0 && notALock != nullptr) *notALock = DescribeNotALockFile(file);
        return false;
    };
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return refuse({});

    char content[16];
    std::snprintf(content, sizeof content, "%10d\n", selfPid);
    const std::string temp = lockDir + "/LCK.." + std::to_string(selfPid) + ".tmp";
    // Written aside and linked into place, so no one ever reads a half-written file
    // and two programs cannot both win: link() fails when the name exists.
    // Never through a link someone else left under that name.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return true;  // no lock folder we may write: go on without
    // Gone on every way out, taken or not: the lock itself is the link.
    const RemoveOnExit removeTemp(temp);
    const bool written = ::write(fd, content, 11) == 11;
    ::close(fd);
    if (!written) return true;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::link(temp.c_str(), file.c_str()) == 0) {
            path = file;
            pid = selfPid;
            return true;
        }
        if (errno != EEXIST) return true;
        const LockContents found = ReadLock(file);
        if (found.notALock) return refuse({});
        if (found.pid != selfPid && Alive(procRoot, found.pid)) {
            return refuse({found.pid, CommandName(procRoot, found.pid)});
        }
        // Stale: its process has gone (or it names none, or it is our own).
        ::unlink(file.c_str());
    }
    return true;
}

void CDeviceLock::Release() {
    if (path.empty()) return;
    if (ReadLock(path).pid == pid) ::unlink(path.c_str());
    path.clear();
}
