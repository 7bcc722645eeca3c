// The session's error tables and policy.
#include "tools/motionsetup/core/session/ms_session_errors.h"

#include "platform/ui/ui_services.h"
#include "tools/motionsetup/core/ms_strings.h"

namespace {

constexpr uint32_t kCommunication = 61239, kNoConnection = 61215, kNoAccess = 61240;
constexpr uint32_t kOtherTool = 61297, kOtherToolSolo = 61298;

}  // namespace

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

void MS_ErrorPolicy::End(uint32_t box) {
    host_.NotifyErrorBox();
    (void)platform::ui::ui_services().message_box(MS_Strings().get_wide(box), MS_Strings().get_wide(kMsStrAppTitle),
                                                  platform::ui::MB_ICONWARNING);
    host_.DisconnectAll();
    host_.CloseTool(box != kOtherTool);
}

void MS_ErrorPolicy::Handle(int mode, MS_ErrorMessages messages) {
    if (messages.status) host_.ShowStatusText(messages.status);
    if (!messages.box) return;
    if (mode == kMsModeUnconnected || mode == kMsModeDisconnecting) return;
    const bool opening = mode == kMsModeOpeningSettings || mode == kMsModeOpeningImages;
    if (!opening && handling_) return;  // a second ending error while one is handled
    handling_ = true;
    if (opening) {
        End(messages.box);
    } else if (!launcher_ || messages.box == kNoAccess) {
        End(messages.box);
    } else {
        // Started by the launcher: the session ends without a box.
        host_.DisconnectAll();
        host_.CloseTool(messages.box != kOtherTool);
    }
    handling_ = false;
}
