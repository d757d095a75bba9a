// How a run ends when its surroundings do: every ending signal in each mode,
// standard output that fails, an input through a pipe, and one file named for
// two roles. The built program runs as a process of its own where a signal or
// a descriptor of its own is the point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/measure.h"
#include "files/stream_file.h"
#include "instrument/instrument.h"
#include "tests/cli/program.h"
#include "tests/cli/text_helpers.h"

namespace fs = std::filesystem;

namespace {

// A report without its clock times, with one name put for another.
std::string WithoutTimes(const std::string& report, const std::string& name,
                         const std::string& as) {
    std::istringstream in(report);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"started\"") != std::string::npos ||
            line.find("\"finished\"") != std::string::npos) {
            continue;
        }
        for (size_t at; (at = line.find(name)) != std::string::npos;)
            line.replace(at, name.size(), as);
        out += line + "\n";
    }
    return out;
}

class Ending : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/pelkor-ending-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        std::ofstream volts(dir / "volts.txt");
        for (int k = 0; k < 1024; ++k) volts << 0.5 * std::sin(2 * M_PI * 149 * k / 1800.0) << "\n";
    }
    void TearDown() override { fs::remove_all(dir); }
    int Run(const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        return RunMeasure(args, out, err, false);
    }
    // A paced instrument: blocks take their real time, so a signal lands mid-run.
    void StartPaced() {
        instrument::Options options;
        options.paced = true;
        host = std::make_unique<instrument::PtyHost>(options);
        std::string error;
        ASSERT_TRUE(host->Start(&error)) << error;
    }
    // Start and stop bytes: an even count after the handshake means stopped.
    int StartStopBytes() const {
        const std::vector<unsigned char> bytes = host->ReceivedBytes();
        return static_cast<int>(std::count(bytes.begin(), bytes.end(), '8'));
    }
    fs::path dir;
    std::ostringstream out, err;
    std::unique_ptr<instrument::PtyHost> host;
};

struct EndingSignal {
    const char* name;
    int signal;
};

class StreamEnding : public Ending, public ::testing::WithParamInterface<EndingSignal> {};

// SIGINT, SIGTERM and SIGHUP end a stream as its time would: stop byte, drain,
// the recording whole and the report saying "interrupted", exit 130.
TEST_P(StreamEnding, EndsTheStreamCleanly) {
    StartPaced();
    const fs::path json = dir / "s.json", raw = dir / "s.raw";
    CProgram tool({"--device", host->SlavePath(), "--stream", "600", "--samples", "256", "--rate",
                   "6000", "--json", json.string(), "--save-raw", raw.string()},
                  dir / "err.txt");
    ASSERT_GT(tool.pid, 0);
    ASSERT_TRUE(tool.WaitForLines(2)) << ReadAll(dir / "err.txt");
    ASSERT_EQ(kill(tool.pid, GetParam().signal), 0);
    EXPECT_EQ(tool.WaitExit(60), kExitInterrupted) << ReadAll(dir / "err.txt");
    EXPECT_NE(ReadAll(json).find("{\"status\":\"interrupted\",\"end\":\"stopped\""),
              std::string::npos);
    const std::string recording = ReadAll(raw);
    EXPECT_NE(recording.find("complete=1 end=stopped"), std::string::npos)
        << recording.substr(0, 256);
    EXPECT_EQ(StartStopBytes() % 2, 0);
    // s.json, s.raw, err.txt and volts.txt: no temporary left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
}

INSTANTIATE_TEST_SUITE_P(Signals, StreamEnding,
                         ::testing::Values(EndingSignal{"Sigint", SIGINT},
                                           EndingSignal{"Sigterm", SIGTERM},
                                           EndingSignal{"Sighup", SIGHUP}),
                         [](const auto& info) { return info.param.name; });

// The reader of standard output goes away (`| head -2`): the stream ends as on
// Ctrl-C, with the recording whole and the instrument stopped.
TEST_F(Ending, AClosedStandardOutputEndsTheStreamCleanly) {
    StartPaced();
    const fs::path raw = dir / "p.raw";
    CProgram tool({"--device", host->SlavePath(), "--stream", "600", "--samples", "256", "--rate",
                   "6000", "--json", "-", "--save-raw", raw.string()},
                  dir / "err.txt");
    ASSERT_GT(tool.pid, 0);
    ASSERT_TRUE(tool.WaitForLines(2)) << ReadAll(dir / "err.txt");
    tool.CloseOutput();
    EXPECT_EQ(tool.WaitExit(60), kExitInterrupted) << ReadAll(dir / "err.txt");
    EXPECT_NE(ReadAll(raw).find("complete=1 end=stopped"), std::string::npos);
    EXPECT_EQ(StartStopBytes() % 2, 0);
    // p.raw, err.txt and volts.txt: no temporary left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

// SIGHUP between cycles: the report and the saved blocks are written.
TEST_F(Ending, AHangUpEndsACycleRunCleanly) {
    StartPaced();
    const fs::path json = dir / "c.json";
    CProgram tool({"--device", host->SlavePath(), "--samples", "1024", "--count", "1000", "--json",
                   json.string()},
                  dir / "err.txt");
    ASSERT_GT(tool.pid, 0);
    ASSERT_TRUE(tool.WaitForLines(2)) << ReadAll(dir / "err.txt");
    ASSERT_EQ(kill(tool.pid, SIGHUP), 0);
    EXPECT_EQ(tool.WaitExit(60), kExitInterrupted) << ReadAll(dir / "err.txt");
    EXPECT_NE(ReadAll(json).find("\"status\": \"interrupted\""), std::string::npos);
    EXPECT_EQ(StartStopBytes() % 2, 0);
}

// An input FIFO nobody writes to: the open blocks, and one SIGTERM ends it.
TEST_F(Ending, OneSignalEndsABlockedOpenOfTheInput) {
    const fs::path fifo = dir / "in.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CProgram tool({"--input", fifo.string()}, dir / "err.txt");
    ASSERT_GT(tool.pid, 0);
    // Wait until the program is inside open() (it shows in /proc), then signal once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool blocked = false;
    while (!blocked && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string proc = "/proc/" + std::to_string(tool.pid);
        const std::string wchan = ReadAll(proc + "/wchan");
        blocked = wchan.find("fifo") != std::string::npos ||
                  wchan.find("partner") != std::string::npos ||
                  ReadAll(proc + "/syscall").rfind("257 ", 0) == 0;  // openat
    }
    ASSERT_EQ(kill(tool.pid, SIGTERM), 0);
    EXPECT_EQ(tool.WaitExit(30), kExitInterrupted) << ReadAll(dir / "err.txt");
}

// Ctrl-C while a replay waits on a pipe: every block of the samples that came is
// reported (none left with the second thread), the report says "interrupted",
// exit 130.
TEST_F(Ending, ASignalEndsAReplayWithEveryBlockThatCame) {
    const fs::path fifo = dir / "rec.fifo", json = dir / "r.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(json).flush();
    StreamFileHeader header;
    header.format.rateSelection = 12;
    header.format.sampleRate = 6000;
    header.format.sampleCount = 256;
    header.format.resolution = 1;
    header.format.channel = 1;
    header.format.overlap = 75;
    header.format.hop = 64;
    header.averagingMode = 2;
    header.start = "2026-12-13T11:00:00.000Z";
    std::string data = FormatStreamHeader(header);  // open: the pipe's end is the recording's
    const int blocks = 21;
    for (int j = 0; j < 256 + (blocks - 1) * 64 + 30; ++j) {
        const int c =
            512 + static_cast<int>(std::lround(400 * std::sin(2 * M_PI * 437 * j / 6000.0)));
        data += static_cast<char>(c >> 8);
        data += static_cast<char>(c & 0xFF);
    }
    CProgram tool({"--input", fifo.string(), "--json", "-"}, dir / "err.txt", json.c_str());
    ASSERT_GT(tool.pid, 0);
    // Opened once the program reads it (without a reader the open fails at once).
    int fd = -1;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         fd < 0 && std::chrono::steady_clock::now() < until;) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(fd, 0) << ReadAll(dir / "err.txt");
    ASSERT_EQ(fcntl(fd, F_SETFL, 0), 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // Once it waits in read() on the empty pipe, it has taken every byte.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string proc = "/proc/" + std::to_string(tool.pid);
        waiting = ReadAll(proc + "/wchan").find("pipe") != std::string::npos ||
                  ReadAll(proc + "/syscall").rfind("0 ", 0) == 0;  // read
    }
    ASSERT_TRUE(waiting) << ReadAll(dir / "err.txt");
    ASSERT_EQ(kill(tool.pid, SIGINT), 0);
    EXPECT_EQ(tool.WaitExit(30), kExitInterrupted) << ReadAll(dir / "err.txt");
    close(fd);
    const std::string report = ReadAll(json);
    size_t lines = 0;
    for (size_t at = 0; (at = report.find("{\"block\":", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(blocks)) << report;
    EXPECT_NE(report.find("{\"block\":21,\"first_sample\":1280,"), std::string::npos);
    EXPECT_NE(report.find("{\"status\":\"interrupted\",\"end\":\"open\",\"samples\":1566,"
                          "\"blocks\":21,"),
              std::string::npos)
        << report;
}

// Standard output on a full disk: exit 1 with a message, for the report and
// for the text lines alike.
TEST_F(Ending, AFailedStandardOutputIsAnOutputFailure) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string volts = (dir / "volts.txt").string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--input", volts, "--rate", "1800", "--json", "-"},
          std::vector<std::string>{"--input", volts, "--rate", "1800"}}) {
        CProgram tool(args, dir / "err.txt", "/dev/full");
        ASSERT_GT(tool.pid, 0);
        EXPECT_EQ(tool.WaitExit(30), kExitOutputFailed) << args.size();
        EXPECT_NE(ReadAll(dir / "err.txt").find("cannot write standard output"), std::string::npos)
            << ReadAll(dir / "err.txt");
    }
}

// An input through a pipe gives what the file gives: the sniff of its format
// and the reading share one descriptor.
TEST_F(Ending, APipedInputGivesWhatTheFileGives) {
    const std::string volts = (dir / "volts.txt").string();
    ASSERT_EQ(Run({"--input", volts, "--rate", "1800", "--json", "-"}), kExitMeasured) << err.str();
    const std::string fromFile = out.str();
    // A recorded stream too, from the demo instrument.
    const std::string raw = (dir / "demo.raw").string();
    ASSERT_EQ(Run({"--demo", "--stream", "1", "--samples", "256", "--save-raw", raw}),
              kExitMeasured)
        << err.str();
    ASSERT_EQ(Run({"--input", raw, "--json", "-"}), kExitMeasured) << err.str();
    const std::string streamFromFile = out.str();

    for (const auto& [path, expected] :
         {std::pair<std::string, std::string>{volts, fromFile}, {raw, streamFromFile}}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const std::string data = ReadAll(path);
        std::thread writer([&] {
            size_t done = 0;
            while (done < data.size()) {
                const ssize_t n = write(fds[1], data.data() + done, data.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            close(fds[1]);
        });
        std::vector<std::string> args = {"--input", "/dev/fd/" + std::to_string(fds[0]), "--json",
                                         "-"};
        if (path == volts) {
            args.push_back("--rate");
            args.push_back("1800");
        }
        const int code = Run(args);
        writer.join();
        close(fds[0]);
        EXPECT_EQ(code, kExitMeasured) << err.str();
        // The reports differ only in the name of the source and the clock.
        const std::string name = "/dev/fd/" + std::to_string(fds[0]);
        EXPECT_EQ(WithoutTimes(out.str(), name, path), WithoutTimes(expected, name, path)) << path;
    }
}

// One file for two roles is refused before anything runs, and stays as it was.
TEST_F(Ending, OneFileForTwoRolesIsRefusedAndKept) {
    const std::string volts = (dir / "volts.txt").string();
    const std::string before = ReadAll(volts);
    fs::create_symlink(volts, dir / "alias.json");
    EXPECT_EQ(Run({"--input", volts, "--rate", "1800", "--json", (dir / "alias.json").string()}),
              kExitBadArguments);
    EXPECT_NE(err.str().find("--input and --json name the same file"), std::string::npos)
        << err.str();
    EXPECT_EQ(Run({"--demo", "--save-raw", (dir / "x").string(), "--json", (dir / "x").string()}),
              kExitBadArguments);
    EXPECT_NE(err.str().find("--json and --save-raw name the same file"), std::string::npos)
        << err.str();
    EXPECT_EQ(ReadAll(volts), before);
    EXPECT_FALSE(fs::exists(dir / "x"));
}

// A silent block says so beside its figures, in the text and in the report.
TEST_F(Ending, ASilentBlockIsTold) {
    std::ofstream zero(dir / "zero.txt");
    for (int k = 0; k < 1024; ++k) zero << "0\n";
    zero.close();
    ASSERT_EQ(Run({"--input", (dir / "zero.txt").string(), "--rate", "1800"}), kExitMeasured);
    EXPECT_NE(out.str().find("(silent: every sample is the same)"), std::string::npos) << out.str();
    ASSERT_EQ(Run({"--input", (dir / "zero.txt").string(), "--rate", "1800", "--json", "-"}),
              kExitMeasured);
    EXPECT_NE(out.str().find("\"silent\": true"), std::string::npos);
    ASSERT_EQ(Run({"--input", (dir / "volts.txt").string(), "--rate", "1800", "--json", "-"}),
              kExitMeasured);
    EXPECT_EQ(out.str().find("silent"), std::string::npos);
    // A stream's blocks say it too, each on its own line; a signal is not silent.
    const std::vector<std::string> stream = {"--demo", "--stream", "1", "--samples", "256"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = stream;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    ASSERT_EQ(Run(with({"--signal", "1:dc:0"})), kExitMeasured) << err.str();
    EXPECT_NE(out.str().find("Block 1 "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("(silent: every sample is the same)"), std::string::npos) << out.str();
    ASSERT_EQ(Run(with({"--signal", "1:dc:0", "--json", "-"})), kExitMeasured) << err.str();
    EXPECT_NE(out.str().find("\"silent\":true"), std::string::npos) << out.str();
    ASSERT_EQ(Run(with({"--json", "-"})), kExitMeasured) << err.str();
    EXPECT_EQ(out.str().find("silent"), std::string::npos) << out.str();
}

}  // namespace
