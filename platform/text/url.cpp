#include "platform/text/url.h"

namespace platform::text {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> url_decode(std::string_view text, UrlEscapes escapes) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
            continue;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        if (text.size() - i < 3) {
            if (escapes == UrlEscapes::kZeroInvalidRefuseShort || escapes == UrlEscapes::kRefuseInvalid)
                return std::nullopt;
            out += c;
            continue;
        }
        const int hi = hex_digit(text[i + 1]);
        const int lo = hex_digit(text[i + 2]);
        if (escapes == UrlEscapes::kRefuseInvalid && (hi < 0 || lo < 0)) return std::nullopt;
        if (escapes == UrlEscapes::kKeepInvalid && (hi < 0 || lo < 0)) {
            out += c;
            continue;
        }
        out += static_cast<char>((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo));
        i += 2;
    }
    return out;
}

}  // namespace platform::text
