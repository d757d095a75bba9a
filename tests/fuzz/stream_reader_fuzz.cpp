// Pelkor's raw stream recordings as the recording window reads them: any file
// either opens, and then gives exactly its whole samples present (for a
// finished one, those its header counts), in order and byte for byte, or is
// refused with a reason that names it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/sample_source.h"
#include "files/stream_reader.h"
#include "tests/fuzz/check.h"

namespace {

const std::string& FilePath() {
    static const std::string path = [] {
        std::random_device random;
        return (std::filesystem::temp_directory_path() /
                ("pelkor-fuzz-stream-" + std::to_string(random()) + ".raw"))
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
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Which reader the window takes: the raw one for a stream header, none for
    // saved blocks (sound files go to libsndfile, which is not fuzzed here).
    if (text.rfind("pelkor-raw", 0) == 0) {
        std::string error;
        const std::unique_ptr<CSampleSource> source = OpenSampleSource(path, &error);
        if (!source) {
            CheckRefusal(error);
        } else {
            FUZZ_CHECK(dynamic_cast<CRawStreamReader*>(source.get()) != nullptr,
                       "a pelkor-raw file opened by another reader");
        }
    }

    CRawStreamReader reader;
    std::string error;
    if (!reader.Open(path, &error)) {
        CheckRefusal(error);
        return 0;
    }
    const SoundInfo& info = reader.Info();
    const int bits = info.settings.bits;
    FUZZ_CHECK(bits == 8 || bits == 10, "bits " + std::to_string(bits));
    const long long bps = bits == 10 ? 2 : 1;
    const long long present = static_cast<long long>(size) - kStreamHeaderLength;
    FUZZ_CHECK(present >= 0, "opened without a whole header");
    // A finished recording's count holds: bytes after it are none of its samples.
    const long long said = reader.Header().bytes;
    const bool extra = reader.Header().complete && present > said;
    const long long kept = extra ? said : present;
    FUZZ_CHECK(info.frames == kept / bps, "frames are not the whole samples of the recording");
    FUZZ_CHECK(info.sampleRate > 0 && info.settings.sampleCount > 0, "rate or N");
    FUZZ_CHECK(info.note.empty() || fuzz::IsShowableReason(info.note), "note: " + info.note);
    if (info.settings.complete) {
        FUZZ_CHECK(reader.Header().complete && said <= present,
                   "complete, but the file is shorter than the header's count");
        FUZZ_CHECK(!info.truncated, "complete and truncated");
    }
    FUZZ_CHECK(info.truncated == (present < said || (present % bps != 0 && !extra)),
               "truncated where the file is not short, or not where it is");

    // Every whole sample, in pieces, as the bytes present.
    std::vector<int> counts(777);
    std::string back;
    for (;;) {
        const long long got = reader.ReadCounts(counts.data(), 777, &error);
        FUZZ_CHECK(got >= 0, "read error: " + error);
        for (long long i = 0; i < got; ++i) {
            FUZZ_CHECK(counts[i] >= 0 && counts[i] < (bps == 2 ? 65536 : 256), "count range");
            if (bps == 2) back += static_cast<char>(counts[i] >> 8);
            back += static_cast<char>(counts[i] & 0xFF);
        }
        if (got < 777) break;
    }
    FUZZ_CHECK(back == text.substr(kStreamHeaderLength, static_cast<size_t>(info.frames * bps)),
               "samples read are not the file's");

    // A moment anywhere, in volts.
    const long long at = info.frames / 3;
    FUZZ_CHECK(reader.Seek(at, &error), "seek within the file: " + error);
    std::vector<double> volts(64);
    const long long got = reader.ReadVolts(volts.data(), 64, &error);
    FUZZ_CHECK(got == std::min<long long>(64, info.frames - at), "volts read");
    FUZZ_CHECK(fuzz::AllFinite(volts.data(), static_cast<int>(got)), "volts finite");
    FUZZ_CHECK(!reader.Seek(info.frames + 1, &error), "seek past the end");
    CheckRefusal(error);
    return 0;
}
