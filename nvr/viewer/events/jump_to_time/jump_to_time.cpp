// The jump-to-time dialog's logic (see jump_to_time.h).
#include "nvr/viewer/events/jump_to_time/jump_to_time.h"

namespace {

SystemTime day_only(const SystemTime& t) {
    SystemTime d = t;
    d.hour = d.minute = d.second = d.milliseconds = 0;
    return d;
}

}  // namespace

int32_t JumpDaysInMonth(int32_t year, int32_t month) {
    static constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 30;
    return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

SystemTime JumpAddDays(const SystemTime& from, int32_t delta) {
    SystemTime d = day_only(from);
    int32_t year = d.year, month = d.month, day = d.day;
    for (; delta > 0; --delta) {
        if (++day > JumpDaysInMonth(year, month)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
        d.day_of_week = uint16_t((d.day_of_week + 1) % 7);
    }
    for (; delta < 0; ++delta) {
        if (--day < 1) {
            if (--month < 1) {
                month = 12;
                --year;
            }
            day = JumpDaysInMonth(year, month);
        }
        d.day_of_week = uint16_t((d.day_of_week + 6) % 7);
    }
    d.year = uint16_t(year);
    d.month = uint16_t(month);
    d.day = uint16_t(day);
    return d;
}

int32_t JumpCompareDays(const SystemTime& a, const SystemTime& b) {
    const int64_t ka = int64_t(a.year) * 10000 + a.month * 100 + a.day;
    const int64_t kb = int64_t(b.year) * 10000 + b.month * 100 + b.day;
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

JumpToTimeLogic::JumpToTimeLogic(const SystemTime& today) : today_(day_only(today)), day_(today_) {}

void JumpToTimeLogic::SetDayRange(const SystemTime& minimum, const SystemTime& maximum) {
    has_range_ = true;
    minimum_ = minimum;
    maximum_ = maximum;
}

void JumpToTimeLogic::OnSelectionChanged(const SystemTime& selected) {
    day_ = day_only(selected);
    if (!has_range_) return;
    if (JumpCompareDays(day_, minimum_) < 0) day_ = day_only(minimum_);
    if (JumpCompareDays(day_, maximum_) > 0) day_ = day_only(maximum_);
}

bool JumpIsPlusOrMinus(uint32_t key) {
    return key == kJumpKeyPadPlus || key == kJumpKeyPadMinus || key == kJumpKeyPlus || key == kJumpKeyMinus;
}

JumpToTimeLogic::KeyResult JumpToTimeLogic::OnKey(uint32_t key, JumpFocus focus) {
    if (focus == JumpFocus::kTimePicker) return JumpIsPlusOrMinus(key) ? KeyResult::kSwallowed : KeyResult::kDefault;
    if (focus != JumpFocus::kCalendar) return KeyResult::kDefault;
    int32_t delta = 0;
    switch (key) {
        case kJumpKeyLeft:
            delta = -1;
            break;
        case kJumpKeyUp:
            delta = -7;
            break;
        case kJumpKeyRight:
            delta = 1;
            break;
        case kJumpKeyDown:
            delta = 7;
            break;
        default:
            return KeyResult::kDefault;
    }
    SystemTime next = JumpAddDays(day_, delta);
    if (delta > 0 && JumpCompareDays(next, today_) > 0) next = today_;
    // The calendar refuses a day outside its range: the selection stays.
    if (!has_range_ || (JumpCompareDays(next, minimum_) >= 0 && JumpCompareDays(next, maximum_) <= 0))
        day_ = next;
    return KeyResult::kStepped;
}

void JumpToTimeLogic::SetTime(uint16_t hour, uint16_t minute, uint16_t second) {
    hour_ = hour;
    minute_ = minute;
    second_ = second;
}

SystemTime JumpToTimeLogic::Result() const {
    SystemTime t = day_;
    t.hour = hour_;
    t.minute = minute_;
    t.second = second_;
    t.milliseconds = 0;
    return t;
}
