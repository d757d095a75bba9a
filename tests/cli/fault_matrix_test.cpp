// Every fault of the stand-in instrument, taken by the built program once as
// one cycle and once as a three-second stream: both end with the same exit
// status and name the same cause, and a stream that delivered no complete block
// never reports success. The two runs of a fault go side by side, each with a
// stand-in of its own; the faults that wait out a timeout make this slow.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "cli/measure.h"
#include "tests/cli/text_helpers.h"

namespace fs = std::filesystem;

namespace {

struct Ended {
    int code = -1;
    std::string out, err;
};

// The program with args, bounded by timeout(1) should it ever hang.
Ended RunProgram(const std::string& args, const fs::path& dir, const char* tag) {
    const fs::path out = dir / (std::string(tag) + ".out");
    const fs::path err = dir / (std::string(tag) + ".err");
    const std::string command = "timeout -k 5 60 " + std::string(PELKOR_MEASURE_PATH) + " " + args +
                                " >" + out.string() + " 2>" + err.string();
    const int status = std::system(command.c_str());
    Ended r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

// The summary line's block count of a streamed JSON report, -1 without one.
long long StreamBlocks(const std::string& json) {
    const size_t at = json.rfind("\"blocks\":");
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + 9);
}

// The over-range warnings of err taken out; how many there were in *count.
std::string WithoutOverRange(const std::string& err, int* count) {
    std::string rest;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(at, end - at);
        if (line.find("over range") != std::string::npos) {
            ++*count;
        } else {
            rest += line;
        }
        at = end;
    }
    return rest;
}

// Whether the report counts samples at the rails: the stream's summary by its
// clipped blocks, the cycle's record by its over-range samples.
bool ClippedInJson(const std::string& json) {
    auto numberAfter = [&json](const char* key, size_t from) {
        const size_t at = json.find(key, from);
        if (at == std::string::npos) return -1LL;
        const size_t colon = json.find(':', at);
        return std::atoll(json.c_str() + colon + 1);  // atoll skips the space
    };
    const long long blocks = numberAfter("\"over_range_blocks\"", 0);
    if (blocks >= 0) return blocks > 0;
    const size_t record = json.find("\"over_range\"");
    return record != std::string::npos && numberAfter("\"samples\"", record) > 0;
}

struct FaultCase {
    const char* fault;
    int code;
    const char* cause;  // in both runs' standard error; empty for a measurement
    // Random bytes in place of samples reach the rails now and then: the
    // over-range warning is then the one word allowed on standard error.
    bool mayClip = false;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.fault;
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {
  protected:
    void SetUp() override {
        char name[] = "/tmp/pelkor-faults-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_P(FaultMatrix, CycleAndStreamEndAlike) {
    const FaultCase& c = GetParam();
    const std::string demo = std::string("--demo --fault ") + c.fault + " --json - ";
    auto cycleRun = std::async(std::launch::async,
                               [&] { return RunProgram(demo + "--count 1", dir, "cycle"); });
    auto streamRun = std::async(std::launch::async,
                                [&] { return RunProgram(demo + "--stream 3", dir, "stream"); });
    const Ended cycle = cycleRun.get();
    const Ended stream = streamRun.get();

    EXPECT_EQ(cycle.code, c.code) << cycle.err;
    EXPECT_EQ(stream.code, c.code) << stream.err;
    for (const Ended* r : {&cycle, &stream}) {
        if (c.cause[0] != '\0') {
            EXPECT_NE(r->err.find(c.cause), std::string::npos) << r->err;
        } else if (c.mayClip) {
            int warnings = 0;
            EXPECT_EQ(WithoutOverRange(r->err, &warnings), "");
            // Said on standard error exactly when the JSON counts clipped samples.
            EXPECT_EQ(warnings > 0, ClippedInJson(r->out)) << r->err << r->out;
        } else {
            EXPECT_EQ(r->err, "");
        }
        // The dialog's words stay in the dialog.
        EXPECT_EQ(r->err.find("Click OK"), std::string::npos) << r->err;
    }
    const long long blocks = StreamBlocks(stream.out);
    if (stream.code == kExitMeasured) {
        EXPECT_GT(blocks, 0) << "a stream without a complete block reported success\n"
                             << stream.out;
    }
    if (c.code != kExitMeasured) {
        EXPECT_NE(stream.out.find("\"status\":\"failed\""), std::string::npos) << stream.out;
        EXPECT_NE(cycle.out.find("\"status\": \"failed\""), std::string::npos) << cycle.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatrix,
    ::testing::Values(
        FaultCase{"none", kExitMeasured, ""},
        FaultCase{"silent-after-start", kExitAcquisition, "acquisition timeout on /dev/pts/"},
        // The block stops at 64 samples of the 128 asked for.
        FaultCase{"short-block", kExitAcquisition, "acquisition timeout on /dev/pts/"},
        // What follows the stop byte is drained and forgotten.
        FaultCase{"extra-bytes", kExitMeasured, ""},
        // Noise after the speed change is drained; noise in place of samples is
        // a signal like any other.
        FaultCase{"garbage", kExitMeasured, "", true},
        FaultCase{"no-reply", kExitNoInstrument, "did not answer the handshake"},
        FaultCase{"late-reply", kExitNoInstrument, "did not answer the handshake"},
        FaultCase{"double-reply", kExitNoInstrument, "did not answer the handshake"},
        FaultCase{"wrong-reply", kExitNoInstrument, "did not answer the handshake"},
        FaultCase{"hang-up-mid-block", kExitAcquisition, "lost device /dev/pts/"},
        FaultCase{"stall", kExitAcquisition, "acquisition timeout on /dev/pts/"},
        FaultCase{"chatter", kExitAcquisition, "COM1:Error (/dev/pts/"},
        FaultCase{"never-stops", kExitAcquisition, "keeps sending on /dev/pts/"}),
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.fault; *p != '\0'; ++p) {
            if (*p != '-') name += *p;
        }
        return name;
    });

}  // namespace
