// The admin settings page's values ("Viewer Settings (Admin)"), toolkit-free: what it reads
// from the viewer's settings and stores back, which controls an administrator may use, the
// master storage server's line, and the change of the master server candidates that its two
// buttons record and the next save applies.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "nvr/viewer/config/settings/number_edit_rules.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/shell/master_server_list.h"

struct NVR_ConnectInfo;

// The seconds an event notification stays.
inline constexpr CFG_NumberRange kCFG_NotifyDurationSeconds{0, 99};

// One event priority's notification ("Event Notification" keys ending in the index 0..4).
struct CFG_PriorityNotification {
    int32_t notify = 0;       // "NotifyOperator"
    std::u16string duration;  // "NotifyDuration", as the edit shows it
    int32_t acknowledge = 0;  // "RequireAcknowledge"
    int32_t audio_alert = 0;  // "AudioAlert"
    int32_t dont_show = 0;    // "DontShowEvents"
    bool operator==(const CFG_PriorityNotification&) const = default;
};

struct CFG_AdminSettings {
    int32_t select_at_start = 1;  // "Storage Server" "SelectStorageServer"
    std::array<CFG_PriorityNotification, kNvrEventPriorities> priorities;
    int32_t confirm_layout = 1;  // "Layout" "ConfirmSaved": the value to save (in force at the next start)
    int32_t popup_video = 0;     // "Event Popup" "PopupVideoWindow"
    bool operator==(const CFG_AdminSettings&) const = default;
};

CFG_AdminSettings CFG_LoadAdminSettings(const nvr_ClientSettings& settings);
// Into the settings object; nothing reaches the file here.
void CFG_StoreAdminSettings(const CFG_AdminSettings& values, nvr_ClientSettings& settings);

// `administrator`: the viewer works with a storage server and the user is an administrator.
// A priority's duration is editable while it notifies the operator or sounds an alert; its
// acknowledgement while its events are shown.
bool CFG_DurationEnabled(bool administrator, const CFG_PriorityNotification& row);
bool CFG_AcknowledgeEnabled(bool administrator, const CFG_PriorityNotification& row);
// "Add Storage Server" and "Delete Storage Server": with a storage server whose master host is
// not exactly "localhost" (the local candidate's host).
bool CFG_MasterListButtonsEnabled(bool uses_storage_server, std::u16string_view master_host);
// "<name> (<host>)"; the name alone without a host.
std::u16string CFG_MasterServerText(std::u16string_view name, std::u16string_view host);

// What the buttons record: the master's entry among the candidates added or deleted.
enum class CFG_MasterListChange : int32_t { kDelete = 0, kAdd = 1 };
// Add: an entry with the master's name, host and port replaces the first candidate with the
// master's host (exactly) in its place, or goes to the front. Delete: that candidate goes.
void CFG_ApplyMasterListChange(CFG_MasterListChange change, const NVR_ConnectInfo& master,
                               OwnedStorageServerVector& candidates);
