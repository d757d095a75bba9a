// How every writer in the program treats the path it is given, so a recording,
// a report and a saved block all do the same to the same kind of node:
//   a regular file (or a new one) is replaced whole, by way of a temporary file
//     beside it that is renamed over it when finished;
//   a FIFO or a character device is written directly (renaming over it would
//     put a plain file where the node was);
//   a symbolic link is followed: its target is written, and the link stays;
//   a folder, a block device or a socket is refused before anything is written.
// A replaced file keeps the rights (mode, and owner where allowed) it had; a
// new one gets those open(2) would give it. A read-only file is not replaced.
// CGrowingFile and WriteFileAtomically follow it; another writer calls
// PlanOutput and TemporaryPattern, or writes through a CGrowingFile.
#pragma once

#include <string>

enum class OutputWay {
    Replace,  // regular or new: a temporary beside `target`, renamed over it
    Direct,   // FIFO or character device: opened and written in place
};

struct OutputPlan {
    OutputWay way = OutputWay::Replace;
    std::string target;  // the node written: a link's target, otherwise the path
    bool exists = false;
};

// A FIFO gets this long for a reader to appear, and a direct output this long
// to take a byte, before the write fails.
constexpr int kOutputStreamWaitMs = 10000;

// Decides how path is written, or refuses it. False with *error "cannot write
// PATH: reason" for a folder, block device, socket or other node, a read-only
// file, or a path that cannot be looked at.
bool PlanOutput(const std::string& path, OutputPlan* plan, std::string* error);

// Whether target may still be replaced by a rename: true when nothing is there
// or a regular file is. False with *error "cannot replace PATH: ..." when
// something else (a FIFO, a device, a folder) was made there meanwhile; its
// reader would wait for ever on a node that the rename took away.
bool StillReplaceable(const std::string& path, const std::string& target, std::string* error);

// The folder a path names its file in: "." for a bare name (POSIX paths).
std::string OutputFolder(const std::string& path);

// A mkstemp pattern ("...XXXXXX") for a temporary beside target whose name is
// never longer than the folder allows, however long target's own name is.
std::string TemporaryPattern(const std::string& target);
