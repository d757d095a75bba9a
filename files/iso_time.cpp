/*
 * Formats the system clock as UTC ISO 8601 text with milliseconds through the <chrono> calendar,
 * and checks that time text from a file uses only such characters.
 */
#include "files/iso_time.h"

#include <chrono>
#include <cstdio>

std::string IsoTimeNow() {
    return IsoTimeBefore(0.0);
}

std::string IsoTimeBefore(double ago) {
    using namespace std::chrono;
    // The calendar of <chrono>, so no C library's gmtime_r is needed.
    const auto t = floor<milliseconds>(system_clock::now() -
                                       duration_cast<system_clock::duration>(duration<double>(ago)));
    // t is truncated to milliseconds, so subseconds() counts milliseconds. An ago of 1.5 moves the
    // moment 1500 ms back, and a negative ago gives a later moment.
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss time{t - day};
    char text[96];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

bool LooksLikeIsoTime(const std::string& text) {
    // Only the characters and the length are checked, not their order, so "123" passes.
    if (text.empty() || text.size() > 40) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.' || c == 'T' || c == 'Z' ||
              c == '+'))
            return false;
    }
    return true;
}
