// The jump-to-time dialog's logic: day stepping by the arrow keys (checked
// against the standard library's calendar over the calendar's years), never
// past today and never out of the range; the range on a selection; the keys
// swallowed; the result.
#include "nvr/viewer/events/jump_to_time/jump_to_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// The weekday is computed from the date, so expected values also check the one the code under test
// fills in. The date has to be a real one.
SystemTime Day(int y, int m, int d, int h = 0, int min = 0) {
    using namespace std::chrono;
    SystemTime t;
    t.year = uint16_t(y);
    t.month = uint16_t(m);
    t.day = uint16_t(d);
    t.hour = uint16_t(h);
    t.minute = uint16_t(min);
    // c_encoding counts from 0 for Sunday to 6 for Saturday.
    t.day_of_week = uint16_t(weekday(sys_days(year(y) / month(unsigned(m)) / day(unsigned(d)))).c_encoding());
    return t;
}

// Seconds are left out, so a test that cares about them has to compare them separately.
std::string Text(const SystemTime& t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u w%u %02u:%02u", t.year, t.month, t.day, t.day_of_week,
                  t.hour, t.minute);
    return buf;
}

TEST(JumpToTime, DayStepsMatchTheCalendarOverTheDialogsYears) {
    using namespace std::chrono;
    // The bounds leave a week's room on both sides: the earliest step lands on 1 January 2000 and
    // the latest, from 23 December, on 30 December 2037.
    for (sys_days d = sys_days(year(2000) / January / 8); d < sys_days(year(2037) / December / 24);
         d += days(1)) {
        const year_month_day ymd(d);
        // Starts at 13:05 while the expected day has time zero: a step must also clear the time of
        // day.
        const SystemTime from =
            Day(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), 13, 5);
        for (int delta : {-7, -1, 1, 7}) {
            const year_month_day want(d + days(delta));
            const SystemTime expected =
                Day(int(want.year()), int(unsigned(want.month())), int(unsigned(want.day())));
            const SystemTime got = JumpAddDays(from, delta);
            if (!(got == expected)) {
                ADD_FAILURE() << Text(from) << " + " << delta << ": " << Text(got)
                              << " != " << Text(expected);
                // Stops at the first mismatch, since one calendar error could otherwise repeat
                // through more than 55,000 comparisons.
                return;
            }
        }
    }
}

TEST(JumpToTime, ArrowKeysOnTheCalendar) {
    const SystemTime today = Day(2008, 3, 12, 9, 30);
    // The two limits act differently. A week down from 8 March would be 15 March and is cut back
    // to today, the 12th; a week up from 5 January 2000 would fall before the minimum, and the day
    // stays on the 5th instead of moving to the 1st.
    const struct {
        const char* name;
        SystemTime start;
        uint32_t key;
        SystemTime expected;
    } cases[] = {
        {"left on 1 March 2008", Day(2008, 3, 1), kJumpKeyLeft, Day(2008, 2, 29)},
        {"up a week back over a month end", Day(2008, 3, 3), kJumpKeyUp, Day(2008, 2, 25)},
        {"right on today keeps today", Day(2008, 3, 12), kJumpKeyRight, Day(2008, 3, 12)},
        {"down past today selects today", Day(2008, 3, 8), kJumpKeyDown, Day(2008, 3, 12)},
        {"down within the past", Day(2008, 2, 27), kJumpKeyDown, Day(2008, 3, 5)},
        {"left on the minimum stays", Day(2000, 1, 1), kJumpKeyLeft, Day(2000, 1, 1)},
        {"up before the minimum stays", Day(2000, 1, 5), kJumpKeyUp, Day(2000, 1, 5)},
        {"left over a year end", Day(2005, 1, 1), kJumpKeyLeft, Day(2004, 12, 31)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JumpToTimeLogic logic(today);
        // The range is set first because OnSelectionChanged keeps the selection within it.
        logic.SetDayRange(Day(2000, 1, 1), today);
        logic.OnSelectionChanged(c.start);
        // kStepped comes back even when a limit keeps the day where it was.
        EXPECT_EQ(logic.OnKey(c.key, JumpFocus::kCalendar), JumpToTimeLogic::KeyResult::kStepped);
        EXPECT_EQ(Text(logic.Day()), Text(c.expected));
    }
}

TEST(JumpToTime, SelectionIsKeptInTheRange) {
    const SystemTime today = Day(2026, 12, 15, 10, 0);
    JumpToTimeLogic logic(today);
    EXPECT_EQ(Text(logic.Day()), Text(Day(2026, 12, 15)));  // starts on today, time zero
    logic.SetDayRange(Day(2000, 1, 1), today);
    // A selection outside the range moves to the nearest limit, unlike an arrow key that would
    // pass the minimum.
    logic.OnSelectionChanged(Day(1999, 12, 31));
    EXPECT_EQ(Text(logic.Day()), Text(Day(2000, 1, 1)));
    logic.OnSelectionChanged(Day(2027, 1, 2));
    EXPECT_EQ(Text(logic.Day()), Text(Day(2026, 12, 15)));
    // The 8 o'clock of the selected value is dropped; the time of the result comes from SetTime.
    logic.OnSelectionChanged(Day(2010, 6, 1, 8));
    EXPECT_EQ(Text(logic.Day()), Text(Day(2010, 6, 1)));
    logic.SetTime(23, 59, 58);
    const SystemTime r = logic.Result();
    // Day and time meet only in Result(). w2 is Tuesday, carried over from the selected day.
    EXPECT_EQ(Text(r), "2010-06-01 w2 23:59");
    EXPECT_EQ(r.second, 58);
}

TEST(JumpToTime, KeysSwallowedByFocus) {
    const struct {
        uint32_t key;
        JumpFocus focus;
        JumpToTimeLogic::KeyResult result;
    } cases[] = {
        {kJumpKeyPadPlus, JumpFocus::kTimePicker, JumpToTimeLogic::KeyResult::kSwallowed},
        {kJumpKeyPadMinus, JumpFocus::kTimePicker, JumpToTimeLogic::KeyResult::kSwallowed},
        {kJumpKeyPlus, JumpFocus::kTimePicker, JumpToTimeLogic::KeyResult::kSwallowed},
        {kJumpKeyMinus, JumpFocus::kTimePicker, JumpToTimeLogic::KeyResult::kSwallowed},
        {kJumpKeyLeft, JumpFocus::kTimePicker, JumpToTimeLogic::KeyResult::kDefault},
        {kJumpKeyPlus, JumpFocus::kCalendar, JumpToTimeLogic::KeyResult::kDefault},
        {kJumpKeyLeft, JumpFocus::kOther, JumpToTimeLogic::KeyResult::kDefault},
        {'A', JumpFocus::kCalendar, JumpToTimeLogic::KeyResult::kDefault},
    };
    for (const auto& c : cases) {
        JumpToTimeLogic logic(Day(2020, 5, 5));
        // The selection lies four days before today, so a wrong step forward would show as well as
        // one back.
        logic.OnSelectionChanged(Day(2020, 5, 1));
        EXPECT_EQ(logic.OnKey(c.key, c.focus), c.result) << c.key;
        EXPECT_EQ(Text(logic.Day()), Text(Day(2020, 5, 1)));  // only arrows on the calendar move it
    }
}

}  // namespace
