// What this build does with WAV and FLAC: with libsndfile, a file written is
// read back; without it (the Windows cross build, run under Wine), every
// operation says that the build reads and writes only the raw and text formats.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "files/sound_file.h"

namespace {

namespace fs = std::filesystem;

TEST(SoundFilesInThisBuild, EitherRoundTripOrSayTheBuildHasNone) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path dir = fs::temp_directory_path() / ("pelkor-support-" + std::to_string(stamp));
    ASSERT_TRUE(fs::create_directories(dir));
    const std::string flac = (dir / "x.flac").string();
    SoundSettings settings;
    settings.bits = 8;
    settings.sampleRate = 100;
    CSoundWriter writer;
    CSoundReader reader;
    std::string error;
    const int counts[] = {0, 1, 127, 128, 255};
    if (SoundFilesSupported()) {
        ASSERT_TRUE(writer.Open(flac, RecordingFormat::Flac, settings, &error)) << error;
        ASSERT_TRUE(writer.WriteCounts(counts, 5));
        ASSERT_TRUE(writer.Finish("stopped", &error)) << error;
        ASSERT_TRUE(reader.Open(flac, &error)) << error;
        int back[6] = {};
        EXPECT_EQ(reader.ReadCounts(back, 6, &error), 5);
        EXPECT_TRUE(std::equal(counts, counts + 5, back));
    } else {
        EXPECT_FALSE(writer.Open(flac, RecordingFormat::Flac, settings, &error));
        EXPECT_EQ(error, flac + ": this build reads and writes only the raw and text formats");
        EXPECT_FALSE(fs::exists(flac));
        std::ofstream(flac, std::ios::binary) << "fLaC";
        EXPECT_TRUE(LooksLikeSoundFile(flac));  // known, so the message can be given
        error.clear();
        EXPECT_FALSE(reader.Open(flac, &error));
        EXPECT_EQ(error, flac + ": this build reads and writes only the raw and text formats");
    }
    reader.Close();
    fs::remove_all(dir);
}

}  // namespace
