// Texts of the HTTP client layer's error numbers.
#include "platform/http/http_error.h"

#include <cstring>

namespace platform::http {
namespace {

// Turns the HTTP layer's error numbers into English text and builds the one-line form for logs.
// http_error_text searches the constant table from the top, and describe() puts its answer after
// the number, then adds the detail and the system error in parentheses when either is present.
struct ErrorText {
    uint32_t code;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {kHttpOk, "The operation completed successfully"},
    {kHttpErrorTimeout, "The operation timed out"},
    {kHttpErrorInternal, "An internal error occurred"},
    {kHttpErrorInvalidUrl, "The URL is invalid"},
    {kHttpErrorNameNotResolved, "The server name or address could not be resolved"},
    {kHttpErrorOperationCancelled, "The operation was canceled"},
    {kHttpErrorCannotConnect, "A connection with the server could not be established"},
    {kHttpErrorConnectionAborted, "The connection with the server was terminated abnormally"},
    {kHttpErrorConnectionReset, "The connection with the server was reset"},
    {kHttpErrorHeaderNotFound, "The requested header could not be located"},
    {kHttpErrorInvalidServerResponse, "The server returned an invalid or unrecognized response"},
};

}  // namespace

const char* http_error_text(uint32_t code) {
    for (const ErrorText& e : kErrorTexts)
        if (e.code == code) return e.text;
    return "An unknown error occurred";
}

std::string HttpError::describe() const {
    std::string out = std::to_string(code) + " " + http_error_text(code);
    // With errno 111 and no detail the tail is " (errno 111 Connection refused)"; with both parts,
    // "; " stands between them.
    if (!detail.empty() || sys_errno != 0) {
        out += " (";
        out += detail;
        if (sys_errno != 0) {
            if (!detail.empty()) out += "; ";
            char buf[128];
            // GNU strerror_r returns the address of the text, which need not be buf, so its result
            // is appended and not the buffer.
            out += "errno " + std::to_string(sys_errno) + " " + ::strerror_r(sys_errno, buf, sizeof buf);
        }
        out += ")";
    }
    return out;
}

}  // namespace platform::http
