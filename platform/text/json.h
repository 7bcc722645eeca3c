// JSON string literals for the reports and state dumps the tools write.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// `text` as a JSON string literal, quotes included: UTF-8 kept as it is, '"' and '\' escaped
// with a backslash, control characters below 0x20 as "\u00XX".
std::string json_quote(std::string_view utf8);
// The same for UTF-16 text (written as UTF-8).
std::string json_quote(std::u16string_view text);

}  // namespace platform::text
