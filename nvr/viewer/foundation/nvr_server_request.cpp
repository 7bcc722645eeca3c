// The storage-server request helper (see nvr_server_request.h).
#include "nvr/viewer/foundation/nvr_server_request.h"

#include "nvr/lib/support/log.h"
#include "platform/digest/digest_auth.h"
#include "platform/text/utf.h"

namespace {

// Guards g_block; readers get a copy made under it.
std::mutex g_block_mutex;
std::u16string g_block;  // the process-wide copy of the header block

// Strips blanks and tabs only. The result is a view into the caller's text and must not outlive
// it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The status of a 200 answer after the version check.
int32_t checked_version(const std::string& raw_head) {
    // A head without a single line end cannot carry the version line.
    if (raw_head.find("\r\n") == std::string::npos) return kNvrStatusWrongServerVersion;
    size_t pos = 0;
    while (pos < raw_head.size()) {
        size_t end = raw_head.find("\r\n", pos);
        if (end == std::string::npos) end = raw_head.size();
        const std::string_view line = std::string_view(raw_head).substr(pos, end - pos);
        // The constant includes the colon, and sizeof less one drops its terminating zero. The
        // comparison is case-sensitive and anchored at the line's start.
        if (line.substr(0, sizeof kNvrServerVersionHeader - 1) == kNvrServerVersionHeader) {
            const std::string_view value = trim(line.substr(line.find(':') + 1));
            // The first matching line decides; later ones are not looked at. "zd90-server-version:
            // 2.0mn" trims to "2.0mn" and keeps the 200.
            return value == kNvrServerVersion ? 200 : kNvrStatusWrongServerVersion;
        }
        // On a last line without a line end this goes past the size, which ends the loop.
        pos = end + 2;
    }
    return kNvrStatusWrongServerVersion;
}

// Reads the status, under the caller's lock when there is one; false when the
// request was closed meanwhile.
bool status_of(platform::http::Request& request, std::mutex* lock, int32_t& status) {
    // Stays empty when the caller gave no mutex; otherwise it is held until return, so a close
    // made under the same mutex cannot fall between the open check and the status read.
    std::unique_lock<std::mutex> held;
    if (lock != nullptr) held = std::unique_lock(*lock);
    if (!request.is_open()) return false;
    status = request.status();
    return true;
}

}  // namespace

// SendStorageServerRequest uses the constant itself, so it does not depend on this having run.
void InitRequestHeaderBlock() {
    std::lock_guard lock(g_block_mutex);
    g_block = kNvrClientHeaderBlock;
}

std::u16string GetRequestHeaderBlock() {
    std::lock_guard lock(g_block_mutex);
    return g_block;
}

std::optional<std::u16string> BuildDigestAuthorization(std::u16string_view verb, std::u16string_view uri,
                                                       std::u16string_view challenge, std::u16string_view user,
                                                       std::u16string_view password) {
    using platform::text::utf16_to_utf8_strict;
    // Strict conversion, because a replacement character would be hashed silently and give a
    // response that does not match the real name or password.
    const auto c = utf16_to_utf8_strict(challenge);
    const auto v = utf16_to_utf8_strict(verb), u = utf16_to_utf8_strict(uri);
    const auto name = utf16_to_utf8_strict(user), pw = utf16_to_utf8_strict(password);
    if (!c || !v || !u || !name || !pw) return std::nullopt;
    const auto parsed = platform::digest::parse_digest_challenge(*c);
    if (!parsed) return std::nullopt;
    // A client nonce belongs only to the qop form of the response; without qop it stays empty.
    const std::string cnonce = parsed->has_qop ? platform::digest::digest_cnonce() : std::string();
    const auto value = platform::digest::digest_authorization(*parsed, *v, *u, *name, *pw, cnonce);
    if (!value) return std::nullopt;
    return platform::text::utf8_to_utf16(*value);
}

bool SendStorageServerRequest(platform::http::Request& request, const void* body, size_t body_length,
                              std::u16string_view user, std::u16string_view password, int32_t& status,
                              std::mutex* lock) {
    // Stays 0 on each false return below; the real value is stored only at the end.
    status = 0;
    (void)request.add_headers(platform::text::utf16_to_utf8(kNvrClientHeaderBlock),
                              platform::http::HeaderMode::AddIfNew);
    // A null body counts as empty whatever its length. The view does not copy, so the body must
    // stay valid through a possible second send.
    const std::string_view data(static_cast<const char*>(body), body != nullptr ? body_length : 0);
    if (!request.send(data)) return false;
    int32_t current = 0;
    if (!status_of(request, lock, current)) return false;

    if (current == 401) {
        // The first Digest challenge of the answer (Apache sends one).
        std::optional<std::u16string> authorization;
        bool digest_seen = false;
        // Walks the WWW-Authenticate headers by index until one parses as Digest or none is left.
        // With Basic first and Digest second, index 0 is skipped and index 1 answered.
        for (size_t i = 0; !digest_seen; ++i) {
            const std::optional<std::string> challenge = request.header("WWW-Authenticate", i);
            if (!challenge) break;
            if (!platform::digest::parse_digest_challenge(*challenge)) continue;
            digest_seen = true;
            // Verb and object come from the request itself, so the hash covers what is actually
            // sent.
            authorization = BuildDigestAuthorization(platform::text::utf8_to_utf16(request.verb()),
                                                     platform::text::utf8_to_utf16(request.object()),
                                                     platform::text::utf8_to_utf16(*challenge), user, password);
        }
        // Separates a Digest challenge that could not be answered, which is logged, from an answer
        // without one. Both leave the 401 as the final status.
        if (digest_seen && !authorization)
            log_warn("SendStorageServerRequest: no answer to the Digest challenge of %s (unsupported "
                     "algorithm or user name)\n",
                     request.object().c_str());
        if (authorization) {
            // Replace, so that an Authorization header already on the request does not stay beside
            // the new one.
            if (!request.add_headers("Authorization: Digest " + platform::text::utf16_to_utf8(*authorization),
                                     platform::http::HeaderMode::Replace))
                return false;
            if (!request.send(data)) return false;
            if (!status_of(request, lock, current)) return false;
        }
    }
    // Placed after the retry, so the version check applies to whichever answer was the last.
    if (current == 200) {
        current = checked_version(request.raw_headers());
        if (current != 200)
            log_warn("SendStorageServerRequest: %s answered 200 without server version %s\n", request.object().c_str(),
                     kNvrServerVersion);
    }
    status = current;
    return true;
}
