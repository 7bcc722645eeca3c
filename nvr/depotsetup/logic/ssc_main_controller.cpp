// The save cycle, the Exit decision and the restart wait's end.
#include "nvr/depotsetup/logic/ssc_main_controller.h"

#include <cstring>

#include "nvr/depotsetup/logic/ssc_strings.h"
#include "platform/service/service_backend.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace {

using namespace platform::ui;

// Returns the button pressed. It also serves for plain notices, where the caller ignores the
// answer.
int ask(uint32_t id, uint32_t style) {
    return ui_services().message_box(ui_services().load_string(id), kSscAppName, style);
}

void show(const SSC_Check& c) {
    const std::u16string text = c.insert ? SSC_FormatString(uint32_t(c.message), *c.insert)
                                         : ui_services().load_string(uint32_t(c.message));
    ui_services().message_box(text, kSscAppName, c.style);
}

// A system error number wins over the detail text, which is used only when err is 0. If the format
// cannot be filled in, the raw text is returned, so the user still gets a message.
std::u16string error_text(uint32_t id, int err, const std::string& detail) {
    const std::string reason = err != 0 ? std::strerror(err) : detail.empty() ? "unknown error" : detail;
    const std::u16string fmt = ui_services().load_string(id);
    auto text = platform::text::format_messagew(fmt, {platform::text::utf8_to_utf16(reason)});
    return text ? *text : fmt;
}

// Events with a priority list on the page. The others, such as 0, 2 and 9, get selection -1 in
// LoadPages, and CopyPagesIntoSettings then leaves their stored priority alone.
constexpr size_t kRows[] = {1, 5, 6, 7, 8, 10, 11, 12, 14, 15, 16};

}  // namespace

bool SSC_EventHasRow(size_t index) {
    for (size_t r : kRows)
        if (r == index) return true;
    return false;
}

// Goes on after a failed read, so the pages are filled with whatever was loaded. Both reasons end
// up in `error`, joined by "; ", and the result is false if either read failed.
bool SSC_MainController::Start(std::string* error) {
    bool ok = settings_.Load(files.read_config, files.fallback_config, is_new_, error);
    std::string users_error;
    if (!settings_.users.SSC_ReadUserFiles(files.users, files.groups, &users_error)) {
        if (error) *error += (error->empty() ? "" : "; ") + users_error;
        ok = false;
    }
    settings_.drives.SnapshotDrives();
    LoadPages();
    // Only the settings page keeps the preset: enough for a missing file to be saved at once.
    settings_page.modified = is_new_;
    return ok;
}

void SSC_MainController::LoadPages() {
    SSC_SettingsPageData& p = settings_page;
    p.name = settings_.name;
    p.history_enabled = settings_.history_enabled != 0;
    p.history_value = platform::text::utf8_to_utf16(std::to_string(settings_.history_value));
    p.history_unit = settings_.history_unit;
    p.low_disk = platform::text::utf8_to_utf16(std::to_string(settings_.low_disk_level));
    const SSC_DriveList& drives = settings_.drives.current;
    p.shown_drive = drives.empty() ? 0 : drives.front().letter;
    p.limit_enabled = !drives.empty() && drives.front().limit_enabled;
    // The limit fields start on the first drive of the list; with no drive, shown_drive is 0 and
    // they show 0 GB.
    SSC_ShowLimit(drives.empty() ? 0 : drives.front().limit, true, p.limit_value, p.limit_unit);
    // Filling the pages is not a user's change, so the flags that lead to questions in Apply start
    // cleared. `modified` is not touched here.
    p.drives_changed = p.proxy_changed = p.history_shortened = p.recording_changed = false;

    users_page.require_authentication = settings_.require_authentication != 0;
    users_page.administrators.clear();
    // Runs parallel to the users list: entry i belongs to user i, and CopyPagesIntoSettings writes
    // it back by that index. A change to one list's order or length has to be made in the other.
    for (const SSC_User& u : settings_.users.users) users_page.administrators.push_back(u.administrator());

    for (size_t i = 0; i < kNvrEventCodes; ++i) {
        const int pri = settings_.GetPriority(i);
        // Priorities 1 to 5 become list positions 0 to 4, so 3 selects position 2. Any other
        // stored value selects nothing and so survives a save.
        events_page.selection[i] = SSC_EventHasRow(i) && pri >= 1 && pri <= 5 ? pri - 1 : -1;
    }
}

void SSC_MainController::CopyPagesIntoSettings() {
    const SSC_SettingsPageData& p = settings_page;
    settings_.name = p.name;
    // Proxy, file limits, load reduction and the whole e-mail block are not
    // edited here: they keep the values read, authentication mode included.
    settings_.history_enabled = 1;
    settings_.history_value = SSC_TextToInt(p.history_value);
    settings_.history_unit = p.history_unit;
    settings_.low_disk_level = SSC_TextToInt(p.low_disk);
    // The fields hold the limit of the shown drive only. Other drives keep what is in the list
    // already, so their fields must be stored before the page switches to another drive.
    if (p.shown_drive != 0) SSC_StoreShownDrive(settings_.drives.current, p);
    settings_.require_authentication = users_page.require_authentication ? 1 : 0;
    // A list with no selection, and an event without a list, keep the stored priority.
    for (size_t i = 0; i < kNvrEventCodes; ++i)
        if (events_page.selection[i] >= 0) settings_.SetPriority(i, events_page.selection[i] + 1);
    auto& users = settings_.users.users;
    // Bounded by both lists: with three users and two flags, the third user keeps the right
    // already set.
    for (size_t i = 0; i < users.size() && i < users_page.administrators.size(); ++i)
        users[i].set_administrator(users_page.administrators[i]);
}

// Tries both writes and reports all failures in one message, the users files first. If just one
// fails the result is false, but the other is not taken back.
bool SSC_MainController::WriteFiles() {
    int config_err = 0, users_err = 0;
    std::string config_detail, users_detail;
    SSC_EngineNotice notice;
    const bool config_ok = settings_.SaveConfiguration(config_err, &config_detail, &notice);
    // The users files are written even when the configuration failed.
    const bool users_ok =
        settings_.users.SSC_WriteUserFiles(files.users, files.groups, users_err, &users_detail);
    std::u16string report;
    if (!users_ok) report += error_text(kSscStrUsersWriteError, users_err, users_detail);
    if (!config_ok) {
        if (!report.empty()) report += u"\r\n";
        report += error_text(kSscStrConfigWriteError, config_err, config_detail);
    }
    if (report.empty()) {
        // Saved, but a running engine goes on with the old settings until it starts again.
        if (notice.told == SSC_EngineTold::kNotAllowed || notice.told == SSC_EngineTold::kFailed) {
            const std::u16string why =
                notice.told == SSC_EngineTold::kNotAllowed
                    ? u"this account may not signal the recording engine"
                    : platform::text::utf8_to_utf16(notice.detail);
            const std::u16string fmt = ui_services().load_string(kSscStrEngineNotTold);
            const auto text = platform::text::format_messagew(fmt, {why});
            ui_services().message_box(text ? *text : fmt, kSscAppName, MB_OK | MB_ICONINFORMATION);
        }
        return true;
    }
    ui_services().message_box(report, kSscAppName, MB_OK | MB_ICONWARNING);
    return false;
}

// Runs in a fixed order: read the controls, ask, validate, copy, write, then clear the flags and
// restart. Each early return comes before the flags for the restart are cleared, so the next call
// asks again.
bool SSC_MainController::Apply(SSC_SaveHost& host) {
    host.ReadControls();
    SSC_SettingsPageData& p = settings_page;
    bool restart = false;
    if (p.drives_changed) restart = ask(kSscStrDriveRestart, MB_YESNO | MB_ICONINFORMATION) == IDYES;
    // Asked only if the drive question did not already lead to a restart, since one restart serves
    // both changes.
    if (!restart && p.proxy_changed)
        restart = ask(kSscStrProxyRestart, MB_YESNO | MB_ICONINFORMATION) == IDYES;

    if (SSC_Check c = SSC_ValidateSettingsPage(p); !c.ok()) {
        show(c);
        host.Focus(c.focus);
        return false;
    }
    if (p.recording_changed) {
        ask(kSscStrRecordingChanged, MB_OK | MB_ICONINFORMATION);
        // Cleared at once, so the notice is not repeated if the user answers No to the next
        // question and applies again later.
        p.recording_changed = false;
    }
    if (p.history_shortened && ask(kSscStrHistoryShortened, MB_YESNO | MB_ICONINFORMATION) != IDYES)
        return false;

    // The first change to settings_ in this function: a failed check or a No above leaves the
    // settings as they were.
    CopyPagesIntoSettings();
    // A failed write keeps every flag, so the next Apply asks about the restart again.
    if (!WriteFiles()) return false;

    p.modified = events_page.modified = notification_modified = users_page.modified = false;
    p.history_shortened = false;
    host.PagesSaved();
    // Kept for Exit, which gets only true or false from this function and needs to know whether a
    // restart was chosen.
    restart_decided_ = restart;
    // Cleared after a No as well: the question comes back only with another change.
    p.drives_changed = p.proxy_changed = false;
    // Must follow the write, or the services could start again with the old files.
    if (restart) host.BeginRestart();
    // Left until the save has succeeded; after a failed write the function has returned and the
    // dropped drives are still held.
    settings_.drives.ReleaseDroppedDrives();
    return true;
}

SSC_ExitDecision SSC_MainController::Exit(SSC_SaveHost& host, bool restarting) {
    int answer = IDNO;
    if (AnyModified()) answer = ask(kSscStrSaveChanges, MB_YESNOCANCEL | MB_ICONINFORMATION);
    // Zero is what a message box that could not be shown returns. Staying is then the choice that
    // loses no changes.
    if (answer == IDCANCEL || answer == 0) return SSC_ExitDecision::Stay;
    if (answer == IDNO) {
        // The edits are given up, so the drive markers changed for them are put back. This must
        // not happen after a save.
        if (settings_page.modified) settings_.drives.RevertDriveMarkers();
        return restarting ? SSC_ExitDecision::EndAfterRestart : SSC_ExitDecision::End;
    }
    // Apply sets this only on success. Clearing it first keeps the answer from an earlier Apply
    // out of this decision.
    restart_decided_ = false;
    if (!Apply(host)) return SSC_ExitDecision::Stay;
    settings_.drives.SnapshotDrives();
    // A restart begun earlier counts as much as one just chosen: in both cases the program must
    // outlast it before ending.
    return restart_decided_ || restarting ? SSC_ExitDecision::EndAfterRestart : SSC_ExitDecision::End;
}

SSC_RestartWait SSC_RestartWaitState(bool restarting, int recording_state, int access_state,
                                     std::chrono::milliseconds waited, std::chrono::milliseconds bound) {
    using platform::service::kServiceRunning;
    // Tested before the time limit, so services that come up just as it expires still count as
    // Done. While `restarting` is set, running states do not count, since they may still be those
    // from before the stop.
    if (!restarting && recording_state == kServiceRunning && access_state == kServiceRunning)
        return SSC_RestartWait::Done;
    // A wait exactly as long as the bound has timed out.
    return waited >= bound ? SSC_RestartWait::TimedOut : SSC_RestartWait::Waiting;
}
