// HTTP Digest HA1 hashing (apr-util's MD5) and edits of the users and groups files.
#include "platform/digest/digest.h"

#include <apr_md5.h>

#include <vector>

#include "platform/text/url.h"
#include "platform/text/utf.h"

namespace platform::digest {
namespace {

// Splits text into lines, each with its line end (the last may have none).
std::vector<std::string_view> split_lines(std::string_view content) {
    // The lines are views into content, so the caller's text must outlive them. "a\nb" gives "a\n"
    // and "b"; empty content gives no lines. No line is ever empty, which is what lets the callers
    // read line.back() without a check.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        end = end == std::string_view::npos ? content.size() : end + 1;
        lines.push_back(content.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Takes off a whole run of CR and LF, so a file saved with "\r\n" line ends compares like one with
// "\n".
std::string_view strip_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// Compares the first two fields exactly, letter case included, and ignores the hash after them.
// For "bob:R:0f.." the colons are at 3 and 5, so the realm is the one character from 4. A line
// without a second colon matches nobody, so the edits leave it in place.
bool users_line_matches(std::string_view line, std::string_view user, std::string_view realm) {
    line = strip_line_end(line);
    const size_t first = line.find(':');
    if (first == std::string_view::npos || line.substr(0, first) != user) return false;
    const size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    return line.substr(first + 1, second - first - 1) == realm;
}

// Either letter case passes, and digest_users_set writes the digits as they came.
bool is_hex32(std::string_view s) {
    if (s.size() != 32) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Runs of blanks count as one separator. Trailing blanks bring the loop round once more with no
// word behind them, hence the test of i against start.
std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_blank(s[i])) ++i;
        const size_t start = i;
        while (i < s.size() && !is_blank(s[i])) ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

// The group a groups file line opens, or empty for a line that opens none.
std::string_view group_of_line(std::string_view line) {
    // " ops : ann bob" opens "ops": blanks around the name are dropped, those inside it stay. The
    // members are not looked at here; callers cut them off after the same first colon.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
    return name;
}

// Writes the normal form, one space before each member. With no members left the result is
// "group:\n", so a group that loses its last user keeps its line.
std::string group_line(std::string_view group, const std::vector<std::string_view>& members) {
    std::string line(group);
    line += ':';
    for (std::string_view m : members) {
        line += ' ';
        line += m;
    }
    line += '\n';
    return line;
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
    unsigned char digest[APR_MD5_DIGESTSIZE];
    // apr_md5 works on the caller's buffer only: no pool or library start-up needed.
    (void)apr_md5(digest, bytes.data(), bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * APR_MD5_DIGESTSIZE);
    for (unsigned char b : digest) {
        // High half first: the byte 0xa3 becomes "a3".
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0f];
    }
    return hex;
}

std::string digest_ha1(std::string_view user, std::string_view realm, std::string_view password) {
    std::string a1;
    // The 2 is for the two colons.
    a1.reserve(user.size() + realm.size() + password.size() + 2);
    a1.append(user).append(":").append(realm).append(":").append(password);
    // The hash has to be taken before the loop below, which zeroes the text it reads.
    std::string hex = md5_hex(a1);
    // The joined text holds the password: do not leave it in freed memory.
    volatile char* p = a1.data();
    // Writing through the volatile pointer keeps the compiler from dropping these stores as dead,
    // since a1 is not read again.
    for (size_t i = 0; i < a1.size(); ++i) p[i] = 0;
    return hex;
}

bool digest_user_name_ok(std::string_view user) {
    if (user.empty() || !platform::text::is_valid_utf8(user)) return false;
    // Unsigned, because the bytes of a multi-byte UTF-8 character are 0x80 and above: as a signed
    // char they would be negative and fail the test against 0x20.
    for (unsigned char c : user) {
        if (c == ':' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

namespace {

// A name that a file system or a path would read as something else: dots
// only ("." and "..", or more, which some systems take for them), a path
// separator, "..", a control character.
bool names_a_path(std::string_view name) {
    // An empty name gives npos as well, so a name that decodes to nothing is also refused.
    if (name.find_first_not_of('.') == std::string_view::npos) return true;
    if (name.find("..") != std::string_view::npos) return true;
    for (const char c : name) {
        // As in digest_user_name_ok, the unsigned value keeps UTF-8 bytes from looking like
        // control characters.
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || b < 0x20 || b == 0x7f) return true;
    }
    return false;
}

}  // namespace

bool user_file_name_ok(std::string_view user) {
    if (user.empty() || user.size() > kUserFileNameMax || !platform::text::is_valid_utf8(user)) return false;
    if (names_a_path(user)) return false;
    // Nor may it name one once its percent escapes are decoded ("%2e%2e",
    // "a%2fb", "%252e%252e"), by a client, a proxy or a script that decodes it.
    std::string name(user);
    // Each round takes off one layer of escapes and tests the result: "%252e%252e" becomes
    // "%2e%2e", which passes, then "..", which is refused. The loop ends early when no '%' is left
    // or when decoding changes nothing, as with a '%' that starts no valid escape.
    for (int round = 0; round < 4 && name.find('%') != std::string::npos; ++round) {
        std::optional<std::string> decoded =
            platform::text::url_decode(name, platform::text::UrlEscapes::kKeepInvalid);
        if (!decoded || *decoded == name) break;
        if (names_a_path(*decoded)) return false;
        name = std::move(*decoded);
    }
    return true;
}

bool digest_group_member_ok(std::string_view user) {
    // Tabs, line ends and the other control blanks already fail here, so the space is the one
    // separator of split_words left to test below.
    if (!digest_user_name_ok(user)) return false;
    for (char c : user) {
        if (c == ' ') return false;
    }
    return true;
}

// Joins the fields unchecked; digest_users_set tests them before it calls this.
std::string digest_users_line(std::string_view user, std::string_view realm, std::string_view ha1) {
    std::string line;
    line.append(user).append(":").append(realm).append(":").append(ha1).append("\n");
    return line;
}

std::optional<std::string> digest_users_set(std::string_view content, std::string_view user,
                                            std::string_view realm, std::string_view ha1) {
    // A realm with ':' is refused because users_line_matches ends the realm at the second colon:
    // the line written would not be found again, and each further call would append another.
    if (!digest_user_name_ok(user) || !is_hex32(ha1) || realm.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string out;
    // 40 covers the 32 hash digits, two colons, the line end, and one more line end for an
    // unfinished last line.
    out.reserve(content.size() + user.size() + realm.size() + 40);
    bool written = false;
    for (std::string_view line : split_lines(content)) {
        if (!users_line_matches(line, user, realm)) {
            out.append(line);
            // A last line without a line end gets one; otherwise a record appended after the loop
            // would run on in the same line.
            if (line.back() != '\n') out += '\n';
        } else if (!written) {
            // The new line takes the place of the first match, so the user keeps their position in
            // the file. Further matches find written set and fall through both branches, which
            // drops them.
            out += digest_users_line(user, realm, ha1);
            written = true;
        }
    }
    if (!written) out += digest_users_line(user, realm, ha1);
    return out;
}

// The name is not checked, so a line whose name digest_users_set would refuse can still be
// removed. The lines that stay are copied byte for byte, a missing last line end included.
std::string digest_users_remove(std::string_view content, std::string_view user, std::string_view realm) {
    std::string out;
    out.reserve(content.size());
    for (std::string_view line : split_lines(content)) {
        if (!users_line_matches(line, user, realm)) out.append(line);
    }
    return out;
}

bool digest_users_has(std::string_view content, std::string_view user, std::string_view realm) {
    for (std::string_view line : split_lines(content)) {
        if (users_line_matches(line, user, realm)) return true;
    }
    return false;
}

std::optional<std::string> digest_groups_set_member(std::string_view content, std::string_view group,
                                                    std::string_view user, bool member) {
    // Applies to removal too: a name with a blank could never equal one of the words a line is
    // split into.
    if (!digest_group_member_ok(user)) return std::nullopt;
    std::string out;
    out.reserve(content.size() + user.size() + group.size() + 4);
    // Set once the user has a place in the group. A group may be opened by several lines, and this
    // carries the fact from one to the next so that the user ends up on one of them.
    bool listed = false;
    for (std::string_view line : split_lines(content)) {
        if (group_of_line(line) != group) {
            out.append(line);
            if (line.back() != '\n') out += '\n';
            continue;
        }
        const std::string_view rest = line.substr(line.find(':') + 1);
        std::vector<std::string_view> members = split_words(rest);
        std::vector<std::string_view> kept;
        bool had = false;
        for (std::string_view m : members) {
            if (m == user) {
                // Keep one entry when the user stays a member, none otherwise.
                if (member && !had && !listed) kept.push_back(m);
                had = true;
            } else {
                kept.push_back(m);
            }
        }
        // The user joins the first line of the group that is met, even if a later line already
        // lists them; the entry on the later line is then dropped, because listed is set by that
        // time.
        const bool appended = member && !listed && !had;
        if (appended) kept.push_back(user);
        if (member) listed = true;
        // Equal counts mean that no entry was dropped, so the line's own spacing can stay.
        // Otherwise group_line rewrites the line and its blanks are normalised.
        if (!appended && kept.size() == members.size()) {
            out.append(line);  // unchanged: keep it byte for byte
            if (line.back() != '\n') out += '\n';
        } else {
            out += group_line(group, kept);
        }
    }
    // No line opened the group, so a new one goes at the end. The loop has closed the last line
    // with a line end. Removing from a group that does not exist adds nothing.
    if (member && !listed) out += group_line(group, {user});
    return out;
}

bool digest_groups_has_member(std::string_view content, std::string_view group, std::string_view user) {
    if (user.empty()) return false;
    for (std::string_view line : split_lines(content)) {
        if (group_of_line(line) != group) continue;
        // Whole words are compared, so "bob" is not found in "ops: bobby". The search goes on
        // through later lines of the same group, as digest_groups_set_member does.
        for (std::string_view m : split_words(line.substr(line.find(':') + 1))) {
            if (m == user) return true;
        }
    }
    return false;
}

}  // namespace platform::digest
