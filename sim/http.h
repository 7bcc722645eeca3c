// HTTP/1.0 request parsing and reply text for the camera simulator: its own
// small parser, deliberately sharing nothing with the engine's client side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/base64.h"

namespace camsim {

using Params = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string raw;  // request line and headers as received
    std::string method;
    std::string target;  // as sent: origin form or absolute form
    std::string version;
    std::string path;   // target without scheme, authority and query ("/-qvhttp-01-/GetSystemInfo")
    std::string query;  // text after '?', undecoded
    Params headers;
    Params params;  // decoded query parameters in order
    std::string body;          // a POST's body, read to its Content-Length
    bool bodyRefused = false;  // a POST whose Content-Length is missing, malformed or too large

    // First header of that name (any case), or null.
    [[nodiscard]] const std::string* header(std::string_view name) const;
    // First query parameter of that name (exact case), or null.
    [[nodiscard]] const std::string* param(std::string_view name) const;
    [[nodiscard]] bool hasParam(std::string_view name) const { return param(name) != nullptr; }
};

enum class ParseStatus { Incomplete, Complete, Bad };

// Parses one request head from the front of `buffer` (header ended by an
// empty line, CR LF or bare LF). On Complete, `consumed` is the head's length.
[[nodiscard]] ParseStatus http_parse_request(std::string_view buffer, HttpRequest& out, size_t& consumed);

// "%XX" and '+' decoding; an incomplete or invalid escape is kept as text.
std::string http_url_decode(std::string_view text);
// True when every '%' of a query starts a two-digit hexadecimal escape.
bool http_escapes_valid(std::string_view text);
Params http_split_query(std::string_view query);

using platform::text::base64_decode;
using platform::text::base64_encode;

bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view text, std::string_view prefix);

// Reason phrase of a status code ("OK", "Unauthorized", ...).
const char* http_reason(int status);

// Reply head built line by line; every line ends in CR LF unless told otherwise.
class ReplyHead {
  public:
    // `version`: the status line's protocol ("HTTP/1.1" answers an HTTP/1.1 request).
    explicit ReplyHead(int status, std::string version = "HTTP/1.0")
        : status_(status), version_(std::move(version)) {}
    ReplyHead& add(std::string_view name, std::string_view value);
    ReplyHead& add(std::string_view name, int64_t value) { return add(name, std::to_string(value)); }
    [[nodiscard]] std::string text(bool bareLf = false) const;
    int status() const { return status_; }

  private:
    int status_;
    std::string version_;
    Params fields_;
};

}  // namespace camsim
