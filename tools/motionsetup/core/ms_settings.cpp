// MotionSetup's user settings (see ms_settings.h).
#include "tools/motionsetup/core/ms_settings.h"

#include <algorithm>

#include "tools/lib/common/reg_io.h"

namespace {

// Loads the user settings from a registry key and stores single values back. MS_ReadSettings fills
// a fresh MS_Settings with what the key holds and corrects several numbers. MS_WriteSetting opens
// the key on each call and stores the value unchecked, so limits apply only when it is read again.
constexpr size_t kStringBuffer = 256;

void read_string(CRegIO& reg, const char* name, std::string& out) {
    char buffer[kStringBuffer];
    // A failed read leaves `out` as it was, so the default survives.
    if (reg.ReadString(name, buffer, sizeof buffer)) out = buffer;
}

// Opens the settings key for writing, making it when it is missing.
bool open_for_writing(CRegIO& reg) {
    if (reg.OpenKey(kMsSettingsKey)) return true;
    return reg.CreateKey(kMsSettingsKey) && reg.OpenKey(kMsSettingsKey);
}

}  // namespace

MS_Settings MS_ReadSettings(const platform::registry::Root& root) {
    MS_Settings s;
    CRegIO reg(root);
    if (!reg.OpenKeyMode(kMsSettingsKey, true)) return s;
    read_string(reg, "ServerName", s.server_name);
    (void)reg.ReadDword("HttpPort", &s.http_port);
    read_string(reg, "AdminName", s.admin_name);
    read_string(reg, "SettingPath", s.setting_path);
    (void)reg.ReadDword("UseProxy", &s.use_proxy);
    if (s.use_proxy != 1) s.use_proxy = 0;
    read_string(reg, "ProxyName", s.proxy_name);
    (void)reg.ReadDword("ProxyPort", &s.proxy_port);
    (void)reg.ReadDword("Toolbar", &s.toolbar);
    if (s.toolbar != 1) s.toolbar = 0;
    (void)reg.ReadDword("ScreenSize", &s.screen_size);
    // Falls back to 1 instead of the nearest limit: 3 becomes 1, not 2.
    if (s.screen_size > 2) s.screen_size = 1;
    (void)reg.ReadDword("MaxRecordTime", &s.max_record_time);
    // Pulled to the nearest limit: 10 becomes 60 and 900 becomes 300.
    s.max_record_time = std::clamp<uint32_t>(s.max_record_time, 60, 300);
    (void)reg.ReadDword("SelfTimer", &s.self_timer);
    s.self_timer = std::min<uint32_t>(s.self_timer, 30);
    (void)reg.ReadDword("SensitivityGUI", &s.sensitivity_gui);
    return s;
}

bool MS_WriteSetting(const char* name, uint32_t value, const platform::registry::Root& root) {
    CRegIO reg(root);
    return open_for_writing(reg) && reg.WriteDword(name, value);
}

bool MS_WriteSetting(const char* name, const std::string& value, const platform::registry::Root& root) {
    CRegIO reg(root);
    return open_for_writing(reg) && reg.WriteString(name, value.c_str());
}
