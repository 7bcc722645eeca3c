// Digest answer of the streaming reader: the challenge of a 401 reply read
// through platform/digest's parser, the answer computed by its one routine
// (qop=auth with a client nonce when the server offers it, else the older
// form), sent with exactly one repeated request.
#include <algorithm>

#include "nvr/soundport/http/http_connection.h"
#include "platform/digest/digest_auth.h"

namespace soundport {

void HttpConnection::ComputeDigest(const std::string& method, const std::string& uri) {
    std::optional<platform::digest::DigestChallenge> challenge;
    int body_length = -1;
    bool ended = false;
    for (;;) {
        const std::string line = ReadLine(&ended);
        if (ended || line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Trim(std::string_view(line).substr(0, colon));
        const std::string value = Trim(std::string_view(line).substr(colon + 1));
        if (name == "WWW-Authenticate") {
            // A later challenge replaces an earlier one; other schemes are passed over.
            if (auto c = platform::digest::parse_digest_challenge(value)) challenge = std::move(c);
        } else if (name == "Content-Length") {
            body_length = ParseNumber(value);
        }
    }
    if (!ended) {
        // The body by its length: a server that keeps the connection open
        // would otherwise hold the request until its keep-alive time-out.
        if (body_length >= 0) {
            for (int i = 0, n = std::min(body_length, int(kMaxTextBody)); i < n && !ended; ++i)
                (void)ReadByte(&ended);
        } else {
            while (!ended && !ReadLine(&ended).empty()) {
            }
        }
    }
    digest_pending_ = false;
    digest_answer_.clear();
    if (!challenge) return;
    auto answer = platform::digest::digest_authorization(*challenge, method, uri, user_, password_,
                                                         platform::digest::digest_cnonce(), 1);
    if (!answer) return;
    digest_answer_ = std::move(*answer);
    digest_pending_ = true;
}

}  // namespace soundport
