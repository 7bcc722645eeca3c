// DepotSetup's checks and value rules, free of any toolkit: the host name and
// name-character rules, the settings page's validation and drive-limit
// display, the add-user dialog's checks and the login's digest test. A failed
// check answers the message to show, its number insert and the field that
// gets the focus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/depotsetup/core/ssc_drives.h"
#include "nvr/depotsetup/core/ssc_users.h"
#include "platform/ui/ui_services.h"

enum class SSC_Field {
    None,
    Name,
    HistoryValue,
    LowDisk,
    DriveLimit,
    UserName,
    Password,
    Confirmation,
    Account,
    Folder,
    DriveList,
    MountedAt
};

struct SSC_Check {
    int message = 0;  // 0: passed
    std::optional<int> insert;
    SSC_Field focus = SSC_Field::None;
    uint32_t style = platform::ui::MB_OK | platform::ui::MB_ICONWARNING;
    bool ok() const { return message == 0; }
};

// Letters, digits, "-", "_" and "." with the host-name and dotted-address rules.
bool SSC_IsValidHostName(std::u16string_view text);
// ASCII letters, ASCII digits and "_" only; the empty text passes.
bool SSC_IsNameChars(std::u16string_view text);
// The leading decimal number of a field, as the C runtime reads it (32-bit saturated, 0 for none).
int32_t SSC_TextToInt(std::u16string_view text);

// What the settings page's editable controls hold, and its flags. The values
// the tool only shows (proxy, file limits, load reduction) are not here: they
// stay in the settings object as read.
struct SSC_SettingsPageData {
    std::u16string name;
    bool history_enabled = true;
    std::u16string history_value;
    int history_unit = 0;  // 0 days, 1 weeks
    std::u16string low_disk;
    char shown_drive = 0;  // letter of the drive the limit fields show; 0: none
    bool limit_enabled = false;
    std::u16string limit_value;
    int limit_unit = 0;  // 0 MB, 1 GB

    bool modified = false;
    bool drives_changed = false;
    bool proxy_changed = false;
    bool history_shortened = false;
    bool recording_changed = false;
};

// The disk space rule on the shown drive's fields: an empty value fails (313)
// when the limit is on or `always`; a limit under 32 MB fails (314).
SSC_Check SSC_CheckDiskSpace(const SSC_SettingsPageData& page, bool always);
// The page's checks in their order (history, low disk level, disk space,
// name). 408 is not part of it: the caller shows it after a pass.
SSC_Check SSC_ValidateSettingsPage(const SSC_SettingsPageData& page);
// The entered limit in bytes.
uint64_t SSC_LimitBytes(std::u16string_view value, int unit);
// A drive's limit as the fields show it: at start a multiple of 1 GiB (zero
// too) shows in GB; after a switch, a non-zero multiple of 1024 MB does.
void SSC_ShowLimit(uint64_t bytes, bool at_start, std::u16string& value, int& unit);
// Stores the fields into the entry of the shown drive, found by its letter.
// False when no entry has that letter.
bool SSC_StoreShownDrive(SSC_DriveList& drives, const SSC_SettingsPageData& page);
// True when the entered history is shorter than `document_seconds`.
bool SSC_IsHistoryShortened(std::u16string_view value, int unit, uint32_t document_seconds);
// The drive list's item text, "C:[local]" or "X:[network]"; empty for a
// drive that gets no item (neither fixed nor remote, without a folder).
std::u16string SSC_DriveItemText(const SSC_Drive& drive, uint32_t drive_type);

// The add/edit user dialog's checks; `editing` is the user edited (skipped by
// the uniqueness test), null when adding.
SSC_Check SSC_CheckUserEntry(std::u16string_view name, std::u16string_view password,
                             std::u16string_view confirmation, bool password_changed,
                             const std::vector<SSC_User>& users, const SSC_User* editing);
// True when an administrator of `users` has the digest of name and password.
bool SSC_LoginAccepted(const std::vector<SSC_User>& users, std::u16string_view name,
                       std::u16string_view password);
bool SSC_HasAdministrator(const std::vector<SSC_User>& users);

// The web realm of the users file.
inline constexpr const char* kSscRealm = "HALVINVR";
