#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/terminal.h"

bool StandardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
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
    if (!ok && error != nullptr) {
        // The reason is known only when this flush met it; an earlier write's is gone.
        *error = "cannot write standard output";
        if (err != 0) *error += std::string(": ") + std::strerror(err);
    }
    return ok;
}
