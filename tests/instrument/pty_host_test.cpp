// The pty host and pelkor-instrument over a real pseudo-terminal, driven by a
// plain termios client as the program would drive a serial port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "instrument/instrument.h"
#include "tests/instrument/client_speed.h"

// The test's environment, handed to posix_spawn so the instrument process inherits it.
extern char** environ;

namespace instrument {
namespace {

using Clock = std::chrono::steady_clock;

// The program's side of the line.
class Client {
  public:
    // Closing on destruction releases the port, which the exclusive-use and reopen tests rely on
    // at scope end.
    ~Client() { Close(); }
    bool Open(const std::string& path) {
        // Non-blocking so Read can wait with poll against a deadline; O_NOCTTY keeps the pty from
        // becoming the test's controlling terminal.
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return false;
        termios tio{};
        if (tcgetattr(fd_, &tio) != 0) return false;
        // Raw mode: no line editing or translation, so every byte passes unchanged.
        cfmakeraw(&tio);
        // CLOCAL ignores the modem status lines and CREAD enables receiving.
        tio.c_cflag |= CLOCAL | CREAD;
        // The line starts at 38400, the speed of the first '9'.
        cfsetispeed(&tio, B38400);
        cfsetospeed(&tio, B38400);
        return tcsetattr(fd_, TCSANOW, &tio) == 0;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Goes through the helper, which takes rates termios has no constant for, such as 128000; true
    // only when it returns 0.
    bool Speed(int baud) { return SetAnySpeed(fd_, baud) == 0; }
    void Write(const std::string& bytes) {
        // A short write fails the test.
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `count` bytes came, the line hung up, or timeoutMs passed.
    std::string Read(std::size_t count, int timeoutMs) {
        std::string got;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count && !hungUp_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or interrupted poll goes back to the deadline check.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            // Never reads past `count`, so bytes beyond it stay queued for the next Read.
            const ssize_t n = read(fd_, buf, std::min(sizeof buf, count - got.size()));
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                hungUp_ = true;
            }
        }
        return got;
    }
    // The program's connection sequence: '9' at 38400, then 'P' at 128000.
    std::string Connect() {
        // Written at 38400 before the switch, so the host may read it at either speed.
        Write("9");
        if (!Speed(128000)) return "cannot set 128000";
        Write("P");
        // The 'Q' reply, or whatever came within five seconds.
        return Read(1, 5000);
    }
    bool HungUp() const { return hungUp_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool hungUp_ = false;
};

Options DcOnChannel4(double volts, bool paced = true) {
    Options options;
    // A constant level, no tones, and 0 in the third field.
    options.channels[4] = ChannelSignal{volts, {}, 0.0};
    options.paced = paced;
    return options;
}

// Waits until the host has read `count` bytes.
std::vector<unsigned char> ReceivedAtLeast(const PtyHost& host, std::size_t count) {
    // Polls every 5 ms for up to five seconds and returns what it has even if short, so the
    // caller's size check reports the shortfall.
    const auto end = Clock::now() + std::chrono::seconds(5);
    std::vector<unsigned char> got = host.ReceivedBytes();
    while (got.size() < count && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        got = host.ReceivedBytes();
    }
    return got;
}

std::string TempDir() {
    char pattern[] = "/tmp/pelkor-instrument-test.XXXXXX";
    // mkdtemp fills in the Xs in place; if it fails, /tmp itself is used.
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

TEST(PtyHostTest, HandshakeAndBlockAtTheProtocolSpeeds) {
    PtyHost host(DcOnChannel4(1.0));
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    Client client;
    ASSERT_TRUE(client.Open(host.SlavePath()));
    EXPECT_EQ(client.Connect(), "Q");
    // Channel 4 at 6000 samples/s in 8 bits, then the start.
    client.Write("l4MQS8");
    // 128 samples of 1 V at 8 bits: 153 counts each.
    EXPECT_EQ(client.Read(128, 10000), std::string(128, '\x99'));
    // The stop byte; the host must read it as the ninth byte.
    client.Write("8");

    const std::vector<unsigned char> got = ReceivedAtLeast(host, 9);
    EXPECT_EQ(std::string(got.begin(), got.end()), "9Pl4MQS88");
    const std::vector<int> speeds = host.ReceivedSpeeds();
    // One recorded speed per received byte.
    ASSERT_EQ(speeds.size(), got.size());
    // '9' may be read before or after the program switched.
    EXPECT_TRUE(speeds[0] == 38400 || speeds[0] == 128000) << speeds[0];
    // Every later byte came after the switch.
    for (std::size_t i = 1; i < speeds.size(); ++i) EXPECT_EQ(speeds[i], 128000) << "byte " << i;
}

TEST(PtyHostTest, LogHasEveryByteWithTimeSpeedAndMeaning) {
    const std::string dir = TempDir();
    Options options = DcOnChannel4(1.0);
    options.logPath = dir + "/log";
    PtyHost host(options);
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    Client client;
    ASSERT_TRUE(client.Open(host.SlavePath()));
    ASSERT_EQ(client.Connect(), "Q");
    client.Write("l4MQS8");
    ASSERT_EQ(client.Read(4, 5000).size(), 4u);
    client.Write("8");
    ASSERT_EQ(ReceivedAtLeast(host, 9).size(), 9u);
    // Stopping the host before reading the log, so all of it is there.
    host.Stop();

    std::FILE* f = std::fopen(options.logPath.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string in, out;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        double time = -1;
        char direction[4] = {};
        int speed = 0;
        unsigned byte = 0;
        // Each line reads as time, direction, speed and hex byte; lines of any other shape are
        // skipped.
        if (std::sscanf(line, "%lf %3s %d 0x%x", &time, direction, &speed, &byte) != 4) continue;
        EXPECT_GE(time, 0.0) << line;
        if (std::string(direction) == "in") {
            in += static_cast<char>(byte);
            if (byte == 'P') {
                EXPECT_EQ(speed, 128000) << line;
                // The line also carries the byte's meaning.
                EXPECT_NE(std::strstr(line, "handshake request"), nullptr) << line;
            }
        } else if (std::string(direction) == "out") {
            out += static_cast<char>(byte);
        }
    }
    std::fclose(f);
    EXPECT_EQ(in, "9Pl4MQS8" + std::string("8"));
    ASSERT_GE(out.size(), 5u);
    // The reply first, then the 1 V samples at 153 counts.
    EXPECT_EQ(out.substr(0, 5), "Q\x99\x99\x99\x99");
    unlink(options.logPath.c_str());
    rmdir(dir.c_str());
}

TEST(PtyHostTest, ExclusiveUseEndsWithTheProgramThatAskedForIt) {
    PtyHost host(Options{});
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    // Opens a second client and asks for the exclusive flag, giving -1 when the open or the ioctl
    // fails.
    auto exclusive = [&] {
        // Root may open an exclusive tty; a normal user could not.
        Client probe;
        int flag = -1;
        if (!probe.Open(host.SlavePath()) || ioctl(probe.fd(), TIOCGEXCL, &flag) != 0) return -1;
        return flag;
    };
    // Retries every 10 ms for up to five seconds until the flag reaches the wanted value.
    auto eventually = [&](int wanted) {
        const auto end = Clock::now() + std::chrono::seconds(5);
        int flag = exclusive();
        while (flag != wanted && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            flag = exclusive();
        }
        return flag;
    };
    {
        Client owner;
        ASSERT_TRUE(owner.Open(host.SlavePath()));
        // The owner sets exclusive use on the slave.
        ASSERT_EQ(ioctl(owner.fd(), TIOCEXCL), 0);
        // Given time, the flag must still be set; the second check, 100 ms later, shows it stays
        // while the owner holds the port.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(exclusive(), 1) << "still held while its owner has the port open";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(exclusive(), 1);
    }
    // The owner closed the port at the end of its scope, so the flag must clear.
    EXPECT_EQ(eventually(0), 0) << "a later program can open the port again";
}

TEST(PtyHostTest, ByteAtTheWrongSpeedIsRecordedAndIgnored) {
    PtyHost host(Options{});
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    Client client;
    ASSERT_TRUE(client.Open(host.SlavePath()));
    ASSERT_EQ(client.Connect(), "Q");
    // Back at 38400, the same 'P' is now at the wrong speed.
    ASSERT_TRUE(client.Speed(38400));
    client.Write("P");
    EXPECT_EQ(client.Read(1, 300), "");
    // The host still records all three: '9', 'P' and the slow 'P'.
    ASSERT_EQ(ReceivedAtLeast(host, 3).size(), 3u);
    EXPECT_EQ(host.ReceivedSpeeds().back(), 38400);
    // Clearing empties bytes and speeds together.
    host.ClearReceived();
    EXPECT_TRUE(host.ReceivedBytes().empty());
    EXPECT_TRUE(host.ReceivedSpeeds().empty());
}

TEST(PtyHostTest, KeepsWorkingWhenTheProgramClosesAndReopens) {
    PtyHost host(Options{});
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    {
        Client first;
        ASSERT_TRUE(first.Open(host.SlavePath()));
        ASSERT_EQ(first.Connect(), "Q");
    }
    // A short gap between the first client's close and the second's open.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Client second;
    ASSERT_TRUE(second.Open(host.SlavePath()));
    EXPECT_EQ(second.Connect(), "Q");
}

TEST(PtyHostTest, ReconnectAfterAnAbandonedStreamFindsTheInstrumentIdle) {
    PtyHost host(DcOnChannel4(1.0, false));
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    Client client;
    ASSERT_TRUE(client.Open(host.SlavePath()));
    ASSERT_EQ(client.Connect(), "Q");
    // A program starts a block, then stops reading without a stop byte (it crashed).
    client.Write("l4MQS8");
    ASSERT_EQ(client.Read(1, 5000).size(), 1u);
    // The host has read all eight bytes, the '8' included, so the stream has begun.
    ASSERT_EQ(ReceivedAtLeast(host, 8).size(), 8u);
    // Unpaced the stream fills the pseudo-terminal's buffers at once; let it.
    int queued = 0;
    const auto end = Clock::now() + std::chrono::seconds(5);
    // Waits until at least 4000 unread bytes sit on the client's side.
    while (queued < 4000 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(ioctl(client.fd(), FIONREAD, &queued), 0);
    }
    ASSERT_GE(queued, 4000);

    // The next connection: the reset at '9' leaves nothing of the old stream.
    client.Write("9");
    ASSERT_TRUE(client.Speed(128000));
    client.Write("P");
    // The eight bytes before plus the new '9' and 'P'.
    ASSERT_EQ(ReceivedAtLeast(host, 10).size(), 10u);
    // The first byte read is the 'Q', so the bytes queued before the reset no longer reach the
    // client.
    EXPECT_EQ(client.Read(1, 5000), "Q");
    EXPECT_EQ(client.Read(1, 300), "") << "the old stream still came after the reset";
}

TEST(PtyHostTest, ReceivedBytesStayBoundedInALongRun) {
    PtyHost host(DcOnChannel4(1.0, false));
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    Client client;
    ASSERT_TRUE(client.Open(host.SlavePath()));
    // Three times what the host keeps, as a long demo sends over hours.
    const std::size_t total = 3 * kReceivedKept + 123;
    std::string bytes;
    // A seven-letter cycle, so the kept tail's order and position can be checked.
    for (std::size_t i = 0; i < total; ++i) bytes += static_cast<char>('a' + i % 7);
    std::size_t sent = 0;
    const auto end = Clock::now() + std::chrono::seconds(20);
    // Writes in pieces of up to 4096 bytes; when the pty is full, waits up to 100 ms for room, all
    // under one 20 s deadline.
    while (sent < total && Clock::now() < end) {
        const ssize_t n =
            write(client.fd(), bytes.data() + sent, std::min<std::size_t>(4096, total - sent));
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else {
            pollfd p{client.fd(), POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
    ASSERT_EQ(sent, total);
    // The same deadline bounds the wait for the host to read everything.
    while (host.ReceivedTotal() < total && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The total counts every byte though only the last kReceivedKept are kept.
    EXPECT_EQ(host.ReceivedTotal(), total);
    const std::vector<unsigned char> kept = host.ReceivedBytes();
    ASSERT_EQ(kept.size(), kReceivedKept);
    // Speeds are trimmed together with the bytes.
    EXPECT_EQ(host.ReceivedSpeeds().size(), kReceivedKept);
    EXPECT_TRUE(
        std::equal(kept.begin(), kept.end(), bytes.end() - static_cast<long>(kReceivedKept)))
        << "the latest bytes, in order";
}

TEST(PtyHostTest, UnpacedLargestBlockGoesThroughThePtyBuffer) {
    PtyHost host(DcOnChannel4(1.0, false));
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    Client client;
    ASSERT_TRUE(client.Open(host.SlavePath()));
    ASSERT_EQ(client.Connect(), "Q");
    client.Write("l4ARS8");  // 100 samples/s: paced, this would take 82 s
    // 16384 bytes is 8192 two-byte samples, read within 20 s only because the stream is unpaced.
    const std::string block = client.Read(16384, 20000);
    client.Write("8");
    ASSERT_EQ(block.size(), 16384u);
    std::string expected;
    // 1 V in 10 bits.
    for (int i = 0; i < 8192; ++i) expected += "\x02\x66";  // 614 counts
    EXPECT_EQ(block, expected);
}

TEST(PtyHostTest, LinkPointsAtTheSlaveAndIsReplacedAtomically) {
    const std::string dir = TempDir();
    const std::string link = dir + "/tty";
    PtyHost host(Options{});
    std::string error;
    // Linking needs a started host.
    EXPECT_FALSE(host.Link(link, &error)) << "not started";
    ASSERT_TRUE(host.Start(&error)) << error;
    // A symlink already at the path is replaced.
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    ASSERT_TRUE(host.Link(link, &error)) << error;
    char target[PATH_MAX] = {};
    // readlink adds no terminating zero; the buffer is zeroed and one byte is left for it.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), host.SlavePath());
    Client client;
    ASSERT_TRUE(client.Open(link));
    EXPECT_EQ(client.Connect(), "Q");

    const std::string file = dir + "/file";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A regular file at the path is refused and the error names it.
    EXPECT_FALSE(host.Link(file, &error));
    EXPECT_NE(error.find(file), std::string::npos) << error;
    struct stat st {};
    EXPECT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "a file that is not a symlink is left alone";

    host.Stop();
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link goes with the instrument";
    unlink(file.c_str());
    rmdir(dir.c_str());
}

class HangUpTest : public ::testing::TestWithParam<bool> {};

TEST_P(HangUpTest, TheProgramSeesTheDeviceGo) {
    // True: the instrument hangs up by itself after 10 samples; false: the test hangs up the host.
    const bool byFault = GetParam();
    Options options = DcOnChannel4(0.0);
    if (byFault) {
        options.fault = Fault::HangUpMidBlock;
        options.faultSamples = 10;
    }
    const std::string dir = TempDir();
    const std::string link = dir + "/tty";
    PtyHost host(options);
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    ASSERT_TRUE(host.Link(link, &error)) << error;
    Client client;
    ASSERT_TRUE(client.Open(host.SlavePath()));
    ASSERT_EQ(client.Connect(), "Q");
    client.Write("l4MQS8");
    if (!byFault) {
        // Some samples are read first, so the hang-up comes mid-stream.
        client.Read(10, 5000);
        host.HangUp();
    }
    // Asks for more than a hung-up line will give; the read must end by the hang-up.
    const std::string block = client.Read(1000, 10000);
    EXPECT_TRUE(client.HungUp());
    if (byFault) {
        // At most the 10 samples, one byte each.
        EXPECT_LE(block.size(), 10u);
    }
    EXPECT_TRUE(host.HungUp());
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "a vanished device takes its name along";
    host.Stop();
    rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Ways, HangUpTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ByFault" : "ByHangUp"; });

// Waits (bounded) until the host is away or back.
bool UntilUnplugged(const PtyHost& host, bool away) {
    // Polls every 5 ms for up to 20 s; true when the wanted state was reached.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (host.Unplugged() != away && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return host.Unplugged() == away;
}

// Unplugged, the device and its link vanish after the given samples; it comes
// back at the same link in its power-on state, and goes again after as many.
TEST(PtyHostTest, UnplugTakesTheLinkAwayAndBringsBackAFreshInstrument) {
    Options options;
    // Channel 4 counts, so each round's bytes can be checked for order from 0.
    options.channels[4] = ChannelSignal{};
    options.channels[4].counting = true;
    options.paced = false;
    options.fault = Fault::Unplug;
    options.faultSamples = 300;
    // The device stays away for half a second.
    options.unplugSeconds = 0.5;
    const std::string dir = TempDir();
    const std::string link = dir + "/tty";
    PtyHost host(options);
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    ASSERT_TRUE(host.Link(link, &error)) << error;
    for (int round = 1; round <= 2; ++round) {
        // A new client each round, opened through the link, which must lead to the device that
        // came back.
        Client client;
        ASSERT_TRUE(client.Open(link)) << "round " << round;
        // Power-on state: only '9' at any speed brings the handshake.
        ASSERT_EQ(client.Connect(), "Q") << "round " << round;
        client.Write("l4MQS8");
        const std::string block = client.Read(1000, 10000);
        EXPECT_TRUE(client.HungUp()) << "round " << round;
        // What the line had not delivered goes with the device.
        ASSERT_GT(block.size(), 0u) << "round " << round;
        // Some bytes arrive before the unplug, never more than the 300 samples.
        ASSERT_LE(block.size(), 300u) << "round " << round;
        for (std::size_t j = 0; j < block.size(); ++j) {
            // Numbering starts at 0 in each round: the instrument came back fresh.
            ASSERT_EQ(static_cast<unsigned char>(block[j]), j % 256) << "round " << round;
        }
        ASSERT_TRUE(UntilUnplugged(host, true));
        // Looked while it was away (the count had not moved on), the name is gone.
        struct stat st {};
        const int found = lstat(link.c_str(), &st);
        // Judged only while the device is still away on this round's unplug; otherwise it may
        // already have come back.
        if (host.Unplugged() && host.Unplugs() == round) {
            EXPECT_NE(found, 0) << "the link stays while the device is away";
        }
        ASSERT_TRUE(UntilUnplugged(host, false));
        // One unplug counted per round.
        EXPECT_EQ(host.Unplugs(), round);
        EXPECT_FALSE(host.HungUp());
        char target[PATH_MAX] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        // The link is made again, pointing at the current slave.
        EXPECT_EQ(std::string(target), host.SlavePath());
    }
    host.Stop();
    struct stat st {};
    // Stop removes the link.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    rmdir(dir.c_str());
}

// pelkor-instrument as a process ----------------------------------------

struct Process {
    pid_t pid = -1;
    int out = -1;  // its stdout
    int err = -1;  // its stderr
};

// Runs the instrument with its stdout and stderr on pipes; on a pipe failure it returns pid -1 and
// no descriptors.
Process Spawn(const std::vector<std::string>& args) {
    int out[2], err[2];
    Process p;
    if (pipe(out) != 0 || pipe(err) != 0) return p;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipes' write ends become stdout and stderr and the read ends are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    // The instrument's path is both the program spawned and argv[0].
    std::vector<std::string> all = {PELKOR_INSTRUMENT_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv needs non-const char*; the strings in `all` live until the spawn has returned.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A spawn failure leaves pid -1, but the pipes are still returned for the caller to close.
    if (posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) p.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent keeps only the read ends, so reads see end of file once the child closes its
    // side.
    close(out[1]);
    close(err[1]);
    p.out = out[0];
    p.err = err[0];
    return p;
}

// Reads one byte at a time so nothing past the newline is consumed; stops at newline, end of file,
// error or the deadline, and returns the line without its newline.
std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char c = 0;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Polls in 100 ms slices so the deadline is checked often.
        if (poll(&p, 1, 100) <= 0) continue;
        if (read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // The exit status, or 128 plus the signal number if it was killed; -1 when waitpid fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(InstrumentProcessTest, PublishesTheLinkAnswersAndStopsOnSigterm) {
    const std::string dir = TempDir();
    const std::string link = dir + "/tty";
    Process p = Spawn({"--link", link, "--fast", "--dc", "4:1.0"});
    ASSERT_GT(p.pid, 0);
    // The first line on stdout is the link's path.
    EXPECT_EQ(ReadLine(p.out, 10000), link);
    Client client;
    ASSERT_TRUE(client.Open(link));
    EXPECT_EQ(client.Connect(), "Q");
    client.Write("l4MQS8");
    // 256 samples at 1 V, 153 counts each.
    EXPECT_EQ(client.Read(256, 10000), std::string(256, '\x99'));
    client.Write("8");
    client.Close();
    kill(p.pid, SIGTERM);
    // SIGTERM ends it with status 0 rather than by the signal.
    EXPECT_EQ(Wait(p.pid), 0);
    struct stat st {};
    // It removes its link on the way out.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    close(p.out);
    close(p.err);
    rmdir(dir.c_str());
}

TEST(InstrumentProcessTest, VersionIsTheProjectVersion) {
    Process p = Spawn({"--version"});
    ASSERT_GT(p.pid, 0);
    // The first stdout line names the program and the build's version.
    EXPECT_EQ(ReadLine(p.out, 10000), std::string("pelkor-instrument ") + PELKOR_PROJECT_VERSION);
    EXPECT_EQ(Wait(p.pid), 0);
    close(p.out);
    close(p.err);
}

TEST(InstrumentProcessTest, BadArgumentExitsWithTwoAndNamesIt) {
    Process p = Spawn({"--fault", "flaky"});
    ASSERT_GT(p.pid, 0);
    const std::string message = ReadLine(p.err, 10000);
    // Exit status 2 for a bad argument.
    EXPECT_EQ(Wait(p.pid), 2);
    // The message quotes the rejected value.
    EXPECT_NE(message.find("\"flaky\""), std::string::npos) << message;
    close(p.out);
    close(p.err);
}

}  // namespace
}  // namespace instrument
