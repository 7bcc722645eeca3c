// String resources of a program: its built-in English texts keyed by resource
// id, optionally replaced text by text from a language file beside the program
// ("<prefix><lang>.txt", the language id in lower-case hexadecimal), and the
// user's language from the locale variables. Each program keeps one table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::resources {

inline constexpr uint32_t kLangEnglish = 0x409;
inline constexpr uint32_t kLangJapanese = 0x411;

// The user's UI language from LC_ALL, LC_MESSAGES or LANG (the first one set):
// kLangJapanese for "ja...", kLangEnglish otherwise.
uint32_t user_language();

struct BuiltInString {
    uint32_t id;
    const char* text;  // UTF-8
};

// Safe to use from any thread.
class StringTable {
  public:
    // `built_in` must outlive the table (a constant array). A later row with an
    // id already seen is ignored.
    StringTable(std::span<const BuiltInString> built_in, std::string_view file_prefix);
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    // "<prefix><lang>.txt", e.g. "reres411.txt".
    std::string language_file_name(uint32_t lang) const;

    // Loads the language file from `folder`: lines "<id>=<text>" in UTF-8, a
    // "\n" in a text standing for a line end; lines that are not of that form
    // are skipped. It replaces a language file loaded before. 0, or -1 when no
    // file is readable there (at most 1 MiB); the texts in use then stay.
    [[nodiscard]] int load_language_file(const std::filesystem::path& folder, uint32_t lang);
    // Back to the built-in texts.
    void unload_language_file();

    // The language file's text when one is loaded and has the id, else the
    // built-in one, else "".
    std::string get(uint32_t id) const;
    std::u16string get_wide(uint32_t id) const;

  private:
    const std::string prefix_;
    std::unordered_map<uint32_t, const char*> built_in_;
    mutable std::mutex mutex_;
    std::map<uint32_t, std::string> loaded_;
};

}  // namespace platform::resources
