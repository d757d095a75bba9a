// Whole-file replacement through the platform's own file (POSIX or Windows),
// with portable paths, so the Windows build is checked under Wine too.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Fixture over ScratchDirTest; the tests use dir and Path() from it, and the constructor passes it
// the prefix for its scratch folder.
class AtomicFile : public ScratchDirTest {
  protected:
    AtomicFile() : ScratchDirTest("pelkor-atomic-") {}
    static std::string ReadAll(const std::string& path) {
        // u8path lets a UTF-8 path string name the same file on POSIX and Windows, and binary mode
        // keeps the \r\n bytes unchanged, which the exact comparison at the first check relies on.
        std::ifstream in(fs::u8path(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Lists the bare names directly in the scratch folder; the tests compare it with at most one
    // name or only count it, so listing order never matters.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(AtomicFile, CreatesThenReplacesAndLeavesOnlyTheTarget) {
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(Path("out.csv"), "first\r\nline\n", &error)) << error;
    EXPECT_EQ(ReadAll(Path("out.csv")), "first\r\nline\n");  // bytes as given
    // The three writes go from 12 bytes up to 1 MiB and then down to zero bytes, so each
    // replacement must fully overwrite the earlier content, not merely extend it.
    const std::string big(1 << 20, 'x');
    ASSERT_TRUE(WriteFileAtomically(Path("out.csv"), big, &error)) << error;
    EXPECT_EQ(ReadAll(Path("out.csv")), big);
    ASSERT_TRUE(WriteFileAtomically(Path("out.csv"), "", &error)) << error;
    EXPECT_EQ(ReadAll(Path("out.csv")), "");
    EXPECT_EQ(Entries(), std::vector<std::string>{"out.csv"});
}

TEST_F(AtomicFile, FailureNamesThePathAndChangesNothing) {
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(Path("keep.csv"), "keep", &error)) << error;
    fs::create_directory(dir / "folder");
    // Two ways to fail: the parent folder does not exist, and an existing directory stands where
    // the file would go.
    for (const std::string& path :
         {(dir / "missing" / "out.csv").string(), (dir / "folder").string()}) {
        error.clear();
        EXPECT_FALSE(WriteFileAtomically(path, "data", &error)) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    EXPECT_EQ(ReadAll(Path("keep.csv")), "keep");
    EXPECT_EQ(Entries().size(), 2u);  // keep.csv and the folder: no temporary file left
}

}  // namespace
