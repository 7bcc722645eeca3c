// Errors of the HTTP client layer: the WinInet error numbers the viewer's and
// the tools' log lines and retry rules are written against, with their texts,
// and the system error (errno) behind a failure when there is one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/common/winsock_error.h"

namespace platform::http {

// The error numbers, as WinInet numbers them. The list is the one table of
// codes and texts (http_error.cpp).
enum HttpErrorCode : uint32_t {
    kHttpOk = 0,
    kHttpErrorTimeout = 12002,                // no progress within a time-out
    kHttpErrorInternal = 12004,               // out of memory, the library refused a setting
    kHttpErrorInvalidUrl = 12005,             // host or object cannot form a URL
    kHttpErrorNameNotResolved = 12007,        // host (or proxy) name unknown
    kHttpErrorOperationCancelled = 12017,     // aborted from another thread, or the request was closed
    kHttpErrorCannotConnect = 12029,          // connection refused or unreachable
    kHttpErrorConnectionAborted = 12030,      // the connection ended early (a body cut short)
    kHttpErrorConnectionReset = 12031,        // the peer reset the connection
    kHttpErrorHeaderNotFound = 12150,         // the asked-for header is not in the answer
    kHttpErrorInvalidServerResponse = 12152,  // no answer, an unreadable or oversized head
};

// The text of a code ("The operation timed out"); a generic text for numbers
// outside the table.
const char* http_error_text(uint32_t code);

struct HttpError {
    uint32_t code = kHttpOk;
    int sys_errno = 0;   // errno of the failing system call, 0 when none applies
    std::string detail;  // what went wrong in this instance, for logs (never a credential)

    explicit operator bool() const { return code != kHttpOk; }
    // The WinSock number of the system error behind the failure (0 when none).
    int32_t winsock() const { return platform::winsock_error_from_errno(sys_errno); }
    const char* text() const { return http_error_text(code); }
    // "12002 The operation timed out (detail; errno 110 ...)" for log lines.
    std::string describe() const;
};

}  // namespace platform::http
