// The process-wide table of registered clipboard formats.
#include "nvr/viewer/foundation/slate/clipboard.h"

#include <mutex>
#include <vector>

namespace {

// Gives each clipboard format name a number, which is its position in a growing list added to a
// fixed base. Registering and looking up share one table under its mutex, and names are never
// removed, so a number stays valid.
constexpr uint32_t kFirstRegisteredFormat = 0xC000;

struct FormatTable {
    std::mutex mutex;
    std::vector<std::string> names;  // format kFirstRegisteredFormat + i
};

FormatTable& formats() {
    static FormatTable table;
    return table;
}

}  // namespace

uint32_t SaRegisterClipboardFormat(std::string_view name) {
    FormatTable& t = formats();
    std::lock_guard lock(t.mutex);
    for (size_t i = 0; i < t.names.size(); ++i)
        if (t.names[i] == name) return kFirstRegisteredFormat + uint32_t(i);
    t.names.emplace_back(name);
    return kFirstRegisteredFormat + uint32_t(t.names.size() - 1);
}

std::string SaClipboardFormatName(uint32_t format) {
    FormatTable& t = formats();
    std::lock_guard lock(t.mutex);
    // The lower bound is tested first because the unsigned subtraction would wrap. With two names,
    // 0xC001 gives index 1 and 0xC002 gives an empty string.
    if (format < kFirstRegisteredFormat || format - kFirstRegisteredFormat >= t.names.size()) return {};
    return t.names[format - kFirstRegisteredFormat];
}
