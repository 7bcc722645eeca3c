#include "platform/text/json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/tools.h"
#include "platform/text/utf.h"

namespace {

using platform::text::json_quote;

using platform::testing::hex_of;

const std::vector<std::u16string> kTexts = {
    u"",
    u"Camera 1",
    u"say \"hi\" \\ back",
    u"tab\there, line\nfeed, \x01 and \x1f",
    u"\x7f delete stays",
    u"カメラ1 / Ünïcödé / \U0001F4F7",
};

}  // namespace

TEST(JsonQuote, EscapesQuotesBackslashesAndControlCharacters) {
    EXPECT_EQ(json_quote(std::u16string_view(u"a\"b\\c\nd\x1f")), "\"a\\\"b\\\\c\\u000ad\\u001f\"");
    EXPECT_EQ(json_quote(std::string_view("")), "\"\"");
    EXPECT_EQ(json_quote(std::string_view("caf\xc3\xa9")), "\"caf\xc3\xa9\"");
}

// Python's JSON reader gives each literal back as the text it was made from.
TEST(JsonQuote, PythonReadsBackTheText) {
    NVR_REQUIRE_TOOL("python3");
    // Each literal as hex behind an "x" (an empty text stays an argument).
    std::string cmd =
        "python3 -c 'import json,sys\n"
        "for a in sys.argv[1:]: print(json.loads(bytes.fromhex(a[1:]).decode()).encode().hex())'";
    std::string expected;
    for (const std::u16string& t : kTexts) {
        cmd += " x" + hex_of(json_quote(std::u16string_view(t)));
        expected += hex_of(platform::text::utf16_to_utf8(t)) + "\n";
    }
    int status = -1;
    EXPECT_EQ(platform::testing::run(cmd, &status), expected);
    EXPECT_EQ(status, 0);
}
