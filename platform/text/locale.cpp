// The user-interface language from the POSIX locale variables.
#include "platform/text/locale.h"

#include <cstdlib>
#include <string_view>

namespace platform::text {

uint32_t system_ui_language() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty string counts as unset, so the next name is tried.
        if (value == nullptr || *value == '\0') continue;
        // The first non-empty variable decides alone: LC_ALL=C with LANG=ja_JP.UTF-8 gives 1033.
        return std::string_view(value).starts_with("ja") ? kLanguageJapanese : kLanguageEnglishUs;
    }
    return kLanguageEnglishUs;
}

uint32_t ansi_code_page(uint32_t language) { return language == kLanguageJapanese ? 932 : 1252; }

}  // namespace platform::text
