// HTTP Digest authentication, client side: the challenge of a 401 answer read
// as RFC 7616 writes it (quoted strings with their escapes, parameter names in
// any case), and the Authorization value that answers it. Credentials are
// hashed as UTF-8 bytes, as the users file is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::digest {

struct DigestChallenge {
    std::string realm;
    std::string nonce;
    std::string opaque;
    std::string algorithm;         // as offered; empty when absent (MD5)
    std::vector<std::string> qop;  // the offered qop values ("auth", "auth-int"); empty when absent
    bool has_opaque = false;
    bool has_qop = false;
    bool has_nonce = false;
};

// Parses a WWW-Authenticate value that starts with the "Digest" scheme (any
// letter case) followed by its parameters: token or quoted-string values,
// separated by commas. A parameter named twice keeps its last value; unknown
// parameters are skipped. Nothing for another scheme or broken syntax (an
// unterminated quoted string, a parameter without "=").
[[nodiscard]] std::optional<DigestChallenge> parse_digest_challenge(std::string_view header);

// The quoted-string form of a value: in double quotes, with '"' and '\'
// escaped by a backslash.
std::string digest_quote(std::string_view value);

// 32 lower-case hex digits of 16 random bytes, for a client nonce.
std::string digest_cnonce();

// The Authorization value that answers the challenge (the text after
// "Digest "):
//   username="..", realm="..", nonce="..", uri="..", response=".."
// then opaque=".." when the challenge had one, and, when the challenge
// offers qop "auth", qop=auth, nc=<nc as 8 hex digits>, cnonce="..". Without
// qop the response is RFC 2069's MD5(HA1:nonce:HA2). Nothing when the
// challenge asks for an algorithm other than MD5, offers qop without "auth",
// has no nonce, or when the user or the uri holds a control character.
[[nodiscard]] std::optional<std::string> digest_authorization(const DigestChallenge& challenge,
                                                              std::string_view method, std::string_view uri,
                                                              std::string_view user, std::string_view password,
                                                              std::string_view cnonce, uint32_t nc = 1);

}  // namespace platform::digest
