// Names typed by an operator (a window, a unit) match without regard to ASCII case.
#pragma once

#include <cctype>
#include <cstddef>
#include <string_view>

inline bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}
