// ASCII text rules of protocol words, host names and keys: letter case compared without regard
// to it (only 'A' to 'Z' change, every other unit of UTF-8 or UTF-16 text stays as it is), and
// blanks around a value.
#pragma once

#include <cstddef>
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

}  // namespace platform::text
