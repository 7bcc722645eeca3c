// The mail encoders and the message text: base64, Q encodings, character
// sets and encoded words, the body's line ends and leading dots, SMTP reply
// lines, the zone text of engine times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "nvr/recordingengine/mail/re_mail.h"
#include "nvr/recordingengine/mail/re_mailcompose.h"
#include "nvr/recordingengine/storage/re_eventfile.h"
#include "platform/testing/scoped_time_zone.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace {

std::string b64(std::string_view in, size_t out_size = 64) {
    std::vector<char> out(out_size, 'X');
    const int32_t n = re_Base64Encode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data(), out.size());
    return n < 0 ? "<-1>" : std::string(out.data(), static_cast<size_t>(n));
}

TEST(MailBase64, EncodesGroupsAndPadding) {
    struct Case {
        const char* in;
        const char* out;
    };
    // RFC 4648's test vectors: three bytes give four characters, two one "=", one two.
    const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (const auto& c : cases) EXPECT_EQ(b64(c.in), c.out) << c.in;
}

TEST(MailBase64, RefusesAnOutputThatCannotHoldTheTextAndItsZero) {
    // Four characters and the closing zero need five bytes. One fewer refuses the text as a whole
    // instead of cutting it.
    EXPECT_EQ(b64("foo", 4), "<-1>");
    EXPECT_EQ(b64("foo", 5), "Zm9v");
}

std::string q(bool phrase, std::string_view in, size_t out_size = 256) {
    // Filled with X so that the strlen() check below does not match when the encoder leaves out
    // its closing zero.
    std::vector<char> out(out_size, 'X');
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    const int32_t n = phrase ? re_QEncodePhrase(p, in.size(), out.data(), out.size())
                             : re_QEncodeText(p, in.size(), out.data(), out.size());
    EXPECT_EQ(std::strlen(out.data()), static_cast<size_t>(n));
    return std::string(out.data(), static_cast<size_t>(n));
}

TEST(MailQEncoding, TextAndPhraseAlphabets) {
    struct Case {
        bool phrase;
        const char* in;
        const char* out;
    };
    // Text escapes the blank, "=", "?", "_", ESC and bytes above 0x7f, as "=" and two lower-case
    // hex digits. A phrase escapes more: "." and "$" pass in text but become =2e and =24 there.
    const Case cases[] = {
        {false, "a b=c?d_e.f", "a=20b=3dc=3fd=5fe.f"},
        {false, "\x1b$B", "=1b$B"},
        {false, "\xc3\xa9", "=c3=a9"},
        {true, "Ab9!*+-/", "Ab9!*+-/"},
        {true, "a.b c$", "a=2eb=20c=24"},
    };
    for (const auto& c : cases) EXPECT_EQ(q(c.phrase, c.in), c.out) << c.in;
}

TEST(MailQEncoding, StopsBeforeAnItemThatDoesNotFit) {
    // "=20" needs three characters and the zero: with five places "a" and
    // nothing of the blank fit.
    EXPECT_EQ(q(false, "a b", 4), "a");
    // An escape is written whole or not at all, and the length that did fit is returned where
    // base64 gives -1.
    EXPECT_EQ(q(false, "a b", 5), "a=20");
}

TEST(MailCharset, AsciiStaysAsItIs) {
    // The first argument asks for encoded words and the last for the Japanese character set; plain
    // ASCII passes unchanged under either set.
    EXPECT_EQ(re_MailToCharset(true, u"Camera alarm", true), "Camera alarm");
    EXPECT_EQ(re_MailToCharsetPhrase(true, u"Gate", false), "Gate");
}

TEST(MailCharset, NonJapaneseSubjectIsOneUtf8EncodedWord) {
    EXPECT_EQ(re_MailToCharset(true, u"caf\u00e9 bar", false), "=?UTF-8?Q?caf=c3=a9=20bar?=");
}

TEST(MailCharset, JapaneseNameIsAnIso2022JpEncodedWordEndingInAscii) {
    const std::string w = re_MailToCharsetPhrase(true, u"\u30ab\u30e1\u30e9", true);
    // The phrase alphabet writes "$" and "(" of the escapes as =xx too.
    EXPECT_EQ(w.rfind("=?ISO-2022-JP?Q?=1b=24B", 0), 0u) << w;
    // The last nine characters are the escaped ESC ( B and the closing "?=": a word has to return
    // to ASCII itself, since each encoded word is decoded on its own.
    EXPECT_EQ(w.substr(w.size() - 9), "=1b=28B?=") << w;
}

TEST(MailCharset, FullwidthTildeIsTheJisWaveDash) {
    // With false there is no encoded word, only the raw bytes: ESC $ B opens the two-byte set,
    // "!A" is the wave dash, and ESC ( J and ESC ( B lead back to ASCII.
    const std::string s = re_MailToCharset(false, u"a\uff5eb", true);
    EXPECT_EQ(s, std::string("a\x1b$B!A\x1b(J\x1b(Bb"));
    // At the end the text still returns to ASCII.
    EXPECT_EQ(re_MailToCharset(false, u"\uff5e", true), std::string("\x1b$B!A\x1b(J\x1b(B"));
}

// In the one-byte katakana set U+FF76 is 0xB6 and U+FF92 is 0xD2. Between SO (0x0e) and SI (0x0f)
// they are sent with the top bit cleared, as 0x36 and 0x52.
TEST(MailCharset, HalfWidthKatakana) {
    // Body and subject: full-width, as the full-width text converts.
    EXPECT_EQ(re_MailToCharset(false, u"\uff76\uff92\uff97", true), re_MailToCharset(false, u"\u30ab\u30e1\u30e9", true));
    // Names keep them as one-byte katakana between SO and SI.
    EXPECT_EQ(re_MailToCharsetPhrase(false, u"\uff76\uff92", true), std::string("\x0e\x36\x52\x0f"));
}

// Decodes one "=?ISO-2022-JP?Q?...?=" or UTF-8 word to UTF-8.
std::string decode_word(const std::string& w) {
    const size_t q = w.find("?Q?");
    const bool jis = w.find("ISO-2022-JP") != std::string::npos;
    std::string bytes;
    for (size_t i = q + 3; i + 2 < w.size(); ++i) {
        if (w[i] == '=') {
            bytes += static_cast<char>(std::stoi(w.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            bytes += w[i];
        }
    }
    if (!jis) return bytes;
    auto u = platform::text::code_page_to_utf8(bytes, platform::text::CodePage::iso_2022_jp);
    return u ? *u : "<bad>";
}

TEST(MailCharset, LongSubjectsAreSplitIntoWholeEncodedWords) {
    std::u16string text;
    // Every third character is an A, so the Japanese text keeps switching sets and a split can
    // fall in either. In UTF-8 the 26 kanji take 9 characters each and the 14 As one: 248 in all,
    // where a word of 75 has room for 63 between its start and end marks.
    for (int i = 0; i < 40; ++i) text += (i % 3) ? u"\u8b66" : u"A";
    for (bool japanese : {false, true}) {
        const std::string s = re_MailToCharset(true, text, japanese);
        std::string joined;
        size_t start = 0;
        int words = 0;
        while (start < s.size()) {
            size_t end = s.find("\r\n ", start);
            const std::string w = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
            EXPECT_LE(w.size(), 75u) << w;
            EXPECT_EQ(w.substr(w.size() - 2), "?=") << w;
            // In the Japanese run each word is converted separately, so one that relied on the
            // escape of the word before would not decode to its characters.
            joined += decode_word(w);
            ++words;
            start = end == std::string::npos ? s.size() : end + 3;
        }
        EXPECT_GT(words, 1);
        EXPECT_EQ(joined, platform::text::utf16_to_utf8(text)) << japanese;
    }
}

std::string compose_body(std::u16string body, bool japanese = false) {
    ReMailText m;
    m.from_address = "cam@example.org";
    m.to_address = "ops@example.org";
    m.body = std::move(body);
    const std::string all = re_MailCompose(m, japanese);
    return all.substr(all.find("\r\n\r\n") + 4);
}

TEST(MailCompose, BodyLinesGetCrLfAndLeadingDotsDoubled) {
    struct Case {
        std::u16string body;
        std::string sent;
    };
    // A line holding only a dot ends the message in SMTP, so a leading dot is doubled, while the
    // one in "y." stays single. CRLF and the final dot are added even when the body already ends
    // in a line break, which gives row two its empty line. A lone CR becomes a blank.
    const Case cases[] = {
        {u"a\n.\nb", "a\r\n..\r\nb\r\n.\r\n"},
        {u".\n..x\n", "..\r\n...x\r\n\r\n.\r\n"},
        {u"x\r\ny.", "x\r\ny.\r\n.\r\n"},
        {u"lone\rcr", "lone cr\r\n.\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(compose_body(c.body), c.sent);
}

TEST(MailCompose, JapaneseLinesEndInAsciiSoADotLineStaysADotLine) {
    const std::string b = compose_body(u"\u8b66\u5831\n.\n", true);
    // ESC ( B comes before the line break. Written after it, the escape would open the next line
    // and the dot would no longer be its first character.
    EXPECT_NE(b.find("\x1b(B\r\n..\r\n"), std::string::npos);
}

TEST(MailCompose, HeaderLinesAndContentTypes) {
    ReMailText m;
    m.from_address = "cam@example.org";
    // CR and LF each turn into a blank, so "Bcc:" stays inside the name and starts no header line.
    m.from_name = "Gate\r\nBcc: x@evil";
    m.to_address = "ops@example.org";
    m.subject = "Alarm";
    m.body = u"ok";
    const std::string a = re_MailCompose(m, false);
    EXPECT_EQ(a.rfind("From: Gate  Bcc: x@evil <cam@example.org>\r\nTo: ops@example.org\r\nSubject: Alarm\r\n"
                      "X-mailer: Dudivuz Edero Zazeradu ZD-Mini Series Version 2.0.0\r\n"
                      "Content-type: text/plain\r\n\r\nok\r\n.\r\n",
                      0),
              0u)
        << a;
    // The folding breaks between encoded words stay in the Subject line.
    std::u16string long_subject(30, u'\u8b66');
    m.subject = re_MailToCharset(true, long_subject, false);
    ASSERT_NE(m.subject.find("?=\r\n =?UTF-8?Q?"), std::string::npos);
    EXPECT_NE(re_MailCompose(m, false).find("Subject: " + m.subject + "\r\n"), std::string::npos);
    m.body = u"\u00e9";
    EXPECT_NE(re_MailCompose(m, false).find("charset=UTF-8\r\nContent-transfer-encoding: 8bit\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(re_MailCompose(m, true).find("charset=ISO-2022-JP\r\nContent-transfer-encoding: 7bit\r\n\r\n"),
              std::string::npos);
}

TEST(MailCompose, DateAndMessageIdFollowTheSubject) {
    ReMailText m;
    m.from_address = "cam@example.org";
    m.to_address = "ops@example.org";
    m.subject = "Alarm";
    m.date = "Tue, 01 Jul 2025 21:34:56 +0900";
    m.message_id = "<1.2@example.org>";
    m.body = u"ok";
    EXPECT_NE(re_MailCompose(m, false).find("Subject: Alarm\r\nDate: Tue, 01 Jul 2025 21:34:56 +0900\r\n"
                                            "Message-ID: <1.2@example.org>\r\nX-mailer: "),
              std::string::npos);
}

// RFC 5322 date-time in the local zone, whatever the zone's offset.
TEST(MailHeaders, DateInTheLocalZone) {
    // POSIX zone strings count hours west of Greenwich as positive, so JST-9 gives +0900 and
    // NST3:30 gives -0330. 1751373296 is 12:34:56 UTC: Tokyo adds nine hours, and the Eastern row
    // takes off four, not five, as daylight saving runs in July.
    struct Case {
        const char* tz;
        time_t t;
        const char* date;
    } cases[] = {
        {"UTC0", 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
        {"JST-9", 1751373296, "Tue, 01 Jul 2025 21:34:56 +0900"},
        {"EST5EDT,M3.2.0,M11.1.0", 1751373296, "Tue, 01 Jul 2025 08:34:56 -0400"},
        {"EST5EDT,M3.2.0,M11.1.0", 1767225600, "Wed, 31 Dec 2025 19:00:00 -0500"},
        {"IST-5:30", 1751373296, "Tue, 01 Jul 2025 18:04:56 +0530"},
        {"NST3:30", 1751373296, "Tue, 01 Jul 2025 09:04:56 -0330"},
    };
    for (const Case& c : cases) {
        platform::testing::ScopedTimeZone zone(c.tz);
        EXPECT_EQ(re_MailDate(c.t), c.date) << c.tz;
    }
}

TEST(MailHeaders, MessageIdsAreNewEachTimeAndNameTheSendersDomain) {
    // Two calls with the same arguments must still differ. The sender's domain goes to the right
    // of the "@" with its case kept; the host is used when the address has no domain or one with a
    // blank in it, and localhost when both are empty.
    struct Case {
        const char* from;
        const char* host;
        const char* right;
    } cases[] = {
        {"cam@example.org", "nvr1", "@example.org>"},
        {"<cam@Example.ORG>", "nvr1", "@Example.ORG>"},
        {"cam", "nvr1.site.example", "@nvr1.site.example>"},
        {"cam@bad domain", "nvr1", "@nvr1>"},
        {"", "", "@localhost>"},
    };
    for (const Case& c : cases) {
        const std::string a = re_MailMessageId(c.from, c.host);
        const std::string b = re_MailMessageId(c.from, c.host);
        EXPECT_NE(a, b) << c.from;
        EXPECT_EQ(a.front(), '<') << a;
        EXPECT_EQ(a.find('@'), a.rfind('@')) << a;
        EXPECT_EQ(a.substr(a.find('@')), c.right) << a;
        EXPECT_EQ(a.find_first_of(" \t\r\n\"()<>,;:[]\\", 1), a.size() - 1) << a;  // dot-atoms only
    }
}

TEST(MailReply, FinalLinesContinuationsAndBareCodes) {
    struct Case {
        const char* received;
        int32_t code;
    };
    // -2 means that no final line has come yet: a dash after the code announces more lines, and
    // "354 go" still lacks its line end. -1 is a complete line without a code.
    const Case cases[] = {
        {"220 ready\r\n", 220},
        {"250-a\r\n250-b\r\n", -2},
        {"250-a\r\n250-b\r\n250 c\r\n", 250},
        {"250\r\n", 250},
        {"354 go", -2},
        {"", -2},
        {"xyz\r\n", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(re_SmtpReplyCode(c.received), c.code) << c.received;
}

TEST(MailZoneText, EastAndWestOfUtcWithAndWithoutDaylightSaving) {
    struct Case {
        int16_t bias;
        uint16_t dst;
        const char* text;
    };
    // bias is in minutes west of UTC and daylight saving takes 60 off: 300 - 60 = 240 prints as
    // -0400, 0 - 60 as +0100. Only a result below zero gets the plus sign, so 0 prints as -0000.
    const Case cases[] = {
        {300, 1, "-0400"},   // US Eastern summer
        {300, 0, "-0500"},
        {0, 1, "+0100"},     // London summer
        {-540, 0, "+0900"},  // Tokyo
        {-330, 0, "+0530"},
        {0, 0, "-0000"},     // offset 0 keeps the sign files always had
    };
    for (const auto& c : cases) {
        ReTime t;
        t.bias = c.bias;
        t.dst = c.dst;
        EXPECT_EQ(re_ZoneText(t), c.text) << c.bias << " " << c.dst;
    }
}

}  // namespace
