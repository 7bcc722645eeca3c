// ASCII text rules of protocol words, host names and keys: letter case compared without regard
// to it (only 'A' to 'Z' change, every other unit of UTF-8 or UTF-16 text stays as it is), and
// blanks around a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::text {

template <class Ch>
constexpr Ch ascii_lower(Ch c) {
    return c >= Ch('A') && c <= Ch('Z') ? Ch(c - Ch('A') + Ch('a')) : c;
}

// Whether the two texts are equal, ASCII letters compared without case.
template <class Ch>
constexpr bool ascii_iequal(std::basic_string_view<Ch> a, std::basic_string_view<Ch> b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}
constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
    return ascii_iequal<char>(a, b);
}
constexpr bool ascii_iequal(std::u16string_view a, std::u16string_view b) {
    return ascii_iequal<char16_t>(a, b);
}

// The text without the blanks and tabs at either end.
constexpr std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The decimal number that begins the text, as the C library's atoi reads it (leading white
// space, a sign, digits; 0 when there are none), saturated to 32 bits.
template <class Ch>
constexpr int32_t ascii_atoi32(std::basic_string_view<Ch> s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return int32_t(v);
}
constexpr int32_t ascii_atoi32(std::string_view s) { return ascii_atoi32<char>(s); }
constexpr int32_t ascii_atoi32(std::u16string_view s) { return ascii_atoi32<char16_t>(s); }

}  // namespace platform::text
