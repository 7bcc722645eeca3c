// The view's session mode as pure functions of what happens (MS_SessionMode in
// ms_session_errors.h): Connect (1, 3, 4 open the settings first, 2 the images), the engines'
// events, Disconnect (1 full to 0, 2 images only to 2, 3 suspend to 7, each through 6 except
// type 2), and the power events: a suspend disconnects (fully while the settings open, else
// with type 3), a resume after it reconnects settings only in video mode, else settings then
// images.
#pragma once

#include <cstdint>

#include "tools/motionsetup/core/session/ms_session_errors.h"

enum class MS_SessionEvent {
    kConnect,         // arg: the connection type 1-4
    kSettingsOpened,  // arg: 1 images follow, 0 settings only
    kViewerOpened,    // arg: the failure flag (0 opened)
    kLiveImage,       // a live image arrived
    kSettingsLoaded,  // arg: 1 the first read (settings only from here unless images follow)
    kDisconnected,    // arg: the disconnection type 1-3, after the engines closed
};

// The mode after `event`; the same mode when the event changes nothing.
int MS_NextMode(int mode, MS_SessionEvent event, int arg);
// A disconnection does something in `mode` (not in 0, 6 and 7).
bool MS_CanDisconnect(int mode);
// The mode a disconnection of `type` passes through first (6), or the mode itself when the
// disconnection does nothing (modes 0, 6, 7) or goes straight (type 2).
int MS_DisconnectingMode(int mode, int type);

// The power events the view is told of: 4 suspend; 6, 7 and 18 resume.
inline constexpr int kMsPowerSuspend = 4;
enum MS_PowerEvent : uint32_t {
    kMsPowerResumeCritical = 6,
    kMsPowerResumeSuspend = 7,
    kMsPowerResumeAutomatic = 18,
};
// The disconnection type a suspend asks for in `mode`: 1 while opening the settings, 3 in modes
// 2 to 5, else 0 (nothing).
int MS_SuspendDisconnectType(int mode);
// The three resume events.
bool MS_IsResumeEvent(int event);
// The connection type a resume event (6, 7 or 18) asks for after a suspend: 4 in video mode, 3
// otherwise; 0 when the mode is not 7 or the event is not a resume.
int MS_ResumeConnectType(int mode, int event, bool video_mode);
