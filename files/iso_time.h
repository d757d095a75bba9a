// The one clock text of files and records.
#pragma once

#include <string>

// The current UTC time with milliseconds, as ISO 8601: "2026-12-11T13:10:24.123Z".
std::string IsoTimeNow();
// The same for a moment `ago` seconds before now.
std::string IsoTimeBefore(double ago);

// True when text is made of what such a time holds (digits, '-', ':', '.',
// 'T', 'Z', '+') and is at most 40 characters: a file's start field that is
// anything else is taken as unknown, never shown or handed on.
bool LooksLikeIsoTime(const std::string& text);
