// Parsers of the texts clients send and event files hold: time ranges, event
// times, booleans and integers.
#pragma once

#include <cstdint>

#include "nvr/lib/support/nvrtime.h"

// "YYYYMMDD_HHMMSS[mmm][_YYYYMMDD_HHMMSS[mmm]]" after leading blanks, at most 37
// characters. 0 with both times (the end zero when only one is given), or -1 with
// both left unchanged. Dates must exist; hours 0..23, minutes and seconds 0..59.
[[nodiscard]] int UT_parse_time_range(const char* text, NvrTime* start, NvrTime* end);

inline constexpr int32_t UT_NO_ZONE = -2500;

// "Www Mmm DD HH:MM:SS.mmm YYYY" (month names in any case). With `zone` given,
// an optional " +HHMM" / " -HHMM" follows and is stored as a signed decimal number
// (+0900 gives 900), or UT_NO_ZONE when absent, short or beyond +-1200.
// 1 with the time, or 0 when the text is invalid.
[[nodiscard]] int UT_parse_event_time(const char* text, NvrTime* out, int32_t* zone);

// 1 for "true", "1", "yes" (any case), else 0; null gives 0.
int UT_parse_true(const char* text);
// 1 for "false", "0", "no" (any case), else 0; null gives 0.
int UT_parse_false(const char* text);

// A C integer literal with automatic base (0x.. hex, 0.. octal); 0 when the text
// holds no number or is null. Values beyond the type saturate at its limits.
int32_t UT_parse_int(const char* text);
int64_t UT_parse_int64(const char* text);
