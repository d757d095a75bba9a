// The Win32 communications API for the Windows port. The Linux test build puts
// a windows.h of its own first on the include path, a double that simulates a
// device, so this file names only the platform's header.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
