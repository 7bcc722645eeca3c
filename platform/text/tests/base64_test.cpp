/*
 * Checks base64 encoding against known pairs and a round trip of every byte value, then decoding
 * under two policies. Both decoding tables pair an input with its expected text, or with nullopt
 * where decoding must fail; several inputs appear in both, which shows where the policies differ.
 */
#include "platform/text/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::text::base64_decode;
using platform::text::base64_encode;

// RFC 4648 section 10's test vectors.
TEST(Base64, EncodesTheRfcVectorsAndDecodesThemBack) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(base64_encode(plain), coded) << plain;
        // The optional makes "" decode to an empty string, which is distinct from a failure.
        EXPECT_EQ(base64_decode(coded), std::optional<std::string>(plain)) << coded;
    }
    const std::string all_bytes = [] {
        std::string s;
        // The counter is an int because an unsigned char would wrap at 255 and never end the loop.
        for (int i = 0; i < 256; ++i) s.push_back(char(i));
        return s;
    }();
    EXPECT_EQ(base64_decode(base64_encode(all_bytes)), all_bytes);
}

TEST(Base64, DecodingIsStrictButTakesAShortLastGroupAsPadded) {
    // Two digits carry 12 bits, enough for one byte, so "QQ" gives "A"; a lone "Q" carries 6 and
    // fails.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"QQ", "A"},          {"QUI", "AB"},           {"QUJD====", "ABC"},
        {"QQ=", "A"},         {"QU*=", std::nullopt},  {"QQ==QUJD", std::nullopt},
        {"Q===", std::nullopt}, {"Q", std::nullopt},   {"QU JD", std::nullopt},
        {"QQ=A", std::nullopt},
    };
    for (const auto& [coded, plain] : cases) EXPECT_EQ(base64_decode(coded), plain) << coded;
}

TEST(Base64, StopAtFirstPadPolicyWantsWholeGroupsAndReadsUpToTheFirstPad) {
    using platform::text::Base64Policy;
    // Compared with the default policy, "QQ==QUJD" now gives "A" instead of failing, while the
    // unpadded "QQ" fails instead of giving "A".
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"UVVPUlZF", "QUORVE"}, {"QQ==", "A"},           {"QUI=", "AB"},
        {"QQ==QUJD", "A"},      {"QQ=A", "A"},           {"QUJD====", "ABC"},
        {"", ""},               {"QQ", std::nullopt},    {"QUI", std::nullopt},
        {"UVVPUlZ", std::nullopt}, {"QU*=", std::nullopt}, {"Q===", std::nullopt},
        {"QU JD", std::nullopt},
    };
    for (const auto& [coded, plain] : cases)
        EXPECT_EQ(base64_decode(coded, Base64Policy::kStopAtFirstPad), plain) << coded;
}

}  // namespace
