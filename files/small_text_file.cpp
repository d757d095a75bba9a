/*
 * Reads a whole file into a string in 64 KiB pieces, refusing it once the text passes the byte
 * limit, so an oversized file is never read to its end.
 */
#include "files/small_text_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

bool ReadSmallTextFile(const std::string& path, std::string* text, std::string* error,
                       std::size_t limit) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        *error = path + ": is a folder, not a file";
        return false;
    }
    // Cleared so that a stale errno from earlier code is not reported as the reason this open
    // failed.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + (errno != 0 ? std::strerror(errno) : "cannot be opened");
        return false;
    }
    text->clear();
    char buffer[65536];
    // A short last piece fails read() but leaves its bytes counted in gcount(), so they are still
    // appended.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text->append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checked after each append, so the string may briefly hold up to limit plus 65536 bytes
        // before the file is refused.
        if (text->size() > limit) {
            *error = path + ": larger than " + std::to_string(limit / (1024 * 1024)) +
                     " MiB; not a file of this kind";
            return false;
        }
    }
    // End of file sets only eofbit and failbit, so badbit alone marks a real read error.
    if (in.bad()) {
        *error = path + ": read error";
        return false;
    }
    return true;
}
