// An event line as the recording engine writes it into its event files and streams:
// "Thu Jan 10 00:00:00.000 2008[ LOCAL=+0900]:camera:CODE:priority:text", the time in UTC.
#pragma once

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace model_testing {

struct EventLineParts {
    int64_t time = 0;  // seconds since 1970, UTC
    int ms = 0;
    std::string camera{};
    std::string code{};  // e.g. "MOTN1"
    int priority = 3;
    std::string text{};
    std::string zone{};  // the local zone's offset after "LOCAL=", e.g. "+0900"; empty: none written
};

inline std::string EventLine(const EventLineParts& e) {
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t tt = e.time;
    struct tm u {};
    gmtime_r(&tt, &u);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%s %s %02d %02d:%02d:%02d.%03d %04d", kDays[u.tm_wday],
                  kMonths[u.tm_mon], u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, e.ms, u.tm_year + 1900);
    std::string line = stamp;
    if (!e.zone.empty()) line += " LOCAL=" + e.zone;
    return line + ":" + e.camera + ":" + e.code + ":" + std::to_string(e.priority) + ":" + e.text;
}

}  // namespace model_testing
