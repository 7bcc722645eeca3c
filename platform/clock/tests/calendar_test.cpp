// Calendar records, file times and local time.
#include "platform/clock/calendar.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/testing/scoped_time_zone.h"

using namespace platform::clock;

namespace {

// Checks file times, UTC records and local times against fixed expected values. The first test
// takes each instant from file time to record and back, so an error in either direction shows. The
// second feeds in records that are out of range and expects a refusal with the output untouched.
// The last converts under a different zone for each row.
SystemTime st(int y, int mo, int dow, int d, int h, int mi, int s, int ms) {
    // The values follow SystemTime's declaration order, weekday before day: st(1970, 1, 4, 1, ...)
    // is Thursday, 1 January.
    return SystemTime{uint16_t(y), uint16_t(mo), uint16_t(dow), uint16_t(d),
                      uint16_t(h), uint16_t(mi), uint16_t(s),   uint16_t(ms)};
}

}  // namespace

TEST(Calendar, FileTimesAndUtcRecordsAgreeWithTheCalendar) {
    // The well-known file time of 1970-01-01 00:00 UTC.
    EXPECT_EQ(file_time_from_unix(0), 116'444'736'000'000'000);
    // 1500 ms are 15'000'000 units on top of the 1970 value.
    EXPECT_EQ(file_time_from_wall(WallTime{std::chrono::milliseconds{1500}}), 116'444'736'015'000'000);
    struct Case {
        int64_t unix_ms;
        SystemTime utc;
    } cases[] = {
        {-11'644'473'600'000, st(1601, 1, 1, 1, 0, 0, 0, 0)},  // a Monday
        {0, st(1970, 1, 4, 1, 0, 0, 0, 0)},                    // a Thursday
        {-1, st(1969, 12, 3, 31, 23, 59, 59, 999)},
        {951'782'400'123, st(2000, 2, 2, 29, 0, 0, 0, 123)},
        {2'147'483'647'000, st(2038, 1, 2, 19, 3, 14, 7, 0)},
    };
    for (const Case& c : cases) {
        const FileTime ft = file_time_from_unix(0) + c.unix_ms * kFileTimeUnitsPerMilli;
        SystemTime got;
        ASSERT_TRUE(file_time_to_system_time(ft, got)) << c.unix_ms;
        EXPECT_EQ(got, c.utc) << c.unix_ms;
        FileTime back = 0;
        ASSERT_TRUE(system_time_to_file_time(c.utc, back)) << c.unix_ms;
        EXPECT_EQ(back, ft);
        // The expected value must round down too: for -1 ms, (-1 - 999) / 1000 is -1, where plain
        // division would give 0.
        EXPECT_EQ(unix_from_file_time(ft), c.unix_ms >= 0 ? c.unix_ms / 1000 : (c.unix_ms - 999) / 1000);
    }
    // A recognisable filler, so that any field written before the refusal would show.
    SystemTime unchanged = st(1, 1, 1, 1, 1, 1, 1, 1);
    EXPECT_FALSE(file_time_to_system_time(-1, unchanged));
    EXPECT_EQ(unchanged, st(1, 1, 1, 1, 1, 1, 1, 1));
}

TEST(Calendar, RecordsWithFieldsOutOfRangeHaveNoFileTime) {
    const SystemTime bad[] = {
        st(2001, 2, 0, 29, 0, 0, 0, 0),  // 2001 is no leap year
        st(1900, 2, 0, 29, 0, 0, 0, 0),  // nor is 1900
        st(2001, 13, 0, 1, 0, 0, 0, 0),  st(2001, 0, 0, 1, 0, 0, 0, 0),    st(2001, 4, 0, 31, 0, 0, 0, 0),
        st(2001, 1, 0, 1, 24, 0, 0, 0),  st(2001, 1, 0, 1, 0, 60, 0, 0),   st(2001, 1, 0, 1, 0, 0, 60, 0),
        st(2001, 1, 0, 1, 0, 0, 0, 1000), st(1600, 12, 0, 31, 0, 0, 0, 0),
    };
    for (const SystemTime& t : bad) {
        FileTime ft = 7;
        EXPECT_FALSE(system_time_to_file_time(t, ft)) << t.year << "-" << t.month << "-" << t.day;
        EXPECT_EQ(ft, 7);
    }
    FileTime leap = 0;
    // 2000 is divisible by 400 and so has the 29 February that 1900 lacks.
    EXPECT_TRUE(system_time_to_file_time(st(2000, 2, 0, 29, 0, 0, 0, 0), leap));
}

TEST(Calendar, LocalTimeFollowsTheZoneRules) {
    struct Case {
        // POSIX zone strings count hours west of Greenwich as positive: "JST-9" is nine hours
        // ahead of UTC, and "EST5" turns 20:45:52 UTC into 15:45:52.
        const char* tz;
        int64_t unix_seconds;
        SystemTime local;
    } cases[] = {
        {"UTC0", 0, st(1970, 1, 4, 1, 0, 0, 0, 0)},
        {"JST-9", 0, st(1970, 1, 4, 1, 9, 0, 0, 0)},
        {"UTC0", -1, st(1969, 12, 3, 31, 23, 59, 59, 0)},
        {"EST5", -2'147'483'648, st(1901, 12, 5, 13, 15, 45, 52, 0)},
        // Summer and winter under one rule set: 2021-07-01 and 2021-01-01 00:00 UTC.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1'625'097'600, st(2021, 7, 4, 1, 2, 0, 0, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1'609'459'200, st(2021, 1, 5, 1, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        // Set before the conversion, since localtime_r works from the process's current zone.
        platform::testing::ScopedTimeZone tz(c.tz);
        SystemTime got;
        ASSERT_TRUE(local_system_time(c.unix_seconds, got)) << c.tz << " " << c.unix_seconds;
        EXPECT_EQ(got, c.local) << c.tz << " " << c.unix_seconds;
    }
}
