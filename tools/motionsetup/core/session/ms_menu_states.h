// The main window's commands and when each is enabled and checked, as a table over what the
// view knows of its session (mode, video page, data object flags, copy buffer, display size,
// toolbar). The frame asks before it shows a menu; the table holds no toolkit.
#pragma once

#include <cstdint>

// Command ids of the menu and toolbar (their actions' object names).
enum MS_CommandId : uint32_t {
    kMsCmdStatusDisplay = 1028,
    kMsCmdCameraMd = 1029,
    kMsCmdLoad = 1064,
    kMsCmdSave = 1066,
    kMsCmdStopCommunication = 1076,
    kMsCmdPaste = 32779,
    kMsCmdCopy = 32781,
    kMsCmdOptions = 32782,
    kMsCmdDisconnect = 32783,
    kMsCmdConnect = 32785,
    kMsCmdLarge = 32787,
    kMsCmdMedium = 32788,
    kMsCmdSmall = 32789,
    kMsCmdToolbar = 32792,
    kMsCmdAbout = 57664,
    kMsCmdExit = 57665,
};

// What the states depend on.
struct MS_MenuInputs {
    int32_t mode = 0;  // the session mode 0-7
    bool video_mode = false;
    bool auto_sensitivity = false;
    bool md_enabled = false;  // the camera's motion detection
    bool status_display_on = false;
    int32_t selected_area = 0;  // 0 none, 1-4
    bool copied = false;        // the copy buffer holds a copy
    bool modified = false;      // settings changed since the last load or save
    bool can_load_or_save = false;
    bool can_stop_communication = false;
    int32_t screen_size = 1;  // 0 small, 1 medium, 2 large
    bool toolbar_shown = true;
};

struct MS_CommandState {
    bool enabled = true;
    bool checked = false;
    bool operator==(const MS_CommandState&) const = default;
};

// The state of `command`; commands outside the table are enabled and unchecked.
MS_CommandState MS_GetCommandState(uint32_t command, const MS_MenuInputs& in);
