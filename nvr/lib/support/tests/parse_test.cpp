// Parsers: time ranges, event times, booleans and integers.
#include "nvr/lib/support/parse.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Checks the text parsers through tables of inputs and expected results, where each loop runs one
// parser over its rows and prints the text of a failing row. This helper turns a clock time into
// milliseconds since midnight, so hms(3, 4, 5) is 11045000, the form in which the expected times
// are written. An expected time lists milliseconds, then the day of the year counted from 0, then
// the year: 2 January is day 1, and 31 December of the leap year 2008 is day 365.
constexpr int32_t hms(int h, int m, int s, int ms = 0) { return ((h * 60 + m) * 60 + s) * 1000 + ms; }

// The end is optional, and a text without one must give a zero end rather than leave the old value
// in place. The rows also show that leading blanks are skipped and that three millisecond digits
// may follow the seconds directly. 29 February 2008 is day 59, because 31 + 28 days come before
// it.
TEST(ParseTimeRange, AcceptedForms) {
    struct Case {
        const char* text;
        NvrTime start, end;
    };
    const Case cases[] = {
        {"20070102_030405_20070102_030410", {hms(3, 4, 5), 1, 2007}, {hms(3, 4, 10), 1, 2007}},
        {"20070102_030405123", {hms(3, 4, 5, 123), 1, 2007}, {}},
        {"  20081231_235959999_20090101_000000001", {hms(23, 59, 59, 999), 365, 2008}, {1, 0, 2009}},
        {"20080229_000000", {0, 59, 2008}, {}},
    };
    for (const Case& c : cases) {
        // The sevens match no expected row, so a parser that forgot to write start or end would
        // fail the comparison below.
        NvrTime s{7, 7, 7}, e{7, 7, 7};
        // ASSERT ends the whole test here, since the times mean nothing once a parse has failed.
        ASSERT_EQ(UT_parse_time_range(c.text, &s, &e), 0) << c.text;
        EXPECT_EQ(s, c.start) << c.text;
        EXPECT_EQ(e, c.end) << c.text;
    }
}

// A refused text must give -1 and leave both outputs as they were, so a caller can keep its
// defaults. An error late in the text, such as the trailing "x" after a complete end time, must
// not let the already parsed start slip out.
TEST(ParseTimeRange, RejectedForms) {
    const char* texts[] = {
        "20070231_000000",                        // 31 February
        "20070229_000000",                        // not a leap year
        "20071301_000000",                        // month 13
        "20070100_000000",                        // day 0
        "20070102_240000",                        // hour 24
        "20070102_006000",                        // minute 60
        "20070102_000060",                        // second 60
        "20070102_999999",                        // out-of-range clock fields
        "20070102030405",                         // no "_"
        "20070102_03040",                         // short
        "20070102_0304051",                       // partial milliseconds
        "20070102_030405_",                       // ends after "_"
        "20070102_030405_20070102_030410x",       // trailing text
        "20070102_030405123_20070102_030410123_",  // too long
        "20070102_030405 ",                       // trailing blank
        "",
    };
    for (const char* t : texts) {
        NvrTime s{7, 7, 7}, e{7, 7, 7};
        EXPECT_EQ(UT_parse_time_range(t, &s, &e), -1) << t;
        EXPECT_EQ(s, (NvrTime{7, 7, 7})) << t;
        EXPECT_EQ(e, (NvrTime{7, 7, 7})) << t;
    }
    // These two stay unset because only the return value is checked for a null text.
    NvrTime s, e;
    EXPECT_EQ(UT_parse_time_range(nullptr, &s, &e), -1);
}

// The result covers the time alone: an unusable zone such as "+1300" or "+090" still returns 1 and
// only sets the zone to UT_NO_ZONE. A zone is kept as the signed number it is written as, so
// "-0530" becomes -530 and not a count of minutes. Month names match in any case, and a one-digit
// day may be padded with a blank.
TEST(ParseEventTime, FormsAndZones) {
    struct Case {
        const char* text;
        // Chooses between passing a zone pointer and passing null; the zone column is compared
        // only when this is true.
        bool ask_zone;
        int result;
        NvrTime time;
        int32_t zone;
    };
    const Case cases[] = {
        {"Tue Jan 02 03:04:05.678 2007", false, 1, {hms(3, 4, 5, 678), 1, 2007}, UT_NO_ZONE},
        {"Wed DEC 31 23:59:59.999 2008 +0900", true, 1, {hms(23, 59, 59, 999), 365, 2008}, 900},
        {"Wed dec 31 23:59:59.999 2008 -0530", true, 1, {hms(23, 59, 59, 999), 365, 2008}, -530},
        {"Wed Dec 31 23:59:59.999 2008 +1300", true, 1, {hms(23, 59, 59, 999), 365, 2008}, UT_NO_ZONE},
        {"Wed Dec 31 23:59:59.999 2008 +090", true, 1, {hms(23, 59, 59, 999), 365, 2008}, UT_NO_ZONE},
        {"Wed Dec 31 23:59:59.999 2008", true, 1, {hms(23, 59, 59, 999), 365, 2008}, UT_NO_ZONE},
        {"Thu Jan  1 00:00:00.000 2009", false, 1, {0, 0, 2009}, UT_NO_ZONE},
        {"Thu Feb 29 00:00:00.000 2007", false, 0, {}, UT_NO_ZONE},
        {"Thu Jan 01 24:00:00.000 2009", false, 0, {}, UT_NO_ZONE},
        {"Thu Jan 01 00:60:00.000 2009", false, 0, {}, UT_NO_ZONE},
        {"Thu Jan 01 00:00:60.000 2009", false, 0, {}, UT_NO_ZONE},
        {"Thu Jnu 01 00:00:00.000 2009", false, 0, {}, UT_NO_ZONE},
        {"Thu Jan 01 00:00:00.000 209", false, 0, {}, UT_NO_ZONE},
        {"Thu Jan 01 00:00:00,000 2009", false, 0, {}, UT_NO_ZONE},
    };
    for (const Case& c : cases) {
        NvrTime t{7, 7, 7};
        // Differs from the offsets 900 and -530 in the table, so those can only come from the
        // parse.
        int32_t zone = 12345;
        EXPECT_EQ(UT_parse_event_time(c.text, &t, c.ask_zone ? &zone : nullptr), c.result) << c.text;
        // The time is compared only after a success; what a failed parse leaves in it is not
        // checked.
        if (c.result == 1) {
            EXPECT_EQ(t, c.time) << c.text;
        }
        if (c.ask_zone) {
            EXPECT_EQ(zone, c.zone) << c.text;
        }
    }
}

// The two functions are not opposites: a word outside both lists gives 0 from each, which lets a
// caller tell "false" from "not a boolean". Case is ignored, but the whole word must match, so
// "yess" is neither.
TEST(ParseBoolean, TrueAndFalseWords) {
    for (const char* t : {"true", "TRUE", "1", "yes", "Yes"}) {
        EXPECT_EQ(UT_parse_true(t), 1) << t;
        EXPECT_EQ(UT_parse_false(t), 0) << t;
    }
    for (const char* t : {"false", "False", "0", "no", "NO"}) {
        EXPECT_EQ(UT_parse_false(t), 1) << t;
        EXPECT_EQ(UT_parse_true(t), 0) << t;
    }
    for (const char* t : {"", "2", "yess", "on"}) {
        EXPECT_EQ(UT_parse_true(t), 0) << t;
        EXPECT_EQ(UT_parse_false(t), 0) << t;
    }
    // Null behaves like an unknown word in both functions.
    EXPECT_EQ(UT_parse_true(nullptr), 0);
    EXPECT_EQ(UT_parse_false(nullptr), 0);
}

// The prefix picks the base as in C: "0x1F" is 16 + 15 = 31 and "017" is 8 + 7 = 15. Reading stops
// at the first character that does not fit, so "  12xyz" gives 12.
TEST(ParseInteger, CLiteralsWithSaturation) {
    struct Case {
        const char* text;
        // The two widths have their own columns because they saturate at different points:
        // 4294967296 is held exactly in 64 bits but must become the 32-bit maximum, where plain
        // truncation would give 0.
        int32_t v32;
        int64_t v64;
    };
    const Case cases[] = {
        {"42", 42, 42},
        {"-17", -17, -17},
        {"0x1F", 31, 31},
        {"017", 15, 15},
        {"08", 0, 0},  // "0" then a digit that is not octal
        {"abc", 0, 0},
        {"", 0, 0},
        {"  12xyz", 12, 12},
        {"4294967296", std::numeric_limits<int32_t>::max(), 4294967296LL},
        {"-4294967296", std::numeric_limits<int32_t>::min(), -4294967296LL},
        {"99999999999999999999", std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<int32_t>::min(), std::numeric_limits<int64_t>::min()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UT_parse_int(c.text), c.v32) << c.text;
        EXPECT_EQ(UT_parse_int64(c.text), c.v64) << c.text;
    }
    // Null gives 0, the same as "abc" or an empty text, so the result alone does not tell bad
    // input from a real zero.
    EXPECT_EQ(UT_parse_int(nullptr), 0);
    EXPECT_EQ(UT_parse_int64(nullptr), 0);
}

}  // namespace
