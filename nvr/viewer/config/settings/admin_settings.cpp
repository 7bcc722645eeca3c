// The admin settings page's values (see admin_settings.h).
#include "nvr/viewer/config/settings/admin_settings.h"

#include <memory>

#include "nvr/viewer/model/login/master_ss_connect.h"

// Moves the administrator settings between the settings object and a plain value struct, and holds
// the rules a settings page needs around them. Loading turns each notification duration into text
// for editing, and storing parses that text back, so a text without a number is stored as 0. The
// enabling rules only read the values they are given. The candidate change works on the caller's
// list alone, so the caller must save that list afterwards.
CFG_AdminSettings CFG_LoadAdminSettings(const nvr_ClientSettings& s) {
    CFG_AdminSettings v;
    v.select_at_start = s.SelectStorageServer.load();
    for (size_t i = 0; i < v.priorities.size(); ++i) {
        const nvr_EventNotifySetting& from = s.EventNotify[i];
        CFG_PriorityNotification& row = v.priorities[i];
        row.notify = from.NotifyOperator.load();
        row.duration = CFG_NumberText(from.NotifyDuration.load());
        row.acknowledge = from.RequireAcknowledge.load();
        row.audio_alert = from.AudioAlert.load();
        row.dont_show = from.DontShowEvents.load();
    }
    v.confirm_layout = s.ConfirmSavedToSave.load();
    v.popup_video = s.PopupVideoWindow.load();
    return v;
}

void CFG_StoreAdminSettings(const CFG_AdminSettings& v, nvr_ClientSettings& s) {
    s.SelectStorageServer.store(v.select_at_start);
    for (size_t i = 0; i < v.priorities.size(); ++i) {
        nvr_EventNotifySetting& to = s.EventNotify[i];
        const CFG_PriorityNotification& row = v.priorities[i];
        to.NotifyOperator.store(row.notify);
        to.NotifyDuration.store(CFG_NumberOfText(row.duration));
        to.RequireAcknowledge.store(row.acknowledge);
        to.AudioAlert.store(row.audio_alert);
        to.DontShowEvents.store(row.dont_show);
    }
    s.ConfirmSavedToSave.store(v.confirm_layout);
    s.PopupVideoWindow.store(v.popup_video);
}

bool CFG_DurationEnabled(bool administrator, const CFG_PriorityNotification& row) {
    return administrator && (row.notify != 0 || row.audio_alert != 0);
}

bool CFG_AcknowledgeEnabled(bool administrator, const CFG_PriorityNotification& row) {
    return administrator && row.dont_show == 0;
}

bool CFG_MasterListButtonsEnabled(bool uses_storage_server, std::u16string_view master_host) {
    return uses_storage_server && master_host != kLocalCandidateHost;
}

// With the name "Main" and the host "nvr1" the text is "Main (nvr1)"; an empty name still gives "
// (nvr1)", with the leading blank.
std::u16string CFG_MasterServerText(std::u16string_view name, std::u16string_view host) {
    std::u16string text(name);
    if (!host.empty()) text += u" (" + std::u16string(host) + u")";
    return text;
}

void CFG_ApplyMasterListChange(CFG_MasterListChange change, const NVR_ConnectInfo& master,
                               OwnedStorageServerVector& candidates) {
    const std::u16string host = master.host;
    // The list's size stands for "no such host", since no valid index can equal it.
    size_t found = candidates.size();
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i]->GetHost() == host) {
            found = i;
            break;
        }
    }
    // Deleting a host that is not listed leaves the list as it was.
    if (change == CFG_MasterListChange::kDelete) {
        if (found < candidates.size()) DestroyOwned(candidates.RemoveAt(found));
        return;
    }
    auto entry = std::make_unique<StorageServer>();
    entry->SetHost(host);
    entry->SetPort(master.port);
    entry->SetName(master.name);
    // Taking the old entry out first frees its index for the new one. With hosts A, B, C and the
    // master B, found is 1: the removal leaves A, C and the insertion gives A, B, C again. Without
    // a match the index becomes 0, the front.
    if (found < candidates.size()) {
        DestroyOwned(candidates.RemoveAt(found));
    } else {
        found = 0;
    }
    // The list owns the entry from here on, so the unique_ptr has to let go of it.
    candidates.Insert(found, entry.release());
}
