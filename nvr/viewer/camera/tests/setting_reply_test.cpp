// The setting protocol's reply head, value lines and the three value
// decodings; EUC-JP names are checked against iconv's decoding of the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "nvr/viewer/camera/kxc_setting_reply.h"
#include "nvr/viewer/camera/tests/utf_text.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"

namespace {

using kxc_testing::narrow;
using kxc_testing::wide;

// Bytes as a form writes them: a blank as "+", bytes outside ASCII as "%XX".
std::u16string form_encoded(const std::string& bytes) {
    // Upper-case hex digits, indexed by a nibble from 0 to 15.
    static const char kHex[] = "0123456789ABCDEF";
    std::u16string out;
    // The bytes are taken as unsigned because a signed byte above 0x7F would fail the range test
    // and give a negative index into kHex.
    for (unsigned char c : bytes) {
        if (c == ' ') {
            // A blank becomes "+", so a real "+" has to go out as an escape or the decoder would
            // turn it into a blank. "%" is escaped too, since it starts an escape.
            out += u'+';
        } else if (c < 0x80 && c != '%' && c != '+' && c != '&') {
            out += char16_t(c);
        } else {
            out += u'%';
            // The high nibble goes first: byte 0xB8 becomes "%B8".
            out += char16_t(kHex[c >> 4]);
            out += char16_t(kHex[c & 15]);
        }
    }
    return out;
}

// The EUC-JP bytes iconv makes of UTF-8 text.
std::string euc_jp_of(const std::string& utf8) {
    std::string quoted;
    // Each byte becomes a backslash and three octal digits, so 0xE7 is written \347. With every
    // byte escaped, a quote or a "%" in the text cannot end the shell's quoting or act as a printf
    // directive.
    for (unsigned char c : utf8) quoted += "\\" + std::to_string(c >> 6) + std::to_string((c >> 3) & 7) + std::to_string(c & 7);
    int status = 0;
    const std::string out = platform::testing::run("printf '" + quoted + "' | iconv -f UTF-8 -t EUC-JP", &status);
    // A failed command gives an empty string, which the names test asserts against before it
    // decodes anything.
    return status == 0 ? out : std::string();
}

// Both decoders get the same name in their own encoding and must agree on the text. The number
// before "=" comes back as the return value, here 3 and 2.
TEST(SettingReply, NamesDecodeAsIconvDecodesTheirBytes) {
    NVR_REQUIRE_TOOL("iconv");
    const char* names[] = {"玄関", "駐車場 東口", "カメラ１", "Lobby 2", "事務所（２階）"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string euc = euc_jp_of(name);
        ASSERT_FALSE(euc.empty());
        std::u16string value;
        EXPECT_EQ(KXC_UrlDecodeEucJp(u"3=" + form_encoded(euc), value), 3);
        EXPECT_EQ(narrow(value), name);
        EXPECT_EQ(KXC_UrlDecodeUtf8(u"2=" + form_encoded(name), value), 2);
        EXPECT_EQ(narrow(value), name);
    }
    // Half-width katakana: each becomes a blank and the katakana.
    std::u16string value;
    // Three katakana go in and six characters come out, because the EUC-JP decoder puts a blank
    // before each half-width one.
    ASSERT_EQ(KXC_UrlDecodeEucJp(u"0=" + form_encoded(euc_jp_of("ｶﾒﾗ")), value), 0);
    EXPECT_EQ(narrow(value), " ｶ ﾒ ﾗ");
}

// The return value is the index before "=", or -1 when the text has no usable index. An
// undecodable value still returns its index, with an empty text: "1=abc%4" gives 1 and drops "abc"
// as well.
TEST(SettingReply, IndexedValuesAndBadInput) {
    struct Case {
        const char16_t* text;
        int32_t index;
        const char* euc;   // EUC-JP decoding
        const char* utf8;  // UTF-8 decoding
    } cases[] = {
        {u"12=%41%42%43", 12, "ABC", "ABC"},
        {u"0=a+", 0, "a ", "a "},          // short values only lose their "+"
        {u"0=%zzq", 0, "%zzq", "%zzq"},    // not an escape: stays
        {u"1=%", 1, "", ""},               // cut escapes
        {u"1=%4", 1, "", ""},
        {u"1=abc%4", 1, "", ""},
        {u"1=abc%", 1, "", ""},
        {u"0=%A4%A2%A4", 0, "", ""},       // a lead byte without its pair; not UTF-8 either
        {u"0=%C3%28x", 0, "", ""},         // not UTF-8; in EUC-JP not a character either
        {u"0=%E3%81%82", 0, "", "あ"},      // UTF-8 "あ" is no EUC-JP text
        {u"x", -1, "", ""},                // too short
        {u"=abc", -1, "", ""},             // no "=" after the first character
        {u"7", -1, "", ""},
        {u"ab", -1, "", ""},
        {u"4=", 4, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        // The output starts out filled, so a row that expects an empty text also proves that the
        // decoder clears it, even when it returns -1.
        std::u16string value = u"stale";
        EXPECT_EQ(KXC_UrlDecodeEucJp(c.text, value), c.index);
        EXPECT_EQ(narrow(value), c.euc);
        value = u"stale";
        EXPECT_EQ(KXC_UrlDecodeUtf8(c.text, value), c.index);
        EXPECT_EQ(narrow(value), c.utf8);
    }
}

// Here a single byte is a character, so %E9 alone is "é". As with the indexed values, a malformed
// escape stays as it is, while one cut off at the end empties the whole text.
TEST(SettingReply, Latin1FormText) {
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"Caf%E9+Nord", "Café Nord"}, {u"100%25", "100%"}, {u"%zz", "%zz"},
        {u"50%", ""},                  {u"a%4", ""},        {u"", ""},
    };
    for (const auto& [text, decoded] : cases) EXPECT_EQ(narrow(KXC_DecodeFormText(text)), decoded) << narrow(text);
}

// On success the message is the status line alone. On a refusal the remaining lines are joined on
// without a separator and with their "+" undecoded. Any HTTP code other than 200 decides the
// result before the lines count: 404 fails even with "Status=0".
TEST(SettingReply, StatusHeadAndValueLines) {
    struct Case {
        int32_t http;
        std::vector<std::u16string> lines;
        bool ok;
        const char* message;
    } cases[] = {
        {200, {u"Status=0", u"Valbd00=x"}, true, "Status=0"},
        {200, {u"Status=1", u"ServerError=5:Conflict+CGI+access"}, false, "Status=1ServerError=5:Conflict+CGI+access"},
        {200, {u"Status=1"}, false, "Status=1"},
        {200, {u"status=0"}, false, "KX status code is missing"},
        {200, {}, false, "KX status code is missing"},
        {404, {u"Status=0"}, false, "HTTP-Status: 404"},
        {-1, {}, false, "Http connection aborted or internal ERROR\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The position is declared inside the loop so that each case is read from its first line.
        size_t at = 0;
        std::u16string message;
        const bool ok = KXC_ReadSettingStatus(c.http, [&](std::u16string& line) {
            // Returning false tells the reader that the lines have run out; an empty list does so
            // on the first call.
            if (at >= c.lines.size()) return false;
            line = c.lines[at++];
            return true;
        }, message);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(narrow(message), c.message);
    }

    std::u16string_view rest;
    // The remainder starts right behind the item name, so the "-0=" part is still in it for the
    // caller to split.
    ASSERT_TRUE(KXC_SettingItem(u"Valdb01-0=%41", u"db01", false, rest));
    EXPECT_EQ(narrow(std::u16string(rest)), "-0=%41");
    // The flag lets the item name match in other capitals. The "Val" before it must match exactly
    // either way, and a line shorter than the name is no match.
    EXPECT_FALSE(KXC_SettingItem(u"ValDB01-0=x", u"db01", false, rest));
    EXPECT_TRUE(KXC_SettingItem(u"ValDB01-0=x", u"db01", true, rest));
    EXPECT_FALSE(KXC_SettingItem(u"valdb01-0=x", u"db01", true, rest));
    EXPECT_FALSE(KXC_SettingItem(u"Valdb0", u"db01", true, rest));
}

}  // namespace

namespace {

// The class and the capitals of the language word are separate results: "KX-R5i 2.01" and "KX-R6
// 2.01" are both Newer, yet only the first takes "English". States 0 and 1 let the model name
// decide, while 2 and 3 give Older and the capitalised word whatever the model.
TEST(SettingReply, ModelClassesAndLanguageWord) {
    struct Case {
        const char16_t* model;
        int32_t state;
        KXC_SettingModel model_class;
        const char* english;
    } cases[] = {
        {u"KX-R5i 2.01", 1, KXC_SettingModel::Newer, "English"},
        {u"KX-R3", 0, KXC_SettingModel::Newer, "English"},
        {u"R61 2.01", 1, KXC_SettingModel::Newer, "English"},
        {u"r61", 1, KXC_SettingModel::Newer, "english"},  // "R61" only in capitals
        {u"KX-R6 2.01", 1, KXC_SettingModel::Newer, "english"},
        {u"TQ004", 1, KXC_SettingModel::Newer, "english"},
        {u"kx-r9", 1, KXC_SettingModel::Newer, "english"},
        {u"KXP5 1.00", 1, KXC_SettingModel::Older, "English"},
        {u"kx-r1r", 1, KXC_SettingModel::Older, "English"},
        {u"SNC-P5", 1, KXC_SettingModel::Sony, "English"},
        {u"snc-rz30", 1, KXC_SettingModel::Sony, "English"},
        {u"AXIS 241QA", 1, KXC_SettingModel::Axis, "English"},
        {u"AXIS 2100", 1, KXC_SettingModel::Axis, "English"},
        {u"AXIS2100", 1, KXC_SettingModel::Older, "English"},  // "AXIS" without the blank
        {u"KX-R6 2.01", 2, KXC_SettingModel::Older, "English"},  // not connected: every test fails
        {u"SNC-P5", 3, KXC_SettingModel::Older, "English"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.model) + " state " + std::to_string(c.state));
        EXPECT_EQ(KXC_SettingModelClass(c.model, c.state), c.model_class);
        EXPECT_EQ(narrow(KXC_SettingLanguageWord(c.model, 1033, c.state)), c.english);
        // The Japanese word must follow the same capitals as the English one, so its expected form
        // is derived from the first letter of that column.
        EXPECT_EQ(narrow(KXC_SettingLanguageWord(c.model, 1041, c.state)), c.english[0] == 'E' ? "Japanese" : "japanese");
    }
    EXPECT_EQ(narrow(KXC_MakeSettingUrl(u"admin", u"english", u"el=da03")), "/admin/-set-?em=1&lg=english&el=da03");
}

}  // namespace

namespace {

// Digits past the second decimal are cut, not rounded: 12.345 gives 1234. With the degrees flag
// the result is held to -17999..18000 by clamping, so 200 gives 18000 and does not wrap round to
// -160 degrees. Without it, a number too large for 32 bits stops at INT32_MAX. The sign survives a
// zero whole part, as in -0.5.
TEST(SettingReply, ViewRestrictionHundredths) {
    const std::tuple<const char16_t*, bool, int32_t> cases[] = {
        {u"-200", true, -17999}, {u"200", true, 18000},  {u"-179.99", true, -17999}, {u"179.995", true, 17999},
        {u"12.345", false, 1234}, {u"-0.5", false, -50}, {u"7", false, 700},        {u"", false, 0},
        {u"abc", true, 0},        {u"1.", false, 100},   {u"99999999999", false, INT32_MAX},
    };
    for (const auto& [text, degrees, expected] : cases)
        EXPECT_EQ(KXC_SettingHundredths(text, degrees), expected) << narrow(text);
}

}  // namespace
