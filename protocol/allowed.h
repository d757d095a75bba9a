// The instrument's settings as messages name them: "allowed: 0 to 6".
#pragma once

#include <string>

#include "protocol/tables.h"

// "0 to 6".
inline std::string AllowedChannels() {
    return std::to_string(kMinChannel) + " to " + std::to_string(kMaxChannel);
}

// The resolutions in bits, by resolution setting (0 and 1).
inline constexpr int kResolutionBits[2] = {8, 10};
// "8, 10".
inline std::string AllowedBits() {
    return std::to_string(kResolutionBits[0]) + ", " + std::to_string(kResolutionBits[1]);
}
