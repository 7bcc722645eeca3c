// Text parsers. Every field is range-checked, so a parsed time is always normalised.
#include "nvr/lib/support/parse.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

namespace {

bool digits(const char* p, int n, int* value) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *value = v;
    return true;
}

// The recorder time of a checked calendar date and time of day, or nothing.
bool make_time(int year, int month, int day, int hour, int minute, int second, int ms, NvrTime* out) {
    if (month < 1 || month > 12 || day < 1 || day > UT_days_in_month(year, month)) return false;
    // Out-of-range clock fields would give times that are not normalised and break comparisons.
    if (hour > 23 || minute > 59 || second > 59 || ms > 999) return false;
    out->year = int16_t(year);
    out->day = int16_t(UT_day_of_year(year, month, day));
    out->ms = ((hour * 60 + minute) * 60 + second) * 1000 + ms;
    return true;
}

// "YYYYMMDD_HHMMSS" with an optional three-digit millisecond part; the characters used.
int parse_compact_time(const char* p, NvrTime* out) {
    int year, month, day, hour, minute, second, ms = 0;
    if (!digits(p, 4, &year) || !digits(p + 4, 2, &month) || !digits(p + 6, 2, &day) || p[8] != '_' ||
        !digits(p + 9, 2, &hour) || !digits(p + 11, 2, &minute) || !digits(p + 13, 2, &second))
        return 0;
    int used = 15;
    if (p[15] >= '0' && p[15] <= '9') {
        if (!digits(p + 15, 3, &ms)) return 0;
        used = 18;
    }
    return make_time(year, month, day, hour, minute, second, ms, out) ? used : 0;
}

constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};

}  // namespace

int UT_parse_time_range(const char* text, NvrTime* start, NvrTime* end) {
    if (text == nullptr || start == nullptr || end == nullptr) return -1;
    while (*text == ' ' || *text == '\t') ++text;
    if (std::strlen(text) > 37) return -1;
    NvrTime first, second;
    const int n1 = parse_compact_time(text, &first);
    if (n1 == 0) return -1;
    if (text[n1] != '\0') {
        if (text[n1] != '_') return -1;
        const int n2 = parse_compact_time(text + n1 + 1, &second);
        if (n2 == 0 || text[n1 + 1 + n2] != '\0') return -1;
    }
    *start = first;
    *end = second;
    return 0;
}

int UT_parse_event_time(const char* text, NvrTime* out, int32_t* zone) {
    if (zone) *zone = UT_NO_ZONE;
    if (text == nullptr || out == nullptr || std::strlen(text) <= 27) return 0;
    const char* p = text;
    if (p[3] != ' ' || p[7] != ' ' || p[10] != ' ' || p[13] != ':' || p[16] != ':' || p[19] != '.' || p[23] != ' ')
        return 0;
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (strncasecmp(p + 4, kMonths[m], 3) == 0) month = m + 1;
    int day, hour, minute, second, ms, year;
    // The day as two digits, or blank-padded as the C library writes it.
    const bool day_ok = p[8] == ' ' ? digits(p + 9, 1, &day) : digits(p + 8, 2, &day);
    if (month == 0 || !day_ok || !digits(p + 11, 2, &hour) || !digits(p + 14, 2, &minute) ||
        !digits(p + 17, 2, &second) || !digits(p + 20, 3, &ms) || !digits(p + 24, 4, &year))
        return 0;
    NvrTime t;
    if (!make_time(year, month, day, hour, minute, second, ms, &t)) return 0;
    *out = t;
    if (zone && p[28] == ' ' && (p[29] == '+' || p[29] == '-')) {
        int hhmm;
        if (digits(p + 30, 4, &hhmm) && hhmm <= 1200) *zone = p[29] == '-' ? -hhmm : hhmm;
    }
    return 1;
}

int UT_parse_true(const char* text) {
    if (text == nullptr) return 0;
    return strcasecmp(text, "true") == 0 || strcmp(text, "1") == 0 || strcasecmp(text, "yes") == 0;
}

int UT_parse_false(const char* text) {
    if (text == nullptr) return 0;
    return strcasecmp(text, "false") == 0 || strcmp(text, "0") == 0 || strcasecmp(text, "no") == 0;
}

int64_t UT_parse_int64(const char* text) {
    if (text == nullptr) return 0;
    // strtoll saturates at the 64-bit limits on overflow, which is what callers want here.
    return std::strtoll(text, nullptr, 0);
}

int32_t UT_parse_int(const char* text) {
    // `long` is 64-bit here: parse wide and saturate to 32 bits explicitly.
    const int64_t v = UT_parse_int64(text);
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}
