// The one clock text of files and records.
#pragma once

#include <string>

// The current UTC time with milliseconds, as ISO 8601: "2026-12-11T13:10:24.123Z".
std::string IsoTimeNow();
// The same for a moment `ago` seconds before now.
std::string IsoTimeBefore(double ago);
