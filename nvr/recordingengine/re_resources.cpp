// String resources of the recording engine and the optional language file.
#include "nvr/recordingengine/re_resources.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/fs/file_io.h"
#include "platform/text/format.h"

namespace {

struct BuiltIn {
    uint32_t id;
    const char* text;
};

constexpr BuiltIn kBuiltIn[] = {
    {RE_IDS_WINDOW_TITLE, "RarivizivAroduv12"},
    {RE_IDS_WINDOW_CLASS, "RECORDINGENGINE11WIN"},
    {RE_IDS_DISPLAY_NAME, "DAZ Recording Engine"},
    {RE_IDS_DESCRIPTION,
     "A component of the Halvi Dudivuz Edero Zazeradu ZD Series. This service supports recording video "
     "from remote camera servers."},
};

std::mutex g_mutex;
std::map<uint32_t, std::string> g_loaded;

}  // namespace

uint32_t re_UserLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v == nullptr || *v == '\0') continue;
        const std::string_view s(v);
        return s.substr(0, 2) == "ja" ? RE_LANG_JAPANESE : RE_LANG_ENGLISH;
    }
    return RE_LANG_ENGLISH;
}

std::string re_LanguageFileName(uint32_t lang) {
    return platform::text::format("reres%x.txt", lang);
}

int re_LoadLanguageModule(const std::filesystem::path& folder, uint32_t lang) {
    std::string content;
    if (platform::fs::read_file(folder / re_LanguageFileName(lang), content, 1u << 20)) return -1;
    std::map<uint32_t, std::string> table;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string_view line(content.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t eq = line.find('=');
        if (eq == 0 || eq == std::string_view::npos || eq > 9) continue;
        uint32_t id = 0;
        bool digits = true;
        for (char c : line.substr(0, eq)) {
            if (c < '0' || c > '9') digits = false;
            id = id * 10 + static_cast<uint32_t>(c - '0');
        }
        if (!digits) continue;
        std::string text;
        const std::string_view raw = line.substr(eq + 1);
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
                text += '\n';
                ++i;
            } else {
                text += raw[i];
            }
        }
        table[id] = std::move(text);
    }
    std::lock_guard lock(g_mutex);
    g_loaded = std::move(table);
    return 0;
}

void re_UnloadLanguageModule() {
    std::lock_guard lock(g_mutex);
    g_loaded.clear();
}

std::string re_LoadString(uint32_t id) {
    {
        std::lock_guard lock(g_mutex);
        if (auto it = g_loaded.find(id); it != g_loaded.end()) return it->second;
    }
    for (const auto& b : kBuiltIn) {
        if (b.id == id) return b.text;
    }
    return {};
}
