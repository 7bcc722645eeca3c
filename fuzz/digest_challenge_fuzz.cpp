// Fuzz target for the Digest challenge parser: any WWW-Authenticate value
// parses or is refused; an answer built from it is one header line; realm,
// nonce and opaque survive quoting and parsing again unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/check.h"
#include "platform/digest/digest_auth.h"

using namespace platform::digest;

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string header(reinterpret_cast<const char*>(data), size);
    const auto c = parse_digest_challenge(header);
    if (!c) return 0;

    const auto answer = digest_authorization(*c, "GET", "/pelorin-nvr/re_get.fcgi?action=redetails", "operator",
                                             "op-pw", "0a4f113b");
    if (answer) {
        for (char ch : *answer) check(ch != '\r' && ch != '\n' && ch != '\0', "the answer is one header line");
        check(answer->rfind("username=\"operator\", realm=", 0) == 0, "the answer starts with the user");
    }

    std::string again = "Digest realm=" + digest_quote(c->realm) + ", nonce=" + digest_quote(c->nonce);
    if (c->has_opaque) again += ", opaque=" + digest_quote(c->opaque);
    const auto back = parse_digest_challenge(again);
    check(back.has_value(), "a quoted challenge parses");
    check(back->realm == c->realm && back->nonce == c->nonce && back->opaque == c->opaque,
          "quoted values come back unchanged");
    return 0;
}
