// The general settings page's values ("Viewer Settings"), toolkit-free: what it reads from the
// viewer's settings and stores back. The frame rate is a step of the pages' table, so a stored
// rate between steps is shown, and saved, as the next step up; the automatic adjustment is
// always on and the proxy option always off (its value to save, written at exit).
#pragma once

#include <cstdint>
#include <string>

#include "nvr/viewer/config/settings/number_edit_rules.h"

class nvr_ClientSettings;

// The minutes after which an audio session closes.
inline constexpr CFG_NumberRange kCFG_AudioCloseMinutes{1, 60};

struct CFG_GeneralSettings {
    int32_t frame_rate_index = 0;      // "Viewer Framerate" "MaxRate" as a step of the table
    int32_t large_captions = 0;        // "Viewing Screen" "LargeVideoCaptions"
    int32_t auto_adjust = 1;           // "Viewer Framerate" "AutoAdjustment": always 1
    int32_t use_proxy = 0;             // "Http Proxy" "UseIEProxy" (the value to save): always 0
    int32_t close_audio = 0;           // "Audio" "AudioAutoCutTimerMode"
    std::u16string minutes;            // "Audio" "AudioAutoCutTimerLevel" as the edit shows it
    int32_t return_default_focus = 0;  // "Focus" "ReturnDefaultFocus"
    int32_t superimpose_time = 0;      // "Still Frame" "SuperimposeTime"
    bool operator==(const CFG_GeneralSettings&) const = default;
};

CFG_GeneralSettings CFG_LoadGeneralSettings(const nvr_ClientSettings& settings);
// Into the settings object; nothing reaches the file here.
void CFG_StoreGeneralSettings(const CFG_GeneralSettings& values, nvr_ClientSettings& settings);
