// The output policy on Windows: a folder is refused, a read-only file is not
// replaced, anything else is a file replaced whole.
#include <string>

#include "files/output_policy.h"
#include "files/win_text.h"  // windows.h, and UTF-16 paths

// No link is followed here, and no way but Replace is chosen; target is always the path as given.
bool PlanOutput(const std::string& path, OutputPlan* plan, std::string* error) {
    auto fail = [&](const char* why) {
        if (error != nullptr) *error = "cannot write " + path + ": " + why;
        return false;
    };
    *plan = OutputPlan{};
    if (path.empty() || path.back() == '/' || path.back() == '\\') return fail("Is a directory");
    plan->target = path;
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    // When the attributes cannot be read, the path is taken as a new file and exists stays false.
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    plan->exists = true;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail("Is a directory");
    // The read-only attribute refuses the file before anything is written, so such a file is never
    // replaced.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return fail("Access denied");
    return true;
}

std::string TemporaryPattern(const std::string& target) {
    const size_t slash = target.find_last_of("/\\");
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // 248 characters of the name plus ".XXXXXX" make at most 255, however long the name is.
    constexpr size_t kRoom = 255 - 7;  // MAX_PATH components take 255 characters
    if (name.size() > kRoom) name.resize(kRoom);
    const std::string prefix =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    return prefix + name + ".XXXXXX";
}

bool StillReplaceable(const std::string& path, const std::string& target, std::string* error) {
    const DWORD attributes = GetFileAttributesW(Wide(target).c_str());
    // Only a folder now at target blocks the rename; nothing there, or any node that is not a
    // folder, passes.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return true;
    if (error != nullptr) *error = "cannot replace " + path + ": a folder was made there";
    return false;
}
