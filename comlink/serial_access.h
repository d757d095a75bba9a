// Who else uses a serial device: processes that hold it open (found through
// /proc/*/fd) and UUCP lock files (LCK..name), which Linux serial tools create
// and honour. flock and TIOCEXCL only stop later openers; these see earlier ones.
// Best effort: a process whose descriptors we may not read is not seen. Only the
// POSIX build has this header.
#pragma once

#include <string>
#include <vector>

struct DeviceHolder {
    int pid = 0;
    std::string name;  // the process's command name; empty when unreadable
};

// Other processes than `selfPid` with a descriptor open on the device `devicePath`
// leads to (symbolic links followed), by pid.
std::vector<DeviceHolder> FindDeviceHolders(const std::string& procRoot,
                                            const std::string& devicePath, int selfPid);

// The same for the pseudo-terminal slave `devicePath`, number ptyIndex
// (/dev/pts/<ptyIndex>), leaving out the processes that hold its master side: the
// far end, which may hold the slave too. Whoever else has it open reads what the
// far end sends. When the kernel does not say which pty a master descriptor
// serves, every master holder counts as a possible far end.
std::vector<DeviceHolder> FindPtyHolders(const std::string& procRoot, const std::string& devicePath,
                                         int ptyIndex, int selfPid);

// Where devicePath leads with every link followed ("/dev/ttyUSB0" for a by-id
// name); devicePath itself when it leads nowhere.
std::string ResolvedDevicePath(const std::string& devicePath);

// "LCK..ttyUSB0" for a path that leads to /dev/ttyUSB0; empty when it leads nowhere.
std::string LockFileName(const std::string& devicePath);

// "busy: /dev/ttyACM0 is open in ModemManager (pid 812)" for the first holder.
std::string DescribeHolder(const std::string& devicePath, const DeviceHolder& holder,
                           bool byLockFile);

// "not a lock file: /var/lock/LCK..ttyUSB0": something other than a regular file
// (a FIFO, a link, a folder, a device) sits where the lock file belongs.
std::string DescribeNotALockFile(const std::string& lockPath);

// A UUCP lock file held for one device, in the HDB format (the pid in ten
// characters and a newline). Found locks are read in that form, as plain decimal
// text, or in the older binary form (a native 4-byte int).
class CDeviceLock {
  public:
    CDeviceLock() = default;
    ~CDeviceLock() { Release(); }
    CDeviceLock(const CDeviceLock&) = delete;
    CDeviceLock& operator=(const CDeviceLock&) = delete;

    // Takes the lock for devicePath in lockDir. A lock file of a process that
    // still runs (a folder procRoot/<pid> exists) refuses: false, *holder names it.
    // Anything but a regular file at the lock path refuses too, untouched and
    // unread: false, holder->pid 0, *notALock says what (DescribeNotALockFile).
    // A stale lock (its process gone, or no pid in it) is replaced. When the folder
    // cannot be written the device is used without a lock file: true. No
    // temporary file outlives the call.
    bool Acquire(const std::string& lockDir, const std::string& procRoot,
                 const std::string& devicePath, int selfPid, DeviceHolder* holder,
                 std::string* notALock = nullptr);
    // Removes the lock file if it is still this process's.
    void Release();
    // The lock file held, empty when none.
    const std::string& Path() const { return path; }

  private:
    std::string path;
    int pid = 0;
};
