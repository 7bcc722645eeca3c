// The session mode's transitions.
#include "tools/motionsetup/core/session/ms_session_modes.h"

int MS_NextMode(int mode, MS_SessionEvent event, int arg) {
    switch (event) {
        case MS_SessionEvent::kConnect:
            if (arg < 1 || arg > 4) return mode;
            return arg == 2 ? kMsModeOpeningImages : kMsModeOpeningSettings;
        // The engines' openings set the mode they stand for whatever the connected mode (the
        // first load of the settings may already have put the session at 2); one that arrives
        // after a disconnection (modes 0, 6, 7) is late and changes nothing.
        case MS_SessionEvent::kSettingsOpened:
            if (!MS_CanDisconnect(mode)) return mode;
            return arg ? kMsModeOpeningImages : kMsModeSettingsOnly;
        case MS_SessionEvent::kViewerOpened: return arg == 0 && MS_CanDisconnect(mode) ? kMsModeWaitingImage : mode;
        case MS_SessionEvent::kLiveImage: return mode == kMsModeWaitingImage ? kMsModeReceiving : mode;
        case MS_SessionEvent::kSettingsLoaded: return arg && MS_CanDisconnect(mode) ? kMsModeSettingsOnly : mode;
        case MS_SessionEvent::kDisconnected:
            if (mode == kMsModeUnconnected || mode == kMsModeSuspended) return mode;
            switch (arg) {
                case 1: return kMsModeUnconnected;
                case 2: return kMsModeSettingsOnly;
                case 3: return kMsModeSuspended;
                default: return mode;
            }
    }
    return mode;
}

bool MS_CanDisconnect(int mode) {
    return mode != kMsModeUnconnected && mode != kMsModeDisconnecting && mode != kMsModeSuspended;
}

int MS_DisconnectingMode(int mode, int type) {
    if (!MS_CanDisconnect(mode)) return mode;
    return type == 2 ? mode : kMsModeDisconnecting;
}

int MS_SuspendDisconnectType(int mode) {
    if (mode == kMsModeOpeningSettings) return 1;
    if (mode >= kMsModeSettingsOnly && mode <= kMsModeReceiving) return 3;
    return 0;
}

bool MS_IsResumeEvent(int event) {
    return event == kMsPowerResumeCritical || event == kMsPowerResumeSuspend || event == kMsPowerResumeAutomatic;
}

int MS_ResumeConnectType(int mode, int event, bool video_mode) {
    if (mode != kMsModeSuspended || !MS_IsResumeEvent(event)) return 0;
    return video_mode ? 4 : 3;
}
