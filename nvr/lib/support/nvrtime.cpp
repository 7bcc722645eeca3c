// Recorder time arithmetic. Day counts go through days-from-1970 in 64 bits, so
// differences are exact across leap years and year ends and never overflow.
#include "nvr/lib/support/nvrtime.h"

#include <limits>

#include "platform/endian/endian.h"

namespace {

// Works on absolute day counts, so that differences, additions and conversions share one calendar.
// days_to_year gives the day number of a 1 January, and normalised uses it in reverse to split a
// day count into year and day. Adding milliseconds and converting from seconds end in normalised,
// which carries the surplus and clamps the year to 16 bits. UT_nvrtime_compare and the wire
// functions use the fields as they stand.
constexpr int64_t kDaysPer400Years = 146097;

// Rounds towards minus infinity, where C++ division rounds towards zero. For -1 ms the quotient 0
// becomes -1, so normalised gets the day before and 86,399,999 ms rather than a negative time.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days from 1 January 1970 to 1 January of the year, proleptic Gregorian.
int64_t days_to_year(int64_t year) {
    const int64_t y = year - 1;
    // The bracket counts the leap years before this year; 477 is that count for 1970 (492 - 19 +
    // 4), so 1970 comes out as 0.
    return 365 * (year - 1970) + (floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400)) - 477;
}

int year_length(int64_t year, bool leap_rule) {
    return leap_rule && UT_is_leap_year(int32_t(year)) ? 366 : 365;
}

// The normalised time of (year, day, ms) given in wide integers; a year beyond
// the 16-bit range saturates at the first or last moment of that range.
NvrTime normalised(int64_t year, int64_t day, int64_t ms, bool leap_rule) {
    const int64_t carry = floor_div(ms, UT_MS_PER_DAY);
    ms -= carry * UT_MS_PER_DAY;
    day += carry;
    if (!leap_rule) {
        year += floor_div(day, 365);
        day -= floor_div(day, 365) * 365;
    } else {
        // Through the absolute day count: whole 400-year cycles, then the few years left.
        const int64_t abs_day = days_to_year(year) + day;
        year = 1970 + floor_div(abs_day, kDaysPer400Years) * 400;
        // No year exceeds 366 days, so this estimate may fall short but never overshoots, and the
        // loop need only step forward. Day 365 of 2007 is day 13879: 13879 / 366 gives 2007, then
        // the loop moves to 2008, day 0.
        year += (abs_day - days_to_year(year)) / 366;
        while (days_to_year(year + 1) <= abs_day) ++year;
        day = abs_day - days_to_year(year);
    }
    constexpr int64_t kMax = std::numeric_limits<int16_t>::max(), kMin = std::numeric_limits<int16_t>::min();
    if (year > kMax) return {UT_MS_PER_DAY - 1, int16_t(year_length(kMax, leap_rule) - 1), int16_t(kMax)};
    if (year < kMin) return {0, 0, int16_t(kMin)};
    return {int32_t(ms), int16_t(day), int16_t(year)};
}

}  // namespace

int UT_nvrtime_compare(const NvrTime& a, const NvrTime& b) {
    if (a == b) return 0;
    // Follows time order only for normalised values: day 365 of 2007 ranks before day 0 of 2008,
    // though both are the same moment.
    if (a.year != b.year) return a.year < b.year ? -1 : 1;
    if (a.day != b.day) return a.day < b.day ? -1 : 1;
    return a.ms < b.ms ? -1 : 1;
}

bool UT_nvrtime_is_zero(const NvrTime& t) { return t.ms == 0 && t.day == 0 && t.year == 0; }

void UT_nvrtime_clear(NvrTime& t) { t = NvrTime{}; }

bool UT_is_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t UT_nvrtime_diff(const NvrTime& a, const NvrTime& b) {
    const int64_t days = (days_to_year(b.year) + b.day) - (days_to_year(a.year) + a.day);
    return days * UT_MS_PER_DAY + (int64_t(b.ms) - int64_t(a.ms));
}

void UT_nvrtime_normalise(NvrTime& t, bool leap_rule) { t = normalised(t.year, t.day, t.ms, leap_rule); }

void UT_nvrtime_add_ms(NvrTime& t, int64_t ms) {
    int64_t total = 0;
    if (__builtin_add_overflow(int64_t(t.ms), ms, &total))
        total = ms > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    t = normalised(t.year, t.day, total, true);
}

NvrTime UT_nvrtime_from_seconds(int64_t sec, int32_t ms) {
    // The zero time stands for "no time", so milliseconds passed with second 0 are dropped.
    if (sec == 0) return {};
    const int64_t days = floor_div(sec, 86400);
    return normalised(1970, days, (sec - days * 86400) * 1000 + ms, true);
}

int64_t UT_nvrtime_to_time64(const NvrTime& t) {
    // The zero time is refused here through its year 0.
    if (t.year <= 1969 || t.year >= 3000 || t.day < 0 || t.day > 365 || t.ms < 0 || t.ms >= UT_MS_PER_DAY)
        return -1;
    return (days_to_year(t.year) + t.day) * 86400 + t.ms / 1000;
}

void UT_nvrtime_to_network(const NvrTime& t, std::span<uint8_t, UT_NVRTIME_WIRE_SIZE> out) {
    platform::endian::store_be32(out.data(), uint32_t(t.ms));
    platform::endian::store_be16(out.data() + 4, uint16_t(t.day));
    platform::endian::store_be16(out.data() + 6, uint16_t(t.year));
}

NvrTime UT_nvrtime_from_network(std::span<const uint8_t, UT_NVRTIME_WIRE_SIZE> in) {
    NvrTime t;
    t.ms = int32_t(platform::endian::load_be32(in.data()));
    t.day = int16_t(platform::endian::load_be16(in.data() + 4));
    t.year = int16_t(platform::endian::load_be16(in.data() + 6));
    return t;
}

int UT_days_in_month(int32_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 30;
    return month == 2 && UT_is_leap_year(year) ? 29 : kDays[month - 1];
}

int UT_day_of_year(int32_t year, int month, int day) {
    int d = day - 1;
    // 1 March 2008 gives 0 + 31 + 29 = 60. A month below 1 counts as January.
    for (int m = 1; m < month && m <= 12; ++m) d += UT_days_in_month(year, m);
    return d;
}

int64_t UT_utc_to_seconds(int32_t year_since_1900, int month0, int day, int hour, int minute, int second) {
    if (year_since_1900 < 70 || month0 < 0 || month0 > 11) return -1;
    const int32_t year = year_since_1900 + 1900;
    const int64_t days = days_to_year(year) + UT_day_of_year(year, month0 + 1, day);
    // The clock fields are not range-checked but simply added up, so second 60 gives the next
    // minute.
    return days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
}
