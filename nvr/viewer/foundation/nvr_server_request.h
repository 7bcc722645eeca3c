// The one way the viewer sends a request to a storage server (the recording
// engine's scripts and the access engine's control.fcgi behind Apache): the
// client header block, one answer to Apache's Digest challenge, and the check
// that a successful answer comes from a server of this version.
//
// Threads: any thread may send its own requests at the same time; nothing is
// shared between calls but the read-only header block.
//
// InitRequestHeaderBlock builds the header block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.h"

// The client header block, exactly as every request carries it.
inline constexpr char16_t kNvrClientHeaderBlock[] =
    u"zd90-vap-version: 1.0\r\nzd90-rap-version: 1.0\r\nzd90-client: Viewer\r\nzd90-client-version: 2.0mn\r\n"
    u"Pragma: no-cache\r\nCache-Control: no-cache\r\n";
// The answer header that names the server's version, and the version accepted.
inline constexpr char kNvrServerVersionHeader[] = "zd90-server-version:";
inline constexpr char kNvrServerVersion[] = "2.0mn";
// The status a 200 answer becomes when the server's version is missing or other.
inline constexpr int32_t kNvrStatusWrongServerVersion = 505;

// Copies the header block into the process-wide buffer that the login's
// verification thread reads; GetRequestHeaderBlock returns that copy (empty
// before the first call).
void InitRequestHeaderBlock();
std::u16string GetRequestHeaderBlock();

// Sends an opened request (its verb and object as opened; the object with
// its query is the Digest uri) with the body, and:
//  - adds the header block where a header of that name is not there yet;
//  - on 401 with a Digest challenge, sends once more with the Authorization
//    of BuildDigestAuthorization (a second 401 is final; Basic and other
//    challenges get no second send);
//  - turns a 200 whose head has no line starting exactly
//    "zd90-server-version:" with the value "2.0mn" (blanks around it allowed)
//    into 505; other statuses are left as they are.
// `status` is 0 on entry. True when a status was obtained; false when a send
// failed (request.error() says why) or the request was closed meanwhile.
// With a lock, the lock is held from a successful send until the status is
// read, so that the caller's other thread may abort the request only outside
// that window.
[[nodiscard]] bool SendStorageServerRequest(platform::http::Request& request, const void* body, size_t body_length,
                                            std::u16string_view user, std::u16string_view password,
                                            int32_t& status, std::mutex* lock = nullptr);

// The value of an "Authorization: Digest ..." header answering the challenge
// (a WWW-Authenticate value starting with "Digest "): username, realm, nonce,
// uri and response; the challenge's opaque; and qop=auth with a fresh client
// nonce and nc=00000001 when the challenge offers qop. Credentials are hashed
// as UTF-8. Nothing for another scheme, an algorithm other than MD5, a user
// name with a control character or text that is not valid UTF-16.
[[nodiscard]] std::optional<std::u16string> BuildDigestAuthorization(std::u16string_view verb,
                                                                     std::u16string_view uri,
                                                                     std::u16string_view challenge,
                                                                     std::u16string_view user,
                                                                     std::u16string_view password);
