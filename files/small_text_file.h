// A small text file read whole (a test plan, a mask), refused past a bound so a
// wrong path to a large file cannot take the memory.
#pragma once

#include <cstddef>
#include <string>

inline constexpr std::size_t kSmallTextFileLimit = 4 * 1024 * 1024;

// False with *error "PATH: reason" when the file cannot be read or is larger
// than limit bytes.
bool ReadSmallTextFile(const std::string& path, std::string* text, std::string* error,
                       std::size_t limit = kSmallTextFileLimit);
