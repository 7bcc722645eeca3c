// The session's error tables and policy.
#include "tools/motionsetup/core/session/ms_session_errors.h"

#include "platform/ui/ui_services.h"
#include "tools/lib/common/resource_message_box.h"
#include "tools/motionsetup/core/ms_strings.h"

namespace {

// Inside MS_ErrorPolicy::Handle the names kNoAccess and kOtherTool find the class's own constants,
// not these, so both pairs must keep equal values.
constexpr uint32_t kCommunication = 61239, kNoConnection = 61215, kNoAccess = 61240;
constexpr uint32_t kOtherTool = 61297, kOtherToolSolo = 61298;

}  // namespace

// A zero box leaves the session running: type 5 only shows status text 61211, while type 4 shows
// the same text and ends the session. A type outside 1 to 10 gives two zeros, which Handle
// ignores.
MS_ErrorMessages MS_SettingErrorMessages(int type, bool solo) {
    switch (type) {
        case 1: return {61282, kNoConnection};
        case 2: return {solo ? kOtherToolSolo : kOtherTool, 0};
        case 3: return {kCommunication, kNoConnection};
        case 4: return {kCommunication, 61211};
        case 5: return {0, 61211};
        case 6: return {kCommunication, 61208};
        case 7: return {0, 61208};
        case 8: return {kCommunication, 61210};
        case 9: return {0, 61210};
        case 10: return {kNoAccess, kNoConnection};
        default: return {};
    }
}

// Code -4 has no entry and falls to the default, so it shows nothing and ends nothing.
MS_ErrorMessages MS_ViewerErrorMessages(int code, bool solo) {
    switch (code) {
        case -7: return {kNoAccess, kNoConnection};
        case -6: return {kCommunication, 61216};
        case -5: return {0, 61216};
        case -3: return {kCommunication, 61214};
        case -2: return {solo ? kOtherToolSolo : kOtherTool, 0};
        case -1: return {kCommunication, kNoConnection};
        default: return {};
    }
}

void MS_ErrorPolicy::Handle(int mode, bool launcher, MS_ErrorMessages messages) {
    // Comes before the mode and re-entry tests, so the text appears even in modes 0 and 6 or while
    // another error's box is open.
    if (messages.status) host_.ShowStatusText(messages.status);
    if (!messages.box) return;
    if (mode == kMsModeUnconnected || mode == kMsModeDisconnecting) return;
    // A box is modal: a second ending error that arrives while it shows is dropped.
    if (handling_) return;
    handling_ = true;
    const bool opening = mode == kMsModeOpeningSettings || mode == kMsModeOpeningImages;
    // Once open, a tool the launcher started shows only the access-privilege box.
    const bool show_box = opening || !launcher || messages.box == kNoAccess;
    host_.NotifyErrorBox();
    // Only the box depends on this: with the launcher, mode 5 and box 61239 nothing pops up, yet
    // the disconnect and close still follow.
    if (show_box)
        (void)ShowResourceMessageBox(nullptr, messages.box, kMsStrAppTitle,
                                     platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
    host_.DisconnectAll();
    host_.CloseTool(messages.box != kOtherTool);
    handling_ = false;
}
