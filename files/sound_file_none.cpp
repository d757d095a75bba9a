// Sound files in a build without libsndfile (the Windows cross build): every
// operation fails with kNoSoundFilesText, so the raw and text formats remain.
#include "files/sound_file.h"

namespace {

// Every failure in this build gives this one reason, prefixed with the path so the message names
// the file; a null error is allowed and only the false result remains.
bool Unsupported(const std::string& path, std::string* error) {
    if (error != nullptr) *error = path + ": " + kNoSoundFilesText;
    return false;
}

}  // namespace

bool SoundFilesSupported() {
    return false;
}

struct CSoundReader::Impl {};

CSoundReader::CSoundReader() = default;
CSoundReader::~CSoundReader() = default;
void CSoundReader::Close() {}

bool CSoundReader::Open(const std::string& path, std::string* error, const SampleSourceHints&) {
    // Resets info_ first, so Info() after the failed Open holds only this path and no details of a
    // file opened before.
    info_ = SoundInfo();
    info_.path = path;
    return Unsupported(path, error);
}

long long CSoundReader::ReadVolts(double*, long long, std::string* error) {
    Unsupported(info_.path, error);
    return -1;
}

long long CSoundReader::ReadCounts(int*, long long, std::string* error) {
    Unsupported(info_.path, error);
    return -1;
}

// Nothing is ever read in this build, so there is never an end of data to report.
bool CSoundReader::ReadEnded(bool, std::string*) {
    return false;
}

bool CSoundReader::Seek(long long, std::string* error) {
    return Unsupported(info_.path, error);
}

bool ReadSoundFile(const std::string& path, SoundRecording*, std::string* error, long long) {
    return Unsupported(path, error);
}

struct CSoundWriter::Impl {};

CSoundWriter::CSoundWriter() = default;
CSoundWriter::~CSoundWriter() = default;

bool CSoundWriter::IsOpen() const {
    return false;
}

bool CSoundWriter::Open(const std::string& path, RecordingFormat, const SoundSettings&,
                        std::string* error) {
    // path_ is kept even though Open fails, so Path() still names the file that was asked for.
    path_ = path;
    return Unsupported(path, error);
}

bool CSoundWriter::WriteCounts(const int*, int) {
    return false;
}

bool CSoundWriter::Finish(const std::string&, std::string* error) {
    // Open never succeeds here, so Finish always reports that no recording is open.
    if (error != nullptr) *error = "no recording is open";
    return false;
}
