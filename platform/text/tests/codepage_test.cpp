// Code page conversion against known byte sequences of each page.
#include "platform/text/codepage.h"

#include <gtest/gtest.h>

using namespace platform::text;

namespace {

struct Known {
    CodePage cp;
    std::string utf8;
    std::string bytes;
};

}  // namespace

TEST(CodePage, KnownSequencesBothWays) {
    const Known cases[] = {
        {CodePage::cp932, "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},  // 日本
        {CodePage::cp932, "cam01 \xEF\xBD\xB1", "cam01 \xB1"},              // half-width katakana
        {CodePage::cp932, "\xE2\x91\xA0", "\x87\x40"},                      // circled 1: a 932 extension
        {CodePage::cp932, "\xEF\xBD\x9E", "\x81\x60"},                      // full-width tilde
        {CodePage::iso_2022_jp, "\xE6\x97\xA5\xE6\x9C\xAC", "\x1B$BF|K\\\x1B(B"},
        {CodePage::iso_2022_jp,
         "a\xE6\x97\xA5"
         "b",
         "a\x1B$BF|\x1B(Bb"},
        {CodePage::iso_2022_jp, "plain", "plain"},
        {CodePage::cp1252, "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"},  // café €
        {CodePage::cp1252, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_code_page(c.utf8, c.cp), c.bytes) << code_page_iconv_name(c.cp) << " " << c.utf8;
        EXPECT_EQ(code_page_to_utf8(c.bytes, c.cp), c.utf8) << code_page_iconv_name(c.cp) << " " << c.utf8;
    }
}

TEST(CodePage, InvalidInputGivesNothing) {
    EXPECT_FALSE(code_page_to_utf8("ok\x93", CodePage::cp932));         // lead byte cut off
    EXPECT_FALSE(code_page_to_utf8("\x81\x8D", CodePage::cp1252));      // bytes 1252 leaves unassigned
    EXPECT_FALSE(utf8_to_code_page("\xC3\xA9", CodePage::cp932));       // é has no 932 form
    EXPECT_FALSE(utf8_to_code_page("\xE6\x97\xA5", CodePage::cp1252));  // nor 日 a 1252 one
    EXPECT_FALSE(utf8_to_code_page("a\xFF", CodePage::iso_2022_jp));    // not UTF-8 at all
    EXPECT_FALSE(utf8_to_code_page("\xED\xA0\x80", CodePage::cp932));   // an encoded surrogate
}

TEST(CodePage, LongTextCrossesTheConversionChunks) {
    std::string utf8;
    for (int i = 0; i < 5000; ++i) utf8 += "\xE6\x97\xA5\xE6\x9C\xAC-";  // 日本-
    for (const CodePage cp : {CodePage::cp932, CodePage::iso_2022_jp}) {
        const auto bytes = utf8_to_code_page(utf8, cp);
        ASSERT_TRUE(bytes) << code_page_iconv_name(cp);
        EXPECT_GT(bytes->size(), 4096u);
        EXPECT_EQ(code_page_to_utf8(*bytes, cp), utf8) << code_page_iconv_name(cp);
    }
}

TEST(CodePage, NumbersAndNames) {
    for (const CodePage cp : {CodePage::cp932, CodePage::iso_2022_jp, CodePage::cp1252})
        EXPECT_EQ(code_page_from_number(code_page_number(cp)), cp);
    EXPECT_EQ(code_page_from_number(50222), CodePage::iso_2022_jp);
    EXPECT_FALSE(code_page_from_number(65001));
}

TEST(CodePage, LegacyTextKeepsEveryByte) {
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"already \xE6\x97\xA5 UTF-8", "already \xE6\x97\xA5 UTF-8"},
        {"caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"\x81x\x9D", "\xC2\x81x\xC2\x9D"},    // unassigned in 1252: kept as the same-numbered control
        {"\xE6\x97", "\xC3\xA6\xE2\x80\x94"},  // a cut UTF-8 sequence is not UTF-8: æ —
    };
    for (const auto& c : cases) EXPECT_EQ(legacy_to_utf8(c.in), c.want);
}

// EUC-JP pairs to Shift_JIS in place: the known bytes of each (from the JIS
// tables), the cameras' half-width katakana rule, and a cut pair left alone.
TEST(CodePage, EucJpToShiftJisInPlace) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xC6\xFC\xCB\xDC", "\x93\xFA\x96\x7B"},              // 日本
        {"cam \xA5\xAB\xA5\xE1\xA5\xE9", "cam \x83\x4A\x83\x81\x83\x89"},  // カメラ
        {"\xA1\xA1", "\x81\x40"},                              // ideographic space
        {"\xF4\xA6", "\xEA\xA4"},                              // the last row of JIS X 0208
        {"\x8E\xB6\x8E\xD2", " \xB6 \xD2"},                     // half-width katakana: a blank, then the byte
        {"a\xC6", "a\xC6"},                                    // a lead byte cut off stays
        {"\x8E", " "},
    };
    for (const auto& [euc, sjis] : cases) {
        std::string bytes = euc;
        euc_jp_to_shift_jis(bytes.data(), bytes.size());
        EXPECT_EQ(bytes, sjis);
    }
}
