// The system's user-interface language as the Windows language id the viewer
// and its plug-ins choose words by, and the matching "ANSI" code page.
#pragma once

#include <cstdint>

namespace platform::text {

constexpr uint32_t kLanguageEnglishUs = 1033;
constexpr uint32_t kLanguageJapanese = 1041;

// From the first set of LC_ALL, LC_MESSAGES, LANG: a value beginning "ja"
// gives 1041, anything else (or nothing set) 1033.
uint32_t system_ui_language();

// 932 for 1041, 1252 for every other language.
uint32_t ansi_code_page(uint32_t language);

}  // namespace platform::text
