// UTF-8 <-> UTF-16 conversion. Wide text in this system is UTF-16 (char16_t);
// "ANSI" text is UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// Lenient conversions: ill-formed input (bad UTF-8 sequences, overlong forms,
// lone surrogates) becomes U+FFFD, never dropped silently or passed through.
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

// Strict conversions: nothing on ill-formed input.
std::optional<std::u16string> utf8_to_utf16_strict(std::string_view s);
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view s);

bool is_valid_utf8(std::string_view s);

// Length of the longest prefix of s that ends on a UTF-8 character boundary,
// at most max_bytes: for cutting text into pieces without splitting a character.
size_t utf8_boundary(std::string_view s, size_t max_bytes);

// Copies s into a fixed UTF-16 field of `capacity` units including its NUL,
// cutting at a character boundary (never half a surrogate pair). Returns the
// number of units copied, without the NUL.
size_t copy_utf16(char16_t* dst, size_t capacity, std::u16string_view s);

// Length of a NUL-terminated UTF-16 string.
size_t u16len(const char16_t* s);

}  // namespace platform::text
