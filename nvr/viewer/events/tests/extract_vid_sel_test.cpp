// The export range dialog's rules: the range it opens with, OK's decision (past midnight, the
// one-hour limit) and the daylight-saving hours under Europe/Berlin, whose changes are read from
// tzdata by zdump rather than from the code under test.
#include "nvr/viewer/events/export/extract_vid_sel.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock/calendar.h"
#include "platform/testing/scoped_time_zone.h"
#include "platform/testing/tools.h"

using platform::clock::SystemTime;
using platform::testing::ScopedTimeZone;

namespace {

// Seconds of a UTC calendar time, by the calendar's own arithmetic (no zone involved).
int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
    const SystemTime t = platform::clock::calendar_time(year, month, day, hour, minute, second);
    platform::clock::FileTime ft = 0;
    // EXPECT, since an ASSERT cannot be used in a function that returns a value: a failed
    // conversion fails the test but the helper still returns.
    EXPECT_TRUE(platform::clock::system_time_to_file_time(t, ft));
    return platform::clock::unix_from_file_time(ft);
}

SystemTime RangeDay(int year, int month, int day) {
    return platform::clock::calendar_time(year, month, day);
}

// The date fields are zero because only the time of day counts here; ExtractVidSelOk gets the day
// as an argument of its own.
SystemTime PickerAt(int hour, int minute, int second) {
    return platform::clock::calendar_time(0, 0, 0, hour, minute, second);
}

// The clock changes of Europe/Berlin in `year` as tzdata gives them (zdump -v): the first
// second of each new offset, and whether daylight saving begins there.
struct Change {
    // Unix seconds in UTC: at - 1 still has the old offset, `at` already the new one.
    int64_t at = 0;
    bool to_summer = false;
};
// Walks zdump's lines in time order and keeps the moments where the isdst flag flips. For 2008
// that gives 30 March 01:00 UTC, to summer, and 26 October 01:00 UTC, back again.
std::vector<Change> BerlinChanges(int year) {
    const std::string out = platform::testing::run("zdump -v -c " + std::to_string(year) + "," +
                                                   std::to_string(year + 1) + " Europe/Berlin");
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<Change> changes;
    std::istringstream lines(out);
    std::string line;
    // -1 means no line read yet: the first one only sets the state to compare with and is never
    // reported as a change.
    int lastDst = -1;
    while (std::getline(lines, line)) {
        // "Europe/Berlin  Sun Mar 30 01:00:00 2008 UT = Sun Mar 30 03:00:00 2008 CEST isdst=1 gmtoff=7200"
        char month[4] = {};
        int day = 0, hour = 0, minute = 0, second = 0, y = 0, dst = -1;
        const size_t isdst = line.find("isdst=");
        if (isdst == std::string::npos) continue;
        // The starred fields, zone name and weekday, are skipped and not counted, so a full match
        // is six: month, day, hour, minute, second and year. %3s leaves room for the terminator in
        // month[4].
        if (std::sscanf(line.c_str(), "%*s %*s %3s %d %d:%d:%d %d UT", month, &day, &hour, &minute, &second,
                        &y) != 6)
            continue;
        // 6 is the length of "isdst="; atoi stops at the blank after the digit.
        dst = std::atoi(line.c_str() + isdst + 6);
        int m = 0;
        while (m < 12 && std::string(kMonths[m]) != month) ++m;
        // zdump prints the last second before a change and then the first one after it. The flag
        // differs on the second of the pair, 01:00:00 after 00:59:59, so the time taken is the
        // first second of the new offset. The month index counts from 0, hence m + 1.
        if (lastDst != -1 && dst != lastDst)
            changes.push_back({Utc(y, m + 1, day, hour, minute, second), dst == 1});
        lastDst = dst;
    }
    return changes;
}

}  // namespace

// The second argument, 5000, plays the present. A start of 0 or an end of -1 makes the whole range
// count as not given, even if the other end is usable, and both ends become the present.
TEST(ExtractVidSel, OpensAtThePresentWithoutARange) {
    const struct {
        ExtractRange given;
        ExtractRange opened;
    } cases[] = {
        {{0, 0}, {5000, 5000}},
        {{0, 4000}, {5000, 5000}},
        {{4000, -1}, {5000, 5000}},
        {{3000, 4000}, {3000, 4000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractVidSelInitial(c.given, 5000), c.opened) << c.given.start << " " << c.given.end;
}

TEST(ExtractVidSel, OkTakesTheDaysTimesPastMidnightAndAtMostAnHour) {
    // The pickers hold local times while the expected ranges are in UTC, so the zone has to be set
    // before ExtractVidSelOk converts anything. 10:00 on the picker is 08:00 UTC.
    ScopedTimeZone zone("Europe/Berlin");
    // 10 June 2008 is summer time (UTC + 2).
    const SystemTime day = RangeDay(2008, 6, 10);
    const ExtractRange opened{Utc(2008, 6, 10, 8, 0, 0), Utc(2008, 6, 10, 8, 1, 0)};
    const struct {
        SystemTime from, to;
        bool accept;
        ExtractRange range;
    } cases[] = {
        {PickerAt(10, 0, 0), PickerAt(10, 1, 0), true, opened},
        // 23:40 to 00:10: the end moves to the next day, 30 minutes.
        {PickerAt(23, 40, 0),
         PickerAt(0, 10, 0),
         true,
         {Utc(2008, 6, 10, 21, 40, 0), Utc(2008, 6, 10, 22, 10, 0)}},
        {PickerAt(10, 0, 0),
         PickerAt(11, 0, 0),
         true,
         {Utc(2008, 6, 10, 8, 0, 0), Utc(2008, 6, 10, 9, 0, 0)}},
        // One second over the hour: refused with 681.
        {PickerAt(10, 0, 0),
         PickerAt(11, 0, 1),
         false,
         {Utc(2008, 6, 10, 8, 0, 0), Utc(2008, 6, 10, 9, 0, 1)}},
        // The end before the start by a little: nearly a whole day, refused.
        {PickerAt(10, 0, 0),
         PickerAt(9, 59, 0),
         false,
         {Utc(2008, 6, 10, 8, 0, 0), Utc(2008, 6, 11, 7, 59, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.hour) + ":" + std::to_string(c.from.minute) + " to " +
                     std::to_string(c.to.hour) + ":" + std::to_string(c.to.minute) + ":" +
                     std::to_string(c.to.second));
        // `opened` is the same in every row, though only the first row's pickers still show it;
        // the others stand for times the user changed.
        const ExtractVidSelDecision d = ExtractVidSelOk(day, c.from, c.to, opened);
        EXPECT_EQ(d.accept, c.accept);
        EXPECT_EQ(d.refusal, c.accept ? 0u : IDS_EXTRACT_TOO_LONG);
        // Checked for refused rows too: the decision carries the computed range either way, such
        // as the 3601 seconds from 10:00:00 to 11:00:01.
        EXPECT_EQ(d.range, c.range);
    }
}

TEST(ExtractVidSel, DaylightSavingHoursAsTzdataGivesThem) {
    NVR_REQUIRE_TOOL("zdump");
    ScopedTimeZone zone("Europe/Berlin");
    const std::vector<Change> changes = BerlinChanges(2008);
    // ASSERT rather than EXPECT, because the lines below index both entries.
    ASSERT_EQ(changes.size(), 2u);
    ASSERT_TRUE(changes[0].to_summer);
    ASSERT_FALSE(changes[1].to_summer);
    const int64_t spring = changes[0].at;  // 02:00 CET becomes 03:00 CEST
    const int64_t autumn = changes[1].at;  // 03:00 CEST becomes 02:00 CET: 02:00 to 02:59:59 twice
    // These dates are written out and must match the changes of the year passed to BerlinChanges.
    const SystemTime springDay = RangeDay(2008, 3, 30), autumnDay = RangeDay(2008, 10, 26);

    // A reading in the repeated hour names two moments, and `opened` settles which is meant: 02:30
    // to 02:40 gives autumn - 1800 in one row and autumn + 1800 in the next. In the skipped hour,
    // 02:10 is taken with the winter offset, which is 01:10 UTC or spring + 600. From 02:50 to
    // 02:10 the end reads earlier, yet it stays on the same day, 20 minutes later.
    const struct {
        const char* what;
        SystemTime day, from, to;  // what the pickers show
        ExtractRange opened;
        bool accept;
        ExtractRange range;
    } cases[] = {
        {"across the skipped hour: 20 minutes",
         springDay,
         PickerAt(1, 50, 0),
         PickerAt(3, 10, 0),
         {spring - 600, spring + 600},
         true,
         {spring - 600, spring + 600}},
        {"typed into the skipped hour: after the change",
         springDay,
         PickerAt(2, 10, 0),
         PickerAt(2, 40, 0),
         {spring - 600, spring + 600},
         true,
         {spring + 600, spring + 2400}},
        {"the first pass of the repeated hour stays",
         autumnDay,
         PickerAt(2, 30, 0),
         PickerAt(2, 40, 0),
         {autumn - 1800, autumn - 1200},
         true,
         {autumn - 1800, autumn - 1200}},
        {"the second pass of the repeated hour stays",
         autumnDay,
         PickerAt(2, 30, 0),
         PickerAt(2, 40, 0),
         {autumn + 1800, autumn + 2400},
         true,
         {autumn + 1800, autumn + 2400}},
        {"from the first pass to the second",
         autumnDay,
         PickerAt(2, 50, 0),
         PickerAt(2, 10, 0),
         {autumn - 600, autumn + 600},
         true,
         {autumn - 600, autumn + 600}},
        {"01:50 to 02:20 of the second pass lasts 90 minutes: refused",
         autumnDay,
         PickerAt(1, 50, 0),
         PickerAt(2, 20, 0),
         {autumn - 4200, autumn + 1200},
         false,
         {autumn - 4200, autumn + 1200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ExtractVidSelDecision d = ExtractVidSelOk(c.day, c.from, c.to, c.opened);
        EXPECT_EQ(d.accept, c.accept);
        // The ends are compared one by one, so a failure shows which of them took the wrong pass.
        EXPECT_EQ(d.range.start, c.range.start);
        EXPECT_EQ(d.range.end, c.range.end);
    }
}

TEST(ExtractVidSel, TheRoundTripFailsOnlyOnTheFirstPassWhateverWasConvertedBefore) {
    NVR_REQUIRE_TOOL("zdump");
    ScopedTimeZone zone("Europe/Berlin");
    const std::vector<Change> changes = BerlinChanges(2008);
    ASSERT_EQ(changes.size(), 2u);
    const int64_t spring = changes[0].at, autumn = changes[1].at;
    // The failing times run from autumn - 3600 up to but not including autumn, and the rows test
    // both edges. At autumn - 1800 the clock shows 02:30, which reads back as autumn + 1800, an
    // hour off; the second pass reads back as itself.
    const struct {
        int64_t t;
        bool fails;
    } cases[] = {
        {spring - 1, false},   {spring, false},        {autumn - 3601, false},
        {autumn - 3600, true}, {autumn - 1800, true},  {autumn - 1, true},
        {autumn, false},       {autumn + 1800, false}, {autumn + 3600, false},
    };
    // The C library's own choice for an ambiguous reading follows what it converted last: the
    // answers must not.
    for (const bool summerBefore : {false, true}) {
        for (const auto& c : cases) {
            // Converts noon on 1 July or 1 January 2008 just for what it leaves behind in the C
            // library. It is repeated before every case, so that an earlier case cannot decide the
            // state.
            std::tm prime{};
            prime.tm_year = 108;
            prime.tm_mon = summerBefore ? 6 : 0;
            prime.tm_mday = 1;
            prime.tm_hour = 12;
            // -1 has mktime work out for itself whether daylight saving applies.
            prime.tm_isdst = -1;
            (void)std::mktime(&prime);
            EXPECT_EQ(ExtractFailsRoundTrip(c.t), c.fails)
                << c.t - autumn << " from the autumn change, summer before " << summerBefore;
        }
    }
}
