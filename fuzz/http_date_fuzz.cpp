// Fuzz target for the HTTP date parser of the user-file transfers: any
// Last-Modified value parses or is refused; a parsed date is a real calendar
// time, and its IMF-fixdate text parses back to the same time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/check.h"
#include "nvr/viewer/model/login/http_date.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    platform::clock::SystemTime t;
    if (!NVR_ParseHttpDate(text, t, 2026)) return 0;
    platform::clock::FileTime ft = 0;
    check(platform::clock::system_time_to_file_time(t, ft), "a parsed date is a calendar time");
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    check(t.day_of_week < 7 && t.month >= 1 && t.month <= 12, "weekday and month in range");
    char again[64];
    std::snprintf(again, sizeof again, "%s, %02u %s %04u %02u:%02u:%02u GMT", kDays[t.day_of_week], t.day,
                  kMonths[t.month - 1], t.year, t.hour, t.minute, t.second);
    platform::clock::SystemTime back;
    check(NVR_ParseHttpDate(again, back, 2026) && back == t, "the IMF-fixdate text parses back");
    return 0;
}
