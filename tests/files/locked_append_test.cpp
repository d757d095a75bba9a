// Appends to one log from several processes at once: no line lost, none torn.
#include "files/locked_append.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "tests/scratch_dir.h"

namespace {

class LockedAppend : public ScratchDirTest {
  protected:
    LockedAppend() : ScratchDirTest("pelkor-append-") {}
};

// Lines far longer than a pipe's atomic write, so only the lock keeps them whole.
std::string Line(int writer, int index) {
    const int length = 1 + (index * 7919 + writer * 104729) % 20000;
    return std::to_string(writer) + ":" + std::to_string(index) + ":" + std::to_string(length) +
           ":" + std::string(length, static_cast<char>('a' + writer)) + "\n";
}

TEST_F(LockedAppend, ProcessesAppendingAtOnceLoseNoLine) {
    const std::string path = Path("runs.jsonl");
    constexpr int kWriters = 4, kLines = 150;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string error;
            for (int i = 0; i < kLines; ++i)
                if (!AppendLocked(path, Line(w, i), &error)) _exit(1);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(path, std::ios::binary);
    std::set<std::pair<int, int>> seen;
    for (std::string line; std::getline(in, line);) {
        line += "\n";
        const int writer = line[0] - '0';
        const int index = std::stoi(line.substr(line.find(':') + 1));
        EXPECT_EQ(line, Line(writer, index)) << "a torn line";
        EXPECT_TRUE(seen.insert({writer, index}).second) << "line " << writer << ":" << index << " twice";
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines)) << "lines lost";
}

// A line left without its newline by a run that died mid-write does not swallow
// the next run's line.
TEST_F(LockedAppend, ATornLastLineKeepsTheNextWhole) {
    const std::string path = Path("runs.jsonl");
    { std::ofstream(path, std::ios::binary) << "{\"cut\":"; }
    std::string error;
    ASSERT_TRUE(AppendLocked(path, "{\"whole\":1}\n", &error)) << error;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{\"cut\":\n{\"whole\":1}\n");
}

}  // namespace
