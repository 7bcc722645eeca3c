// The session object's picture and device settings: backlight level, night
// mode, infrared light, focus mode, exposure, white balance, metering mode,
// smart shade, the camera's ranges and its resets (see kxc_camera_object.h).
//
// Requests sent from here run on the caller's thread over the main thread's
// channel. They hold its exchanges for their whole run, so that they wait for
// a status poll of the main thread instead of finding its request open.
//
// Backlight level by family (2008 brightness -6..6, on/off, the [Backlight] values); night mode
// (the automatic switch over the setting protocol from the KX-R3 family on, then a fixed mode);
// exposure (2008: settings 10 and 13 from the record's mode; others by request, kept in the
// extended information); white balance and gains, the camera's white balance read back; smart shade
// (camera type 15); the extended information's ranges.
#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "nvr/viewer/camera/kxc_camera_class.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_http_text.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"

namespace {

using kxc_text::ascii;

constexpr int32_t kBacklightOffLevel = 4;  // the level that leaves the picture alone

bool is_2008_model(KXC_CameraServerInfo& r) {
    std::lock_guard lock(r.lock);
    return IsTq004OrLaterModel(r.server_model);
}

KXC_CameraType camera_type(KXC_CameraServerInfo& r) {
    std::lock_guard lock(r.lock);
    return KXC_CameraTypeOfServer(r, r.connection_state == 1);
}

// Applies `f` to the camera's record under the record lock; false without one.
template <class F>
bool with_camera(KXC_CameraServerInfo& r, int32_t camera, F f) {
    std::lock_guard lock(r.lock);
    KXC_CameraInfo* info = KXC_FindCameraInfo(r, camera);
    if (info == nullptr) return false;
    f(*info);
    return true;
}

// A record value of the camera while a camera is selected; 0 otherwise.
template <class V>
int32_t selected_value(KXC_CameraServerInfo& r, int32_t camera, V KXC_CameraInfo::*field) {
    std::lock_guard lock(r.lock);
    if (r.selected_camera < 1) return 0;
    const KXC_CameraInfo* info = KXC_FindCameraInfo(r, camera);
    return info != nullptr ? int32_t(info->*field) : 0;
}

// The [Backlight] setting of a level 1..7, from dark to bright.
int32_t backlight_setting(int32_t level) {
    static constexpr std::array<int32_t, 7> kDefaults = {150, 200, 250, 288, 432, 576, 720};
    const nvr_ClientSettings* s = GetClientSettings();
    if (s == nullptr) return kDefaults[size_t(level - 1)];
    const std::array<const std::atomic<int32_t>*, 7> values = {
        &s->BacklightHighDark,  &s->BacklightMediumDark,   &s->BacklightLowDark,   &s->BacklightOff,
        &s->BacklightLowBright, &s->BacklightMediumBright, &s->BacklightHighBright};
    return values[size_t(level - 1)]->load();
}

// The values that go with a new 2008 exposure mode: the shutter for mode 2,
// "iris/shutter/gain" for mode 3; nothing when one of them is unset (-1).
std::u16string exposure_text(int32_t mode, int32_t iris, int32_t shutter, int32_t gain) {
    if (mode == 2 && shutter != -1) return ascii(std::to_string(shutter));
    if (mode == 3 && iris != -1 && shutter != -1 && gain != -1)
        return ascii(std::to_string(iris) + "/" + std::to_string(shutter) + "/" + std::to_string(gain));
    return {};
}

}  // namespace

bool KXC_IsBacklightAdjusted(int32_t level) {
    return level != kBacklightOffLevel;
}

// ---- backlight ----

int32_t KXC_CameraObject::GetBacklightLevel(int32_t camera) {
    std::lock_guard lock(record_.lock);
    if (record_.selected_camera < 1) return kBacklightOffLevel;
    const KXC_CameraInfo* info = KXC_FindCameraInfo(record_, camera);
    if (info == nullptr) return kBacklightOffLevel;
    if (IsTq004OrLaterModel(record_.server_model)) return info->brightness_level;
    return info->backlight != 0 ? 6 : kBacklightOffLevel;
}

int32_t KXC_CameraObject::SetBacklightLevel(int32_t camera, int32_t level) {
    if (level < 1 || level > 7 || !VerifiedCamera(camera, true)) return 0;
    if (is_2008_model(record_))
        return main_->PostSettingCommand(6, camera, (level - kBacklightOffLevel) * 2) ? 1 : 0;
    if (KXC_BacklightControlKind(camera_type(record_)) == 2) {
        main_->SetBacklight(camera, KXC_IsBacklightAdjusted(level) ? 1 : 0);
        return 1;
    }
    return main_->PostSettingCommand(6, camera, backlight_setting(level)) ? 1 : 0;
}

// ---- night mode, infrared light, focus ----

int32_t KXC_CameraObject::GetNightMode(int32_t camera) {
    return selected_value(record_, camera, &KXC_CameraInfo::night_mode);
}
int32_t KXC_CameraObject::GetNightState(int32_t camera) {
    return selected_value(record_, camera, &KXC_CameraInfo::night_state);
}
int32_t KXC_CameraObject::GetIrLight(int32_t camera) {
    return selected_value(record_, camera, &KXC_CameraInfo::ir_light);
}
int32_t KXC_CameraObject::GetFocusMode(int32_t camera) {
    return selected_value(record_, camera, &KXC_CameraInfo::focus_mode);
}
int32_t KXC_CameraObject::GetFocusValue(int32_t camera) {
    return selected_value(record_, camera, &KXC_CameraInfo::focus_value);
}

bool KXC_CameraObject::SetNightMode(int32_t camera, int32_t mode) {
    if (!VerifiedCamera(camera, false)) return false;
    std::u16string model;
    {
        std::lock_guard lock(record_.lock);
        model = record_.server_model;
    }
    (void)with_camera(record_, camera, [&](KXC_CameraInfo& c) { c.night_mode = mode; });
    kxc_HttpCommand& cmd = main_->command();
    const std::unique_lock exchanges = cmd.HoldExchanges();
    auto write_mode = [&] {
        int32_t at = camera, wanted = mode;
        return cmd.GetSetNightMode(record_, at, wanted, true) == 1;
    };
    if (!IsKxR3OrLaterModel(model)) return mode != -1 && write_mode();
    // The automatic switch: on for the automatic mode (3, which the request
    // writes as "on"), off for every other mode, which is then written itself.
    bool ok = cmd.VH_GetSetNightMode_R61(record_, mode == 3 ? 3 : 0, true) == 1;
    if (mode != 3 && mode != -1) ok = write_mode() && ok;
    return ok;
}

bool KXC_CameraObject::SetIrLight(int32_t camera, int32_t on) {
    if (!VerifiedCamera(camera, false)) return false;
    uint8_t light = on == 1 ? 1 : 0;
    (void)with_camera(record_, camera, [&](KXC_CameraInfo& c) { c.ir_light = light; });
    kxc_HttpCommand& cmd = main_->command();
    const std::unique_lock exchanges = cmd.HoldExchanges();
    return cmd.VH_GetSetIrLight(record_, camera, light, true) == 1;
}

void KXC_CameraObject::SetFocusMode(int32_t camera, int32_t mode) {
    if (!VerifiedCamera(camera, false)) return;
    main_->SetFocusMode(camera, mode);
}

// ---- exposure ----

bool KXC_CameraObject::GetExposure(int32_t camera, int32_t& mode, int32_t& iris, int32_t& shutter,
                                   int32_t& gain) {
    if (!VerifiedCamera(camera, false)) return false;
    if (is_2008_model(record_)) {
        return with_camera(record_, camera, [&](KXC_CameraInfo& c) {
            mode = c.exposure_mode, iris = c.iris, shutter = c.shutter, gain = c.gain;
        });
    }
    int32_t i = 0, s = 0, g = 0;
    {
        kxc_HttpCommand& cmd = main_->command();
        const std::unique_lock exchanges = cmd.HoldExchanges();
        if (cmd.VH_GetSetExposure(record_, camera, i, s, g, false) != 1) return false;
    }
    mode = i != 0 || s != 0 || g != 0 ? 3 : 0;
    iris = i, shutter = s, gain = g;
    return true;
}

bool KXC_CameraObject::SetExposure(int32_t camera, int32_t mode, int32_t iris, int32_t shutter,
                                   int32_t gain) {
    if (!VerifiedCamera(camera, true)) return false;
    if (is_2008_model(record_)) {
        int32_t before = 0;
        const bool found = with_camera(record_, camera, [&](KXC_CameraInfo& c) {
            before = c.exposure_mode;
            c.exposure_mode = mode, c.iris = iris, c.shutter = shutter, c.gain = gain;
        });
        if (!found) return false;
        if (mode != before)
            return main_->PostSettingCommand(10, camera, mode, exposure_text(mode, iris, shutter, gain));
        if (mode == 2) return main_->PostSettingCommand(13, camera, shutter);
        if (mode == 0 || mode == 1) return true;  // the camera has that mode already
        if (mode != 3) return false;
    }
    {
        kxc_HttpCommand& cmd = main_->command();
        const std::unique_lock exchanges = cmd.HoldExchanges();
        int32_t i = iris, s = shutter, g = gain;
        if (cmd.VH_GetSetExposure(record_, camera, i, s, g, true) != 1) return false;
    }
    std::lock_guard lock(record_.lock);
    if (KXC_CameraInfoEx* ex = KXC_FindCameraInfoEx(record_, camera)) {
        ex->iris_value = iris, ex->shutter_value = shutter, ex->gain_value = gain;
        ex->exposure_mode = iris != 0 || shutter != 0 || gain != 0 ? 3 : 0;
    }
    return true;
}

// ---- white balance, metering, smart shade ----

bool KXC_CameraObject::SetWhiteBalance(int32_t camera, int32_t mode) {
    if (!VerifiedCamera(camera, true)) return false;
    return main_->PostSettingCommand(5, camera, mode);
}

bool KXC_CameraObject::SetWhiteBalanceGain(int32_t camera, int32_t red, int32_t blue) {
    if (!VerifiedCamera(camera, true)) return false;
    return main_->PostSettingCommand(8, camera, 0, ascii(std::to_string(red) + "-" + std::to_string(blue)));
}

bool KXC_CameraObject::ReadCameraParams(int32_t camera, int32_t& mode, int32_t& red, int32_t& blue) {
    if (!VerifiedCamera(camera, false)) return false;
    KXC_CameraInfo scratch;
    KXC_ResetCameraInfo(scratch);
    scratch.white_balance = -1;  // stays so when the camera reports none
    {
        kxc_HttpCommand& cmd = main_->command();
        const std::unique_lock exchanges = cmd.HoldExchanges();
        if (cmd.VH_GetCameraInfo(record_, camera, scratch, false) != 1) return false;
    }
    if (scratch.white_balance == -1) return false;
    mode = scratch.white_balance, red = scratch.red_gain, blue = scratch.blue_gain;
    return true;
}

bool KXC_CameraObject::SetPhotometry(int32_t camera, int32_t mode) {
    if (!VerifiedCamera(camera, true)) return false;
    (void)with_camera(record_, camera, [&](KXC_CameraInfo& c) { c.photometry = mode; });
    return main_->PostSettingCommand(11, camera, mode);
}

int32_t KXC_CameraObject::GetMeteringMode(int32_t camera) {
    if (!VerifiedCamera(camera, false)) return 0;
    int32_t mode = 0;
    (void)with_camera(record_, camera, [&](KXC_CameraInfo& c) { mode = c.photometry; });
    return mode;
}

bool KXC_CameraObject::SetSmartShade(int32_t camera, int32_t value) {
    if (camera_type(record_) != KXC_CameraType::Protocol2008 || !VerifiedCamera(camera, true))
        return false;
    (void)with_camera(record_, camera, [&](KXC_CameraInfo& c) {
        c.shade_on = value != -1 ? 1 : 0;
        if (value != -1) c.shade_value = value;
    });
    return main_->PostSettingCommand(12, camera, value);
}

bool KXC_CameraObject::GetSmartShade(int32_t camera, int32_t& on, int32_t& value) {
    if (camera_type(record_) != KXC_CameraType::Protocol2008 || !VerifiedCamera(camera, false))
        return false;
    return with_camera(record_, camera, [&](KXC_CameraInfo& c) {
        on = c.shade_on;
        value = c.shade_value;
    });
}

// ---- ranges of the extended information ----

namespace {

template <class F>
bool read_ex(KXC_CameraServerInfo& r, int32_t camera, F f) {
    std::lock_guard lock(r.lock);
    if (!KXC_VerifyCamId(r, camera)) return false;
    const KXC_CameraInfoEx* ex = KXC_FindCameraInfoEx(r, camera);
    if (ex == nullptr) return false;
    f(*ex);
    return true;
}

}  // namespace

bool KXC_CameraObject::GetIrisRange(int32_t camera, int32_t& min, int32_t& max) {
    return read_ex(record_, camera,
                   [&](const KXC_CameraInfoEx& ex) { min = ex.iris_min, max = ex.iris_max; });
}

bool KXC_CameraObject::GetGainRange(int32_t camera, int32_t& min, int32_t& max) {
    return read_ex(record_, camera,
                   [&](const KXC_CameraInfoEx& ex) { min = ex.gain_min, max = ex.gain_max; });
}

bool KXC_CameraObject::GetDigitalZoomInfo(int32_t camera, int32_t& available, int32_t& boundary) {
    return read_ex(record_, camera, [&](const KXC_CameraInfoEx& ex) {
        available = ex.digital_zoom, boundary = ex.digital_zoom_boundary;
    });
}

// ---- resets ----

bool KXC_CameraObject::CanResetCamera() {
    std::lock_guard lock(record_.lock);
    if (record_.connection_state != 1) return false;
    const std::u16string& model = record_.server_model;
    return (IsKxR3OrLaterModel(model) && !IsTq004OrLaterModel(model)) ||
           IsKxR5iWithNewFirmware(model, record_.firmware_version);
}

bool KXC_CameraObject::ResetCamera(int32_t camera) {
    if (!VerifiedCamera(camera, false)) return false;
    std::u16string model, firmware;
    {
        std::lock_guard lock(record_.lock);
        model = record_.server_model;
        firmware = record_.firmware_version;
    }
    kxc_HttpCommand& cmd = main_->command();
    const std::unique_lock exchanges = cmd.HoldExchanges();
    if (IsKxR5iWithNewFirmware(model, firmware)) return cmd.VH_CameraReset(record_, camera) == 1;
    if (IsKxR3OrLaterModel(model)) return cmd.VH_PlatformReset(record_, camera) == 1;
    return false;
}
