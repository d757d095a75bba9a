/*
 * Finds, among the paths given for different roles, two that name one file, by comparing each path
 * with every earlier one. Each path is reduced to an identity: device and inode from stat when the
 * file exists, and an absolute, normalised name from the filesystem library. Empty paths and "-"
 * take no part, and a character device on either side never clashes.
 */
#include "files/path_identity.h"

#include <sys/stat.h>

#include <filesystem>

namespace {

struct Identity {
    bool exists = false;
    bool shareable = false;
    unsigned long long device = 0, inode = 0;
    std::string name;
};

Identity Identify(const std::string& path) {
    Identity id;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.shareable = S_ISCHR(st.st_mode);
        id.device = static_cast<unsigned long long>(st.st_dev);
        id.inode = static_cast<unsigned long long>(st.st_ino);
    }
    std::error_code ec;
    // On an error, ec is set and the path as given is compared instead. weakly_canonical resolves
    // links only in the part of the path that exists.
    const auto name = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    id.name = ec ? path : name.lexically_normal().string();
    return id;
}

}  // namespace

bool PathsAreDistinct(const std::vector<PathRole>& roles, std::string* error) {
    std::vector<std::pair<const PathRole*, Identity>> seen;
    for (const PathRole& r : roles) {
        if (r.path.empty() || r.path == "-") continue;
        Identity id = Identify(r.path);
        for (const auto& [other, known] : seen) {
            if (id.shareable || known.shareable) continue;
            // Windows gives no inode numbers through stat: its names are compared.
            const bool same = id.exists && known.exists && id.inode != 0
                                  ? id.device == known.device && id.inode == known.inode
                                  : id.name == known.name;
            if (same) {
                if (error != nullptr) {
                    *error = other->role + " and " + r.role + " name the same file: " + r.path;
                }
                return false;
            }
        }
        seen.emplace_back(&r, std::move(id));
    }
    return true;
}
