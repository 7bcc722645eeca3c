// The export range dialog's rules, toolkit-free: the day and the start and end times of a clip
// the operator confirms before an export. The range opens at the present when none is given;
// on OK the pickers' local times become seconds, an hour the clocks pass twice is set right by
// a round trip through local time, a range that runs past midnight ends on the next day, and a
// range longer than an hour is refused (message 681). The round trip is pure: it converts
// times, never a picker, so what the operator entered stays shown after a refusal.
#pragma once

#include <cstdint>

#include "platform/clock/calendar.h"

// "The length of the extracted video may not exceed 1 hour."
inline constexpr uint32_t IDS_EXTRACT_TOO_LONG = 681;
// The longest export, in seconds.
inline constexpr int64_t kExtractMaxSeconds = 3600;

// A clip's range: seconds since 1970-01-01 UTC.
struct ExtractRange {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const ExtractRange&) const = default;
};

// The range the dialog opens with: when start or end is 0 or negative, both are `now`.
ExtractRange ExtractVidSelInitial(const ExtractRange& given, int64_t now);

// Local calendar fields (year to second) as seconds, the zone's rules deciding daylight saving.
// A time the clocks pass twice reads as its later pass, a time they skip as the same clock
// reading before the change (so it lands after the skipped hour), whatever the C library last
// converted.
int64_t ExtractLocalToSeconds(const platform::clock::SystemTime& local);

// True when `t` shown as local time and read back (ExtractLocalToSeconds) is another time: the
// first pass of an hour the clocks pass twice.
bool ExtractFailsRoundTrip(int64_t t);

struct ExtractVidSelDecision {
    bool accept = false;   // the dialog ends with OK
    ExtractRange range;    // the range decided (also when refused)
    uint32_t refusal = 0;  // the message shown when refused (681), else 0
};

// OK: the date picker's year, month and day with the "from" and "to" pickers' times of day
// (only hour, minute and second are read), against the range the dialog was opened with.
ExtractVidSelDecision ExtractVidSelOk(const platform::clock::SystemTime& date,
                                      const platform::clock::SystemTime& from,
                                      const platform::clock::SystemTime& to, const ExtractRange& initial);
