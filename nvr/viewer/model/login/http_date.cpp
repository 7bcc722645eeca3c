// HTTP date parser (see http_date.h).
#include "nvr/viewer/model/login/http_date.h"

#include <array>
#include <ctime>

#include "platform/text/ascii.h"

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"sunday",   "monday", "tuesday", "wednesday",
                                                       "thursday", "friday", "saturday"};

// Folds ASCII letters only and does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A cursor over the text; every step fails without moving on a mismatch.
struct Cursor {
    std::string_view s;

    bool literal(std::string_view lit) {
        // substr stops at the end of the text, so a remainder shorter than `lit` fails on its
        // length and remove_prefix cannot run past the end.
        if (!equal_nocase(s.substr(0, lit.size()), lit)) return false;
        s.remove_prefix(lit.size());
        return true;
    }
    // A run of letters.
    std::string_view word() {
        size_t n = 0;
        while (n < s.size() && ((s[n] >= 'a' && s[n] <= 'z') || (s[n] >= 'A' && s[n] <= 'Z'))) ++n;
        const std::string_view w = s.substr(0, n);
        s.remove_prefix(n);
        return w;
    }
    // Between min and max digits.
    bool number(size_t min, size_t max, int& out) {
        size_t n = 0;
        int v = 0;
        while (n < s.size() && n < max && s[n] >= '0' && s[n] <= '9') v = v * 10 + (s[n++] - '0');
        // A digit left over after `max` refuses the number instead of splitting it: number(1, 2)
        // on "123" fails rather than reading 12. `out` and the position change only on success.
        if (n < min || (n < s.size() && n == max && s[n] >= '0' && s[n] <= '9')) return false;
        s.remove_prefix(n);
        out = v;
        return true;
    }
    // A run of spaces is one separator, which lets "Nov  6" and "Nov 16" take the same path.
    bool blanks() {  // one or more
        if (s.empty() || s.front() != ' ') return false;
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        return true;
    }
    // The whole run of letters has to equal a short name, so "November" is refused; the result is
    // 1 to 12.
    bool month(int& out) {
        const std::string_view w = word();
        for (size_t i = 0; i < kMonths.size(); ++i)
            if (equal_nocase(w, kMonths[i])) return out = int(i) + 1, true;
        return false;
    }
    bool time(int& h, int& m, int& sec) {
        return number(2, 2, h) && literal(":") && number(2, 2, m) && literal(":") && number(2, 2, sec);
    }
};

template <size_t N>
bool known(std::string_view w, const std::array<std::string_view, N>& names) {
    for (std::string_view n : names)
        if (equal_nocase(w, n)) return true;
    return false;
}

}  // namespace

// The weekday's spelling and the comma after it choose the form: "Sun," the fixed form, "Sunday,"
// the RFC 850 form, "Sun" without a comma asctime. A failed literal(",") leaves the cursor in
// place, so the last branch goes on right after the same word. `out` is written only when all
// checks have passed.
bool NVR_ParseHttpDate(std::string_view text, platform::clock::SystemTime& out, int current_year) {
    Cursor c{platform::text::trim_blanks(text)};
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    const std::string_view weekday = c.word();
    if (known(weekday, kDays) && c.literal(",")) {
        // IMF-fixdate, or the engine's day of one digit.
        if (!(c.blanks() && c.number(1, 2, day) && c.blanks() && c.month(month) && c.blanks() &&
              c.number(4, 4, year) && c.blanks() && c.time(hour, minute, second) && c.blanks() && c.literal("GMT")))
            return false;
    } else if (known(weekday, kLongDays) && c.literal(",")) {
        // RFC 850: two-digit year.
        int yy = 0;
        if (!(c.blanks() && c.number(2, 2, day) && c.literal("-") && c.month(month) && c.literal("-") &&
              c.number(2, 2, yy) && c.blanks() && c.time(hour, minute, second) && c.blanks() && c.literal("GMT")))
            return false;
        year = current_year - current_year % 100 + yy;
        // With current_year 2024, 94 first gives 2094, beyond 2074, and becomes 1994; 30 gives
        // 2030 and stays.
        if (year > current_year + 50) year -= 100;
    } else if (known(weekday, kDays)) {
        // asctime: the day padded with a blank or written with two digits.
        if (!(c.blanks() && c.month(month) && c.blanks() && c.number(1, 2, day) && c.blanks() &&
              c.time(hour, minute, second) && c.blanks() && c.number(4, 4, year)))
            return false;
    } else {
        return false;
    }
    if (!c.s.empty()) return false;

    const platform::clock::SystemTime t = platform::clock::calendar_time(year, month, day, hour, minute, second);
    platform::clock::FileTime ft = 0;
    // The cursor has checked the number of digits, not their range; whether the date and hour
    // exist is left to the conversion.
    if (second > 59 || !platform::clock::system_time_to_file_time(t, ft)) return false;
    platform::clock::SystemTime checked;
    // Converting back yields a value whose weekday comes from the date, not from the text.
    if (!platform::clock::file_time_to_system_time(ft, checked)) return false;
    out = checked;
    return true;
}

bool NVR_ParseHttpDate(std::string_view text, platform::clock::SystemTime& out) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The year matters only for two-digit years; 2000 is used when the clock value cannot be
    // converted.
    const int year = ::gmtime_r(&now, &utc) != nullptr ? utc.tm_year + 1900 : 2000;
    return NVR_ParseHttpDate(text, out, year);
}
