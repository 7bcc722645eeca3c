// The Windows printf meanings and the numbered-insert formatter, against the
// C library for the plain conversions and exact text for the rest.
#include "platform/text/format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace platform::text;

namespace {

template <class... Args>
std::string c_snprintf(const char* fmt, Args... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    std::vector<char> buf(size_t(n) + 1);
    std::snprintf(buf.data(), buf.size(), fmt, args...);
    return std::string(buf.data(), size_t(n));
}

}  // namespace

// Conversions whose Windows and C meanings agree must give the C library's text.
#define EXPECT_LIKE_C(fmt, ...) EXPECT_EQ(format(fmt, __VA_ARGS__), c_snprintf(fmt, __VA_ARGS__)) << fmt

TEST(Format, PlainConversionsMatchTheCLibrary) {
    EXPECT_LIKE_C("%d|%i", INT_MIN, INT_MAX);
    EXPECT_LIKE_C("%+05d|% d|%-8i|", 42, 7, -3);
    EXPECT_LIKE_C("%u %o %#o %x %#x %X %#X", UINT_MAX, 8u, 8u, 0xbeefu, 0xbeefu, 0xbeefu, 0u);
    EXPECT_LIKE_C("%08.3x|%.0d|%.3d|%5.0u|", 0xau, 0, 5, 0u);
    EXPECT_LIKE_C("%lld %llu %llx", LLONG_MIN, ULLONG_MAX, ULLONG_MAX);
    EXPECT_LIKE_C("%zu %zd %jd %td", SIZE_MAX, ptrdiff_t(-1), INTMAX_MIN, ptrdiff_t(5));
    EXPECT_LIKE_C("%ld %lu %lx", LONG_MIN, ULONG_MAX, 0x123456789L);
    EXPECT_LIKE_C("%e|%E|%.3f|%10.4g|%G|%-12.2e|", 1234.5678, 1e-300, -2.0005, 3.14159265, 1e20, 6.02e23);
    EXPECT_LIKE_C("%a|%A|%#.0f|%+.1f", 1.0, 0.1, 3.0, -0.05);
    EXPECT_LIKE_C("%f %F %e %g", HUGE_VAL, -HUGE_VAL, NAN, DBL_MAX);
    EXPECT_LIKE_C("%Lf|%.30Le", 1.5L, LDBL_MAX);
    EXPECT_LIKE_C("%s|%-10s|%10.3s|%.0s|", "abc", "left", "truncated", "gone");
    EXPECT_LIKE_C("%c|%5c|%-3c|", 'x', 'y', 'z');
    EXPECT_LIKE_C("%*d|%-*d|%.*f|%*.*s|", 6, 42, 4, 7, 2, 3.14159, 8, 3, "abcdef");
    EXPECT_LIKE_C("%*d|%.*d|", -6, 42, -1, 9);  // negative '*': left-justified, no precision
    EXPECT_LIKE_C("%.400f", 1.0);               // longer than the formatter's first buffer
    EXPECT_LIKE_C("%s", "caf\xC3\xA9 \xE6\x97\xA5");
}

TEST(Format, LengthModifiersTakeTheirWindowsMeaning) {
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {format("%hu", 0x12345), "9029"},  // cut to 16 bits: 0x2345
        {format("%hx|%hX", 0x12345, 0xABCDEF), "2345|CDEF"},
        {format("%hd", 0x18000), "-32768"},
        {format("%hhu|%hhd", 0x1FF, 0x80), "255|-128"},
        {format("%I64x", uint64_t(0x123456789ABCDEF0)), "123456789abcdef0"},
        {format("%I64X", uint64_t(0xFEDCBA9876543210)), "FEDCBA9876543210"},
        {format("%I64u", UINT64_MAX), "18446744073709551615"},
        {format("%I64d|%I64d", INT64_MIN, int64_t(-1)), "-9223372036854775808|-1"},
        {format("%08I64x", uint64_t(0xABC)), "00000abc"},
        {format("%I32u|%I32d|%I32x", UINT32_MAX, INT32_MIN, 0xCAFEBABEu), "4294967295|-2147483648|cafebabe"},
        {format("%Iu|%Id|%Ix", SIZE_MAX, ptrdiff_t(-2), size_t(0xFFFFFFFFFULL)),
         "18446744073709551615|-2|fffffffff"},
        {format("%ld|%lu", 5000000000L, 5000000000UL), "5000000000|5000000000"},
        // A 64-bit value after a 64-bit directive keeps the following arguments aligned.
        {format("%I64u %d %s", uint64_t(1) << 40, 7, "x"), "1099511627776 7 x"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, WideTextInNarrowFormatIsWrittenAsUtf8) {
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {format("%S", u"\u65e5\u672c"), "\xE6\x97\xA5\xE6\x9C\xAC"},
        {format("%ls|%ws|%hs", u"wide", u"ws", "narrow"), "wide|ws|narrow"},
        {format("[%S]\t%s", u"eupd", "msg"), "[eupd]\tmsg"},
        {format("%6S|%-6S|", u"ab", u"cd"), "    ab|cd    |"},
        {format("%C%lc%c", u'\u00e9', u'x', 'A'), "\xC3\xA9xA"},
        {format("%S", u"\U0001F3A5"), "\xF0\x9F\x8E\xA5"},
        {format("%S", std::u16string{u'a', char16_t(0xDC00), u'b'}.c_str()),
         "a\xEF\xBF\xBD"
         "b"},
        {format("%s|%S", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
         "(null)|(null)"},
        {format("%.3s", static_cast<const char*>(nullptr)), "(nu"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, PrecisionNeverSplitsACharacter) {
    const char16_t camera[] = u"ab\U0001F3A5c";  // units: a b D83C DFA5 c
    const char* day =
        "ab\xE6\x97\xA5"
        "c";  // bytes: a b E6 97 A5 c
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {format("%.2S", camera), "ab"},
        {format("%.3S", camera), "ab"},  // would end between the halves of the pair
        {format("%.4S", camera), "ab\xF0\x9F\x8E\xA5"},
        {format("%.3s", day), "ab"},
        {format("%.4s", day), "ab"},
        {format("%.5s", day), "ab\xE6\x97\xA5"},
        {format("%.19s", "Sun Dec 13 19:18:26 2026\n"), "Sun Dec 13 19:18:26"},
        {format("%.19s.%03hu", "Sun Dec 13 19:18:26 2026\n", 7), "Sun Dec 13 19:18:26.007"},
        {format("%.4s",
                "caf\xFF"
                "e"),
         "caf\xFF"},  // a byte that cannot start a sequence is cut as a byte
        {format("%.*S|%-*.*S|", 3, camera, 5, 1, u"ab"), "ab|a    |"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

    // With a precision the source need not be terminated: nothing past it is read.
    const char narrow_field[4] = {'a', 'b', 'c', 'd'};
    const char16_t wide_field[3] = {u'x', u'y', u'z'};
    EXPECT_EQ(format("%.4s|%.3S", narrow_field, wide_field), "abcd|xyz");

    // In a wide format the precision still counts units of the source.
    EXPECT_EQ(formatw(u"%.4S|%.3s", day, camera), u"ab|ab");
}

TEST(Format, NeverWritesThroughPercentN) {
    int written = -1;
    EXPECT_EQ(format("ab%ncd%d", &written, 5), "abcd5");
    EXPECT_EQ(written, -1);
}

TEST(Format, PointersAndUnknownDirectives) {
    EXPECT_EQ(format("%p", reinterpret_cast<void*>(0x12FF7C)), "000000000012FF7C");
    EXPECT_EQ(format("%p", static_cast<void*>(nullptr)), "0000000000000000");
    EXPECT_EQ(format("%20p|", reinterpret_cast<void*>(0xAB)), "    00000000000000AB|");
    // Not a conversion: kept as written, and no argument is used up.
    EXPECT_EQ(format("%y %d", 3), "%y 3");
    EXPECT_EQ(format("100%"), "100%");
    EXPECT_EQ(format("%%d %d", 4), "%d 4");
}

TEST(Format, WideFormatSwapsTheTextKinds) {
    struct Case {
        std::u16string got;
        std::u16string want;
    } cases[] = {
        {formatw(u"%s and %S", u"wide", "narrow"), u"wide and narrow"},
        {formatw(u"%ls|%ws|%hs", u"l", u"w", "h"), u"l|w|h"},
        {formatw(u"%S", "\xE6\x97\xA5"), u"\u65e5"},
        {formatw(u"%c%C%hc%lc", u'\u65e5', 'a', 'b', u'c'), u"\u65e5abc"},
        {formatw(u"%d %I64x %hu %.2f %5s|", -7, uint64_t(0xABCDEF012), 0x12345, 2.5, u"ab"),
         u"-7 abcdef012 9029 2.50    ab|"},
        {formatw(u"%.3s", u"ab\U0001F3A5"), u"ab"},
        {formatw(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
        {formatw(u"%C", 0xE9), u"\uFFFD"},  // a lone non-ASCII byte is not a character
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatMessage, InsertsInAnyOrderWithPrintfSpecs) {
    struct Case {
        std::optional<std::string> got;
        const char* want;
    } cases[] = {
        {format_message("%1!d! of %2!d! writers agree: Soccer is %3%!", {4, 5, "Best"}),
         "4 of 5 writers agree: Soccer is Best!"},
        {format_message("%1!*.*s! %4 %5!*s!", {4, 2, "Bill", "Bob", 6, "Bill"}), "  Bi Bob   Bill"},
        {format_message("%2 before %1", {"one", "two"}), "two before one"},
        {format_message("%1!s! %2!S!", {u"\u65e5\u672c", "text"}), "\xE6\x97\xA5\xE6\x9C\xAC text"},
        {format_message("%1!04x!|%1!hu!|%2!I64u!", {0x12345, UINT64_MAX}), "12345|9029|18446744073709551615"},
        {format_message("%1!-6s!|%1!.2s!|", {"abc"}), "abc   |ab|"},
        {format_message("%1!.3s!", {u"ab\U0001F3A5"}), "ab"},
        {format_message("%1!.2f! %2!c! %3!e!", {2.5, 'Z', 3}), "2.50 Z 3.000000e+00"},
        {format_message("%1 %2 %3", {int64_t(-5), UINT64_MAX, 2.5}), "-5 18446744073709551615 2.5"},
        {format_message("%10|%100", {0, 1, 2, 3, 4, 5, 6, 7, 8, "tenth"}), "tenth|tenth0"},
        {format_message("a%nb%tc%rd%%e% f%.g%0 never", {}), "a\nb\tc\rd%e f.g"},
        {format_message("no inserts, 100%", {}), "no inserts, 100%"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.got.has_value()) << c.want;
        EXPECT_EQ(*c.got, c.want);
    }
}

TEST(FormatMessage, BadMessagesGiveNothing) {
    const char* bad[] = {
        "%3",      // beyond the arguments
        "%1!s",    // unterminated spec
        "%1!q!",   // not a conversion
        "%1!n!",   // never honoured
        "%2!d!",   // a number spec on text
        "%1!*s!",  // '*' needs a number at %1 and the text at %2
    };
    const std::vector<MessageArg> args = {"text", "more"};
    for (const char* fmt : bad) {
        EXPECT_FALSE(format_message(fmt, args).has_value()) << fmt;
    }
    EXPECT_FALSE(format_message("%1!s!", {42}).has_value());
    EXPECT_EQ(format_message("%1!d!x!", {3}), "3x!");  // the spec ends at its first '!'
    EXPECT_FALSE(format_message("%1!dx!", {3}).has_value());
}

TEST(FormatMessage, WideForm) {
    EXPECT_EQ(format_messagew(u"%1 %2!s! %3!04X! %4!c!", {"n\xC3\xA9", u"w", 0xbeef, u'\u65e5'}),
              u"n\u00e9 w BEEF \u65e5");
    EXPECT_FALSE(format_messagew(u"%2", {1}).has_value());
}

#undef EXPECT_LIKE_C  // the files of a test program may compile as one unit
