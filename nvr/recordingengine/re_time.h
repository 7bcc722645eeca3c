// Engine time (UTC seconds, milliseconds, zone bias and daylight flag of one
// reading) and the one injectable clock behind schedules, cuts and throttles.
#pragma once

#include <cstdint>

#include "platform/clock/clock.h"

struct ReTime {
    int64_t sec = 0;
    uint16_t ms = 0;
    int16_t bias = 0;  // minutes west of UTC, as the zone's standard offset
    uint16_t dst = 0;  // daylight flag of the reading
};

// The clock every part of the engine reads; tests install a FakeClock.
void re_SetClock(platform::clock::Clock* clock);
platform::clock::Clock& re_Clock();

// Now as engine time (bias and daylight flag from the local zone).
ReTime re_Now();
// An engine time from milliseconds since 1970.
ReTime re_TimeFromMs(int64_t ms);
inline int64_t re_TimeMs(const ReTime& t) {
    return t.sec * 1000 + t.ms;
}
inline bool re_TimeBefore(const ReTime& a, const ReTime& b) {
    return re_TimeMs(a) < re_TimeMs(b);
}
inline bool re_TimeSet(const ReTime& t) {
    return t.sec != 0 || t.ms != 0;
}
// 32-bit millisecond ticks of the monotonic clock; differences are taken in
// unsigned 32-bit arithmetic, so they stay right across the wrap.
uint32_t re_Ticks();

// later - earlier as whole seconds and milliseconds (1000 ms borrowed from
// the seconds when needed).
struct ReTimeDiff {
    int64_t sec;
    int32_t ms;
};
ReTimeDiff re_TimeDiff(const ReTime& later, const ReTime& earlier);
