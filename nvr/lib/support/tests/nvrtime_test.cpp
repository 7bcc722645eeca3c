// Recorder time: calendar conversions checked against GNU date -u, the normalising
// edge cases, exact differences and the wire form.
#include "nvr/lib/support/nvrtime.h"
#include "platform/testing/tools.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Civil {
    int year, month, day;
};

// "<seconds> <day of year, 1-based>" of 12:34:56 UTC on the date, from date -u; nothing when date is missing.
bool date_u(const Civil& c, int64_t* seconds, int* yday1) {
    char cmd[128];
    std::snprintf(cmd, sizeof cmd, "date -u -d '%04d-%02d-%02d 12:34:56' '+%%s %%j' 2>/dev/null", c.year, c.month,
                  c.day);
    FILE* p = popen(cmd, "r");
    if (p == nullptr) return false;
    long long s = 0;
    int j = 0;
    const int n = std::fscanf(p, "%lld %d", &s, &j);
    const int rc = pclose(p);
    if (n != 2 || rc != 0) return false;
    *seconds = s;
    *yday1 = j;
    return true;
}

bool date_available() {
    int64_t s;
    int j;
    return date_u({1970, 1, 1}, &s, &j);
}

void require_date() {
    if (date_available()) return;
    if (platform::testing::in_ci()) FAIL() << "GNU date is required in CI";
    GTEST_SKIP() << "GNU date not found; skipping checks against date -u";
}

constexpr int32_t kNoonish = ((12 * 60 + 34) * 60 + 56) * 1000 + 789;

// Leap years (2000 divisible by 400, 2008 by 4), a century that is no leap year
// (2100), the ends of 2008 and the start of 2009, and the ends of the accepted range.
const std::vector<Civil> kDates = {
    {1970, 1, 1},  {1972, 2, 29},  {1999, 12, 31}, {2000, 1, 1},   {2000, 2, 29},  {2000, 3, 1},
    {2000, 12, 31}, {2007, 12, 31}, {2008, 1, 1},  {2008, 2, 29},  {2008, 12, 31}, {2009, 1, 1},
    {2038, 1, 19}, {2100, 2, 28},  {2100, 3, 1},   {2400, 12, 31}, {2999, 12, 31},
};

TEST(NvrTimeCalendar, MatchesDateUtc) {
    require_date();
    for (const Civil& c : kDates) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        int64_t secs;
        int yday1;
        ASSERT_TRUE(date_u(c, &secs, &yday1));
        EXPECT_EQ(UT_day_of_year(c.year, c.month, c.day), yday1 - 1);
        const NvrTime t{kNoonish, int16_t(yday1 - 1), int16_t(c.year)};
        EXPECT_EQ(UT_nvrtime_to_time64(t), secs);
        EXPECT_EQ(UT_nvrtime_from_seconds(secs, 789), t);
        EXPECT_EQ(UT_utc_to_seconds(c.year - 1900, c.month - 1, c.day, 12, 34, 56), secs);
    }
}

TEST(NvrTimeCalendar, DifferencesAreExactAcrossYearsAndLeapDays) {
    require_date();
    for (size_t i = 0; i + 1 < kDates.size(); ++i) {
        int64_t s1, s2;
        int j1, j2;
        ASSERT_TRUE(date_u(kDates[i], &s1, &j1));
        ASSERT_TRUE(date_u(kDates[i + 1], &s2, &j2));
        const NvrTime a{kNoonish, int16_t(j1 - 1), int16_t(kDates[i].year)};
        const NvrTime b{kNoonish - 789, int16_t(j2 - 1), int16_t(kDates[i + 1].year)};
        EXPECT_EQ(UT_nvrtime_diff(a, b), (s2 - s1) * 1000 - 789) << i;
        EXPECT_EQ(UT_nvrtime_diff(b, a), -((s2 - s1) * 1000 - 789)) << i;
    }
}

TEST(NvrTimeCalendar, DaysInMonth) {
    EXPECT_EQ(UT_days_in_month(2008, 2), 29);
    EXPECT_EQ(UT_days_in_month(2007, 2), 28);
    EXPECT_EQ(UT_days_in_month(1900, 2), 28);
    EXPECT_EQ(UT_days_in_month(2000, 2), 29);
    EXPECT_EQ(UT_days_in_month(2007, 4), 30);
    EXPECT_EQ(UT_days_in_month(2007, 12), 31);
    EXPECT_EQ(UT_days_in_month(2007, 0), 30);
    EXPECT_EQ(UT_days_in_month(2007, 13), 30);
}

TEST(NvrTimeConversion, RangeLimits) {
    EXPECT_EQ(UT_nvrtime_to_time64({0, 0, 2000}), 10957 * 86400LL);
    EXPECT_EQ(UT_nvrtime_to_time64({0, 0, 1968}), -1);
    EXPECT_EQ(UT_nvrtime_to_time64({0, 0, 1969}), -1);
    EXPECT_EQ(UT_nvrtime_to_time64({0, 0, 3000}), -1);
    EXPECT_EQ(UT_nvrtime_to_time64({0, 366, 2008}), -1);
    EXPECT_EQ(UT_nvrtime_to_time64({-1, 0, 2008}), -1);
    EXPECT_EQ(UT_nvrtime_to_time64({UT_MS_PER_DAY, 0, 2008}), -1);
    EXPECT_EQ(UT_nvrtime_from_seconds(0, 500), NvrTime{});
    EXPECT_EQ(UT_utc_to_seconds(69, 11, 31, 0, 0, 0), -1);
    EXPECT_EQ(UT_utc_to_seconds(108, 12, 1, 0, 0, 0), -1);
    EXPECT_EQ(UT_utc_to_seconds(108, -1, 1, 0, 0, 0), -1);
}

TEST(NvrTimeArithmetic, NormaliseAndAdd) {
    NvrTime t{UT_MS_PER_DAY - 1, 364, 2007};  // 23:59:59.999 on 31 December 2007
    UT_nvrtime_add_ms(t, 2);
    EXPECT_EQ(t, (NvrTime{1, 0, 2008}));

    t = {0, 0, 2008};
    UT_nvrtime_add_ms(t, -1);
    EXPECT_EQ(t, (NvrTime{UT_MS_PER_DAY - 1, 364, 2007}));

    t = {0, 365, 2008};  // 31 December of a leap year stays
    UT_nvrtime_normalise(t, true);
    EXPECT_EQ(t, (NvrTime{0, 365, 2008}));
    t = {0, 365, 2007};
    UT_nvrtime_normalise(t, true);
    EXPECT_EQ(t, (NvrTime{0, 0, 2008}));
    t = {0, 365, 2008};  // without the leap rule every year has 365 days
    UT_nvrtime_normalise(t, false);
    EXPECT_EQ(t, (NvrTime{0, 0, 2009}));

    t = {-1, 0, 2001};  // borrowing a day from the previous (leap) year
    UT_nvrtime_normalise(t, true);
    EXPECT_EQ(t, (NvrTime{UT_MS_PER_DAY - 1, 365, 2000}));

    t = {0, 0, 2000};  // large spans move through the years exactly
    UT_nvrtime_add_ms(t, 10000LL * 86400000);
    EXPECT_EQ(UT_nvrtime_diff({0, 0, 2000}, t), 10000LL * 86400000);
    EXPECT_EQ(UT_nvrtime_to_time64(t), (10957 + 10000) * 86400LL);

    t = {0, 0, 32767};  // beyond the 16-bit year: the last moment of the range
    UT_nvrtime_add_ms(t, 400LL * 366 * 86400000);
    EXPECT_EQ(t, (NvrTime{UT_MS_PER_DAY - 1, 364, 32767}));
}

TEST(NvrTimeArithmetic, DifferenceBeyondThe32BitRange) {
    const NvrTime a{0, 10, 2007};
    const NvrTime b{0, 40, 2007};  // 30 days later
    EXPECT_EQ(UT_nvrtime_diff(a, b), 30LL * 86400000);
    EXPECT_EQ(UT_nvrtime_diff(b, a), -30LL * 86400000);
    // 31 December 2008 (day 365 of a leap year) to 1 January 2009: one day, not zero.
    EXPECT_EQ(UT_nvrtime_diff({0, 365, 2008}, {0, 0, 2009}), 86400000LL);
}

TEST(NvrTimeBasics, CompareZeroAndClear) {
    EXPECT_EQ(UT_nvrtime_compare({5, 1, 2007}, {5, 1, 2007}), 0);
    EXPECT_EQ(UT_nvrtime_compare({0, 1, 2007}, {5, 1, 2007}), -1);
    EXPECT_EQ(UT_nvrtime_compare({9, 0, 2008}, {5, 300, 2007}), 1);
    EXPECT_EQ(UT_nvrtime_compare({9, 2, 2007}, {5, 3, 2007}), -1);
    NvrTime t{1, 2, 3};
    EXPECT_FALSE(UT_nvrtime_is_zero(t));
    UT_nvrtime_clear(t);
    EXPECT_TRUE(UT_nvrtime_is_zero(t));
}

TEST(NvrTimeWire, BigEndianFieldsInOrder) {
    std::array<uint8_t, 8> bytes{};
    UT_nvrtime_to_network({0x01020304, 0x0506, 0x07d7}, bytes);
    EXPECT_EQ(bytes, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 0x07, 0xd7}));
    EXPECT_EQ(UT_nvrtime_from_network(bytes), (NvrTime{0x01020304, 0x0506, 0x07d7}));
}

}  // namespace
