/*
 * Builds JSON string literals byte by byte; the UTF-16 overload converts to UTF-8 first, so both
 * share one set of escaping rules.
 */
#include "platform/text/json.h"

#include <cstdio>

#include "platform/text/utf.h"

namespace platform::text {

std::string json_quote(std::string_view utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the
        // below-0x20 test.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(byte));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_quote(std::u16string_view text) {
    return json_quote(utf16_to_utf8(text));
}

}  // namespace platform::text
