// Stored credentials, base64 against the coreutils tool, the default template.
#include "nvr/lib/recording/document/credentials.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nvr/lib/recording/document/tests/test_support.h"

namespace {

using nvrdoc_test::TempDir;

// Each character becomes exactly two digits, so the encoded text is twice as long as the password
// and the decoder needs no separators.
TEST(Password, EncodesLowSevenBitsXorMaskAsLowerHex) {
    // 'a' 0x61 ^ 0x7F = 0x1e, 'B' 0x42 ^ 0x7F = 0x3d, '~' 0x7E ^ 0x7F = 0x01.
    EXPECT_EQ(nvrxml_encode_password(u"aB~"), u"1e3d01");
    EXPECT_EQ(nvrxml_encode_password(u""), u"");
    // The sample holds characters that XML treats as markup. Encoded, nothing but hexadecimal
    // digits is left of them, and decoding must bring them back unchanged.
    const std::u16string pw = u"Secret#1 & <x>";
    EXPECT_EQ(nvrxml_encode_password(pw).size(), 2 * pw.size());
    EXPECT_EQ(nvrxml_decode_password(nvrxml_encode_password(pw)), pw);
}

// One bad pair voids the whole result, not just its own character: "1ezz" gives an empty text
// although "1e" alone would decode to "a". An empty result therefore stands for both empty and
// broken input.
TEST(Password, DecodeRejectsBrokenPairs) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"1e3d01", u"aB~"}, {u"1E3D01", u"aB~"},  // upper-case digits are hexadecimal too
        {u"1e1", u"a~"},                           // a lone last digit is a pair of its own: 0x1 ^ 0x7F
        {u"1ezz", u""},      {u"1e80", u""},       // 128 or more
        {u"ff", u""},        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(nvrxml_decode_password(c.in), c.out);
}

// A pair that reads as 128 or more is refused on decoding, so a character such as "ä" (0xE4) has
// no encoding that could come back. Callers can ask here before they encode.
TEST(Password, OnlyAsciiIsEncodable) {
    EXPECT_TRUE(nvrxml_password_encodable(u"plain ascii"));
    EXPECT_FALSE(nvrxml_password_encodable(u"pässwort"));
    EXPECT_FALSE(nvrxml_password_encodable(u"暗号"));
}

TEST(Base64, MatchesCoreutilsOnRandomBytes) {
    NVR_REQUIRE_TOOL("base64");
    TempDir dir;
    // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
    std::mt19937 rng(20081009);
    // The lengths cover the three remainders modulo 3, hence no, one and two padding characters.
    // 57 bytes make 76 characters, the width at which the tool wraps by default; -w0 turns that
    // off for the longer ones.
    for (size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 100u, 1000u}) {
        std::string bytes(len, '\0');
        for (char& c : bytes) c = char(rng() & 0xFF);
        const std::string path = dir.file("bytes.bin");
        nvrdoc_test::write_bytes(path, bytes);
        const std::string expected = nvrdoc_test::run("base64 -w0 " + path);
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        EXPECT_EQ(nvrxml_base64_encode(p, bytes.size()), expected) << len;

        // The spare bytes keep the buffer non-empty for length 0 and show that the return value
        // counts decoded bytes, not the room offered.
        std::vector<uint8_t> back(len + 3);
        ASSERT_EQ(nvrxml_base64_decode(expected, back.data(), back.size()), int64_t(len));
        EXPECT_EQ(std::memcmp(back.data(), bytes.data(), len), 0);
    }
}

TEST(Base64, DecodeEdges) {
    uint8_t out[16];
    EXPECT_EQ(nvrxml_base64_decode("QQ==", out, sizeof out), 1);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(nvrxml_base64_decode("QQ", out, sizeof out), 1);  // missing characters count as "="
    // Three characters carry 18 bits, enough for two whole bytes; the two bits left over are
    // dropped.
    EXPECT_EQ(nvrxml_base64_decode("QUI", out, sizeof out), 2);
    EXPECT_EQ(nvrxml_base64_decode("", out, sizeof out), 0);
    EXPECT_EQ(nvrxml_base64_decode("QU*=", out, sizeof out), -1);
    EXPECT_EQ(nvrxml_base64_decode("QQ==QUJD", out, sizeof out), -1);  // data after padding
    // Eight characters decode to six bytes. With room for three the call must fail rather than
    // return a shortened result.
    EXPECT_EQ(nvrxml_base64_decode("QUJDREVG", out, 3), -1);           // does not fit
}

struct CredCase {
    std::u16string user, password;
};

TEST(Credentials, RoundTrip) {
    const CredCase cases[] = {
        {u"admin", u"secret"},
        {u"", u"only-password"},
        {u"only-user", u""},
        {u"dömäin\\ユーザー", u"пароль"},  // non-ASCII survives: the UTF-8 bytes are scrambled
        {std::u16string(100, u'u'), std::u16string(20, u'p')},
    };
    for (const auto& c : cases) {
        const std::u16string text = nvrxml_encode_credentials(c.user, c.password);
        EXPECT_NE(text.find(u':'), std::u16string::npos);
        // The fields hold 100 and 20 units plus the terminator, so the last case fills both
        // completely. The preset text shows whether a field was written at all.
        char16_t user[101] = u"before";
        char16_t password[21] = u"before";
        nvrxml_decode_credentials(text, user, password);
        // An empty part leaves its field as it was.
        EXPECT_EQ(std::u16string(user), c.user.empty() ? u"before" : c.user);
        EXPECT_EQ(std::u16string(password), c.password.empty() ? u"before" : c.password);
    }
}

TEST(Credentials, EmptyUserScramblesPasswordFromFirstOutput) {
    // The password part of an empty user continues nothing: it is scrambled
    // exactly like a user name of the same bytes.
    const std::u16string a = nvrxml_encode_credentials(u"", u"pw");
    const std::u16string b = nvrxml_encode_credentials(u"pw", u"");
    // With one part empty the texts are ":X" and "X:". Cutting the colon off each leaves the two
    // scrambled parts to compare.
    EXPECT_EQ(a.substr(1), b.substr(0, b.size() - 1));
    EXPECT_EQ(a[0], u':');
}

// A zero among the scrambled bytes must not be taken for the end of the text, so the decoder has
// to go by the decoded length.
TEST(Credentials, ScrambledZeroByteRoundTrips) {
    // Find a one-character name whose scrambled byte is zero.
    for (char16_t c = 1; c < 0x800; ++c) {
        const std::u16string user(1, c);
        const std::u16string text = nvrxml_encode_credentials(user, u"x");
        // The part before the colon is base64 and so plain ASCII, which makes narrowing each unit
        // to a char lossless.
        const std::string ansi(text.begin(), text.begin() + text.find(u':'));
        uint8_t bytes[8];
        const int64_t n = nvrxml_base64_decode(ansi, bytes, sizeof bytes);
        // This also guarantees that bytes[0] was written before it is read below.
        ASSERT_GT(n, 0);
        if (bytes[0] != 0) continue;
        char16_t u[101] = {}, p[21] = {};
        nvrxml_decode_credentials(text, u, p);
        EXPECT_EQ(std::u16string(u), user);
        // The password must survive too: the zero byte may not cut short or shift what is decoded
        // after it.
        EXPECT_EQ(std::u16string(p), u"x");
        return;
    }
    // Without a hit the round trip was never exercised, so the test fails instead of passing
    // silently.
    FAIL() << "no character scrambles to a zero byte";
}

TEST(Credentials, TextWithoutColonOrBrokenBase64ChangesNothing) {
    // In the second text only the user part is broken. The password must still stay untouched, so
    // a decoder has to check both parts before it stores either.
    for (std::u16string text : {u"bm9jb2xvbg==", u"***:cHc=", u""}) {
        char16_t u[101] = u"keep", p[21] = u"keep";
        nvrxml_decode_credentials(text, u, p);
        EXPECT_EQ(std::u16string(u), u"keep");
        EXPECT_EQ(std::u16string(p), u"keep");
    }
}

TEST(DefaultTemplate, EnglishValuesFieldByField) {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    ASSERT_TRUE(doc);
    std::memset(static_cast<void*>(doc.get()), 0xA5, sizeof(NvrDocument));  // every byte must be set
    // The fill has also overwritten the list pointers. They are nulled before anything can follow
    // one to a garbage address.
    doc->general.camip_list = nullptr;
    for (auto& c : doc->cameras) c.days = nullptr;
    for (auto& s : doc->camsvrs)
        for (auto& c : s.cameras) c.days = nullptr;
    ASSERT_EQ(nvrxml_init_defaults(doc.get(), kNvrLangEnglish), doc.get());
    const NvrGeneral& g = doc->general;
    EXPECT_EQ(doc->type, 1u);
    EXPECT_EQ(doc->action, 0u);
    EXPECT_EQ(std::u16string(doc->status_text), u"");
    EXPECT_EQ(g.sscver, 120);
    EXPECT_EQ(g.ssclite, 0u);
    EXPECT_EQ(std::u16string(g.name_en), u"Storage Server");
    EXPECT_EQ(std::u16string(g.name_ja), u"");
    EXPECT_EQ(g.history_flags, 1u);
    // Seven days: 7 * 86400 seconds.
    EXPECT_EQ(g.history_seconds, 604800u);
    EXPECT_EQ(g.ssc_auth, 0u);
    EXPECT_EQ(g.next_id, 1u);
    EXPECT_EQ(g.proxy.flags, 0u);
    EXPECT_STREQ(g.proxy.host, "");
    EXPECT_EQ(g.proxy.port, 80);
    EXPECT_EQ(g.email.flags, 0u);
    EXPECT_EQ(g.email.smtp_auth, 0u);
    EXPECT_EQ(std::u16string(g.email.subject), u"ZD Series Event Notification");
    EXPECT_EQ(std::u16string(g.email.from_name), u"");
    EXPECT_EQ(std::u16string(g.email.to_address), u"");
    EXPECT_STREQ(g.email.smtp_host, "smtp");
    EXPECT_EQ(g.email.smtp_port, 25);
    EXPECT_STREQ(g.email.pop_host, "pop");
    EXPECT_EQ(g.email.pop_port, 110);
    EXPECT_EQ(g.email.credentials.flags, 0u);
    EXPECT_EQ(std::u16string(g.email.credentials.user), u"");
    EXPECT_EQ(g.email.priority, 1u);
    EXPECT_EQ(g.drive_count, 0u);
    // The first drive entry has a path although drive_count is 0, so code that walks the drives by
    // count does not see it.
    EXPECT_EQ(std::u16string(g.drives[0].path), u"C:\\");
    EXPECT_EQ(g.drives[0].free1, 0u);
    EXPECT_EQ(std::u16string(g.drives[1].path), u"");
    EXPECT_EQ(g.limiter.flags, 0u);
    // This is 2 to the power of 57, which needs the full 64-bit field.
    EXPECT_EQ(g.limiter.size, 144115188075855872ull);
    EXPECT_EQ(g.limiter.time, 21600u);
    EXPECT_EQ(g.low_disk_percent, 10u);
    EXPECT_EQ(g.frame_rate_control, 1u);
    const uint32_t priorities[20] = {0, 5, 5, 0, 0, 5, 5, 5, 5, 0, 3, 2, 1, 0, 1, 1, 1, 1, 1, 5};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(g.priorities[i], priorities[i]) << i;
    EXPECT_EQ(g.total_use_band, 0.0);
    EXPECT_EQ(g.pq_wait_frames, 0);
    EXPECT_EQ(g.errors_num, 0);
    EXPECT_EQ(g.camip_list, nullptr);
    EXPECT_EQ(doc->camsvr_count, 0u);
    EXPECT_EQ(doc->camera_count, 0u);
    EXPECT_EQ(doc->trigger.priority, 0u);
    // No camera is counted, yet slot 63 must be cleared as well; a skipped slot would still show
    // the 0xA5 fill.
    EXPECT_EQ(doc->cameras[63].id, 0u);
}

// The name has one field per language, so the Japanese one is added beside the English. The
// subject has a single field and is replaced.
TEST(DefaultTemplate, JapaneseVariantKeepsEnglishName) {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    nvrxml_init_defaults(doc.get(), kNvrLangJapanese);
    EXPECT_EQ(std::u16string(doc->general.name_en), u"Storage Server");
    EXPECT_EQ(std::u16string(doc->general.name_ja), u"録画サーバー");
    EXPECT_EQ(std::u16string(doc->general.email.subject), u"ZD Seriesイベント通知");
}

// Each of the two characters takes three bytes, for example U+9332 as E9 8C B2. Empty input gives
// no value rather than an empty string, so callers must test the result before using it.
TEST(TextConversion, UsesUtf8AndGivesNothingForEmpty) {
    EXPECT_EQ(nvrxml_to_ansi(u"録画"), std::optional<std::string>("\xE9\x8C\xB2\xE7\x94\xBB"));
    EXPECT_EQ(nvrxml_to_wide("\xE9\x8C\xB2\xE7\x94\xBB"), std::optional<std::u16string>(u"録画"));
    EXPECT_FALSE(nvrxml_to_ansi(u"").has_value());
    EXPECT_FALSE(nvrxml_to_wide("").has_value());
}

}  // namespace

namespace {

TEST(UiLanguage, JapaneseLocaleGives1041) {
    struct Case {
        const char* lc_all;
        const char* lang;
        uint32_t id;
    } cases[] = {
        {nullptr, "ja_JP.UTF-8", kNvrLangJapanese},
        {nullptr, "en_US.UTF-8", kNvrLangEnglish},
        {"ja_JP.UTF-8", "en_US.UTF-8", kNvrLangJapanese},  // LC_ALL comes first
        {"C", "ja_JP.UTF-8", kNvrLangEnglish},
        {nullptr, nullptr, kNvrLangEnglish},
    };
    // The environment belongs to the whole process, so the values found here are put back for the
    // tests that run later.
    const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(vars[i]);
        // Kept apart from the text because a variable that is unset and one set to an empty string
        // must be restored differently.
        had[i] = v != nullptr;
        // Copied, since the pointer from getenv may not stay valid once setenv changes the
        // variable.
        saved[i] = v ? v : "";
    }
    for (const Case& c : cases) {
        // Cleared so that a value inherited from the shell cannot decide a case; the table varies
        // only the other two.
        unsetenv("LC_MESSAGES");
        c.lc_all ? setenv("LC_ALL", c.lc_all, 1) : unsetenv("LC_ALL");
        c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
        // A failed EXPECT lets the loop go on, so the restoring step below is still reached.
        EXPECT_EQ(nvrxml_ui_language(), c.id)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-");
    }
    for (int i = 0; i < 3; ++i) had[i] ? setenv(vars[i], saved[i].c_str(), 1) : unsetenv(vars[i]);
}

}  // namespace
