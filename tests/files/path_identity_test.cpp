// One path, one role: the same file named twice, however it is spelled.
#include "files/path_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class PathIdentity : public ::testing::Test {
  protected:
    // in.txt has a hard link and a symbolic link to it; sub exists so that sub/.. spellings
    // resolve.
    void SetUp() override {
        char name[] = "/tmp/pelkor-identity-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        std::ofstream(dir / "in.txt") << "1\n";
        fs::create_hard_link(dir / "in.txt", dir / "hard.txt");
        fs::create_symlink(dir / "in.txt", dir / "soft.txt");
        fs::create_directory(dir / "sub");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string P(const char* name) const { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(PathIdentity, TheSameFileUnderAnyNameIsRefusedNamingBothRoles) {
    struct Case {
        std::string a, b;
    };
    // Existing files are compared as the file itself; the two new.json cases do not exist, so they
    // can only match by their cleaned-up names.
    const std::vector<Case> same = {
        {P("in.txt"), P("in.txt")},
        {P("in.txt"), P("hard.txt")},           // a hard link: one inode
        {P("in.txt"), P("soft.txt")},           // a symbolic link
        {P("in.txt"), P("sub/../in.txt")},      // another spelling
        {P("new.json"), P("sub/../new.json")},  // not there yet: by name
        {P("new.json"), (dir / "." / "new.json").string()},
    };
    for (const Case& c : same) {
        std::string error;
        // --csv is empty and so takes no part; the error names the first and later role and the
        // later path.
        EXPECT_FALSE(PathsAreDistinct({{"--input", c.a}, {"--csv", ""}, {"--json", c.b}}, &error))
            << c.a << " " << c.b;
        EXPECT_EQ(error, "--input and --json name the same file: " + c.b);
    }
}

TEST_F(PathIdentity, DistinctFilesStandardStreamsAndCharacterDevicesPass) {
    std::string error;
    // out.json and sub/out.json share a file name but not a folder, so they are distinct; the
    // empty --save-raw is skipped.
    EXPECT_TRUE(PathsAreDistinct({{"--input", P("in.txt")},
                                  {"--json", P("out.json")},
                                  {"--csv", P("sub/out.json")},
                                  {"--save-raw", ""}},
                                 &error))
        << error;
    // "-" used for two roles and /dev/null used twice are both allowed.
    EXPECT_TRUE(PathsAreDistinct({{"--input", "-"}, {"--json", "-"}}, &error)) << error;
    EXPECT_TRUE(PathsAreDistinct({{"--json", "/dev/null"}, {"--csv", "/dev/null"}}, &error))
        << error;
}

}  // namespace
