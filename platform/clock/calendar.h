// Calendar time in the form the Windows-born code works with: a record of
// year ... milliseconds with its day of the week, and file times, 100-ns units
// since 1601-01-01 00:00 UTC. Times are int64 inside; local time follows the
// C library's time-zone rules (tzdata, historical changes included).
#pragma once

#include <cstdint>

#include "platform/clock/clock.h"

namespace platform::clock {

// The fields of a calendar time. day_of_week: 0 Sunday ... 6 Saturday.
struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;  // 1 ... 12
    uint16_t day_of_week = 0;
    uint16_t day = 0;  // 1 ... 31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;

    bool operator==(const SystemTime&) const = default;
};

// A calendar time from its fields (day of the week and milliseconds zero).
constexpr SystemTime calendar_time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    SystemTime t;
    t.year = uint16_t(year);
    t.month = uint16_t(month);
    t.day = uint16_t(day);
    t.hour = uint16_t(hour);
    t.minute = uint16_t(minute);
    t.second = uint16_t(second);
    return t;
}

// 100-ns units since 1601-01-01 00:00 UTC.
using FileTime = int64_t;
inline constexpr int64_t kFileTimeUnitsPerSecond = 10'000'000;
inline constexpr int64_t kFileTimeUnitsPerMilli = 10'000;
// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

// Valid for seconds within about ±29000 years of 1970.
constexpr FileTime file_time_from_unix(int64_t seconds) {
    return (seconds + kSecondsFrom1601To1970) * kFileTimeUnitsPerSecond;
}
constexpr FileTime file_time_from_wall(WallTime wall) {
    return file_time_from_unix(0) + wall.time_since_epoch().count() * kFileTimeUnitsPerMilli;
}
// Whole seconds since 1970, rounded down.
int64_t unix_from_file_time(FileTime ft);

// The UTC calendar time of a file time; false before 1601 or after year 30827
// (the range the record's users accept).
[[nodiscard]] bool file_time_to_system_time(FileTime ft, SystemTime& utc);
// The file time of a UTC calendar time; false when a field is out of range
// (a day the month does not have, hour 24, ...). day_of_week is not read.
[[nodiscard]] bool system_time_to_file_time(const SystemTime& utc, FileTime& out);

// The local calendar time of seconds since 1970 (milliseconds 0); false when
// the C library cannot convert it.
[[nodiscard]] bool local_system_time(int64_t unix_seconds, SystemTime& local);

}  // namespace platform::clock
