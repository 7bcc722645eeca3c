// HTTP dates (the Last-Modified of the storage server's user files): the three
// forms of RFC 7231 section 7.1.1.1, "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994", and the
// recording engine's own "Sun, 6 Nov 1994 08:49:37 GMT" (day without a
// leading zero). Names match without regard to case; blanks around the text
// are allowed.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/clock/calendar.h"

// The UTC time of the text (day_of_week computed from the date; a weekday
// name that does not fit the date is accepted, as RFC 7231 lets a recipient
// ignore it). False, with `out` unchanged, for anything else: unknown names,
// a day the month does not have, hour 24, second 60, trailing text.
// A two-digit year is the most recent year with those digits that is at most
// 50 years ahead of `current_year`.
[[nodiscard]] bool NVR_ParseHttpDate(std::string_view text, platform::clock::SystemTime& out,
                                     int current_year);
// The same with the current UTC year.
[[nodiscard]] bool NVR_ParseHttpDate(std::string_view text, platform::clock::SystemTime& out);
