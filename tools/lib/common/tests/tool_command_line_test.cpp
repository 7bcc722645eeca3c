// The tools' shared command-line routines: the quoted-value length and the
// unescaping rules as the tools' producers write values, and the option
// reader over a table (token starts, the longest name first, values from
// the argument vector).
#include "tools/lib/common/tool_command_line.h"

#include <gtest/gtest.h>

#include "platform/text/utf.h"

namespace {

using platform::text::utf16_to_utf8;

TEST(ToolCommandLine, QuotedLengthCountsBackslashesSinceThePreviousQuote) {
    const struct {
        const char16_t* text;
        int length;
    } cases[] = {
        {u"\"abc\" -x", 5},
        {u"\"a\\\"b\" -x", 6},        // an escaped quote inside
        {u"\"a\\\\\" -x", 5},         // two backslashes: the quote closes
        {u"\"a\\\\\\\"b\"", 8},       // three: escaped, the next one closes
        {u"\"no end", 1},             // no closing quote: only the opening one
        {u"\"", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(GetQuotedArgumentLength(c.text), c.length) << utf16_to_utf8(c.text);
}

TEST(ToolCommandLine, UnescapeUndoesTheProducersDoubling) {
    const struct {
        const char16_t* in;
        bool quoted;
        const char* out;
    } cases[] = {
        {u"a\\\\b", false, "a\\b"},         // a pair becomes one
        {u"a\\b", false, "ab"},             // a single one escapes the next character
        {u"a\\", false, "a"},               // a single trailing one is dropped
        {u"a\\\\\\", false, "a\\"},
        {u"a\\\\", true, "a\\\\"},          // quoted: the trailing run survives
        {u"a\\\\\"b", false, "a\\\\\"b"},   // the run before a quote stays
        {u"my pass", true, "my pass"},
    };
    for (const auto& c : cases) {
        std::u16string out = u"old";
        UnescapeArgument(out, c.in, c.quoted);
        EXPECT_EQ(utf16_to_utf8(out), c.out) << utf16_to_utf8(c.in);
    }
}

constexpr ToolOption kTable[] = {{u"-vh"}, {u"-hp"}, {u"-pp"}, {u"-ppwc", true}, {u"-pwc", true},
                                 {u"-user", true}, {u"-adPath", true}, {u"-solo"}};

TEST(ToolCommandLine, OptionsAndTheirValues) {
    const struct {
        const char16_t* line;
        const char16_t* option;
        const char* value;  // nullptr: not found
    } cases[] = {
        {u"-vhcam -hp80", u"-vh", "cam"},
        {u"-vh\"my cam\" -hp80", u"-vh", "\"my cam\""},      // quotes kept on line values
        {u"-vhcam one -hp80", u"-vh", "cam one"},            // a value runs to " -"
        {u"-vh -hp80", u"-vh", nullptr},
        {u"-ppwcp -pp8080", u"-pp", "8080"},
        {u"-ppwcp", u"-pp", nullptr},
        {u"-pwc\"a b\" -userroot", u"-pwc", "a b"},          // from the vector
        {u"-pwctop-phrase -hp80", u"-pwc", "top-phrase"},
        {u"-pwcx-solo", u"-solo", nullptr},
        {u"-user root", u"-user", nullptr},                  // the vector holds "-user" alone
        {u"-adPath\"my path\\\\\"", u"-adPath", "my path\\"},  // the C runtime halves, the quoted run survives
        {u"-adPathset\\\\tings", u"-adPath", "set\\tings"},
        {u"", u"-vh", nullptr},
    };
    for (const auto& c : cases) {
        const ToolCommandLine line(c.line, kTable);
        std::u16string value;
        const bool found = line.GetOption(c.option, value);
        EXPECT_EQ(found, c.value != nullptr) << utf16_to_utf8(c.line);
        if (c.value) EXPECT_EQ(utf16_to_utf8(value), c.value) << utf16_to_utf8(c.line);
    }
    EXPECT_TRUE(ToolCommandLine(u"-vhx -solo", kTable).HasOption(u"-solo"));
    EXPECT_FALSE(ToolCommandLine(u"-vhx-solo", kTable).HasOption(u"-solo"));
}

}  // namespace
