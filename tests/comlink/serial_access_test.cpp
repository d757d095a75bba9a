// Earlier holders of a device: processes found through a fake /proc, and UUCP
// lock files in a fake lock folder.
#include "comlink/serial_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/comlink/fake_serial_tree.h"

namespace {

// Stands in for the calling process's pid. The lock tests expect it written back as "
// 1000\n", the pid right-aligned in ten columns with a newline. FindDeviceHolders must skip the
// descriptors of the process with this pid.
constexpr int kSelf = 1000;
// A by-id link name for ttyACM0. The tests pass tree.ByIdPath(kAcmLink) to show that holders and
// lock names are found through the link's target rather than the link itself.
const char* const kAcmLink = "usb-Arduino_Uno_85736323838351F0E1A1-if00";

// Builds a fake tree holding two USB serial devices. acm and usb keep the resolved paths of their
// device nodes, the form in which the processes below record their open descriptors.
class SerialAccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.AddUsb({"ttyACM0", "cdc_acm", "2341", "0043", "Arduino", "Uno", "8573", kAcmLink, ""});
        tree.AddUsb({"ttyUSB0", "ftdi_sio", "0403", "6001", "FTDI", "FT232R", "A502", "", ""});
        // canonical resolves any links in the fake dev folder, so the path given to AddProcess
        // names the same node the by-id link leads to.
        acm = std::filesystem::canonical(tree.Dev() / "ttyACM0").string();
        usb = std::filesystem::canonical(tree.Dev() / "ttyUSB0").string();
    }
    // The one lock file every lock test looks at: the ttyACM0 lock in the fake lock folder.
    std::string LockFile() const { return (tree.Lock() / "LCK..ttyACM0").string(); }
    std::string Contents(const std::string& file) const {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    FakeSerialTree tree;
    std::string acm, usb;
};

// Process 812 holds acm beside an unrelated descriptor, 900 holds usb, kSelf also holds acm, and
// 950 holds nothing. The non-numeric sys folder must be skipped. Querying through the by-id link
// yields exactly 812, because our own pid is excluded.
TEST_F(SerialAccessTest, FindsOtherProcessesThatHoldTheDeviceOpen) {
    tree.AddProcess(812, "ModemManager", {"/dev/null", acm});
    tree.AddProcess(900, "minicom", {usb});
    tree.AddProcess(kSelf, "pelkor", {acm});  // ourselves
    tree.AddProcess(950, "idle", {});
    std::filesystem::create_directories(tree.Proc() / "sys" / "fd");  // not a process
    const std::string proc = tree.Proc().string();

    const auto holders = FindDeviceHolders(proc, tree.ByIdPath(kAcmLink), kSelf);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, 812);
    EXPECT_EQ(holders[0].name, "ModemManager");
    EXPECT_EQ(DescribeHolder("/dev/ttyACM0", holders[0], false),
              "busy: /dev/ttyACM0 is open in ModemManager (pid 812)");

    // minicom's usb descriptor counts while the caller is 1000, but vanishes when 900 is passed as
    // self. A device nobody opened, and a proc root that does not exist, both give an empty list
    // rather than an error.
    EXPECT_EQ(FindDeviceHolders(proc, usb, kSelf).size(), 1u);
    EXPECT_TRUE(FindDeviceHolders(proc, usb, 900).empty()) << "its own descriptor counted";
    EXPECT_TRUE(FindDeviceHolders(proc, (tree.Dev() / "ttyUSB9").string(), kSelf).empty());
    EXPECT_TRUE(FindDeviceHolders("/nonexistent", acm, kSelf).empty());
}

// The lock file is named after the resolved device, not the link. It holds our pid in HDB form
// while held, and it is removed when the lock goes out of scope. The empty folder afterwards also
// shows the write went through no leftover temporary file.
TEST_F(SerialAccessTest, LockFileIsCreatedInHdbFormatAndRemoved) {
    EXPECT_EQ(LockFileName(tree.ByIdPath(kAcmLink)), "LCK..ttyACM0");
    {
        CDeviceLock lock;
        DeviceHolder holder;
        ASSERT_TRUE(lock.Acquire(tree.Lock().string(), tree.Proc().string(),
                                 tree.ByIdPath(kAcmLink), kSelf, &holder));
        EXPECT_EQ(lock.Path(), LockFile());
        EXPECT_EQ(Contents(LockFile()), "      1000\n");
    }
    EXPECT_FALSE(std::filesystem::exists(LockFile())) << "the lock outlived its holder";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Lock()),
                            std::filesystem::directory_iterator()),
              0)
        << "a temporary file was left";
}

struct LockCase {
    const char* name;
    std::string contents;  // of the lock file found
    bool ownerRuns;        // a process 813 exists
    bool refused;
};
// Prints only the case name, so gtest does not dump contents, which may hold raw binary bytes.
void PrintTo(const LockCase& c, std::ostream* out) {
    *out << c.name;
}

// The older binary form: the pid as a native int.
std::string BinaryPid(std::int32_t pid) {
    // The four bytes of the int32 in host byte order, as some older programs wrote their lock
    // files.
    return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
}

class ExistingLockTest : public SerialAccessTest, public ::testing::WithParamInterface<LockCase> {};

// A lock whose pid names a running process is kept: Acquire refuses, reports that process's name
// from the fake proc, leaves the file byte for byte, and holds no path. Otherwise the file is
// overwritten with our pid. Either way the lock file is the only entry left.
TEST_P(ExistingLockTest, IsHonouredWhileItsProcessRunsAndReplacedWhenStale) {
    const LockCase& c = GetParam();
    if (c.ownerRuns) tree.AddProcess(813, "minicom", {});
    std::ofstream(LockFile(), std::ios::binary) << c.contents;
    CDeviceLock lock;
    DeviceHolder holder;
    const bool ok = lock.Acquire(tree.Lock().string(), tree.Proc().string(), acm, kSelf, &holder);
    EXPECT_EQ(ok, !c.refused);
    if (c.refused) {
        EXPECT_EQ(holder.pid, 813);
        EXPECT_EQ(DescribeHolder("/dev/ttyACM0", holder, true),
                  "busy: /dev/ttyACM0 is locked by minicom (pid 813)");
        EXPECT_EQ(Contents(LockFile()), c.contents) << "another program's lock was touched";
        EXPECT_EQ(lock.Path(), "");
    } else {
        EXPECT_EQ(Contents(LockFile()), "      1000\n");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Lock()),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary file was left";
}

// Every readable form of a running 813 is refused. A lock naming a gone process, or one with no
// pid in it, is replaced. So is one naming kSelf, because no process 1000 exists in the fake proc.
INSTANTIATE_TEST_SUITE_P(
    Locks, ExistingLockTest,
    ::testing::Values(LockCase{"HdbOfARunningProcess", "       813\n", true, true},
                      LockCase{"PlainPidOfARunningProcess", "813", true, true},
                      LockCase{"PlainPidAndNewlineOfARunningProcess", "813\n", true, true},
                      LockCase{"PaddedPidWithoutNewline", "       813", true, true},
                      LockCase{"BinaryOfARunningProcess", BinaryPid(813), true, true},
                      LockCase{"BinaryOfAGoneProcess", BinaryPid(813), false, false},
                      LockCase{"HdbOfAGoneProcess", "       813\n", false, false},
                      LockCase{"NoPidInIt", "garbage\n", true, false},
                      LockCase{"OurOwnLeftover", "      1000\n", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A link to an outside file sits at LCK..1000.tmp, a name built from kSelf. The existing lock
// holds 1048576 sevens, which parse as no pid, so it is replaced. The victim must keep its text,
// showing nothing was written through the link.
TEST_F(SerialAccessTest, ALinkPlantedInTheLockFolderIsNotWrittenThrough) {
    const auto victim = tree.root / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, tree.Lock() / "LCK..1000.tmp");
    std::ofstream(LockFile()) << std::string(1 << 20, '7');  // a pid too long to be one
    CDeviceLock lock;
    DeviceHolder holder;
    ASSERT_TRUE(lock.Acquire(tree.Lock().string(), tree.Proc().string(), acm, kSelf, &holder));
    EXPECT_EQ(Contents(victim.string()), "keep");
    EXPECT_EQ(Contents(LockFile()), "      1000\n");
}

// Ends a read side blocked in opening a FIFO: if the guarded code has not
// finished within its time, a writer opens and closes the FIFO, so the open
// returns and the test fails instead of hanging the run.
class FifoGuard {
  public:
    // The thread waits in 10-second slices until finished_ is set. After each slice that passes
    // unfinished, it records fired_ and briefly opens the FIFO for writing, which lets a reader
    // blocked in open return.
    explicit FifoGuard(std::string fifo)
        : fifo_(std::move(fifo)), thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (
                  !done_.wait_for(lock, std::chrono::seconds(10), [this] { return finished_; })) {
                  fired_ = true;
                  // O_NONBLOCK keeps the guard itself from blocking. A non-blocking write-only
                  // open of a FIFO with no reader fails (ENXIO), and that failure is simply
                  // ignored.
                  const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) ::close(fd);
              }
          }) {}
    // Joining here keeps the thread from outliving the members it uses, even when an ASSERT leaves
    // the test early.
    ~FifoGuard() { Finish(); }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;
    // The guarded code returned; true when it had to be woken (it would have hung).
    bool Finish() {
        {
            // finished_ is set under the mutex, so the waiting predicate cannot miss it between
            // its check and its sleep.
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        if (thread_.joinable()) thread_.join();
        // Read after the join, so the thread no longer writes it.
        return fired_;
    }

  private:
    std::string fifo_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool fired_ = false;
    // Declared last, so the thread starts only after the mutex, condition and flags it touches are
    // constructed.
    std::thread thread_;
};

enum class Planted { Fifo, Folder, LinkToALiveLock, LinkToNowhere, Device };

struct PlantedCase {
    const char* name;
    Planted kind;
};
void PrintTo(const PlantedCase& c, std::ostream* out) {
    *out << c.name;
}

class NotALockFileTest : public SerialAccessTest,
                         public ::testing::WithParamInterface<PlantedCase> {
  protected:
    // What the lock path holds, as lstat sees it, and what a link leads to.
    std::string Describe() const {
        // lstat does not follow a link, so a link is described by its own type bits and target. An
        // absent path reads "nothing". Comparing the results before and after shows whether the
        // entry was replaced.
        struct stat info {};
        if (::lstat(LockFile().c_str(), &info) != 0) return "nothing";
        std::string what = std::to_string(info.st_mode & S_IFMT);
        if (S_ISLNK(info.st_mode))
            what += "->" + std::filesystem::read_symlink(LockFile()).string();
        return what;
    }
};

// A live-looking lock sits outside the lock folder and is owned by running process 813. Whatever
// is planted at the lock path must be refused as "not a lock file", never opened in a way that
// blocks, and never followed or replaced. holder starts as {1, "unset"} to show Acquire resets pid
// to 0, even for a link to that live lock.
TEST_P(NotALockFileTest, RefusesByNameWithoutWaitingTouchingOrLeavingATemporaryFile) {
    const auto target = tree.root / "live-lock";
    std::ofstream(target) << "       813\n";
    tree.AddProcess(813, "minicom", {});
    switch (GetParam().kind) {
        case Planted::Fifo:
            ASSERT_EQ(::mkfifo(LockFile().c_str(), 0666), 0);
            break;
        case Planted::Folder:
            std::filesystem::create_directory(LockFile());
            break;
        case Planted::LinkToALiveLock:
            std::filesystem::create_symlink(target, LockFile());
            break;
        case Planted::LinkToNowhere:
            std::filesystem::create_symlink(tree.root / "nowhere", LockFile());
            break;
        case Planted::Device:
            // Making a character device node needs privileges, so without them this case is
            // skipped.
            if (::mknod(LockFile().c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                GTEST_SKIP() << "no device node can be made here (not root)";
            }
            break;
    }
    const std::string before = Describe();

    CDeviceLock lock;
    DeviceHolder holder{1, "unset"};
    std::string problem;
    // Made before Acquire, so a blocking open of a planted FIFO ends and the test fails instead of
    // hanging.
    FifoGuard guard(LockFile());
    const bool taken =
        lock.Acquire(tree.Lock().string(), tree.Proc().string(), acm, kSelf, &holder, &problem);
    EXPECT_FALSE(guard.Finish()) << "opening the lock path waited";

    EXPECT_FALSE(taken);
    EXPECT_EQ(holder.pid, 0);
    EXPECT_EQ(problem, "not a lock file: " + LockFile());
    EXPECT_EQ(lock.Path(), "");
    EXPECT_EQ(Describe(), before) << "what sat at the lock path was replaced";
    EXPECT_EQ(Contents(target.string()), "       813\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Lock()),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotALockFileTest,
                         ::testing::Values(PlantedCase{"Fifo", Planted::Fifo},
                                           PlantedCase{"Folder", Planted::Folder},
                                           PlantedCase{"LinkToALiveLock", Planted::LinkToALiveLock},
                                           PlantedCase{"LinkToNowhere", Planted::LinkToNowhere},
                                           PlantedCase{"Device", Planted::Device}),
                         [](const auto& info) { return std::string(info.param.name); });

// The lock file is swapped for a FIFO while the lock is held. Neither Release nor the destructor
// at the closing brace may block on the FIFO or remove it, since it is no longer the file the lock
// wrote.
TEST_F(SerialAccessTest, ALockSwappedForAFifoWhileHeldIsLeftAndReleasingDoesNotWait) {
    {
        CDeviceLock lock;
        DeviceHolder holder;
        ASSERT_TRUE(lock.Acquire(tree.Lock().string(), tree.Proc().string(), acm, kSelf, &holder));
        std::filesystem::remove(LockFile());
        ASSERT_EQ(::mkfifo(LockFile().c_str(), 0666), 0);
        FifoGuard guard(LockFile());
        lock.Release();
        EXPECT_FALSE(guard.Finish()) << "releasing waited on the FIFO";
    }
    EXPECT_TRUE(std::filesystem::is_fifo(LockFile())) << "someone else's FIFO was removed";
}

// A missing lock folder lets Acquire succeed without taking any lock, so the port still opens,
// just unlocked.
TEST_F(SerialAccessTest, NoWritableLockFolderMeansNoLockButNoRefusal) {
    CDeviceLock lock;
    DeviceHolder holder;
    EXPECT_TRUE(
        lock.Acquire((tree.root / "missing").string(), tree.Proc().string(), acm, kSelf, &holder));
    EXPECT_EQ(lock.Path(), "");
}

}  // namespace
