// The main window's command states (see ms_menu_states.h).
#include "tools/motionsetup/core/session/ms_menu_states.h"

// Decides from one snapshot of the session whether a command can be used and whether it carries a
// check mark. It keeps no state and changes nothing, so an answer is only as current as the inputs
// passed in.
MS_CommandState MS_GetCommandState(uint32_t command, const MS_MenuInputs& in) {
    const bool connected = in.mode >= 2 && in.mode <= 5;
    // Narrower than connected: in modes 2 and 3 Disconnect is disabled while the camera's motion
    // detection command is enabled.
    const bool receiving = in.mode == 4 || in.mode == 5;
    const bool settings_video = in.mode == 2 && in.video_mode;
    const bool can_copy = in.selected_area != 0 && connected && in.md_enabled;
    switch (command) {
        case kMsCmdConnect:
            return {in.mode == 0 && !in.video_mode, false};
        case kMsCmdDisconnect:
            return {receiving && !in.auto_sensitivity, false};
        case kMsCmdStatusDisplay:
            return {connected && !in.video_mode && in.md_enabled, in.status_display_on};
        case kMsCmdCameraMd:
            return {connected, in.md_enabled};
        case kMsCmdLoad:
            return {in.can_load_or_save, false};
        case kMsCmdSave:
            return {in.can_load_or_save && in.modified, false};
        case kMsCmdStopCommunication:
            return {in.can_stop_communication, false};
        case kMsCmdCopy:
            return {can_copy, false};
        case kMsCmdPaste:
            // Needs all that Copy needs, so a held copy can't be pasted without a selected area.
            return {can_copy && in.copied, false};
        case kMsCmdLarge:
            return {true, in.screen_size == 2};
        case kMsCmdMedium:
            return {true, in.screen_size == 1};
        case kMsCmdSmall:
            return {true, in.screen_size == 0};
        case kMsCmdToolbar:
            return {in.mode == 0 || in.mode == 5 || settings_video, in.toolbar_shown};
        case kMsCmdOptions:
            return {in.mode == 0 || in.mode == 5 || in.mode == 7 || settings_video, false};
        // About and Exit have no case and land here, as does a new id until it gets one.
        default:
            return {true, false};
    }
}
