// A fixture with a fresh folder of its own for each test, removed with all it
// holds after the test, however the test ended.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

class ScratchDirTest : public ::testing::Test {
  protected:
    // prefix: the folder's name before its time stamp, e.g. "pelkor-sound-".
    explicit ScratchDirTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(stamp));
        ASSERT_TRUE(std::filesystem::create_directories(dir));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    std::filesystem::path dir;

  private:
    std::string prefix_;
};
