// The jump-to-time dialog's logic: a day on a month calendar, kept inside a
// range, steered by the arrow keys (a day or a week at a time, never past
// today), and a time of day; plus and minus keys are swallowed in the time
// picker. Days count with a February of 29 days in every year divisible by 4
// (right for the calendar's years 2000 to 2037).
#pragma once

#include <cstdint>

#include "platform/clock/calendar.h"

using platform::clock::SystemTime;

// Key codes the dialog looks at (the window system's virtual keys).
inline constexpr uint32_t kJumpKeyLeft = 0x25;
inline constexpr uint32_t kJumpKeyUp = 0x26;
inline constexpr uint32_t kJumpKeyRight = 0x27;
inline constexpr uint32_t kJumpKeyDown = 0x28;
inline constexpr uint32_t kJumpKeyPadPlus = 0x6B;
inline constexpr uint32_t kJumpKeyPadMinus = 0x6D;
inline constexpr uint32_t kJumpKeyPlus = 0xBB;
inline constexpr uint32_t kJumpKeyMinus = 0xBD;

// The plus and minus keys, on the numeric pad or the main block: a picker swallows them.
bool JumpIsPlusOrMinus(uint32_t key);

// Which control has the focus when a key comes.
enum class JumpFocus { kOther, kCalendar, kTimePicker };

// Days of a month (1 to 12) by the dialog's rule.
int32_t JumpDaysInMonth(int32_t year, int32_t month);
// The day `delta` days away, time of day zero, the day of the week moved along.
SystemTime JumpAddDays(const SystemTime& day, int32_t delta);
// -1, 0 or 1 as day a lies before, on or after day b (times of day ignored).
int32_t JumpCompareDays(const SystemTime& a, const SystemTime& b);

class JumpToTimeLogic {
  public:
    enum class KeyResult {
        kDefault,  // the dialog's own handling
        kSwallowed,
        kStepped,  // swallowed; the calendar shows Day()
    };

    // `today` is the calendar's today; the day starts there.
    explicit JumpToTimeLogic(const SystemTime& today);

    // The calendar's range (the caller passes 2000-01-01 and now).
    void SetDayRange(const SystemTime& minimum, const SystemTime& maximum);
    bool HasDayRange() const { return has_range_; }
    const SystemTime& Minimum() const { return minimum_; }
    const SystemTime& Maximum() const { return maximum_; }

    // The calendar's selection changed: kept inside the range.
    void OnSelectionChanged(const SystemTime& selected);
    // A key before the dialog's own handling. A step that would leave the
    // range keeps the day (the calendar refuses days outside it).
    KeyResult OnKey(uint32_t key, JumpFocus focus);

    void SetTime(uint16_t hour, uint16_t minute, uint16_t second);
    const SystemTime& Day() const { return day_; }
    // The day's date with the time picker's time: what the timeline jumps to
    // (local time).
    SystemTime Result() const;

  private:
    SystemTime today_;
    SystemTime day_;
    bool has_range_ = false;
    SystemTime minimum_, maximum_;
    uint16_t hour_ = 0, minute_ = 0, second_ = 0;
};
