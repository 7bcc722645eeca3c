// Base64 (RFC 4648, standard alphabet, "=" padding) for credentials, mail
// bodies and HTTP Basic authorization.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

std::string base64_encode(std::string_view bytes);

// Strict decoding in groups of four characters: a short last group counts as
// padded ("QQ" is "QQ=="); nothing for a character outside the alphabet, data
// after padding, padding before the last group, or a lone character in the
// last group. A last group of four "=" adds no bytes.
std::optional<std::string> base64_decode(std::string_view text);

// How a decoder treats the length and the padding of its input.
enum class Base64Policy {
    kStrict,          // as base64_decode(text) above
    // For peers whose decoder reads up to the first "=": the whole text must
    // be a multiple of 4 characters long; decoding stops at the first "=" and
    // what follows it is not read; before it the strict rules hold.
    kStopAtFirstPad,
};
std::optional<std::string> base64_decode(std::string_view text, Base64Policy policy);

}  // namespace platform::text
