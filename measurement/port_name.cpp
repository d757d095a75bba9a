/*
 * Turns one --port argument into a PortName: a device path alone, COMn, or COMn=PATH, and explains
 * the rejection of anything else. The absolute-path test comes first, so a path that holds '=' is
 * taken whole, and *out is written only on success.
 */
#include "measurement/port_name.h"

#include <charconv>

#include "analysis/name_match.h"
#include "measurement/state.h"

namespace {

bool IsAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

}  // namespace

bool ParsePortName(std::string_view text, PortName* out, std::string* error) {
    const std::string quoted = "'" + std::string(text) + "'";
    // A device path (a /dev/serial/by-id name or a node): its COM number, if any,
    // is the COM database's business.
    if (IsAbsolute(text)) {
        *out = PortName{0, std::string(text)};
        return true;
    }
    // Only the first '=' splits the text; with none, eq is npos and name is the whole text. For
    // example, "com3=/dev/ttyUSB0" gives the name "com3" and the path "/dev/ttyUSB0".
    const size_t eq = text.find('=');
    const std::string_view name = text.substr(0, eq);
    // The letters of COM in either case, as Windows takes them.
    const bool prefixed = name.size() > 3 && SameText(name.substr(0, 3), "COM");
    int n = 0;
    const std::string_view digits = prefixed ? name.substr(3) : std::string_view();
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // from_chars must consume every digit after COM. So "COM3x" and "COM+3" fail, and a bare "COM"
    // already fails the size test. "COM03" reads as 3.
    const bool whole = prefixed && r.ec == std::errc() && r.ptr == digits.data() + digits.size();
    if (!whole || n < kMinComPort || n > kMaxComPort) {
        *error = quoted +
                 ": expected COM1 to COM16, optionally COMn=PATH, or a device path such as "
                 "/dev/serial/by-id/...";
        return false;
    }
    PortName parsed{n, {}};
    if (eq != std::string_view::npos) {
        const std::string_view path = text.substr(eq + 1);
        if (path.empty()) {
            *error = quoted + ": the path is empty";
            return false;
        }
        if (!IsAbsolute(path)) {
            *error = quoted + ": the path must be absolute, such as /dev/ttyUSB0";
            return false;
        }
        parsed.path = std::string(path);
    }
    *out = std::move(parsed);
    return true;
}
