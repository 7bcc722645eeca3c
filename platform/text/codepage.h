// Legacy code pages through iconv: Japanese text from cameras and old
// documents (932, ISO-2022-JP) and the single-byte page used for files that
// are not valid UTF-8. Everything else in the system is UTF-8 or UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

enum class CodePage : uint8_t {
    cp932,        // Windows code page 932: Shift_JIS with the vendor extensions
    iso_2022_jp,  // Windows code page 50220: 7-bit JIS with escape sequences
    cp1252,       // Windows code page 1252: the legacy single-byte fallback
};

// The Windows code page number (932, 50220, 1252) and back; 50221 and 50222
// (ISO-2022-JP variants) read as ISO-2022-JP. Nothing for other numbers.
uint32_t code_page_number(CodePage cp);
[[nodiscard]] std::optional<CodePage> code_page_from_number(uint32_t number);

// The name iconv knows the page by.
const char* code_page_iconv_name(CodePage cp);

// Text in the code page to UTF-8. Nothing when the bytes are not valid in the
// page (including a multi-byte character cut off at the end).
[[nodiscard]] std::optional<std::string> code_page_to_utf8(std::string_view bytes, CodePage cp);

// UTF-8 to text in the code page. Nothing when the input is not valid UTF-8
// or holds a character the page cannot represent.
[[nodiscard]] std::optional<std::string> utf8_to_code_page(std::string_view utf8, CodePage cp);

// Text from one of the C library's encodings to another, by their iconv
// names ("EUC-JP", "UTF-8", ...). Nothing when a name is unknown or the bytes
// are not valid in `from` or cannot be written in `to`.
[[nodiscard]] std::optional<std::string> convert_encoding(std::string_view bytes, const char* from,
                                                          const char* to);

// EUC-JP bytes to Shift_JIS in place, pair by pair (JIS X 0208 row and cell
// to Shift_JIS); the cameras' rule for half-width katakana (lead byte 0x8E)
// makes the lead byte a blank and keeps the katakana byte, so the length
// never changes. Bytes below 0x80 stay; a lead byte without its second byte
// at the end stays as it is.
void euc_jp_to_shift_jis(char* bytes, size_t size);

// Text of unknown origin to UTF-8: valid UTF-8 stays as it is; anything else
// is read as code page 1252, whose five unassigned bytes (81 8D 8F 90 9D)
// become the control characters of the same number, so no byte is lost.
std::string legacy_to_utf8(std::string_view bytes);

}  // namespace platform::text
