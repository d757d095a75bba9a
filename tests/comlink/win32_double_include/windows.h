// Stands in for the platform's windows.h when the Windows port is built on Linux
// for its tests: the Win32 comm API double that simulates a device.
#pragma once

#include "tests/comlink/win32_double.h"
