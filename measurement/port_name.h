// The --port grammar of pelkor and pelkor-measure: one parser, so both programs
// take the same forms.
#pragma once

#include <string>
#include <string_view>

// What --port named: a COM number (1..16, 0 when only a path was given) and a
// device path (empty when only a number was given).
struct PortName {
    int comPort = 0;
    std::string path;
};

// Parses "COMn" (COM in either case, n = 1..16), "COMn=PATH" or "PATH", where
// PATH is absolute. false with *error naming the text in single quotes and what
// was expected; *out is then unchanged.
bool ParsePortName(std::string_view text, PortName* out, std::string* error);
