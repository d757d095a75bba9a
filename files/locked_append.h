// Appends a record to a shared log file so that runs appending at the same time
// lose no line and never interleave: one write in append mode under an
// exclusive lock of the file, waited for within a bound.
#pragma once

#include <string>

inline constexpr int kAppendLockWaitMs = 10000;

// Appends data (a whole line or lines) to path, creating it. When the file does
// not end in a newline (a run that died mid-write), a newline goes first, so the
// new line stays whole. False with *error naming the path and the reason, also
// when another writer held the lock for longer than waitMs.
bool AppendLocked(const std::string& path, const std::string& data, std::string* error,
                  int waitMs = kAppendLockWaitMs);
