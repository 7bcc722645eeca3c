/*
 * Turns bytes into Base64 text and back through 24-bit groups, three bytes on one side and four
 * six-bit digits on the other. The encoder takes digits from kAlphabet and the decoder maps them
 * back through value_of, so the two must agree. The overload with a policy checks or cuts its
 * input and leaves the decoding to the strict one.
 */
#include "platform/text/base64.h"

#include <cstdint>

namespace platform::text {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        // The uint8_t cast stops a negative char from setting higher bits. "M" (0x4D) alone gives
        // digits 19 and 16, hence "TQ==".
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (n > 1) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (n > 2) v |= uint8_t(bytes[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back(n > 2 ? kAlphabet[v & 63] : '=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size() / 4 * 3 + 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        uint32_t v = 0;
        int pads = 0;
        for (size_t k = 0; k < 4; ++k) {
            // Positions past the end read as padding, which lets a short last group through.
            const char c = i + k < in.size() ? in[i + k] : '=';
            int d = 0;
            if (c == '=') {
                ++pads;
            } else {
                if (pads) return std::nullopt;  // data after padding
                d = value_of(c);
                if (d < 0) return std::nullopt;
            }
            v = v << 6 | uint32_t(d);
        }
        if (pads > 2) {
            // Three pads mean a lone character, whose six bits cannot fill a byte.
            if (pads == 4 && i + 4 >= in.size()) return out;
            return std::nullopt;
        }
        if (pads && i + 4 < in.size()) return std::nullopt;
        out.push_back(char(v >> 16));
        if (pads < 2) out.push_back(char(v >> 8));
        if (pads < 1) out.push_back(char(v));
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view in, Base64Policy policy) {
    if (policy == Base64Policy::kStrict) return base64_decode(in);
    if (in.size() % 4 != 0) return std::nullopt;
    // "QUI=QUI=" is cut to "QUI" and gives "AB"; without a "=" the whole text is decoded.
    return base64_decode(in.substr(0, in.find('=')));
}

}  // namespace platform::text
