// An INI profile edited in place: a write changes only its own key's line and
// every other byte of the operator's file stays (comments, foreign sections,
// blank lines, line ends, a byte-order mark). A file that is not a clean INI is
// read as empty and never written.
#pragma once

#include <string>
#include <vector>

#include "files/ini_file.h"
#include "measurement/measurement.h"

// A Profile over an INI file on disk. Every write rereads the file, changes the
// one line and saves the result through WriteFileAtomically, only when the text
// changes. A missing file reads as empty and is created, with its folder, at the
// first write.
class CIniProfile : public Profile {
  public:
    explicit CIniProfile(std::string path);

    int ReadInt(const std::string& section, const std::string& key, int defaultValue) override;
    void WriteInt(const std::string& section, const std::string& key, int value) override;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) override;
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override;
    void RemoveKey(const std::string& section, const std::string& key) override;
    std::vector<std::string> Keys(const std::string& section) override;

    const std::string& Path() const { return path_; }
    // Why the file is never written (not a clean INI, unreadable); empty otherwise.
    const std::string& LoadError() const { return loadError_; }
    // Empty while every save has worked; otherwise why the last one failed.
    const std::string& LastError() const { return lastError_; }
    // Counts the saves that failed, so a caller can tell the operator only once.
    int FailedSaves() const override { return failedSaves_; }

  private:
    // Rereads the file, applies edit to it and saves when the text changed.
    template <typename Edit>
    void Change(Edit edit);
    bool Load(CIniFile* file, std::string* error) const;

    std::string path_;
    CIniFile file_;
    std::string loadError_;
    std::string lastError_;
    int failedSaves_ = 0;
    bool unsaved_ = false;  // memory holds a change the disk has not got
};
