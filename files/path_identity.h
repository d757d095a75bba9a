// One path, one role: the same file named for two outputs, or for the input and
// an output, would lose one of them (or the input) to the other.
#pragma once

#include <string>
#include <vector>

struct PathRole {
    std::string role;  // "--input", "--json", ...
    std::string path;  // empty: not given; "-": standard input or output, never compared
};

// False with *error "ROLE and ROLE name the same file: PATH" when two roles name
// one file: by device and inode where it exists (links and other spellings
// included), by its absolute, normalised name where it does not yet. Character
// devices (/dev/null) are shared freely.
bool PathsAreDistinct(const std::vector<PathRole>& roles, std::string* error);
