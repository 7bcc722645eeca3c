// HTTP Digest challenges and their answers (see digest_auth.h).
#include "platform/digest/digest_auth.h"

#include <sys/random.h>

#include <cstdio>

#include "platform/digest/digest.h"

namespace platform::digest {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// The characters HTTP allows in a token. Blanks, commas, '=' and double quotes are not among them,
// so a name or an unquoted value ends there.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    for (char t : std::string_view("!#$%&'*+-.^_`|~"))
        if (c == t) return true;
    return false;
}

// ASCII letters only and independent of the locale; UTF-8 bytes pass through unchanged.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Stricter than read_value, which lets a tab through: a challenge with a tab in its realm parses,
// but digest_authorization will not answer it.
bool has_control(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// Reads a token or quoted-string value at `i`; false on broken syntax.
bool read_value(std::string_view s, size_t& i, std::string& out) {
    // On success i stands just past the value, behind the closing quote if there was one. An
    // unquoted value may be empty: then i does not move, and the caller decides by the character
    // it finds there.
    out.clear();
    if (i < s.size() && s[i] == '"') {
        ++i;
        while (i < s.size()) {
            const char c = s[i++];
            // Control characters (but a tab) have no place in a header value:
            // echoed into the answer, they could end its line.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return false;
            if (c == '"') return true;
            if (c == '\\') {
                if (i >= s.size() || (static_cast<unsigned char>(s[i]) < 0x20 && s[i] != '\t') || s[i] == 0x7F)
                    return false;
                out += s[i++];
            } else {
                out += c;
            }
        }
        return false;  // no closing quote
    }
    const size_t start = i;
    while (i < s.size() && is_token_char(s[i])) ++i;
    out.assign(s.substr(start, i - start));
    return true;
}

// The comma-separated items of a qop value ("auth,auth-int").
std::vector<std::string> split_list(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    // The test is <= because i may equal the size after a trailing comma, where substr still gives
    // an empty view. The last item sets i to size + 1, which ends the loop. Empty items are left
    // out: "auth,,auth-int" gives two.
    while (i <= s.size()) {
        size_t end = s.find(',', i);
        if (end == std::string_view::npos) end = s.size();
        std::string_view item = s.substr(i, end - i);
        while (!item.empty() && is_space(item.front())) item.remove_prefix(1);
        while (!item.empty() && is_space(item.back())) item.remove_suffix(1);
        if (!item.empty()) out.emplace_back(item);
        i = end + 1;
    }
    return out;
}

}  // namespace

std::optional<DigestChallenge> parse_digest_challenge(std::string_view header) {
    size_t i = 0;
    while (i < header.size() && is_space(header[i])) ++i;
    constexpr std::string_view kScheme = "digest";
    // i is at most header.size() here, so the subtraction cannot wrap.
    if (header.size() - i < kScheme.size() || !iequals(header.substr(i, kScheme.size()), kScheme)) return std::nullopt;
    i += kScheme.size();
    if (i < header.size() && !is_space(header[i])) return std::nullopt;  // "Digestive"

    DigestChallenge c;
    std::string value;
    while (true) {
        while (i < header.size() && (is_space(header[i]) || header[i] == ',')) ++i;
        // A bare "Digest" therefore parses, with no parameters; has_nonce stays false and
        // digest_authorization refuses it.
        if (i >= header.size()) break;
        const size_t name_start = i;
        while (i < header.size() && is_token_char(header[i])) ++i;
        const std::string_view name = header.substr(name_start, i - name_start);
        while (i < header.size() && is_space(header[i])) ++i;
        // The name is empty when the item starts with a character no token may have, such as '='
        // or a quote.
        if (name.empty() || i >= header.size() || header[i] != '=') return std::nullopt;
        ++i;
        while (i < header.size() && is_space(header[i])) ++i;
        if (!read_value(header, i, value)) return std::nullopt;
        while (i < header.size() && is_space(header[i])) ++i;
        if (i < header.size() && header[i] != ',') return std::nullopt;  // text after the value
        // Values are checked before the name is looked at, so broken syntax in an unknown
        // parameter still rejects the whole header.
        if (iequals(name, "realm")) {
            c.realm = value;
        } else if (iequals(name, "nonce")) {
            c.nonce = value;
            // The flags tell a parameter sent empty from one not sent, which the strings alone
            // cannot show.
            c.has_nonce = true;
        } else if (iequals(name, "opaque")) {
            c.opaque = value;
            c.has_opaque = true;
        } else if (iequals(name, "algorithm")) {
            c.algorithm = value;
        } else if (iequals(name, "qop")) {
            c.qop = split_list(value);
            c.has_qop = true;
        }
    }
    return c;
}

// Undoes what read_value undid: a value read from a challenge goes back with its quotes and
// backslashes escaped again. Control characters are not looked for here, so digest_authorization
// tests its values first.
std::string digest_quote(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string digest_cnonce() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked for, or fail when a signal interrupts it.
        // Only a positive count moves got forward, and the next round asks for the rest.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += size_t(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::optional<std::string> digest_authorization(const DigestChallenge& challenge, std::string_view method,
                                                std::string_view uri, std::string_view user,
                                                std::string_view password, std::string_view cnonce, uint32_t nc) {
    // No algorithm means MD5. The whole name is compared, so "MD5-sess", which needs a different
    // HA1, is refused.
    if (!challenge.algorithm.empty() && !iequals(challenge.algorithm, "MD5")) return std::nullopt;
    // These values are hashed or written into the header, where a line end would start a new
    // header line. The password is not tested, because it goes into the hash alone.
    if (!challenge.has_nonce || has_control(user) || has_control(uri) || has_control(method) ||
        has_control(challenge.realm) || has_control(challenge.nonce) || has_control(challenge.opaque) ||
        has_control(cnonce))
        return std::nullopt;
    bool auth = false;
    for (const std::string& q : challenge.qop) auth = auth || iequals(q, "auth");
    // An offer of "auth-int" alone ends here, and so does an empty qop value, which sets has_qop
    // but leaves the list empty.
    if (challenge.has_qop && !auth) return std::nullopt;

    // The user and realm are hashed unescaped; the backslashes digest_quote adds belong to the
    // header text alone.
    const std::string ha1 = digest_ha1(user, challenge.realm, password);
    const std::string ha2 = md5_hex(std::string(method) + ":" + std::string(uri));
    // Eight digits and the terminating zero; nc = 1 gives "00000001". The same text goes into the
    // hash and the header, since the server hashes the nc it receives. A caller that uses a nonce
    // again has to pass a higher nc.
    char nc_text[9];
    std::snprintf(nc_text, sizeof nc_text, "%08x", nc);
    // With "auth" the count and client nonce are part of the hash. Without qop they are left out,
    // and cnonce and nc have no effect on the result.
    const std::string response =
        auth ? md5_hex(ha1 + ":" + challenge.nonce + ":" + nc_text + ":" + std::string(cnonce) + ":auth:" + ha2)
             : md5_hex(ha1 + ":" + challenge.nonce + ":" + ha2);

    std::string out = "username=" + digest_quote(user) + ", realm=" + digest_quote(challenge.realm) +
                      ", nonce=" + digest_quote(challenge.nonce) + ", uri=" + digest_quote(uri) +
                      ", response=\"" + response + "\"";
    // Sent back even when empty, as the flag and not the text decides.
    if (challenge.has_opaque) out += ", opaque=" + digest_quote(challenge.opaque);
    // The qop and nc values go unquoted, unlike the other parameters.
    if (auth) out += std::string(", qop=auth, nc=") + nc_text + ", cnonce=" + digest_quote(cnonce);
    return out;
}

}  // namespace platform::digest
