// Pelkor's raw stream recordings (files/stream_file.h: a header line and then
// the instrument's bytes) read in pieces: memory stays fixed however long the
// file. The file is not trusted: the samples present are what is read, whatever
// its header's byte count says, and Info() says where the two disagree.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "files/sample_source.h"
#include "files/sound_file.h"
#include "files/stream_file.h"

class CRawStreamReader final : public CSampleSource {
  public:
    CRawStreamReader() = default;
    ~CRawStreamReader() override = default;
    CRawStreamReader(const CRawStreamReader&) = delete;
    CRawStreamReader& operator=(const CRawStreamReader&) = delete;

    // Opens path. False with *error naming the path and the reason: unreadable,
    // a header cut short or broken (the field and what it allows). A header
    // flagged incomplete, one whose byte count disagrees with the file's length
    // and a half sample at the end open: the whole samples present are read (of
    // a file flagged complete, no more than its header counts: bytes after them
    // are none of the recording's),
    // Info().settings.complete is false where the file is not whole,
    // Info().truncated where it is shorter than its header says or cut mid-sample,
    // and Info().note says what was found.
    bool Open(const std::string& path, std::string* error);
    const SoundInfo& Info() const override { return info_; }
    const StreamFileHeader& Header() const { return header_; }
    long long ReadVolts(double* volts, long long count, std::string* error) override;
    // The counts as the instrument sent them: a 10-bit sample is its high byte
    // x 256 + its low byte, as the cycle decodes it.
    long long ReadCounts(int* counts, long long count, std::string* error) override;
    bool Seek(long long frame, std::string* error) override;
    void Close();

  private:
    std::ifstream file_;
    SoundInfo info_;
    StreamFileHeader header_;
    int bytesPerSample_ = 1;
    long long dataOffset_ = kStreamHeaderLength;
    long long next_ = 0;  // frame the next read starts at
    std::vector<unsigned char> bytes_;
    std::vector<int> counts_;
};
