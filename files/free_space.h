// Room left on the file system that holds a path.
#pragma once

#include <string>

// Bytes an unprivileged writer may still add on the file system of path (a
// file or a folder; for a file not yet there, its folder). -1 when the
// system cannot tell.
long long FreeSpaceAt(const std::string& path);
