// Calendar records and file times (see calendar.h).
#include "platform/clock/calendar.h"

#include <chrono>
#include <ctime>
#include <limits>

namespace platform::clock {

namespace {

// Converts between 100-ns counts since 1601, UTC calendar records and local calendar records. Both
// UTC directions pass through a day count relative to 1970 and the chrono calendar types, while
// the time of day is split off or summed with plain integer arithmetic. Local time leaves the zone
// rules to localtime_r. The functions returning bool write their output only after every check has
// passed, so a refused call leaves the caller's value as it was.
constexpr int kLastYear = 30827;

// Integer division truncates toward zero, so an inexact negative quotient comes out one too high:
// -1 / 10'000'000 gives 0, corrected here to -1.
int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

int64_t unix_from_file_time(FileTime ft) {
    return floor_div(ft, kFileTimeUnitsPerSecond) - kSecondsFrom1601To1970;
}

bool file_time_to_system_time(FileTime ft, SystemTime& utc) {
    using namespace std::chrono;
    // With negative counts gone, / and % below round down, which keeps ms_of_day within 0 ...
    // 86'399'999.
    if (ft < 0) return false;
    const int64_t ms_total = ft / kFileTimeUnitsPerMilli;
    const int64_t day_count = ms_total / 86'400'000;
    int64_t ms_of_day = ms_total % 86'400'000;
    // Days since 1601-01-01 to days since 1970-01-01 (134774 days apart).
    const sys_days date{days{day_count - kSecondsFrom1601To1970 / 86'400}};
    const year_month_day ymd{date};
    if (int(ymd.year()) > kLastYear) return false;
    SystemTime t;
    t.year = uint16_t(int(ymd.year()));
    t.month = uint16_t(unsigned(ymd.month()));
    t.day = uint16_t(unsigned(ymd.day()));
    t.day_of_week = uint16_t(weekday{date}.c_encoding());
    t.hour = uint16_t(ms_of_day / 3'600'000);
    ms_of_day %= 3'600'000;
    t.minute = uint16_t(ms_of_day / 60'000);
    ms_of_day %= 60'000;
    t.second = uint16_t(ms_of_day / 1000);
    t.milliseconds = uint16_t(ms_of_day % 1000);
    utc = t;
    return true;
}

bool system_time_to_file_time(const SystemTime& utc, FileTime& out) {
    using namespace std::chrono;
    if (utc.year < 1601 || utc.year > kLastYear || utc.hour > 23 || utc.minute > 59 || utc.second > 59 ||
        utc.milliseconds > 999) {
        return false;
    }
    const year_month_day ymd{year{utc.year}, month{utc.month}, day{utc.day}};
    // Must come before sys_days, whose result is unspecified for an invalid month or day.
    if (!ymd.ok()) return false;
    const int64_t days_since_1970 = sys_days{ymd}.time_since_epoch().count();
    // Days before 1970 are negative: 1969-12-31 23:59:59.999 gives -60'000 + 59'999 = -1.
    const int64_t ms = ((days_since_1970 * 24 + utc.hour) * 60 + utc.minute) * 60'000 + utc.second * 1000 +
                       utc.milliseconds;
    out = file_time_from_unix(0) + ms * kFileTimeUnitsPerMilli;
    return true;
}

bool local_system_time(int64_t unix_seconds, SystemTime& local) {
    if (unix_seconds < std::numeric_limits<time_t>::min() || unix_seconds > std::numeric_limits<time_t>::max())
        return false;
    const time_t t = time_t(unix_seconds);
    struct tm tm {};
    if (::localtime_r(&t, &tm) == nullptr) return false;
    // Widened before adding 1900, as tm_year near the top of int would overflow.
    const int64_t year = int64_t(tm.tm_year) + 1900;
    if (year < 1601 || year > kLastYear) return false;
    local.year = uint16_t(year);
    local.month = uint16_t(tm.tm_mon + 1);
    local.day_of_week = uint16_t(tm.tm_wday);
    local.day = uint16_t(tm.tm_mday);
    local.hour = uint16_t(tm.tm_hour);
    local.minute = uint16_t(tm.tm_min);
    // A leap second (60) is shown as the last second of its minute, as the record allows no 60.
    local.second = uint16_t(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    local.milliseconds = 0;
    return true;
}

}  // namespace platform::clock
