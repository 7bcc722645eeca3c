#include "platform/text/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::text::url_decode;
using platform::text::UrlEscapes;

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

}  // namespace
