/*
 * Checks url_decode and url_encode first against fixed tables, then against Python's urllib as a
 * second implementation. The tables run one input through the four malformed-escape policies and
 * through both setting encodings. The Python test sends its samples to a script as hex and
 * compares the three fields that come back for each sample with the results computed here.
 */
#include "platform/text/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/tools.h"

namespace {

using platform::text::kMotionSettingEncoding;
using platform::text::kSettingValueEncoding;
using platform::text::url_decode;
using platform::text::url_encode;
using platform::text::UrlEscapes;

using platform::testing::hex_of;

// The four result columns follow the order of the calls below. In "%zz!" both digits count as 0,
// giving a NUL byte, which is built with std::string(1, '\0') because a plain literal would end
// there. In "%%41" the second "%" is taken as a bad high digit, so the zeroing policies compute 0
// * 16 + 4 = 0x04 and leave "1" as text, while the keeping policy emits one "%" and then decodes
// "%41" to "A".
TEST(UrlDecode, EachPolicyTreatsMalformedEscapesAsNamed) {
    struct Case {
        const char* in;
        std::optional<std::string> keep, zero, refuse, strict;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"a+b%20c%2B", "a b c+", "a b c+", "a b c+", "a b c+"},
        {"%41%6a%4A", "AjJ", "AjJ", "AjJ", "AjJ"},
        {"%zz!", "%zz!", std::string(1, '\0') + "!", std::string(1, '\0') + "!", none},
        {"%4G", "%4G", "@", "@", none},
        {"x%4", "x%4", "x%4", none, none},
        {"x%", "x%", "x%", none, none},
        {"%%41", "%A", "\x04" "1", "\x04" "1", none},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_decode(c.in, UrlEscapes::kKeepInvalid), c.keep) << c.in;
        EXPECT_EQ(url_decode(c.in, UrlEscapes::kZeroInvalid), c.zero) << c.in;
        EXPECT_EQ(url_decode(c.in, UrlEscapes::kZeroInvalidRefuseShort), c.refuse) << c.in;
        EXPECT_EQ(url_decode(c.in, UrlEscapes::kRefuseInvalid), c.strict) << c.in;
    }
}

// "\r\r\n\n" separates the two line break rules: the lone CR, the CR LF pair and the last LF make
// three "%0A" for the tools, but four escapes byte by byte.
TEST(SetprotoEncode, SettingEncodersWriteTheirKeepSetsAndLineBreaks) {
    struct Case {
        const char* in;
        const char* tools;   // letters and digits kept, line breaks one %0A
        const char* motion;  // also *-.@_ kept, line breaks byte by byte
    };
    const Case cases[] = {
        {"Cam #1", "Cam+%231", "Cam+%231"},
        {"12.50", "12%2E50", "12.50"},
        {"a-b@c_d*e~", "a%2Db%40c%5Fd%2Ae%7E", "a-b@c_d*e%7E"},
        {"x\r\ny", "x%0Ay", "x%0D%0Ay"},
        {"\r\r\n\n", "%0A%0A%0A", "%0D%0D%0A%0A"},
        {"\xE9\xA0\x98", "%E9%A0%98", "%E9%A0%98"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_encode(c.in, kSettingValueEncoding), c.tools) << hex_of(c.in);
        EXPECT_EQ(url_encode(c.in, kMotionSettingEncoding), c.motion) << hex_of(c.in);
        // Only the motion form is decoded back to the input. The tools' form loses the kind of
        // line break, so "x\r\ny" would come back as "x\ny".
        EXPECT_EQ(url_decode(c.motion, UrlEscapes::kKeepInvalid), c.in) << c.motion;
    }
    // The explicit length carries the NUL into the string, since conversion from a plain literal
    // stops at it.
    EXPECT_EQ(url_encode(std::string("a\0b", 3)), "a%00b");
}

// Python's urllib is the independent reader and writer: unquote_plus must read
// what we read, and quote_plus with the keep-sets must write what we write,
// except where the encoders differ from it by rule: Python always keeps "~"
// (and "_.-" unless told otherwise), the tools' encoder turns line breaks into
// one LF first.
TEST(SetprotoEncode, AgreesWithPythonQuotePlusAndUnquotePlus) {
    NVR_REQUIRE_TOOL("python3");
    const std::vector<std::string> samples = {
        "Cam #1", "12.50", "a-b.c_d~e*f@g", "x\r\ny\rz\nw", "100%", "%41%4a%4A%zz+%", "semi;colon/slash?&=",
        std::string("nul\0byte", 8), "\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9 1", "\x80\xFF\x7F",
    };
    // Hex lets NUL bytes, line breaks and shell characters pass through the command line
    // unchanged. An empty sample would vanish as an argument and shift the results of those after
    // it.
    std::string hexes;
    for (const auto& s : samples) hexes += hex_of(s) + " ";
    // quote_plus leaves "_.-~" alone even with an empty safe set, so the script escapes them
    // afterwards. Encoded text holds no white space, which lets the fields be split at blanks, and
    // "-" keeps the third field present if the decoded bytes are empty.
    const char* script =
        "import sys, urllib.parse as u\n"
        "def tools(b):\n"
        "  b = b.replace(b'\\r\\n', b'\\n').replace(b'\\r', b'\\n')\n"
        "  q = u.quote_plus(b, safe='')\n"
        "  for c in '_.-~': q = q.replace(c, '%%%02X' % ord(c))\n"
        "  return q\n"
        "def motion(b):\n"
        "  return u.quote_plus(b, safe='*@').replace('~', '%7E')\n"
        "for h in sys.argv[1:]:\n"
        "  b = bytes.fromhex(h)\n"
        "  d = u.unquote_to_bytes(b.replace(b'+', b' '))\n"
        "  print(tools(b), motion(b), d.hex() or '-')\n";
    int status = -1;
    // The quoted 'PY' delimiter stops the shell from expanding anything inside the script.
    const std::string out = platform::testing::run("python3 -c \"$(cat <<'PY'\n" + std::string(script) +
                                                       "PY\n)\" " + hexes, &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    for (const auto& s : samples) {
        std::string tools, motion, decoded;
        ASSERT_TRUE(lines >> tools >> motion >> decoded) << out;
        EXPECT_EQ(url_encode(s, kSettingValueEncoding), tools) << hex_of(s);
        EXPECT_EQ(url_encode(s, kMotionSettingEncoding), motion) << hex_of(s);
        // kKeepInvalid is the policy that matches Python here, which also leaves the "%" of "100%"
        // and "%zz" as text.
        const std::optional<std::string> ours = url_decode(s, UrlEscapes::kKeepInvalid);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(hex_of(*ours), decoded == "-" ? "" : decoded) << hex_of(s);
    }
}

}  // namespace
