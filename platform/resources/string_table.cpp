// String tables and language files (see string_table.h).
#include "platform/resources/string_table.h"

#include <cstdlib>

#include "platform/fs/file_io.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace platform::resources {

namespace {

// Lookups go through two layers: texts from the language file, guarded by a mutex, come before the
// built-in rows, which are filled in by the constructor and not changed afterwards. A load parses
// the whole file into a local map and puts it in place only at the end, so a reader sees either
// the old set or the new one.
constexpr size_t kMaxLanguageFile = 1u << 20;

// "<id>=<text>" with an id of one to nine digits; false for any other line.
bool parse_line(std::string_view line, uint32_t& id, std::string& text) {
    const size_t eq = line.find('=');
    // The position of '=' is also the number of digits, and nine of them give at most 999999999,
    // so the sum below cannot overflow 32 bits.
    if (eq == 0 || eq == std::string_view::npos || eq > 9) return false;
    id = 0;
    for (char c : line.substr(0, eq)) {
        if (c < '0' || c > '9') return false;
        id = id * 10 + static_cast<uint32_t>(c - '0');
    }
    text.clear();
    const std::string_view raw = line.substr(eq + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
        // A backslash before another character, or at the end of the line, is kept as it stands.
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
            text += '\n';
            ++i;
        } else {
            text += raw[i];
        }
    }
    return true;
}

}  // namespace

uint32_t user_language() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v == nullptr || *v == '\0') continue;
        // The first non-empty variable decides alone: LC_ALL=C gives English even when LANG is
        // ja_JP.
        return std::string_view(v).starts_with("ja") ? kLangJapanese : kLangEnglish;
    }
    return kLangEnglish;
}

StringTable::StringTable(std::span<const BuiltInString> built_in, std::string_view file_prefix)
    : prefix_(file_prefix) {
    for (const BuiltInString& s : built_in) built_in_.emplace(s.id, s.text);
}

std::string StringTable::language_file_name(uint32_t lang) const {
    return prefix_ + platform::text::format("%x.txt", lang);
}

int StringTable::load_language_file(const std::filesystem::path& folder, uint32_t lang) {
    std::string content;
    if (platform::fs::read_file(folder / language_file_name(lang), content, kMaxLanguageFile)) return -1;
    std::map<uint32_t, std::string> table;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string_view line(content.data() + pos, end - pos);
        // After a last line without a line end this is one past the size, which still ends the
        // loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        uint32_t id = 0;
        std::string text;
        // An id repeated in the file takes its last text, while among the built-in rows the first
        // one wins.
        if (parse_line(line, id, text)) table[id] = std::move(text);
    }
    std::lock_guard lock(mutex_);
    loaded_ = std::move(table);
    return 0;
}

void StringTable::unload_language_file() {
    std::lock_guard lock(mutex_);
    loaded_.clear();
}

std::string StringTable::get(uint32_t id) const {
    {
        std::lock_guard lock(mutex_);
        // The text is copied while the lock is held, because a load on another thread may destroy
        // the stored string.
        if (auto it = loaded_.find(id); it != loaded_.end()) return it->second;
    }
    if (auto it = built_in_.find(id); it != built_in_.end()) return it->second;
    return {};
}

std::u16string StringTable::get_wide(uint32_t id) const {
    return platform::text::utf8_to_utf16(get(id));
}

}  // namespace platform::resources
