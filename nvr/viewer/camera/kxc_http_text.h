// Small text helpers of the camera command layer: the conversions between
// reply bytes (read as Latin-1), UTF-16 lines and UTF-8 log text, and the
// C-library number rule the camera replies are read with.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/ascii.h"
#include "platform/text/utf.h"

namespace kxc_text {

// UTF-16 text as UTF-8 (log lines, request paths).
inline std::string narrow(std::u16string_view s) { return platform::text::utf16_to_utf8(s); }

// Bytes taken one by one as the characters of the same value.
inline std::u16string latin1(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) out.push_back(char16_t(c));
    return out;
}
inline std::u16string ascii(std::string_view s) { return latin1(s); }

template <class Ch>
inline Ch lower(Ch c) {
    return c >= 'A' && c <= 'Z' ? Ch(c - 'A' + 'a') : c;
}

// Whether `s` begins with `prefix`, ASCII letters compared without case.
template <class Ch>
inline bool istarts_with(std::basic_string_view<Ch> s, std::basic_string_view<Ch> prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(s[i]) != lower(prefix[i])) return false;
    return true;
}
inline bool istarts_with(std::string_view s, std::string_view prefix) { return istarts_with<char>(s, prefix); }
inline bool istarts_with(std::u16string_view s, std::u16string_view prefix) {
    return istarts_with<char16_t>(s, prefix);
}

// Whether the two texts are equal, ASCII letters compared without case.
inline bool iequals(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && istarts_with(a, b);
}

// The text up to its first blank (a server model's name without its additions).
inline std::u16string_view first_word(std::u16string_view s) {
    return s.substr(0, s.find(u' '));
}

// Bytes held one per character, decoded from UTF-8 (empty when they are not UTF-8).
inline std::u16string from_utf8_bytes(std::u16string_view latin) {
    std::string bytes;
    bytes.reserve(latin.size());
    for (char16_t c : latin) bytes.push_back(char(c & 0xFF));
    return platform::text::utf8_to_utf16_strict(bytes).value_or(std::u16string());
}

// A reply value up to a carriage return left by a raw line reader.
inline std::u16string_view without_cr(std::u16string_view v) {
    const size_t cr = v.find(u'\r');
    return cr == std::u16string_view::npos ? v : v.substr(0, cr);
}

// The decimal number that begins the text, as the C library's atoi reads it
// (leading blanks, a sign, digits; 0 when there are none), held to 32 bits.
template <class Ch>
inline int32_t atoi(std::basic_string_view<Ch> s) {
    return platform::text::ascii_atoi32(s);
}
inline int32_t atoi(std::string_view s) { return atoi<char>(s); }
inline int32_t atoi(std::u16string_view s) { return atoi<char16_t>(s); }

}  // namespace kxc_text
