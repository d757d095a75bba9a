#include "measurement/ini_profile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "files/atomic_file.h"

// A file that cannot be read or is not clean INI is swapped for an empty CIniFile, so reads return
// their defaults. The non-empty loadError_ then blocks every write, so the operator's file is
// never overwritten.
CIniProfile::CIniProfile(std::string path) : path_(std::move(path)) {
    std::string error;
    if (!Load(&file_, &error)) {
        loadError_ = error + "; it is left unchanged and the settings are not saved";
        file_ = CIniFile();
    } else if (!file_.IsClean()) {
        loadError_ = path_ + " is not a valid INI file (" + file_.Problem() +
                     "); it is left unchanged and the settings are not saved";
        file_ = CIniFile();
    }
}

bool CIniProfile::Load(CIniFile* file, std::string* error) const {
    std::error_code ec;
    const auto status = std::filesystem::status(path_, ec);
    // This is checked before ec so that a missing file counts as an empty profile rather than as a
    // read error. The file is created at the first write.
    if (status.type() == std::filesystem::file_type::not_found) {
        *file = CIniFile();
        return true;
    }
    if (ec) {
        *error = "cannot read " + path_ + ": " + ec.message();
        return false;
    }
    if (status.type() == std::filesystem::file_type::directory) {
        *error = path_ + " is a folder, not a settings file";
        return false;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        *error = path_ + " is not a regular file";
        return false;
    }
    // errno is cleared so that a failed open reports its own errno, or "cannot be opened" when the
    // stream set none.
    errno = 0;
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path_ + ": " +
                 (errno != 0 ? std::strerror(errno) : "cannot be opened");
        return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        *error = "cannot read " + path_;
        return false;
    }
    *file = CIniFile(bytes.str());
    return true;
}

template <typename Edit>
void CIniProfile::Change(Edit edit) {
    // Only real save failures go through fail and raise failedSaves_. A blocked write caused by a
    // load error sets lastError_ without counting.
    auto fail = [&](const std::string& why) {
        lastError_ = "cannot save the settings to " + path_ + ": " + why;
        ++failedSaves_;
    };
    if (!loadError_.empty()) {
        lastError_ = loadError_;
        return;
    }
    // The file as it is now, so an edit made meanwhile by hand is kept.
    CIniFile current;
    std::string error;
    if (!Load(&current, &error)) return fail(error);
    if (!current.IsClean())
        return fail("it is no longer a valid INI file (" + current.Problem() + ")");
    // The edit returns false both when nothing changed and when it refused the value; a non-empty
    // error tells the two apart. file_ still takes the reread text, so reads follow any edit made
    // by hand.
    if (!edit(current, &error)) {
        file_ = current;
        if (!error.empty()) return fail(error);
        lastError_.clear();
        return;  // nothing changed: nothing to write
    }
    // file_ holds the edited text before the write, so if the save fails the new value is still
    // read back for the rest of the run.
    file_ = current;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    // The folder is created only when it is missing. A path with no folder part writes into the
    // current directory.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return fail("cannot create the folder " + folder.string() + ": " + ec.message());
    }
    if (!WriteFileAtomically(path_, current.Text(), &error)) return fail(error);
    lastError_.clear();
}

int CIniProfile::ReadInt(const std::string& section, const std::string& key, int defaultValue) {
    const auto value = file_.Value(section, key);
    if (!value) return defaultValue;
    // A key whose text ParseProfileInt cannot read falls back to defaultValue, just like a missing
    // key.
    return ParseProfileInt(*value).value_or(defaultValue);
}

std::string CIniProfile::ReadString(const std::string& section, const std::string& key,
                                       const std::string& defaultValue) {
    return file_.Value(section, key).value_or(defaultValue);
}

void CIniProfile::WriteInt(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

void CIniProfile::WriteString(const std::string& section, const std::string& key,
                                 const std::string& value) {
    // Every write calls Change, so each one rereads and may rewrite the whole file.
    Change([&](CIniFile& file, std::string* error) { return file.Set(section, key, value, error); });
}

void CIniProfile::RemoveKey(const std::string& section, const std::string& key) {
    Change([&](CIniFile& file, std::string*) { return file.Remove(section, key); });
}

std::vector<std::string> CIniProfile::Keys(const std::string& section) {
    return file_.Keys(section);
}
