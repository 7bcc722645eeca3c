/*
 * Exercises the UTF-8 and UTF-16 conversions in both directions, in the lenient form that
 * substitutes U+FFFD and the strict form that returns nothing. The remaining tests cover the two
 * helpers that shorten text without cutting a character.
 */
#include "platform/text/utf.h"

#include <gtest/gtest.h>

using namespace platform::text;

TEST(Utf, RoundTripsEveryPlane) {
    const std::string utf8 = "A\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xA5";  // A é 日 🎥
    const std::u16string utf16 = u"A\u00e9\u65e5\U0001F3A5";
    EXPECT_EQ(utf8_to_utf16(utf8), utf16);
    EXPECT_EQ(utf16_to_utf8(utf16), utf8);
    EXPECT_TRUE(is_valid_utf8(utf8));
}

// The number of U+FFFD shows how far the decoder skips. ED rejects A0 as its second byte, and A0
// and 80 then each fail as lead bytes, giving three. E6 97 is a valid beginning, so it is replaced
// as one.
TEST(Utf, IllFormedInputBecomesReplacementOrFailsStrictly) {
    struct Case {
        std::string in;
        std::u16string lenient;
    } cases[] = {
        {"a\xFF" "b", u"a\uFFFDb"},            // never a lead byte
        {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xE6\x97", u"\uFFFD"},               // truncated at the end
        {"\xE6\x97" "x", u"\uFFFDx"},          // truncated before ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_utf16(c.in), c.lenient) << c.in;
        EXPECT_FALSE(utf8_to_utf16_strict(c.in)) << c.in;
        EXPECT_FALSE(is_valid_utf8(c.in)) << c.in;
    }
    const std::u16string lone = {u'a', char16_t(0xD800), u'b'};
    EXPECT_EQ(utf16_to_utf8(lone), "a\xEF\xBF\xBD" "b");
    EXPECT_FALSE(utf16_to_utf8_strict(lone));
}

TEST(Utf, BoundaryNeverSplitsACharacter) {
    const std::string s = "ab\xE6\x97\xA5" "c";  // 日 occupies bytes 2..4
    EXPECT_EQ(utf8_boundary(s, 2), 2u);
    EXPECT_EQ(utf8_boundary(s, 3), 2u);
    EXPECT_EQ(utf8_boundary(s, 4), 2u);
    EXPECT_EQ(utf8_boundary(s, 5), 5u);
    EXPECT_EQ(utf8_boundary(s, 99), s.size());
}

// Four units leave room for three and the terminator. The third would be the high half of the
// pair, so it is dropped and 2 is returned.
TEST(Utf, CopyIntoFixedFieldKeepsSurrogatePairsWhole) {
    char16_t field[4];
    EXPECT_EQ(copy_utf16(field, 4, u"ab\U0001F3A5"), 2u);  // pair would be cut
    EXPECT_EQ(std::u16string(field), u"ab");
    EXPECT_EQ(copy_utf16(field, 4, u"xyz"), 3u);
    EXPECT_EQ(u16len(field), 3u);
}
