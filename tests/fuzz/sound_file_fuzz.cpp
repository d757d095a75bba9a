// Sound files (WAV, FLAC, AIFF and what else libsndfile opens) as --input,
// read_recording and the recording window read them: any file either opens,
// and then gives exactly the frames it says, in pieces, with every count on
// its rails and every moment reachable, and its overview is made or refused
// with a reason; or it is refused with a reason that names it. Nothing is
// ever sized from a header's claim.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/sound_file.h"
#include "measurement/recording_overview.h"
#include "tests/fuzz/check.h"

namespace {

const std::string& FilePath() {
    static const std::string path = [] {
        std::random_device random;
        return (std::filesystem::temp_directory_path() /
                ("pelkor-fuzz-sound-" + std::to_string(random()) + ".wav"))
            .string();
    }();
    return path;
}

void CheckRefusal(const std::string& error) {
    FUZZ_CHECK(fuzz::IsShowableReason(error), "refusal without a showable reason: " + error);
    FUZZ_CHECK(error.rfind(FilePath() + ": ", 0) == 0, "refusal that does not name the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = FilePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CSoundReader reader;
    std::string error;
    if (!reader.Open(path, &error)) {
        CheckRefusal(error);
        return 0;
    }
    const SoundInfo info = reader.Info();
    FUZZ_CHECK(info.channels == 1 && info.sampleRate > 0, "opened a file it cannot read");
    FUZZ_CHECK(info.frames >= 0, "frames " + std::to_string(info.frames));
    const bool counts = info.settings.pelkor;
    const int top = info.settings.bits == 10 ? 1023 : 255;

    // Every frame, in pieces: as many as it says, never more.
    std::vector<double> volts(1000);
    std::vector<int> count(1000);
    long long read = 0;
    for (;;) {
        const long long got = counts ? reader.ReadCounts(count.data(), 1000, &error)
                                     : reader.ReadVolts(volts.data(), 1000, &error);
        if (got < 0) {
            CheckRefusal(error);
            break;
        }
        for (long long i = 0; counts && i < got; ++i)
            FUZZ_CHECK(count[i] >= 0 && count[i] <= top, "a count off the rails");
        read += got;
        FUZZ_CHECK(read <= info.frames, "more samples than the file said");
        if (got < 1000) break;
    }
    FUZZ_CHECK(read == info.frames || reader.Info().truncated || !error.empty(),
               "fewer samples than the file said, not flagged: " + std::to_string(read) + " of " +
                   std::to_string(info.frames));

    // A moment anywhere, and nothing past the end.
    const long long at = info.frames / 3;
    if (reader.Seek(at, &error)) {
        const long long got = reader.ReadVolts(volts.data(), 64, &error);
        FUZZ_CHECK(got <= std::min<long long>(64, info.frames - at), "volts read past the end");
    } else {
        CheckRefusal(error);
    }
    FUZZ_CHECK(!reader.Seek(info.frames + 1, &error), "seek past the end");
    reader.Close();

    // The overview, small: made from the samples there, or refused naming the file.
    OverviewSettings settings;
    settings.n = 64;
    settings.maxColumns = 16;
    settings.threads = 1;
    RecordingOverview overview;
    COverviewProgress progress;
    const OverviewEnd end = ComputeRecordingOverview(path, settings, &overview, &progress, &error);
    if (end == OverviewEnd::Failed) {
        CheckRefusal(error);
    } else {
        FUZZ_CHECK(end == OverviewEnd::Done, "cancelled without a cancel");
        FUZZ_CHECK(overview.frames == info.frames, "the overview's frames are not the reader's");
        FUZZ_CHECK(overview.levels.size() ==
                       static_cast<size_t>(overview.columns) * static_cast<size_t>(overview.bins),
                   "overview size");
    }
    return 0;
}
