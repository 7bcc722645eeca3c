// Engine settings record, configuration-changed event and configuration saving.
#include "nvr/recordingengine/re_settings.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "nvr/lib/recording/document/credentials.h"
#include "nvr/lib/support/log.h"
#include "platform/fs/data_root.h"
#include "platform/fs/file_io.h"
#include "platform/sync/object_name.h"

namespace {

// Keeps the engine's one settings record with its lock and the event that announces configuration
// changes, and replaces configuration files on disk. The accessors hand out bare references and
// take no lock themselves, so a caller locks the mutex from re_SettingsLock before it touches what
// re_Settings returns. The event has to be created before it is used, and re_ConfigEventClose ends
// it.
ReSettings g_settings;
std::mutex g_settings_mutex;
platform::sync::NamedEvent g_config_event;

// Empty both when the lookup fails and when there is no such group: for a missing entry getgrnam_r
// can return 0 with a null result.
std::optional<gid_t> config_group() {
    std::vector<char> buf(16384);
    struct group gr {};
    struct group* found = nullptr;
    if (::getgrnam_r(RE_CONFIG_GROUP, &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

}  // namespace

ReSettings& re_Settings() {
    return g_settings;
}

std::mutex& re_SettingsLock() {
    return g_settings_mutex;
}

void re_SettingsDefaults() {
    std::lock_guard lock(g_settings_mutex);
    g_settings = ReSettings{};
    // Event priorities start as the built-in document has them.
    NvrDocumentPtr doc(nvrxml_alloc_document());
    // Without a document the priorities stay at the zeros of the fresh record.
    if (doc) {
        nvrxml_init_defaults(doc.get(), nvrxml_ui_language());
        std::memcpy(g_settings.priorities, doc->general.priorities, sizeof g_settings.priorities);
    }
}

int re_ConfigEventCreate() {
    platform::sync::EventAccess access;
    access.mode = RE_CONFIG_EVENT_MODE;
    access.group = config_group();
    if (!access.group) {
        // Then only the engine's own account can set it.
        log_detail("Group %s not found: the configuration event keeps the engine's group\n", RE_CONFIG_GROUP);
    }
    log_detail("Event Security attributes set\n");
    if (auto ec = platform::sync::NamedEvent::create(platform::sync::kConfigChangedEventName, g_config_event,
                                                     access)) {
        log_error("Unable to create configuration event: %s\n", ec.message().c_str());
        (void)log_note_error(log_now());
        return -1;
    }
    return 0;
}

platform::sync::NamedEvent& re_ConfigEvent() {
    return g_config_event;
}

void re_ConfigEventClose() {
    g_config_event.close();
}

int re_SaveFile(const std::filesystem::path& target, const ReContentWriter& write) {
    // Logs the failed step by name and gives -1, so each step below can return it directly.
    auto fail = [&](const char* step, const std::error_code& ec) {
        log_error("Unable to save %s (%s): %s\n", target.c_str(), step, ec.message().c_str());
        (void)log_note_error(log_now());
        return -1;
    };
    if (auto ec = platform::fs::make_path(target, true)) return fail("folder", ec);
    // The whole content is built in memory before the temporary file is opened, so a failing
    // writer leaves no temporary file behind.
    std::string content;
    if (auto ec = write(content)) return fail("content", ec);
    platform::fs::AtomicFile file;
    if (auto ec = file.open(target, 0600)) return fail("temporary file", ec);
    if (auto ec = file.write(content)) return fail("write", ec);
    if (auto ec = file.commit()) return fail("move", ec);
    return 0;
}
