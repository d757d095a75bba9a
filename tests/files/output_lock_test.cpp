// One writer per output: a second writer of the same file, in another process
// or this one and by any spelling, is refused naming the holder; a lock left
// by a killed run takes nothing.
#include "files/output_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/scratch_dir.h"

namespace {

class OutputLockTest : public ScratchDirTest {
  protected:
    OutputLockTest() : ScratchDirTest("pelkor-lock-") {}
};

TEST_F(OutputLockTest, ASecondWriterIsRefusedNamingTheHolderUntilItEnds) {
    const std::string path = Path("run.json");
    std::filesystem::create_symlink("run.json", Path("link.json"));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        COutputLock lock;
        std::string error;
        if (!lock.Acquire(path, &error)) _exit(2);
        if (write(ready[1], "l", 1) != 1) _exit(3);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    const std::string held = " is being written by another run (pid " + std::to_string(child) + ")";
    for (const std::string& spelling : {path, Path("link.json"), Path("./run.json")}) {
        COutputLock second;
        std::string error;
        EXPECT_FALSE(second.Acquire(spelling, &error)) << spelling;
        EXPECT_EQ(error, spelling + held);
    }
    // Killed: the kernel drops its lock; the file it left takes nothing.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    COutputLock after;
    std::string error;
    EXPECT_TRUE(after.Acquire(path, &error)) << error;
    // Two writers in one process exclude each other as well.
    COutputLock again;
    EXPECT_FALSE(again.Acquire(Path("link.json"), &error));
    EXPECT_EQ(error, Path("link.json") + " is being written by another run (pid " +
                         std::to_string(getpid()) + ")");
    after.Release();
    EXPECT_FALSE(std::filesystem::exists(OutputLockPath(path)));  // no litter once released
    EXPECT_TRUE(again.Acquire(path, &error)) << error;
}

TEST_F(OutputLockTest, WhatIsWrittenInPlaceTakesNoLock) {
    COutputLock a, b;
    std::string error;
    EXPECT_TRUE(a.Acquire("/dev/null", &error)) << error;
    EXPECT_TRUE(b.Acquire("/dev/null", &error)) << error;
    EXPECT_FALSE(a.Acquire(Path("missing/x.json"), &error));
    EXPECT_NE(error.find("missing/x.json"), std::string::npos) << error;
}

}  // namespace
