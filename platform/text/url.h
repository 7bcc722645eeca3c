// Form and query decoding: "+" to a blank and "%XX" to its byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// What a malformed escape does. Every reader of URLs and forms in the system
// names the handling its peers rely on.
enum class UrlEscapes {
    // An escape that is not "%" and two hexadecimal digits stays as text.
    kKeepInvalid,
    // A character that is not a hexadecimal digit counts as 0 ("%4G" is 0x40);
    // a "%" with fewer than two characters behind it stays as text.
    kZeroInvalid,
    // As kZeroInvalid, but a "%" with fewer than two characters behind it
    // fails the whole decode.
    kZeroInvalidRefuseShort,
    // Any escape that is not "%" and two hexadecimal digits fails the decode.
    kRefuseInvalid,
};

// Nothing for a malformed escape the policy refuses.
std::optional<std::string> url_decode(std::string_view text, UrlEscapes escapes);

}  // namespace platform::text
