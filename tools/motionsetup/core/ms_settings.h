// MotionSetup's user settings in the user registry, key
// "Software\Halvi\Pelorin\SuiteLauncher\4.0\MotionSetup\Settings". The
// password is never stored. Readers only open the key and keep the defaults
// for whatever is missing or unreadable; writers open the key, else create
// and open it, else write nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry/registry.h"

inline constexpr const char* kMsSettingsKey = "Software\\Halvi\\Pelorin\\SuiteLauncher\\4.0\\MotionSetup\\Settings";

struct MS_Settings {
    std::string server_name;            // "ServerName": the camera host last used
    uint32_t http_port = 80;            // "HttpPort"
    std::string admin_name = "root";    // "AdminName"
    std::string setting_path = "admin";  // "SettingPath"
    uint32_t use_proxy = 0;             // "UseProxy": 1, any other value reads as 0
    std::string proxy_name;             // "ProxyName"
    uint32_t proxy_port = 8080;         // "ProxyPort"
    uint32_t toolbar = 1;               // "Toolbar": 1 shown, any other value hides it
    uint32_t screen_size = 1;           // "ScreenSize": 0 small, 1 medium, 2 large; above 2 reads as 1
    uint32_t max_record_time = 180;     // "MaxRecordTime": seconds, kept within 60 to 300
    uint32_t self_timer = 0;            // "SelfTimer": seconds, kept within 0 to 30
    uint32_t sensitivity_gui = 1;       // "SensitivityGUI": non-zero shows the detailed settings
};

// Every setting, from `root` (the user's registry in the program).
MS_Settings MS_ReadSettings(const platform::registry::Root& root = platform::registry::Root::user());
// One value by the writer pattern; false when nothing could be written.
bool MS_WriteSetting(const char* name, uint32_t value,
                     const platform::registry::Root& root = platform::registry::Root::user());
bool MS_WriteSetting(const char* name, const std::string& value,
                     const platform::registry::Root& root = platform::registry::Root::user());
