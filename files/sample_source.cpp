// Which reader a recording needs, told by its first bytes.
#include "files/sample_source.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "files/sound_file.h"
#include "files/stream_file.h"
#include "files/stream_reader.h"

namespace {

// Text of volts is numbers, signs, points and white space; a binary file has
// other bytes among its first ones.
bool LooksLikeText(const std::string& head) {
    if (head.empty()) return false;
    for (const char c : head) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
        if (u >= 0x7F) return false;
    }
    return true;
}

}  // namespace

std::string SampleSourceFormats() {
    return SoundFilesSupported()
               ? "WAV, FLAC and AIFF files and Pelkor's raw stream recordings"
               : "Pelkor's raw stream recordings only (this build has no WAV, FLAC or AIFF)";
}

std::unique_ptr<CSampleSource> OpenSampleSource(const std::string& path, std::string* error,
                                                const SampleSourceHints& hints) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = path + ": " + why;
        return nullptr;
    };
    // The readers go back and forth in the file: a FIFO or a device cannot.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return fail("not a regular file; a recording is read from a file, moving about in it");
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return fail(errno != 0 ? std::strerror(errno) : "cannot be opened");
    std::string head(kStreamHeaderLength, '\0');
    in.read(head.data(), kStreamHeaderLength);
    head.resize(static_cast<size_t>(in.gcount()));
    in.close();

    // A stream header with a bad field goes to the reader that names it.
    const std::string firstLine = head.substr(0, head.find('\n'));
    if (IsStreamHeader(head) ||
        (head.rfind("pelkor-raw", 0) == 0 && firstLine.find(" stream=") != std::string::npos)) {
        auto reader = std::make_unique<CRawStreamReader>();
        if (!reader->Open(path, error)) return nullptr;
        return reader;
    }
    const std::string opens = "; this opens " + SampleSourceFormats();
    if (head.empty()) return fail("empty" + opens);
    if (head.rfind("pelkor-raw", 0) == 0)
        return fail("saved blocks (--save-raw), which pelkor-measure --input reads" + opens);
    if (!IsSoundFileStart(head) && LooksLikeText(head))
        return fail("text, not a sound file or a raw stream recording" + opens);
    if (!IsSoundFileStart(head) && !SoundFilesSupported())
        return fail("not a recording this build reads" + opens);
    // libsndfile knows more containers than the few magic numbers above.
    auto reader = std::make_unique<CSoundReader>();
    if (!reader->Open(path, error, hints)) return nullptr;
    return reader;
}
