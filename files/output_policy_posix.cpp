// The output policy on POSIX: the node's kind decides the way.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "files/output_policy.h"

namespace {


}  // namespace

// "rec/a/out" gives "rec/a", "/out" gives "/", and "out" gives ".".
std::string OutputFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A trailing '/' is refused before any lookup, since such a path can only name a folder.
bool PlanOutput(const std::string& path, OutputPlan* plan, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = "cannot write " + path + ": " + why;
        return false;
    };
    *plan = OutputPlan{};
    if (path.empty() || path.back() == '/') return fail(std::strerror(EISDIR));
    plan->target = path;
    // The file a link names is written, through any chain of links; a link to
    // nowhere creates the file it names.
    for (int hops = 0;; ++hops) {
        struct stat link {};
        // A path that cannot be looked at, or that is not a link, ends the walk. Forty hops
        // without reaching a non-link gives ELOOP.
        if (lstat(plan->target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        if (hops == 40) return fail(std::strerror(ELOOP));
        std::string next(PATH_MAX, '\0');
        // readlink writes no terminating NUL; its return value gives the length the buffer is cut
        // to.
        const ssize_t n = readlink(plan->target.c_str(), next.data(), next.size());
        if (n < 0) return fail(std::strerror(errno));
        next.resize(static_cast<size_t>(n));
        // A relative link target is taken from the link's own folder: a link "out/rec" holding
        // "../data/rec" leads to "out/../data/rec".
        if (next.empty() || next[0] != '/') next = OutputFolder(plan->target) + "/" + next;
        plan->target = next;
    }
    struct stat st {};
    if (stat(plan->target.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(std::strerror(errno));
        // Only a missing node becomes a new file, with way left as Replace and exists left false.
        // Any other stat failure is refused.
        return true;  // a new regular file
    }
    plan->exists = true;
    if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
    if (S_ISSOCK(st.st_mode)) return fail("it is a socket, not a file");
    if (S_ISBLK(st.st_mode)) return fail("it is a block device, not a file");
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
        return fail("it is not a file");
    }
    // A file its owner made read-only is not replaced behind its back.
    if (access(plan->target.c_str(), W_OK) != 0) return fail(std::strerror(errno));
    // After these checks only a regular file, a FIFO or a character device remains; the last two
    // are written in place.
    if (!S_ISREG(st.st_mode)) plan->way = OutputWay::Direct;
    return true;
}

std::string TemporaryPattern(const std::string& target) {
    const std::string folder = OutputFolder(target);
    const auto slash = target.rfind('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    // name + ".XXXXXX": the name is cut, never the random part.
    const std::string suffix = ".XXXXXX";
    // With a limit of 255 the name keeps 248 characters, so a 300-character name gives a
    // 255-character pattern whose six X's mkstemp can replace.
    const size_t room = static_cast<size_t>(limit) - suffix.size();
    if (name.size() > room) name.resize(room);
    const std::string prefix =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    return prefix + name + suffix;
}

bool StillReplaceable(const std::string& path, const std::string& target, std::string* error) {
    struct stat st {};
    // lstat does not follow a link, so a link made at target in the meantime counts as not
    // replaceable, as a FIFO does.
    if (lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    if (error != nullptr) {
        *error = "cannot replace " + path + ": " +
                 (S_ISFIFO(st.st_mode) ? "a FIFO" : "something other than a file") +
                 " was made there while the run wrote it";
    }
    return false;
}
