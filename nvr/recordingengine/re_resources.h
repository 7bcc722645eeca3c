// The engine's string resources: built-in English texts keyed by resource id,
// optionally replaced by a language file "reres<lang>.txt" beside the program,
// through the shared string table of platform/resources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/resources/string_table.h"

inline constexpr uint32_t RE_IDS_WINDOW_TITLE = 103;  // "RarivizivAroduv12"
inline constexpr uint32_t RE_IDS_WINDOW_CLASS = 106;  // "RECORDINGENGINE11WIN"
inline constexpr uint32_t RE_IDS_DISPLAY_NAME = 201;  // service display name
inline constexpr uint32_t RE_IDS_DESCRIPTION = 202;   // service description

inline constexpr uint32_t RE_LANG_ENGLISH = platform::resources::kLangEnglish;
inline constexpr uint32_t RE_LANG_JAPANESE = platform::resources::kLangJapanese;

// The user's UI language from LC_ALL, LC_MESSAGES or LANG: 0x411 for "ja...",
// 0x409 otherwise.
uint32_t re_UserLanguage();

// "reres%x.txt" for a language id, in lower-case hexadecimal.
std::string re_LanguageFileName(uint32_t lang);

// Loads the language file from `folder`: lines "<id>=<text>" (UTF-8; "\n" in
// a text is a line end). 0, or -1 when there is no readable file; the built-in
// texts then stay.
[[nodiscard]] int re_LoadLanguageModule(const std::filesystem::path& folder, uint32_t lang);
// Back to the built-in texts.
void re_UnloadLanguageModule();

// The text of a resource id: the language file's when loaded and present,
// else the built-in one, else "".
std::string re_LoadString(uint32_t id);
