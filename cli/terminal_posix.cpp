#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/terminal.h"

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool FinishStandardOutput(std::string* error) {
    errno = 0;
    std::cout.flush();
    int err = errno;
    bool ok = !std::cout.fail();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        ok = false;
        if (errno != 0) err = errno;
    }
    // A file on a network disk may report its failure only when it is closed;
    // the descriptor goes, the C stream stays for the library's own exit.
    const int copy = dup(STDOUT_FILENO);
    if (ok && copy >= 0) {
        if (fsync(copy) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) {
            ok = false;
            err = errno;
        }
    }
    if (copy >= 0) close(copy);
    if (!ok && error != nullptr) {
        // The reason is known only when this flush met it; an earlier write's is gone.
        *error = "cannot write standard output";
        if (err != 0) *error += std::string(": ") + std::strerror(err);
    }
    return ok;
}
