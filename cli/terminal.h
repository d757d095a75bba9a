// Whether standard error is a terminal, where a progress bar can be drawn; and
// the last check of standard output, which is an output like any file.
#pragma once

#include <string>

bool StandardErrorIsTerminal();

// Flushes standard output (std::cout and the C stream under it) and says
// whether everything written to it arrived: false with *error "cannot write
// standard output: reason" after a failed write (a full disk, a closed pipe).
bool FinishStandardOutput(std::string* error);
