// CPosixPort over a scripted OS: failures that a real device shows rarely or never
// on demand (EINTR, EAGAIN, EIO, EACCES, ENOTTY, a driver that rounds the speed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "comlink/device_map.h"
#include "comlink/link.h"
#include "comlink/posix_port.h"
#include "tests/comlink/fake_clock.h"
#include "tests/comlink/fake_serial_tree.h"

namespace {

using namespace std::chrono_literals;

// The index is zero-based: with no device mapping, the port opens /dev/ttyS4.
constexpr int kIndex = 4;  // COM5, /dev/ttyS4 by default
// Every call goes through the fake table, so this descriptor number never reaches the real OS.
constexpr int kFd = 77;

// One simulated serial device. Each call name has a script of errno values that
// the next calls fail with, in turn; an empty script lets the call succeed.
struct FakeDevice {
    // The script is keyed by call name. A 0 entry lets that call succeed and is consumed, so a
    // script can let some calls through before one fails.
    std::map<std::string, std::deque<int>> failures;
    // Each named call is counted whether or not it has a script.
    std::map<std::string, int> calls;
    // A character device passes the stat check; S_IFREG drives the not-a-device path.
    mode_t mode = S_IFCHR;
    // FakeStat combines this with a fixed minor number of 64 to fill st_rdev.
    unsigned majorNumber = 4;  // ttyS
    std::deque<unsigned char> input;
    bool endOfFile = false;  // reads give 0 and poll reports POLLHUP
    std::vector<unsigned char> output;
    // These are the bytes the kernel still holds for sending, as reported by TIOCOUTQ. An output
    // flush moves them to discardedOutput.
    int outputQueued = 0;
    int outputEmptiesAfter = -1;       // TIOCOUTQ polls until the queue empties; -1: never
    std::vector<int> queuedAtSetLine;  // outputQueued when each speed was applied
    int discardedOutput = 0;           // bytes a TCOFLUSH threw away
    // When false, every modem-line ioctl fails with ENOTTY.
    bool modemLines = true;
    int modemBits = 0;
    // TIOCGICOUNT returns these counters; tests raise them to simulate line errors.
    serial_icounter_struct counters{};
    // The last line settings applied, which getLine reads back.
    PosixLine line;
    unsigned baudCeiling = 0;  // a driver that cannot go faster settles here
    // Open increments this and close decrements it even when close fails, so 0 at the end means
    // every opened descriptor was closed.
    int openFds = 0;

    // Counts the call; true (with errno set) when its script says it fails now.
    bool Fails(const std::string& name) {
        ++calls[name];
        auto& script = failures[name];
        if (script.empty()) return false;
        // errno is set even for a 0 entry, and that entry then reports success.
        errno = script.front();
        script.pop_front();
        return errno != 0;
    }
};

// The PosixOs table holds plain function pointers with no context. The fakes reach the current
// device through this pointer, which SeamTest sets and clears around each test.
FakeDevice* device = nullptr;

// Path and flags are ignored, and each success returns the same descriptor.
int FakeOpen(const char*, int) {
    if (device->Fails("open")) return -1;
    ++device->openFds;
    return kFd;
}
int FakeClose(int) {
    --device->openFds;
    return device->Fails("close") ? -1 : 0;
}
// An empty queue behaves like a non-blocking descriptor: EAGAIN. At end of file it returns 0
// instead.
ssize_t FakeRead(int, void* buffer, size_t count) {
    if (device->Fails("read")) return -1;
    if (device->input.empty()) {
        if (device->endOfFile) return 0;
        errno = EAGAIN;
        return -1;
    }
    size_t n = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (n < count && !device->input.empty()) {
        out[n++] = device->input.front();
        device->input.pop_front();
    }
    return static_cast<ssize_t>(n);
}
ssize_t FakeWrite(int, const void* buffer, size_t count) {
    if (device->Fails("write")) return -1;
    const auto* in = static_cast<const unsigned char*>(buffer);
    device->output.insert(device->output.end(), in, in + count);
    return static_cast<ssize_t>(count);
}
// The timeout is ignored and the call never blocks, so any time passing in these tests comes from
// the fake clock.
int FakePoll(struct pollfd* fds, unsigned long, int) {
    if (device->Fails("poll")) return -1;
    fds->revents = 0;
    if (!device->input.empty()) fds->revents |= POLLIN;
    if (device->endOfFile) fds->revents |= POLLHUP;
    return fds->revents != 0 ? 1 : 0;
}
int FakeIoctl(int, unsigned long request, void* arg) {
    switch (request) {
        case TIOCEXCL:
            return device->Fails("TIOCEXCL") ? -1 : 0;
        // Each query counts outputEmptiesAfter down, and the query that reaches zero empties the
        // queue. With 3, the first two report the queued bytes and the third reports 0; -1 never
        // empties. This call has no failure script.
        case TIOCOUTQ:
            ++device->calls["TIOCOUTQ"];
            if (device->outputEmptiesAfter > 0 && --device->outputEmptiesAfter == 0) {
                device->outputQueued = 0;
            }
            *static_cast<int*>(arg) = device->outputQueued;
            return 0;
        case TIOCSBRK:
        case TIOCCBRK:
            return device->Fails("break") ? -1 : 0;
        case TIOCGICOUNT:
            if (device->Fails("TIOCGICOUNT")) return -1;
            *static_cast<serial_icounter_struct*>(arg) = device->counters;
            return 0;
        // All three modem requests share one counter, so a test can check that none is repeated.
        case TIOCMGET:
        case TIOCMBIS:
        case TIOCMBIC:
            ++device->calls["modem"];
            if (!device->modemLines) {
                errno = ENOTTY;
                return -1;
            }
            if (request == TIOCMGET) *static_cast<int*>(arg) = device->modemBits;
            if (request == TIOCMBIS) device->modemBits |= *static_cast<int*>(arg);
            if (request == TIOCMBIC) device->modemBits &= ~*static_cast<int*>(arg);
            return 0;
        // Any request not listed fails with ENOTTY, as a device without that ioctl would.
        default:
            errno = ENOTTY;
            return -1;
    }
}
int FakeFlock(int, int) {
    return device->Fails("flock") ? -1 : 0;
}
// The same description is returned for a path and for a descriptor.
int FakeStat(const char*, struct stat* info) {
    if (device->Fails("stat")) return -1;
    *info = {};
    info->st_mode = device->mode;
    info->st_rdev = makedev(device->majorNumber, 64);
    return 0;
}
int FakeFstat(int, struct stat* info) {
    return FakeStat("", info);
}
// Only output flushes are recorded; an input flush simply succeeds.
int FakeTcflush(int, int queue) {
    if (queue == TCOFLUSH || queue == TCIOFLUSH) {
        ++device->calls["TCOFLUSH"];
        device->discardedOutput += device->outputQueued;
        device->outputQueued = 0;
    }
    return 0;
}
int FakeGetLine(int, PosixLine* line) {
    if (device->Fails("getLine")) return -1;
    *line = device->line;
    return 0;
}
int FakeSetLine(int, const PosixLine& line) {
    if (device->Fails("setLine")) return -1;
    // Recording the queue length at each apply lets the drain tests see whether a speed change
    // waited for the output to leave.
    device->queuedAtSetLine.push_back(device->outputQueued);
    device->line = line;
    // The fake stores the clamped speed, so reading the line back shows a different baud from the
    // one requested.
    if (device->baudCeiling != 0 && line.baud > device->baudCeiling) {
        device->line.baud = device->baudCeiling;
    }
    return 0;
}

// The last two entries are null. EarlierHolderTest copies this table and sets procRoot and lockDir
// on its copy.
const PosixOs kFakeOs = {FakeOpen,    FakeClose,   FakeRead, FakeWrite, FakePoll,
                         FakeIoctl,   FakeFlock,   FakeStat, FakeFstat, FakeTcflush,
                         FakeGetLine, FakeSetLine, nullptr,  nullptr};

class SeamTest : public ::testing::Test {
  protected:
    void SetUp() override { device = &fake; }
    // Clearing the device map keeps a mapping set by one test from reaching the next.
    void TearDown() override {
        device = nullptr;
        ClearComDevices();
    }
    // The defaults give a 4096-byte receive and 2048-byte transmit queue, which the room and Dump
    // checks rely on.
    std::unique_ptr<CPosixPort> MakePort(int rx = 4096, int tx = 2048) {
        return std::make_unique<CPosixPort>(kIndex, rx, tx, 0, &kFakeOs);
    }
    FakeDevice fake;
};

// A serial device someone else already has: seen through /proc and lock files.
class EarlierHolderTest : public SeamTest {
  protected:
    void SetUp() override {
        SeamTest::SetUp();
        tree.AddUsb({"ttyACM0", "cdc_acm", "2341", "0043", "Arduino", "Uno", "1", kLink, ""});
        proc = tree.Proc().string();
        lockDir = tree.Lock().string();
        os = kFakeOs;
        // os keeps only pointers to these strings, which is why they are members that outlive
        // every port opened here.
        os.procRoot = proc.c_str();
        os.lockDir = lockDir.c_str();
        // The canonical path is the name the busy messages report, not the by-id link.
        node = std::filesystem::canonical(tree.Dev() / "ttyACM0").string();
        // SetComDevice takes the one-based port number, hence kIndex + 1.
        ASSERT_TRUE(SetComDevice(kIndex + 1, tree.ByIdPath(kLink), nullptr));
    }
    std::unique_ptr<CPosixPort> Open() {
        return std::make_unique<CPosixPort>(kIndex, 4096, 2048, 0, &os);
    }
    static constexpr const char* kLink = "usb-Arduino_Uno_1-if00";
    FakeSerialTree tree;
    std::string proc, lockDir, node;
    PosixOs os{};
};

// The process is listed with the node among its open files. The open is refused with EBUSY, names
// the program and pid, and leaves no descriptor, usage count or lock file behind.
TEST_F(EarlierHolderTest, AProcessHoldingTheDeviceRefusesTheOpenByName) {
    tree.AddProcess(812, "ModemManager", {node});
    auto port = Open();
    EXPECT_EQ(port->GetError(), CL_ERR_FAILED);
    EXPECT_EQ(port->osError, EBUSY);
    EXPECT_EQ(port->osErrorText, "busy: " + node + " is open in ModemManager (pid 812)");
    EXPECT_EQ(fake.openFds, 0) << "a descriptor was left open";
    EXPECT_EQ(portUsage[kIndex], 0);
    EXPECT_FALSE(std::filesystem::exists(tree.Lock() / "LCK..ttyACM0")) << "lock left behind";
}

TEST_F(EarlierHolderTest, ALiveLockFileRefusesAndAFreeDeviceIsLockedWhileOpen) {
    tree.AddProcess(813, "minicom", {});
    const auto lockFile = tree.Lock() / "LCK..ttyACM0";
    // The lock file holds the owning pid as text, padded with spaces.
    std::ofstream(lockFile) << "       813\n";
    {
        auto port = Open();
        EXPECT_EQ(port->GetError(), CL_ERR_FAILED);
        EXPECT_EQ(port->osErrorText, "busy: " + node + " is locked by minicom (pid 813)");
        EXPECT_EQ(fake.openFds, 0);
    }
    // std::filesystem::remove does not remove a non-empty directory, so the entries go first. Once
    // the process is gone, the pid in the lock names nobody.
    std::filesystem::remove(tree.Proc() / "813" / "comm");
    std::filesystem::remove(tree.Proc() / "813" / "fd");
    std::filesystem::remove(tree.Proc() / "813");  // minicom has ended: the lock is stale
    {
        // The stale lock is replaced with this process's own pid, and closing the port removes it.
        auto port = Open();
        ASSERT_EQ(port->GetError(), 0) << port->osErrorText;
        std::ifstream in(lockFile);
        int pid = 0;
        in >> pid;
        EXPECT_EQ(pid, getpid());
    }
    EXPECT_FALSE(std::filesystem::exists(lockFile)) << "closing left the lock file";
}

TEST_F(EarlierHolderTest, SomethingElseAtTheLockPathRefusesTheOpenWithoutWaiting) {
    const auto lockFile = tree.Lock() / "LCK..ttyACM0";
    ASSERT_EQ(mkfifo(lockFile.c_str(), 0666), 0);
    // A FIFO without a writer: an open that waits for one would never return, so a
    // writer comes by once the open has had ample time.
    std::atomic<bool> returned{false};
    std::atomic<bool> woken{false};
    // The writer checks every 10 ms for up to 1000 rounds and opens the FIFO only if Open has not
    // returned. That open would release a reader blocked on the FIFO, and setting woken records
    // that this happened.
    std::thread writer([&] {
        for (int i = 0; i < 1000 && !returned; ++i) std::this_thread::sleep_for(10ms);
        if (returned) return;
        woken = true;
        const int fd = ::open(lockFile.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });
    auto port = Open();
    returned = true;
    writer.join();
    EXPECT_FALSE(woken) << "opening the port waited on the FIFO";
    EXPECT_EQ(port->GetError(), CL_ERR_FAILED);
    EXPECT_NE(port->osError, 0);
    EXPECT_EQ(port->osErrorText, "not a lock file: " + lockFile.string());
    EXPECT_EQ(fake.openFds, 0) << "a descriptor was left open";
    EXPECT_EQ(portUsage[kIndex], 0);
    EXPECT_TRUE(std::filesystem::is_fifo(lockFile));
    // Only the FIFO remains in the lock directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Lock()),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary file was left";
}

// A pseudo-terminal's far end holds its master side, and often the slave too, to
// keep it open: that is no holder. Anyone else with the slave open reads the
// instrument's replies.
struct PtyHolderCase {
    const char* name;
    bool otherHoldsSlave;  // pid 900 "cat" has the slave open
    int farEndIndex;       // the pty whose master pid 812 holds; -1: not said (old kernel)
    const char* busyWith;  // null: opens
};
// This lets gtest print each case by its name instead of its raw bytes.
void PrintTo(const PtyHolderCase& c, std::ostream* out) {
    *out << c.name;
}

class PtyHolderTest : public EarlierHolderTest,
                      public ::testing::WithParamInterface<PtyHolderCase> {};

TEST_P(PtyHolderTest, OnlyAnotherThanTheFarEndIsBusy) {
    const PtyHolderCase& c = GetParam();
    // Major 136 makes the fake device a pseudo-terminal slave.
    fake.majorNumber = 136;  // minor 64: /dev/pts/64
    tree.AddProcess(812, "pelkor-instrument", {node});
    // farEndIndex picks the pty whose master pid 812 holds. Only a match with this device's minor,
    // or -1, lets 812 count as the far end.
    tree.HoldPtyMaster(812, c.farEndIndex);
    if (c.otherHoldsSlave) tree.AddProcess(900, "cat", {"/dev/null", node});
    auto port = Open();
    if (c.busyWith == nullptr) {
        EXPECT_EQ(port->GetError(), 0) << port->osErrorText;
        EXPECT_TRUE(port->IsPseudoTerminal());
        return;
    }
    EXPECT_EQ(port->GetError(), CL_ERR_FAILED);
    EXPECT_EQ(port->osError, EBUSY);
    EXPECT_EQ(port->osErrorText, "busy: " + node + " is open in " + c.busyWith);
    EXPECT_EQ(fake.openFds, 0) << "a descriptor was left open";
    EXPECT_EQ(portUsage[kIndex], 0);
}

INSTANTIATE_TEST_SUITE_P(Holders, PtyHolderTest,
                         ::testing::Values(PtyHolderCase{"FarEndAlone", false, 64, nullptr},
                                           PtyHolderCase{"FarEndOfAnUnsaidPty", false, -1, nullptr},
                                           PtyHolderCase{"AnotherReader", true, 64,
                                                         "cat (pid 900)"},
                                           PtyHolderCase{"FarEndOfAnotherPty", false, 65,
                                                         "pelkor-instrument (pid 812)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// call names the script that gets err, with 0 meaning no script; mode is what stat reports; text
// is the expected osErrorText.
struct OpenFailure {
    const char* name;
    const char* call;
    int err;
    mode_t mode;
    const char* text;
};

class OpenFailureTest : public SeamTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, FailsWithTheReasonAndHoldsNothing) {
    const OpenFailure& c = GetParam();
    fake.mode = c.mode;
    if (c.err != 0) fake.failures[c.call] = {c.err};
    {
        auto port = MakePort();
        EXPECT_EQ(port->GetError(), CL_ERR_FAILED);
        EXPECT_EQ(port->osErrorText, c.text);
        EXPECT_EQ(port->devicePath, "/dev/ttyS4");
        EXPECT_EQ(portUsage[kIndex], 0);
        EXPECT_FALSE(port->HungUp());
    }
    EXPECT_EQ(fake.openFds, 0) << "a descriptor was left open";
    // A non-character device has to be rejected from the stat alone, before anything is opened.
    if (c.mode != S_IFCHR) {
        EXPECT_EQ(fake.calls["open"], 0) << "opened a non-device";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, OpenFailureTest,
    ::testing::Values(
        OpenFailure{"OpenEacces", "open", EACCES, S_IFCHR,
                    "permission denied on /dev/ttyS4 (add your user to the dialout group)"},
        OpenFailure{"StatEnoent", "stat", ENOENT, S_IFCHR, "no such device /dev/ttyS4"},
        OpenFailure{"OpenEnxio", "open", ENXIO, S_IFCHR, "no such device /dev/ttyS4"},
        OpenFailure{"OpenEbusy", "open", EBUSY, S_IFCHR,
                    "busy: /dev/ttyS4 is open in another program"},
        OpenFailure{"FlockWouldBlock", "flock", EWOULDBLOCK, S_IFCHR,
                    "busy: /dev/ttyS4 is open in another program"},
        OpenFailure{"ExclusiveEnotty", "TIOCEXCL", ENOTTY, S_IFCHR,
                    "/dev/ttyS4 is not a serial port"},
        OpenFailure{"RegularFile", "", 0, S_IFREG,
                    "/dev/ttyS4 is not a character device (expected a serial port such as "
                    "/dev/ttyUSB0)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each EINTR is retried: open twice, then flock, setLine, read, write and poll. Idle's two polls
// are the interrupted one and its retry.
TEST_F(SeamTest, InterruptedCallsAreRetried) {
    fake.failures["open"] = {EINTR, EINTR};
    fake.failures["flock"] = {EINTR};
    fake.failures["setLine"] = {EINTR};
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0) << port->osErrorText;

    fake.input = {1, 2, 3};
    fake.failures["read"] = {EINTR};
    unsigned char got[3] = {};
    EXPECT_EQ(port->Read(got, 3), 3u);
    EXPECT_EQ(got[2], 3);

    fake.failures["write"] = {EINTR};
    EXPECT_EQ(port->Write("ab", 2), 2u);
    EXPECT_EQ(fake.output, (std::vector<unsigned char>{'a', 'b'}));

    fake.failures["poll"] = {EINTR};
    EXPECT_EQ(port->Idle(), 0);
    EXPECT_EQ(fake.calls["poll"], 2);
    EXPECT_EQ(port->GetError(), 0);
}

// With EAGAIN on read, Read returns 0 bytes and ReadChar returns CL_ERR_NODATA, and no error is
// stored.
TEST_F(SeamTest, NothingAvailableIsNotAnError) {
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    unsigned char got[4];
    EXPECT_EQ(port->Read(got, 4), 0u);
    EXPECT_EQ(port->ReadChar(), CL_ERR_NODATA);
    EXPECT_EQ(port->Idle(), 0);
    EXPECT_EQ(port->GetError(), 0);
    EXPECT_FALSE(port->HungUp());

    // A full output buffer takes nothing: a short write, never a wait.
    fake.failures["write"] = {EAGAIN};
    EXPECT_EQ(port->Write("xyz", 3), 0u);
    EXPECT_EQ(port->TakeError(), CL_ERR_TXSHORT);
    // The transmit queue's room counts what the kernel still holds.
    fake.outputQueued = 2000;
    // The room is the transmit size minus what the kernel holds: 2048 - 2000 = 48, so 48 of the
    // 100 bytes are sent.
    std::vector<unsigned char> data(100, 'd');
    EXPECT_EQ(port->Write(data.data(), 100), 48u);
    EXPECT_EQ(port->GetError(), CL_ERR_TXSHORT);
}

// Idle still takes its one sleep on the fake clock when poll fails, and it stores nothing.
TEST_F(SeamTest, IdleWaitsItsMillisecondEvenWhenPollFails) {
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    CFakeClock clock;
    fake.failures["poll"] = {ENOMEM};
    EXPECT_EQ(port->Idle(), 0);
    EXPECT_EQ(clock.sleeps, 1) << "a failing poll made Idle return without waiting";
    EXPECT_EQ(port->GetError(), 0);
    EXPECT_FALSE(port->HungUp());
}

// The speed change after '9' must not overtake the byte on its way out.
struct DrainCase {
    const char* name;
    int queued;
    int emptiesAfter;         // polls; -1: the queue never empties (output held)
    bool waitsForEmpty;       // the new speed is applied only after the queue emptied
    // An 8N1 character is 10 bits on the wire, so 38400 baud moves 3840 bytes per second.
    std::uint32_t maxWaitMs;  // the bound: wire time of the queued bytes + 2 ms, + a poll
};

class DrainBeforeSpeedChangeTest : public SeamTest,
                                   public ::testing::WithParamInterface<DrainCase> {};

TEST_P(DrainBeforeSpeedChangeTest, WaitsForTheQueueButNeverLongerThanItsWireTime) {
    const DrainCase& c = GetParam();
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    ASSERT_EQ(port->SetLineParams(38400, 'N', 8, 1), 0);
    CFakeClock clock;
    fake.outputQueued = c.queued;
    fake.outputEmptiesAfter = c.emptiesAfter;
    fake.queuedAtSetLine.clear();
    const std::uint32_t before = clock.nowMs;
    ASSERT_EQ(port->SetLineParams(128000, 'N', 8, 1), 0);
    ASSERT_EQ(fake.queuedAtSetLine.size(), 1u);
    // A zero queue at apply time means the wait finished. In the held cases the speed is still
    // applied once the bound has run out.
    EXPECT_EQ(fake.queuedAtSetLine[0] == 0, c.waitsForEmpty);
    EXPECT_LE(clock.nowMs - before, c.maxWaitMs) << "the wait was not bounded";
    EXPECT_EQ(fake.line.baud, 128000u);
    if (c.emptiesAfter > 0) {
        EXPECT_EQ(fake.outputEmptiesAfter, 0) << "stopped polling early";
    }
    if (c.emptiesAfter < 0 && c.queued > 0) {
        // A held queue must be waited on almost to the bound before the code gives up.
        EXPECT_GE(clock.nowMs - before, c.maxWaitMs - 1) << "gave up before the bytes could leave";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Queues, DrainBeforeSpeedChangeTest,
    ::testing::Values(
        // One byte at 38400 baud 8N1: 0.26 ms on the wire, so at most 1 + 2 ms.
        DrainCase{"OneByteEmptiesAfterThreePolls", 1, 3, true, 4},
        DrainCase{"OneByteNeverEmpties", 1, -1, false, 4},
        // 384 bytes: 100 ms on the wire.
        DrainCase{"ManyBytesEmptyAfterFortyPolls", 384, 41, true, 103},
        DrainCase{"ManyBytesNeverEmpty", 384, -1, false, 103},
        DrainCase{"EmptyQueueNoWait", 0, -1, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeamTest, SameSpeedOrFirstSettingDoesNotWait) {
    CFakeClock clock;
    fake.outputQueued = 100;  // held output, never empties
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    const int polls = fake.calls["TIOCOUTQ"];
    const std::uint32_t before = clock.nowMs;
    // Re-applying the same speed, and setting the handshake, neither polls TIOCOUTQ nor advances
    // the clock, even with 100 bytes held.
    ASSERT_EQ(port->SetLineParams(19200, 'E', 8, 1), 0);  // the speed Init applied
    ASSERT_EQ(port->SetHandshake(LINE_NONE, LINE_NONE), 0);
    EXPECT_EQ(clock.nowMs, before);
    EXPECT_EQ(fake.calls["TIOCOUTQ"], polls);
}

// The last byte written before closing (a cycle's stop byte) must reach the
// instrument: Close lets the transmit queue leave, within its wire time, and
// discards only what a held line keeps back. A flush with nothing queued is no
// harmless either: on a pseudo-terminal it drops bytes the far end has not read.
struct CloseCase {
    const char* name;
    int queued;
    int emptiesAfter;         // polls; -1: the queue never empties (output held)
    int discarded;            // bytes thrown away
    std::uint32_t maxWaitMs;  // wire time of the queued bytes + 2 ms, + a poll
};

class CloseDrainTest : public SeamTest, public ::testing::WithParamInterface<CloseCase> {};

// Close waits within the wire-time bound. It flushes only when bytes are still held after that,
// and with nothing queued it does not flush at all.
TEST_P(CloseDrainTest, SendsTheQueueAndDiscardsOnlyWhatIsHeld) {
    const CloseCase& c = GetParam();
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    ASSERT_EQ(port->SetLineParams(38400, 'N', 8, 1), 0);
    CFakeClock clock;
    fake.outputQueued = c.queued;
    fake.outputEmptiesAfter = c.emptiesAfter;
    const std::uint32_t before = clock.nowMs;
    EXPECT_EQ(port->Close(), 0);
    EXPECT_EQ(fake.discardedOutput, c.discarded);
    EXPECT_EQ(fake.calls["TCOFLUSH"], c.discarded > 0 ? 1 : 0);
    EXPECT_LE(clock.nowMs - before, c.maxWaitMs) << "the wait was not bounded";
    EXPECT_EQ(fake.openFds, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Queues, CloseDrainTest,
    ::testing::Values(CloseCase{"OneByteLeavesAfterThreePolls", 1, 3, 0, 4},
                      CloseCase{"OneByteHeld", 1, -1, 1, 4},
                      CloseCase{"ManyBytesLeaveAfterFortyPolls", 384, 41, 0, 103},
                      CloseCase{"ManyBytesHeld", 384, -1, 384, 103},
                      CloseCase{"NothingQueuedNothingFlushed", 0, -1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct HangUp {
    const char* name;
    // 0 makes the hang-up an end of file; otherwise reads fail with this errno.
    int readErrno;  // 0: end of file with POLLHUP
};

class HangUpTest : public SeamTest, public ::testing::WithParamInterface<HangUp> {};

TEST_P(HangUpTest, IsAStickyDeviceErrorAndTheDeviceIsNotReadAgain) {
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    CComLink link(port.get());
    fake.input = {'a', 'b'};
    if (GetParam().readErrno != 0) {
        // The 0 lets the first read deliver 'a' and 'b'; the second read then fails.
        fake.failures["read"] = {0, GetParam().readErrno};  // data first, then the error
    } else {
        fake.endOfFile = true;
    }
    unsigned char buffer[11];
    // The long timeout rules out a timeout result. The hang-up ends the read with CL_ERR_DEVICE
    // even though two bytes arrived first.
    EXPECT_EQ(link.Read(buffer, 10, 60000), CL_ERR_DEVICE);
    EXPECT_TRUE(port->HungUp());
    EXPECT_EQ(port->GetError(), CL_ERR_DEVICE);

    // After the hang-up the port neither reads nor polls again, Write sends nothing and stores
    // CL_ERR_DEVICE, and Idle returns CL_ERR_DEVICE.
    const int reads = fake.calls["read"];
    const int polls = fake.calls["poll"];
    EXPECT_EQ(link.Read(buffer, 10, 60000), CL_ERR_DEVICE);
    EXPECT_EQ(port->Write("x", 1), 0u);
    EXPECT_EQ(port->TakeError(), CL_ERR_DEVICE);
    EXPECT_EQ(port->Idle(), CL_ERR_DEVICE);
    EXPECT_EQ(fake.calls["read"], reads);
    EXPECT_EQ(fake.calls["poll"], polls);
    EXPECT_TRUE(fake.output.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, HangUpTest,
                         ::testing::Values(HangUp{"EndOfFile", 0}, HangUp{"Eio", EIO}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeamTest, ModemLinesMissingKeepTheStoredStatesAndOpen) {
    fake.modemLines = false;
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    // A second argument of -1 queries the line, and any other value sets it. Without modem lines,
    // sets are kept and queries return the kept state, with 0 for inputs.
    EXPECT_EQ(port->Line(LINE_DTR, 0), 0);
    EXPECT_EQ(port->Line(LINE_DTR, -1), 0);
    EXPECT_EQ(port->Line(LINE_RTS, 1), 1);
    EXPECT_EQ(port->Line(LINE_CTS, -1), 0);
    EXPECT_EQ(port->Line(LINE_DCD, -1), 0);
    EXPECT_EQ(port->GetError(), 0);
    // Once known to be missing, the lines are not asked for again.
    const int asked = fake.calls["modem"];
    port->Line(LINE_DSR, -1);
    EXPECT_EQ(fake.calls["modem"], asked);
}

TEST_F(SeamTest, ModemLinesPresentAreSetAndRead) {
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    // Opening the port raises both DTR and RTS.
    EXPECT_EQ(fake.modemBits & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
    EXPECT_EQ(port->Line(LINE_RTS, 0), 0);
    EXPECT_EQ(fake.modemBits & TIOCM_RTS, 0);
    fake.modemBits |= TIOCM_CTS | TIOCM_CD;
    EXPECT_EQ(port->Line(LINE_CTS, -1), 1);
    EXPECT_EQ(port->Line(LINE_DCD, -1), 1);
    EXPECT_EQ(port->Line(LINE_DSR, -1), 0);
    EXPECT_EQ(port->Line(LINE_RI, -1), 0);
    // With CTS flow control, a peer that drops CTS holds transmission.
    ASSERT_EQ(port->SetHandshake(LINE_RTS, LINE_CTS), 0);
    EXPECT_TRUE(fake.line.rtsCts);
    PortQueueStatus status{};
    port->GetQueueStatus(status, 7);
    EXPECT_EQ(status.blockFlags, 0);
    // With RTS/CTS flow control on, dropping CTS makes blockFlags 2.
    fake.modemBits &= ~TIOCM_CTS;
    port->GetQueueStatus(status, 7);
    EXPECT_EQ(status.blockFlags, 2);
}

TEST_F(SeamTest, LineErrorCountersReachTheLinkOnce) {
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    CComLink link(port.get());
    std::uint16_t flags = 0xFFFF;
    EXPECT_EQ(link.CheckStatus(flags), 0);
    EXPECT_EQ(flags, 0);
    ++fake.counters.parity;
    ++fake.counters.brk;
    unsigned char c;
    // A read picks up the new counters as a side effect.
    port->Read(&c, 1);  // any call that asks the device gathers them
    EXPECT_EQ(link.CheckStatus(flags), 0);
    EXPECT_EQ(flags, ST_PARITY | ST_BREAK);
    EXPECT_EQ(link.CheckStatus(flags), 0);
    EXPECT_EQ(flags, 0);
    // No read happens before the next check, so CheckStatus gathers these itself.
    fake.counters.frame += 2;
    fake.counters.overrun += 1;
    fake.counters.buf_overrun += 5;
    EXPECT_EQ(link.CheckStatus(flags), 0);
    EXPECT_EQ(flags, ST_FRAMING | ST_OVERRUN | ST_RXOVERFLOW);
}

// ENOTTY from TIOCGICOUNT is remembered. Opening the port and the two status reads make only one
// query between them.
TEST_F(SeamTest, DriverWithoutCountersIsAskedOnce) {
    fake.failures["TIOCGICOUNT"] = {ENOTTY};
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    LineStatusBits bits{};
    port->GetLineStatus(bits);
    port->GetLineStatus(bits);
    EXPECT_EQ(fake.calls["TIOCGICOUNT"], 1);
}

TEST_F(SeamTest, SpeedTheDriverDidNotTakeIsRefused) {
    fake.baudCeiling = 115200;
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    EXPECT_EQ(port->SetLineParams(115200, 'N', 8, 1), 0);
    // The driver clamps 128000 to 115200. SetLineParams reads the speed back, sees the difference,
    // returns and stores CL_ERR_BAUD, and names both speeds.
    EXPECT_EQ(port->SetLineParams(128000, 'N', 8, 1), CL_ERR_BAUD);
    EXPECT_EQ(port->GetError(), CL_ERR_BAUD);
    EXPECT_EQ(port->osErrorText, "/dev/ttyS4 cannot run at 128000 baud (the driver set 115200)");
    // The copy keeps what was asked, as the Windows port's DCB copy does.
    int baud = 0, dataBits = 0, stopBits = 0;
    char parity = 0;
    port->GetLineParams(baud, parity, dataBits, stopBits);
    EXPECT_EQ(baud, 128000);
}

TEST_F(SeamTest, ARealUartGetsTheFullCharacterFormat) {
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    EXPECT_FALSE(port->IsPseudoTerminal());
    ASSERT_EQ(port->SetLineParams(38400, 'E', 7, 2), 0);
    EXPECT_EQ(fake.line.baud, 38400u);
    EXPECT_EQ(fake.line.dataBits, 7);
    // 'E' reaches the line as parity value 2.
    EXPECT_EQ(fake.line.parity, 2);
    EXPECT_TRUE(fake.line.twoStopBits);
    // Four data bits are refused with CL_ERR_DATABITS.
    EXPECT_EQ(port->SetLineParams(9600, 'N', 4, 1), CL_ERR_DATABITS);
}

TEST_F(SeamTest, BreakFailureIsStoredButAPtyWithoutBreakIsTolerated) {
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    fake.failures["break"] = {EIO};
    EXPECT_EQ(port->Break(1), CL_ERR_BREAK);
    EXPECT_EQ(port->TakeError(), CL_ERR_BREAK);
    // Break(-1) only queries; it reports 0 because the failed Break(1) left the break off.
    EXPECT_EQ(port->Break(-1), 0);
    fake.failures["break"] = {ENOTTY};
    // A pseudo-terminal lacks break. ENOTTY is tolerated: Break(1) reports the break as on and
    // stores no error.
    EXPECT_EQ(port->Break(1), 1);
    EXPECT_EQ(port->GetError(), 0);
}

TEST_F(SeamTest, HandshakeValuesTheKernelCannotDoAreUnsupported) {
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    // An unknown type returns CL_ERR_FAILED and stores CL_ERR_HSTYPE, while an unknown kind
    // returns CL_ERR_HSKIND directly.
    EXPECT_EQ(port->SetHandshake(2, 0), CL_ERR_FAILED);
    EXPECT_EQ(port->TakeError(), CL_ERR_HSTYPE);
    EXPECT_EQ(port->SetHandshake(0, 2), CL_ERR_HSKIND);
    // DTR and DSR flow control are refused as CL_ERR_UNSUPPORTED.
    EXPECT_EQ(port->SetHandshake(LINE_DTR, 0), CL_ERR_UNSUPPORTED);
    EXPECT_EQ(port->SetHandshake(0, LINE_DSR), CL_ERR_UNSUPPORTED);
    EXPECT_EQ(port->SetHandshake(LINE_XONXOFF, LINE_XONXOFF), 0);
    // XON/XOFF for both type and kind turns on flow control in both directions.
    EXPECT_TRUE(fake.line.xonInput && fake.line.xonOutput);
    int type = -1, kind = -1;
    port->GetHandshake(type, kind);
    EXPECT_EQ(type, LINE_XONXOFF);
    EXPECT_EQ(kind, LINE_XONXOFF);
}

TEST_F(SeamTest, DumpDescribesANewPortInTheWindowsPortsTerms) {
    auto port = MakePort();
    ASSERT_EQ(port->GetError(), 0);
    std::vector<std::string> lines;
    port->Dump([&](const char* line) { lines.emplace_back(line); });
    // The speed comes from the port's initial settings, and the queue sizes from MakePort's 4096
    // and 2048 defaults.
    const std::vector<std::string> expected = {
        "Port type: POSIX termios  BaudRate: 19200   ByteSize: 8  Parity: 0",
        "StopBits: 0  fBinary: 1  fRtsControl: 1",
        "Parity: 0  OutCtsFlow: 0  OutDsrFlow: 0  DtrControl: 1  OutX: 0  InX: 0",
        "Null: 0  XonChar: 11  XoffChar: 13",
        "XonLim: 1024  XoffLim: 128   EofChr: 00  EvtChr: 00",
        "RX sz/ct:  4096/0      TX sz/ct:  2048/0      BLOCK SENT:0  BLOCK RECEIVED:0",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
