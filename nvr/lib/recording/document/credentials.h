// Stored credentials (the encoded USER password, the scrambled DRIVE user
// attribute), base64, the built-in default document and the UTF-16/ANSI text
// conversions. Both credential forms are obfuscation, not encryption: files
// that hold them are written with mode 0600.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nvr/lib/recording/document/document.h"

inline constexpr uint32_t kNvrLangEnglish = 1033;
inline constexpr uint32_t kNvrLangJapanese = 1041;

// Copies the built-in template over the whole record (lists included: the
// template has none, so the caller must have freed the document's lists);
// language 1041 gives the Japanese server name and e-mail subject.
NvrDocument* nvrxml_init_defaults(NvrDocument* doc, uint32_t langid);

// The user-interface language from LC_ALL / LC_MESSAGES / LANG: 1041 for "ja",
// 1033 otherwise.
uint32_t nvrxml_ui_language();

// The encoded USER password: two lower-case hex digits per character, its
// low 7 bits XOR 0x7F. Only ASCII survives; callers check with
// nvrxml_password_encodable and write other passwords in the clear.
std::u16string nvrxml_encode_password(std::u16string_view password);
bool nvrxml_password_encodable(std::u16string_view password);
// Empty when a pair is not hexadecimal or is 128 or more.
std::u16string nvrxml_decode_password(std::u16string_view encoded);

// The scrambled network credentials of a DRIVE: base64(user) ":" base64(pass),
// each of the UTF-8 bytes XOR a generator sequence. An empty part stays empty.
std::u16string nvrxml_encode_credentials(std::u16string_view user, std::u16string_view password);
// Fills the fields (cut to 100 and 20 units) from the scrambled text. Without
// ":" nothing changes; a part that decodes to no bytes, or is not valid
// base64, leaves its field unchanged.
void nvrxml_decode_credentials(std::u16string_view text, char16_t (&user)[101], char16_t (&password)[21]);

// RFC 4648 base64 with "=" padding.
std::string nvrxml_base64_encode(const uint8_t* bytes, size_t count);
// Decodes into `out` (at most `capacity` bytes). A missing character counts
// as "=". Result: the byte count, or -1 on a character outside the alphabet
// or when the result does not fit.
[[nodiscard]] int64_t nvrxml_base64_decode(std::string_view text, uint8_t* out, size_t capacity);

// Conversions between UTF-16 and the ANSI code page (UTF-8 here). Ill-formed
// input becomes U+FFFD. Nothing when the result would be empty.
std::optional<std::string> nvrxml_to_ansi(std::u16string_view text);
std::optional<std::u16string> nvrxml_to_wide(std::string_view text);
