// Engine-wide settings: the record filled from the GENERAL element of
// conf/re.cfg, its defaults, the configuration-changed event, and the saving
// of configuration files through a temporary file beside the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/recording/document/writer.h"
#include "platform/sync/named_event.h"

// Settings flags.
inline constexpr uint32_t RE_SETTINGS_BYDISKUSED = 0x1;
inline constexpr uint32_t RE_SETTINGS_BYSIZE = 0x2;
inline constexpr uint32_t RE_SETTINGS_BYTIME = 0x4;
inline constexpr uint32_t RE_SETTINGS_HISTORY = 0x8;

inline constexpr uint64_t RE_SPACE_RESERVE = 96ull << 20;
inline constexpr uint64_t RE_DELETE_HYSTERESIS = 32ull << 20;
inline constexpr uint32_t RE_DELETE_THROTTLE_SECONDS = 5;
inline constexpr size_t RE_NAME_MAX = 30;

// Flags of the GENERAL writers: the file (prologue with byte-order mark,
// closing root tag, passwords encoded) and the status reply.
inline constexpr uint32_t RE_GENERAL_FILE_FLAGS = 0x80007;
inline constexpr uint32_t RE_GENERAL_STATUS_FLAGS = 7;
inline constexpr const char* RE_SETTINGS_FILE = "conf\\re.cfg";
inline constexpr const char* RE_OLD_CONFIG_FILE = "conf\\cameras.xml";

// The group that may set the configuration-changed event (and nothing else).
inline constexpr const char* RE_CONFIG_GROUP = "nvr";
inline constexpr mode_t RE_CONFIG_EVENT_MODE = 0620;

struct ReSettings {
    std::u16string name_en;  // at most 30 units
    std::u16string name_jp;
    uint32_t auth = 0;     // SSCAUTH
    uint64_t next_id = 0;  // NEXTID
    NvrProxy proxy{};
    NvrEmail email{};
    bool email_changed = false;  // taken by the e-mail notification
    uint32_t flags = 0;
    uint64_t size_limit = 0;  // bytes
    uint64_t time_limit_ms = 0;
    uint64_t history_ms = 0;
    uint32_t low_disk_percent = 0;
    uint32_t frame_rate_control = 0;
    // The GENERAL record's DRIVE entries as configured (at most 64).
    std::vector<NvrDrive> drives;
    // Current priority of each event code.
    uint32_t priorities[kNvrEventCodes] = {};
    // The deleted-camera memory (CAMIPLIST); `next` is not used here.
    std::vector<NvrCamIpEntry> camip_list;
    int log_level = 1;
    uint32_t log_flags = 2;
    uint32_t log_lines = 500000;
    char system_drive = 0;  // none: the system folder has no drive letter here
    // Engine-wide constants of the space check.
    uint64_t space_reserve = RE_SPACE_RESERVE;
    uint64_t delete_hysteresis = RE_DELETE_HYSTERESIS;
    uint32_t delete_throttle_seconds = RE_DELETE_THROTTLE_SECONDS;
    bool pair_deletion = true;
};

// The settings and the lock every reader and writer takes (applied on the
// main thread at start-up and on the Win thread afterwards). The lock is a
// leaf: whoever holds it takes no other lock and calls nothing that may.
ReSettings& re_Settings();
std::mutex& re_SettingsLock();

// Clears the settings and sets the defaults and constants.
void re_SettingsDefaults();

// Creates the configuration-changed event: a FIFO whose mode lets the
// group "nvr" only set it. 0, or -1 (logged and recorded).
[[nodiscard]] int re_ConfigEventCreate();
platform::sync::NamedEvent& re_ConfigEvent();
void re_ConfigEventClose();

// Writes a configuration file: the content is produced into a temporary file
// in the target's folder (mode 0600: the files hold passwords), synced, and
// renamed over the target. 0, or -1 when any step fails, the move included:
// the old file then stays and the failure is logged (level 1) and recorded.
using ReContentWriter = std::function<std::error_code(std::string& out)>;
[[nodiscard]] int re_SaveFile(const std::filesystem::path& target, const ReContentWriter& write);

// Reads conf/re.cfg and applies it; with no_map 0 its network drives are
// mapped. 0, or -1 when the file cannot be read (the settings then stay).
[[nodiscard]] int re_LoadSettings(int no_map);
// Start-up's second reading: conf/re.cfg, else the GENERAL record of
// conf/cameras.xml, else the built-in defaults; then conf/re.cfg is written.
void re_LoadSettingsAtStartup();

// Reads a GENERAL record from any configuration file (with the built-in
// defaults of the user's language as template) and applies it. 0, or -1
// when the file cannot be read.
[[nodiscard]] int re_LoadGeneralFile(const std::filesystem::path& path, int no_map);
// Applies the built-in default document.
void re_ApplyDefaultGeneral();
// Applies a GENERAL record: names, authentication, NEXTID, proxy, e-mail,
// limits, the drive list (mapping network drives unless no_map), event
// priorities, the deleted-camera memory.
void re_ApplyGeneral(const NvrGeneral& general, int no_map);
// Writes the GENERAL document of the current settings to `path`. 0, or -1
// (logged and recorded) when anything fails, the final move included.
[[nodiscard]] int re_SaveSettings(const std::filesystem::path& path);
// GENERAL built from the current state, for re_get (SSCAUTH 0) and for the
// file (the configured drives without a recording drive added). The bytes
// written, or the callback's negative result.
[[nodiscard]] int64_t re_WriteGeneralStatus(NvrOutputFn cb, void* user, uint32_t flags);
[[nodiscard]] int64_t re_WriteGeneralFile(NvrOutputFn cb, void* user, uint32_t flags);

// The live figures of a recording drive (the status' FREE, TOTAL,
// WAITINGFRAMES and USED, and its limit flag).
struct ReDriveStatus {
    uint64_t f2 = 0, f3 = 0, free = 0, total = 0;
    uint64_t u2 = 0, limit = 0, used = 0;
    int32_t pending = 0;  // file requests posted and not yet taken
    bool limited = false;
};

// What the recording drives (their own part of the engine) provide; until
// then the Drive threads' letters stand for the recording drives. Called
// without the settings lock (the drives read the settings themselves).
struct ReDriveHooks {
    // True when a recording drive has this letter ('A'..'Z').
    bool (*exists)(char letter) = nullptr;
    // New thresholds for an existing drive: F3, L, and whether it is limited.
    void (*set_thresholds)(char letter, uint64_t f3, uint64_t l, bool limited) = nullptr;
    // The live figures of the drive with this letter (free space refreshed);
    // false when there is none. Called without the settings lock.
    bool (*status)(char letter, ReDriveStatus* out) = nullptr;
    // The sum of the cameras' measured recording rates, kilobits per second.
    uint64_t (*band_kbps)() = nullptr;
};
void re_SetDriveHooks(const ReDriveHooks& hooks);
