// conf/re.cfg: reading with its fallbacks, applying a GENERAL record (with
// the network drives it names), and writing the GENERAL document of the
// engine's current state.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "nvr/lib/recording/document/credentials.h"
#include "nvr/lib/recording/document/reader.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/mail/re_mail.h"
#include "nvr/recordingengine/storage/re_netdrive.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_settings.h"
#include "platform/fs/data_root.h"
#include "platform/fs/drive.h"
#include "platform/sync/file_lock.h"
#include "platform/text/utf.h"

namespace {

ReDriveHooks g_drive_hooks;

char drive_letter_of(const NvrDrive& d) {
    return platform::fs::normalize_drive_letter(static_cast<char>(d.path[0] < 0x80 ? d.path[0] : 0));
}

bool recording_drive_exists(char letter) {
    if (g_drive_hooks.exists) return g_drive_hooks.exists(letter);
    for (const auto& d : re_DriveThreads()) {
        if (d.letter == letter) return true;
    }
    return false;
}

std::u16string field(const char16_t* s) {
    return std::u16string(s, platform::text::u16len(s));
}

std::string narrow(const char16_t* s) {
    return platform::text::utf16_to_utf8(field(s));
}

// The built-in defaults of the user's language: the reading template.
NvrDocumentPtr default_document() {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    if (doc) nvrxml_init_defaults(doc.get(), nvrxml_ui_language());
    return doc;
}

int64_t append_to_string(const void* bytes, size_t count, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), count);
    return static_cast<int64_t>(count);
}

struct DriveToMap {
    char letter;
    std::string netpath;
    std::string user;
    std::string password;
};

// Fills the general record from the current state. `for_file` adds the
// configured drives that have no recording drive and keeps SSCAUTH.
void build_general(NvrGeneral& g, bool for_file) {
    // The drives' live figures, taken before the settings lock.
    std::vector<std::pair<char, ReDriveStatus>> live;
    for (const auto& rd : re_DriveThreads()) {
        ReDriveStatus st;
        if (g_drive_hooks.status && g_drive_hooks.status(rd.letter, &st)) live.emplace_back(rd.letter, st);
    }
    const double band = g_drive_hooks.band_kbps ? double(g_drive_hooks.band_kbps()) * 0.001 : 0.0;
    std::lock_guard lock(re_SettingsLock());
    const ReSettings& s = re_Settings();
    g.sscver = 200;
    g.ssclite = 1;
    platform::text::copy_utf16(g.name_en, RE_NAME_MAX + 1, s.name_en);
    platform::text::copy_utf16(g.name_ja, RE_NAME_MAX + 1, s.name_jp);
    g.ssc_auth = for_file ? s.auth : 0;
    g.next_id = s.next_id != 0 ? s.next_id : 1;
    g.proxy = s.proxy;
    g.email = s.email;
    g.drive_count = 0;
    auto add = [&](const NvrDrive& d) {
        if (g.drive_count < kNvrMaxDrives) g.drives[g.drive_count++] = d;
    };
    // One entry per recording drive in table order, with fresh space figures.
    for (const auto& rd : re_DriveThreads()) {
        NvrDrive d{};
        for (const auto& c : s.drives) {
            if (drive_letter_of(c) == rd.letter) d = c;
        }
        const char16_t path[] = {static_cast<char16_t>(rd.letter), u':', u'\\', 0};
        std::memcpy(d.path, path, sizeof path);
        d.type = static_cast<uint32_t>(platform::fs::drive_type(rd.letter));
        if ((s.flags & RE_SETTINGS_BYDISKUSED) != 0) d.flags |= kNvrDriveLimit;
        if (rd.letter == s.system_drive) d.flags |= kNvrDriveSystem;
        auto st = std::find_if(live.begin(), live.end(), [&](const auto& e) { return e.first == rd.letter; });
        if (st != live.end()) {
            // FREE F2/F3/free, USED U2/L/used by the recordings; the file
            // keeps the configured thresholds.
            if (!for_file) {
                d.free1 = st->second.f2;
                d.free2 = st->second.f3;
                d.used1 = st->second.u2;
                d.used2 = st->second.limit;
                d.flags = (d.flags & ~kNvrDriveLimit) | (st->second.limited ? kNvrDriveLimit : 0);
            }
            d.free3 = st->second.free;
            d.total = st->second.total;
            d.used3 = st->second.used;
            d.waiting_frames = st->second.pending;
        } else {
            platform::fs::DiskSpace space;
            if (!platform::fs::disk_space(platform::fs::drive_root(rd.letter), space)) {
                d.free3 = space.free_to_caller;
                d.total = space.total;
            }
        }
        add(d);
    }
    if (for_file) {
        for (const auto& c : s.drives) {
            const char letter = drive_letter_of(c);
            if (c.path[0] != 0 && !recording_drive_exists(letter)) add(c);
        }
    }
    // bydiskused is written as 0: the drives it limits carry limit="1".
    g.limiter.flags = ((s.flags & RE_SETTINGS_BYSIZE) ? kNvrLimiterBySize : 0) |
                      ((s.flags & RE_SETTINGS_BYTIME) ? kNvrLimiterByTime : 0);
    g.limiter.size = s.size_limit;
    g.limiter.time = static_cast<uint32_t>(std::min<uint64_t>(s.time_limit_ms / 1000, UINT32_MAX));
    g.history_flags = (s.flags & RE_SETTINGS_HISTORY) ? 1 : 0;
    g.history_seconds = static_cast<uint32_t>(std::min<uint64_t>(s.history_ms / 1000, UINT32_MAX));
    g.low_disk_percent = s.low_disk_percent;
    g.frame_rate_control = s.frame_rate_control;
    std::memcpy(g.priorities, s.priorities, sizeof g.priorities);
    g.total_use_band = band;
    g.pq_wait_frames = re_ProcPending();
    // Errors of the last 24 hours only.
    const LogTime now = log_now();
    (void)log_purge_errors(LogTime{now.sec - 86400, now.ms});
    g.errors_num = static_cast<int32_t>(log_count_errors());
    g.camip_list = nullptr;
}

// Links a copy of the deleted-camera memory (the registry's) for the writer.
std::vector<NvrCamIpEntry> linked_camip_list() {
    std::vector<NvrCamIpEntry> list;
    for (const ReDeletedCamera& d : re_DeletedCameras()) {
        NvrCamIpEntry e{};
        platform::text::copy_utf16(e.address, 256, platform::text::utf8_to_utf16(d.address));
        e.camera_id = d.id;
        e.number = d.slot;
        e.time1 = static_cast<uint64_t>(d.last_write[0].sec);
        e.time1_extra = d.last_write[0].ms;
        e.time2 = static_cast<uint64_t>(d.last_write[1].sec);
        e.time2_extra = d.last_write[1].ms;
        list.push_back(e);
    }
    for (size_t i = 0; i < list.size(); ++i) list[i].next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    return list;
}

int64_t write_general(NvrOutputFn cb, void* user, uint32_t flags, bool for_file) {
    auto g = std::make_unique<NvrGeneral>();
    std::memset(static_cast<void*>(g.get()), 0, sizeof *g);
    build_general(*g, for_file);
    if (flags & NVR_WRITE_HIDE_PASSWORDS) {
        // The drives' network passwords are written with their user names
        // (the writer's credential encoding, not its hidden form): starred here.
        for (uint32_t i = 0; i < g->drive_count; ++i)
            for (char16_t* c = g->drives[i].net_password; *c != 0; ++c) *c = u'*';
    }
    std::vector<NvrCamIpEntry> list = linked_camip_list();
    g->camip_list = list.empty() ? nullptr : list.data();
    const int64_t r = nvrxml_write_general(g.get(), cb, user, flags);
    g->camip_list = nullptr;
    return r;
}

}  // namespace

void re_SetDriveHooks(const ReDriveHooks& hooks) {
    g_drive_hooks = hooks;
}

// New thresholds of a recording drive, handed over once the settings lock is released.
struct DriveLimits {
    char letter;
    uint64_t f3;
    uint64_t l;
    bool limited;
};

void re_ApplyGeneral(const NvrGeneral& g, int no_map) {
    // The settings lock is a leaf: the drive hooks (which read the settings
    // again) and the mapping of network drives run after it is released, on
    // what was copied under it.
    std::vector<NvrDrive> drives;
    uint32_t flags = 0;
    {
        std::lock_guard lock(re_SettingsLock());
        ReSettings& s = re_Settings();
        // 1. Names, authentication, camera id counter, proxy, e-mail.
        s.name_en = field(g.name_en).substr(0, RE_NAME_MAX);
        s.name_jp = field(g.name_ja).substr(0, RE_NAME_MAX);
        s.auth = g.ssc_auth;
        s.next_id = g.next_id;
        s.proxy = g.proxy;
        s.email = g.email;
        // 2. Flags and limits; the bits above 2 other than history are kept.
        flags = s.flags & ~uint32_t(RE_SETTINGS_BYDISKUSED | RE_SETTINGS_BYSIZE |
                                   RE_SETTINGS_BYTIME | RE_SETTINGS_HISTORY);
        if (g.limiter.flags & kNvrLimiterByDiskUsed) flags |= RE_SETTINGS_BYDISKUSED;
        if (g.limiter.flags & kNvrLimiterBySize) flags |= RE_SETTINGS_BYSIZE;
        if (g.limiter.flags & kNvrLimiterByTime) flags |= RE_SETTINGS_BYTIME;
        if (g.history_flags & 1) flags |= RE_SETTINGS_HISTORY;
        s.flags = flags;
        s.size_limit = g.limiter.size;
        s.time_limit_ms = uint64_t{g.limiter.time} * 1000;
        s.history_ms = uint64_t{g.history_seconds} * 1000;
        s.low_disk_percent = g.low_disk_percent;
        s.frame_rate_control = g.frame_rate_control;
        // 3. The drive list.
        const uint32_t count = std::min<uint32_t>(g.drive_count, kNvrMaxDrives);
        s.drives.assign(g.drives, g.drives + count);
        drives = s.drives;
        // 4. Event priorities; NDAF follows NDMF.
        for (uint32_t code = 1; code < kNvrEventCodes; ++code) {
            if (g.priorities[code] != 0) s.priorities[code] = g.priorities[code];
        }
        s.priorities[NVR_EVENT_NDAF] = g.priorities[NVR_EVENT_NDMF];
        // 5. The deleted-camera memory.
        s.camip_list.clear();
        size_t n = 0;
        for (const NvrCamIpEntry* e = g.camip_list; e != nullptr && n < 4096; e = e->next, ++n) {
            s.camip_list.push_back(*e);
            s.camip_list.back().next = nullptr;
        }
        // 6. The e-mail part picks the new settings up and reconnects.
        s.email_changed = true;
    }
    // The registry's memory and the event table follow (outside the settings lock:
    // the registry lock comes first).
    std::vector<ReDeletedCamera> memory;
    uint32_t priorities[kNvrEventCodes] = {};
    {
        std::lock_guard lock(re_SettingsLock());
        for (const NvrCamIpEntry& e : re_Settings().camip_list) {
            ReDeletedCamera d;
            d.address = platform::text::utf16_to_utf8(e.address);
            d.id = e.camera_id;
            d.slot = e.number;
            d.last_write[0] = re_TimeFromMs(static_cast<int64_t>(e.time1) * 1000 + e.time1_extra);
            d.last_write[1] = re_TimeFromMs(static_cast<int64_t>(e.time2) * 1000 + e.time2_extra);
            memory.push_back(d);
        }
        std::copy(std::begin(re_Settings().priorities), std::end(re_Settings().priorities), priorities);
    }
    // The drives of step 3.
    std::vector<DriveLimits> limits;
    std::vector<DriveToMap> to_map;
    for (const NvrDrive& d : drives) {
        const char letter = drive_letter_of(d);
        if (letter == 0) continue;
        const bool netpath = d.netpath[0] != 0;
        if (recording_drive_exists(letter)) {
            const bool limited = (d.flags & kNvrDriveLimit) || (flags & RE_SETTINGS_BYDISKUSED);
            limits.push_back({letter, d.free2, d.used2, limited});
            if (netpath && platform::fs::drive_type(letter) != platform::fs::DriveType::Network &&
                nvr_NetDriveConnector().enabled()) {
                log_error("Map [%c:] drive to [%s] : Map error occurred [This drive is already assigned.]\n",
                          letter, narrow(d.netpath).c_str());
                (void)log_note_error(log_now());
            }
        } else if (no_map == 0 && netpath) {
            to_map.push_back({letter, narrow(d.netpath), narrow(d.net_user), narrow(d.net_password)});
        }
    }
    if (g_drive_hooks.set_thresholds)
        for (const DriveLimits& l : limits) g_drive_hooks.set_thresholds(l.letter, l.f3, l.l, l.limited);
    re_SetDeletedCameras(std::move(memory));
    for (uint32_t code = 1; code < kNvrEventCodes; ++code)
        if (priorities[code] != 0)
            (void)re_SetEventPriority(static_cast<int32_t>(code), static_cast<int32_t>(priorities[code]));
    // An exchange with the old mail servers ends now.
    re_MailCloseSockets();
    // Mounting may take a while: not under the settings lock.
    if (nvr_NetDriveConnector().enabled()) {
        for (const auto& m : to_map) (void)re_MapNetworkDrive(m.letter, m.netpath, m.user, m.password);
    }
}

int re_LoadGeneralFile(const std::filesystem::path& path, int no_map) {
    NvrDocumentPtr templ = default_document();
    if (!templ) return -1;
    NvrParseError error;
    NvrDocumentPtr doc(nvrxml_load_file(path.c_str(), templ.get(), &error));
    if (!doc) return -1;
    if (error.code != 0) {
        // The reader keeps what it read before the error; the rest stays default.
        log_warn("%s: XML error at line %llu: %s\n", path.c_str(),
                 static_cast<unsigned long long>(error.line), error.message.c_str());
    }
    re_ApplyGeneral(doc->general, no_map);
    {
        std::lock_guard lock(re_SettingsLock());
        const ReSettings& s = re_Settings();
        log_detail(
            "Settings read from %s: name [%s], limits 0x%x, low disk %u%%, frame-rate control %u, "
            "%u drives\n",
            path.c_str(), platform::text::utf16_to_utf8(s.name_en).c_str(), s.flags, s.low_disk_percent,
            s.frame_rate_control, static_cast<unsigned>(s.drives.size()));
    }
    return 0;
}

namespace {

// The version of conf/re.cfg the settings reflect: the one last read or
// written here. Another one on disk was written by the configuration tool.
struct FileVersion {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileVersion&) const = default;
};
std::mutex g_version_mutex;
FileVersion g_version;

FileVersion version_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void remember_version(const FileVersion& v) {
    std::lock_guard lock(g_version_mutex);
    g_version = v;
}

constexpr std::chrono::milliseconds kConfigLockWait{30000};

}  // namespace

static int save_general(const std::filesystem::path& path);

int re_LoadSettings(int no_map) {
    std::filesystem::path path;
    if (platform::fs::data_path(RE_SETTINGS_FILE, path)) return -1;
    // Taken before the read: a write during it makes the next save read again.
    const FileVersion v = version_of(path);
    const int rc = re_LoadGeneralFile(path, no_map);
    if (rc == 0) remember_version(v);
    return rc;
}

void re_ApplyDefaultGeneral() {
    NvrDocumentPtr doc = default_document();
    if (doc) re_ApplyGeneral(doc->general, 0);
}

void re_LoadSettingsAtStartup() {
    if (re_LoadSettings(1) == 0) return;
    std::filesystem::path old;
    if (platform::fs::data_path(RE_OLD_CONFIG_FILE, old) || re_LoadGeneralFile(old, 0) != 0) {
        re_ApplyDefaultGeneral();
    }
    std::filesystem::path path;
    if (!platform::fs::data_path(RE_SETTINGS_FILE, path)) (void)re_SaveSettings(path);
}

int re_SaveSettings(const std::filesystem::path& path) {
    // The configuration tool and the engine rewrite re.cfg in turn under
    // conf/re.cfg.lock; a file the tool wrote since the engine read it is
    // read first, so that its values are not written back over.
    platform::sync::NamedLock lock;
    platform::sync::LockGuard hold;
    std::error_code ec = platform::sync::NamedLock::open_file(path.parent_path() / "re.cfg.lock", lock, 0600);
    if (!ec) hold = lock.acquire(kConfigLockWait, &ec);
    if (ec) log_warn("%s: configuration lock not taken (%s)\n", path.c_str(), ec.message().c_str());
    const FileVersion on_disk = version_of(path);
    bool newer = false;
    {
        std::lock_guard vlock(g_version_mutex);
        newer = on_disk.known && !(on_disk == g_version);
    }
    if (newer) {
        log_detail("%s changed since it was read: read again before writing\n", path.c_str());
        if (re_LoadGeneralFile(path, 0) == 0) remember_version(on_disk);
    }
    const int rc = save_general(path);
    if (rc == 0) remember_version(version_of(path));
    return rc;
}

static int save_general(const std::filesystem::path& path) {
    return re_SaveFile(path, [](std::string& out) -> std::error_code {
        if (re_WriteGeneralFile(append_to_string, &out, RE_GENERAL_FILE_FLAGS) < 0) {
            return std::make_error_code(std::errc::io_error);
        }
        return {};
    });
}

int64_t re_WriteGeneralStatus(NvrOutputFn cb, void* user, uint32_t flags) {
    return write_general(cb, user, flags, false);
}

int64_t re_WriteGeneralFile(NvrOutputFn cb, void* user, uint32_t flags) {
    return write_general(cb, user, flags, true);
}
