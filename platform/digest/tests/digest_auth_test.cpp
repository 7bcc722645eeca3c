// Digest challenges read as RFC 7616 writes them, and answers whose responses
// were computed independently (RFC 2617's worked example; Python's hashlib for
// the rest).
#include "platform/digest/digest_auth.h"

#include <gtest/gtest.h>

using namespace platform::digest;

TEST(DigestChallengeParse, QuotedStringsTokensAndCase) {
    struct Case {
        const char* header;
        const char* realm;
        const char* nonce;
        std::vector<std::string> qop;
        const char* opaque;  // null: none
        const char* algorithm;
    };
    const Case cases[] = {
        // As Apache sends it.
        {"Digest realm=\"HALVINVR\", nonce=\"zZn3ZLx5BgA=a9ce1c4e0e0f0c08d1b5c0e8e0f40e8c0eb1e6fa\", "
         "algorithm=MD5, domain=\"/pelorin-nvr/\", qop=\"auth\"",
         "HALVINVR", "zZn3ZLx5BgA=a9ce1c4e0e0f0c08d1b5c0e8e0f40e8c0eb1e6fa", {"auth"}, nullptr, "MD5"},
        // Blanks and commas inside quoted strings are part of the value; escapes are undone.
        {"Digest realm=\"private area, 2nd floor\",nonce=\"a b,c\"  ,  opaque=\"q\\\"x\\\\\"",
         "private area, 2nd floor", "a b,c", {}, "q\"x\\", ""},
        // Parameter names and the scheme in any case, token values, a list of qop values.
        {"  DIGEST REALM=r, Nonce=n1, QOP=\"auth-int, auth\", Stale=TRUE", "r", "n1", {"auth-int", "auth"}, nullptr,
         ""},
        // A later parameter of the same name wins.
        {"Digest nonce=\"first\", realm=x, nonce=\"second\"", "x", "second", {}, nullptr, ""},
    };
    for (const Case& c : cases) {
        const auto ch = parse_digest_challenge(c.header);
        ASSERT_TRUE(ch.has_value()) << c.header;
        EXPECT_EQ(ch->realm, c.realm) << c.header;
        EXPECT_EQ(ch->nonce, c.nonce) << c.header;
        EXPECT_EQ(ch->qop, c.qop) << c.header;
        EXPECT_EQ(ch->has_opaque, c.opaque != nullptr) << c.header;
        if (c.opaque) {
            EXPECT_EQ(ch->opaque, c.opaque) << c.header;
        }
        EXPECT_EQ(ch->algorithm, c.algorithm) << c.header;
    }
    for (const char* bad : {"Basic realm=\"HALVINVR\"", "Digestive realm=x", "Digest realm=\"open", "Digest realm",
                            "Digest realm=a b", "Negotiate",
                            "Digest realm=\"a\rb\", nonce=n", "Digest realm=\"a\\\nb\", nonce=n"})
        EXPECT_FALSE(parse_digest_challenge(bad).has_value()) << bad;
}

TEST(DigestAnswer, ResponsesMatchIndependentDigests) {
    struct Case {
        const char* challenge;
        const char* method;
        const char* uri;
        const char* user;
        const char* password;
        const char* cnonce;
        const char* expected;  // the whole Authorization value after "Digest "
    };
    const Case cases[] = {
        // RFC 2617 section 3.5, with its response.
        {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         "GET", "/dir/index.html", "Mufasa", "Circle Of Life", "0a4f113b",
         "username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "uri=\"/dir/index.html\", response=\"6629fae49393a05397450978507c4ef1\", "
         "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, cnonce=\"0a4f113b\""},
        // Without qop: RFC 2069's form, no client nonce.
        {"Digest realm=\"HALVINVR\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"", "GET",
         "/pelorin-nvr/re_get.fcgi?action=redetails", "operator", "op-pw", "unused",
         "username=\"operator\", realm=\"HALVINVR\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "uri=\"/pelorin-nvr/re_get.fcgi?action=redetails\", response=\"87adecf1fb6586acf36fe6d4ff9b8427\""},
        {"Digest realm=\"HALVINVR\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", algorithm=MD5, qop=\"auth\"", "GET",
         "/pelorin-nvr/re_get.fcgi?action=redetails", "operator", "op-pw", "0a4f113b",
         "username=\"operator\", realm=\"HALVINVR\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "uri=\"/pelorin-nvr/re_get.fcgi?action=redetails\", response=\"259040f11cc942a06c7b9ef80c3adafb\", "
         "qop=auth, nc=00000001, cnonce=\"0a4f113b\""},
        // UTF-8 credentials, a realm with a blank and a nonce with a comma.
        {"Digest realm=\"private area\", nonce=\"n,o nce\", qop=auth", "POST", "/pelorin-nvr/re_set.fcgi?action=add",
         "j\xc3\xbcrgen", "p\xc3\xa4ssw\xc3\xb6rd-\xe6\x97\xa5\xe6\x9c\xac", "c0ffee",
         "username=\"j\xc3\xbcrgen\", realm=\"private area\", nonce=\"n,o nce\", "
         "uri=\"/pelorin-nvr/re_set.fcgi?action=add\", response=\"79cc6096f3a437f909203672282baa12\", "
         "qop=auth, nc=00000001, cnonce=\"c0ffee\""},
        // Quotes and backslashes of the user name are escaped in the header, hashed as they are.
        {"Digest realm=HALVINVR, nonce=abc", "GET", "/x", "say \"hi\"\\", "pw", "",
         "username=\"say \\\"hi\\\"\\\\\", realm=\"HALVINVR\", nonce=\"abc\", uri=\"/x\", "
         "response=\"619bea1bf4410bb16ac2b70d84d08669\""},
    };
    for (const Case& c : cases) {
        const auto ch = parse_digest_challenge(c.challenge);
        ASSERT_TRUE(ch.has_value()) << c.challenge;
        EXPECT_EQ(digest_authorization(*ch, c.method, c.uri, c.user, c.password, c.cnonce), c.expected)
            << c.challenge;
    }
}

TEST(DigestAnswer, RefusedWhereNoSoundAnswerExists) {
    struct Case {
        const char* challenge;
        const char* user;
    };
    const Case cases[] = {
        {"Digest realm=r, nonce=n, algorithm=SHA-256", "u"},
        {"Digest realm=r, nonce=n, algorithm=MD5-sess", "u"},
        {"Digest realm=r, nonce=n, qop=\"auth-int\"", "u"},
        {"Digest realm=r", "u"},                 // no nonce
        {"Digest realm=r, nonce=n", "a\r\nb"},   // a control character would split the header
        {"Digest realm=r, nonce=n", "tab\tuser"},
    };
    for (const Case& c : cases) {
        const auto ch = parse_digest_challenge(c.challenge);
        ASSERT_TRUE(ch.has_value()) << c.challenge;
        EXPECT_FALSE(digest_authorization(*ch, "GET", "/", c.user, "pw", "cn").has_value()) << c.challenge;
    }
}

TEST(DigestAnswer, ClientNoncesAreFresh) {
    const std::string a = digest_cnonce(), b = digest_cnonce();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}
