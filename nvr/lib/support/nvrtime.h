// Recorder time: the engines' time value (milliseconds of the day, day of the
// year, year), its calendar arithmetic and its big-endian wire form.
#pragma once

#include <cstdint>
#include <span>

// All three fields zero means "no time". Normalised: 0 <= ms < 86,400,000 and
// 0 <= day < length of the year (day 365 only in leap years).
struct NvrTime {
    int32_t ms = 0;    // milliseconds of the day
    int16_t day = 0;   // day of the year, 0 = 1 January
    int16_t year = 0;  // e.g. 2007
    friend bool operator==(const NvrTime&, const NvrTime&) = default;
};

inline constexpr int32_t UT_MS_PER_DAY = 86400000;
inline constexpr size_t UT_NVRTIME_WIRE_SIZE = 8;

// 0 when equal; otherwise -1 when a is earlier (year, then day, then ms), else 1.
int UT_nvrtime_compare(const NvrTime& a, const NvrTime& b);
bool UT_nvrtime_is_zero(const NvrTime& t);
void UT_nvrtime_clear(NvrTime& t);

// b - a in milliseconds, exact over real calendar days and any span.
int64_t UT_nvrtime_diff(const NvrTime& a, const NvrTime& b);

bool UT_is_leap_year(int32_t year);

// Moves whole days out of the milliseconds and whole years out of the day. With
// the leap rule years have their Gregorian length, without it 365 days. A year
// beyond the 16-bit range saturates at the first or last moment of the range.
void UT_nvrtime_normalise(NvrTime& t, bool leap_rule);
// Adds (or with a negative count subtracts) milliseconds and normalises with the leap rule.
void UT_nvrtime_add_ms(NvrTime& t, int64_t ms);
// Seconds since 1970 (UTC) and milliseconds; zero seconds give the zero time.
NvrTime UT_nvrtime_from_seconds(int64_t sec, int32_t ms);
// Seconds since 1970; -1 when the year is not within 1970..2999, the day not 0..365 or the milliseconds not 0..86,399,999.
int64_t UT_nvrtime_to_time64(const NvrTime& t);

// The wire form: milliseconds (32 bits), day, year (16 bits each), big-endian.
void UT_nvrtime_to_network(const NvrTime& t, std::span<uint8_t, UT_NVRTIME_WIRE_SIZE> out);
NvrTime UT_nvrtime_from_network(std::span<const uint8_t, UT_NVRTIME_WIRE_SIZE> in);

// Day of the year (0 = 1 January) of month 1..12, day 1..31.
int UT_day_of_year(int32_t year, int month, int day);
// Gregorian length of a month; 30 for a month outside 1..12.
int UT_days_in_month(int32_t year, int month);
// Seconds since 1970 (UTC) of a broken-down date: year since 1900 (at least 70),
// month 0..11; -1 for earlier years or a month outside 0..11.
int64_t UT_utc_to_seconds(int32_t year_since_1900, int month0, int day, int hour, int minute, int second);
