/*
 * Decodes and encodes form text in one pass over the bytes, without regard to character encoding.
 * The decoder's policy matters only at a "%": first when too few characters follow, then when one
 * of the two is not a hexadecimal digit. The encoder tests its keep set before the blank and line
 * break rules, so a kept byte bypasses both.
 */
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
    // Each output byte uses up at least one input byte, so this capacity is enough.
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
        // Only the "%" is consumed, so the characters behind it are scanned again and may begin an
        // escape of their own.
        if (escapes == UrlEscapes::kKeepInvalid && (hi < 0 || lo < 0)) {
            out += c;
            continue;
        }
        out += static_cast<char>((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo));
        i += 2;
    }
    return out;
}

std::string url_encode(std::string_view bytes, const UrlEncoding& encoding) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up give a table index of 8 to 15 below and not a
        // negative one.
        const auto b = static_cast<unsigned char>(bytes[i]);
        const bool alnum = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        // NUL is escaped even if the keep set contains it.
        if (alnum || (b != 0 && encoding.keep.find(char(b)) != std::string_view::npos)) {
            out += char(b);
        } else if (b == ' ') {
            out += '+';
        } else if (encoding.line_breaks == UrlLineBreaks::kOneLf && (b == '\r' || b == '\n')) {
            out += "%0A";
            if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

}  // namespace platform::text
