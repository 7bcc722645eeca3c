// What the viewer and its four protocol plug-ins share: the operation records,
// the camera session records the plug-ins read and fill, and one function type
// per plug-in export. Every plug-in checks its exports against these types, and
// the viewer binds each export through them by name.
//
// Export convention: the first argument is the caller's result string; a builder
// assigns the first piece of the request (dropping earlier content) and appends
// the rest. A connection id, where taken, is a nullable null-terminated UTF-16
// text (null reads as empty). Builders keep no state and are reentrant.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

// ---------------------------------------------------------------------------
// Operation records.

// Absolute camera operation. The flag word says which fields are sent; the
// builders look at its low byte only.
struct vh_OpeCamRecord {
    uint16_t flags = 0;
    int32_t camera = 0;
    int32_t pan = 0;
    int32_t tilt = 0;
    int32_t zoom = 0;
    int32_t backlight = 0;
    int32_t focus_mode = 0;  // 0 auto, 1 manual, 2 dome, 3 far fixed; -1 manual (2008 form)
    int32_t focus_value = 0;
};

enum vh_OpeCamFlag : uint16_t {
    VH_OPE_CAMERA = 0x1,
    VH_OPE_PAN = 0x2,
    VH_OPE_TILT = 0x4,
    VH_OPE_ZOOM = 0x8,
    VH_OPE_BACKLIGHT = 0x10,
    VH_OPE_FOCUS_MODE = 0x20,
    VH_OPE_FOCUS_VALUE = 0x40,
};

// Relative camera operation: the type picks the parameter, the value indexes
// its word list or is the number sent, the text carries gains, exposure
// values or a Sony speed.
struct vh_OpeCamExRecord {
    int32_t type = 0;
    int32_t number = 0;
    int32_t value = 0;
    std::u16string text;
};

// ---------------------------------------------------------------------------
// Camera session records.

// The session record's own lock: a leaf lock, never held across a request or a
// callback. Copying a record gives the copy a fresh lock of its own.
class KXC_RecordLock {
  public:
    KXC_RecordLock() = default;
    KXC_RecordLock(const KXC_RecordLock&) {}
    KXC_RecordLock& operator=(const KXC_RecordLock&) { return *this; }
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

  private:
    std::recursive_mutex mutex_;
};

// Movement ends and view limits, in the order the readers and plug-ins fill them.
struct KXC_Range6 {
    int32_t pan_left = 0;
    int32_t pan_right = 0;
    int32_t tilt_up = 0;
    int32_t tilt_down = 0;
    int32_t zoom_tele = 0;
    int32_t zoom_wide = 0;
};

// Bits of the restricted-limits mask.
enum KXC_LimitBit : uint16_t {
    KXC_LIMIT_UP = 0x01,
    KXC_LIMIT_DOWN = 0x02,
    KXC_LIMIT_LEFT = 0x04,
    KXC_LIMIT_RIGHT = 0x08,
    KXC_LIMIT_ZOOM_TELE = 0x10,
    KXC_LIMIT_ZOOM_WIDE = 0x20,
};

// One camera of a camera server (numbers 1 to 4). Fresh records carry the
// defaults below; the reset operation gives the values its comment names.
struct KXC_CameraInfo {
    int32_t camera_id = -1;  // 0 after reset
    std::u16string name1, name2;
    std::u16string head_model;
    uint8_t present = 0;
    uint8_t type_known = 0;
    uint8_t enabled = 0;
    uint16_t restricted_mask = 0;
    int32_t pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 0;
    int32_t brightness_level = 0;
    int32_t night_mode = 0;
    uint8_t night_state = 0;
    uint8_t ir_light = 0;
    KXC_Range6 ends;
    uint8_t restricted = 0;
    KXC_Range6 limits;
    int32_t view_left = 0, view_right = 0, view_up = 0, view_down = 0;
    int32_t focus_mode = 0;   // 0 auto, 1 manual, 2 dome, 3 far fix, 4 one shot
    int32_t focus_value = 0;
    int32_t white_balance = 0;  // 0..10; 2/3 are the fluorescent pair the protocols swap
    int32_t red_gain = 0, blue_gain = 0;
    std::array<int32_t, 10> speed_a{};
    std::array<int32_t, 10> speed_b{};
    int32_t head_class = 1;
    std::u16string connection_host, connection_address;
    uint8_t control_change_pending = 0;
    int32_t image_size = 0;  // 1 small, 2 middle, 3 large; 0 not read yet
    int32_t video_mode = 0;
    uint8_t pal = 0;
    int32_t default_focus = 0;
    int32_t photometry = 0;
    int32_t shade_value = 0;
    uint8_t shade_on = 1;
    int32_t exposure_mode = 0;
    int32_t iris = -1, shutter = -1, gain = -1;
    std::array<int32_t, 50> shutter_list{};
};

// Extended capabilities of one camera; all zero after reset.
struct KXC_CameraInfoEx {
    int32_t camera_id = 0;
    uint8_t far_fix_focus = 0, dome_focus = 0, one_shot_focus = 0;
    int32_t exposure_mode = 0;  // 0 automatic, 3 manual
    uint8_t shutter_available = 0;
    uint32_t speeds_received = 0;
    std::array<int32_t, 50> shutter_speeds{};  // 0-terminated
    int32_t shutter_value = 0;
    uint8_t aperture_available = 0;
    uint8_t gain_available = 0;
    int32_t gain_min = 0, gain_max = 0, gain_resolution = 0, gain_value = 0;
    uint8_t manual_available = 0;
    uint8_t auto_slow_shutter = 0;
    int32_t slow_shutter_boundary = 0;
    uint8_t night_mode_available = 0;
    uint8_t digital_zoom = 0;
    int32_t digital_zoom_boundary = 0;
    int32_t ir_setting = 0;
    int32_t iris_min = 0, iris_max = 0, iris_resolution = 0, iris_value = 0;
};

// One preset; a preset exists when one of its names is not empty.
struct KXC_PresetInfo {
    int32_t number = 0;
    uint16_t valid = 0;  // vh_OpeCamFlag bits 0x02..0x40
    int32_t camera_id = 0;
    int32_t pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 0;
    std::u16string name1, name2;
    int32_t focus_mode = 0, focus_value = 0;
};

struct KXC_PanoramaInfo {
    int32_t panorama_id = 0, camera_id = 0;
    int32_t left = 0, top = 0, width = 0, height = 0;
    int32_t image_width = 0, image_height = 0, image_quality = 0, image_bytes = 0;
    std::u16string date_and_time;
    int32_t year = 0, month = 0, day_of_week = 0, day = 0;
    int32_t hour = 0, minute = 0, second = 0, time_zone = 0;
};

// A downloaded panorama; the session object owns and frees the bytes.
struct KXC_PanoramaImage {
    std::u16string date_and_time;
    uint8_t* bytes = nullptr;
    int32_t size = 0;
    int32_t width = 0, height = 0;
};

// The event mark of one camera, kept in the session object.
struct KXC_EventMark {
    uint8_t active = 0;
    uint8_t armed = 0;
    int32_t last_event = 0;  // seconds since 1970-01-01 UTC
};

class KXC_CameraCallbackIF;

// Everything one session knows about its camera server.
struct KXC_CameraServerInfo {
    std::u16string host;
    std::u16string address;
    int32_t port = 0;
    std::u16string user;
    std::u16string password;
    std::u16string admin_path;
    float frame_rate = 0.0f;
    int32_t connection_state = 3;  // 0 connecting, 1 connected, 2 closing, 3 closed
    int32_t failure_reason = 0;    // 0 none, 1 session refused, 2 Sony firmware too old
    std::u16string server_model;
    std::u16string display_name;
    int32_t input_count = 0;
    std::array<std::u16string, 2> input_names1, input_names2;
    std::array<uint8_t, 2> input_states{};
    int32_t output_count = 0;
    std::array<std::u16string, 3> output_names1, output_names2;
    std::array<uint8_t, 3> output_states{};
    int32_t control_right = 0;  // 0 none, 1 held, 2 waiting, 3 rejected
    // The right our own claim or release was answered with, until the camera's own report of it
    // arrives (-1: none awaited): the camera's reports that come before it were made before it saw
    // that request. Awaited until `control_echo_until` at the latest.
    int32_t control_echo = -1;
    std::chrono::steady_clock::time_point control_echo_until{};
    // How many of the camera's reports of the right were stored, the echo of our own answer not
    // counted: an answer to a request sent before the last of them is older than that report.
    uint32_t control_reports = 0;
    int32_t selected_camera = -1;
    std::array<std::u16string, 4> camera_names1, camera_names2;
    int32_t camera_count = 0;
    std::u16string firmware_version;
    uint8_t multiplexed = 0;
    std::array<KXC_CameraInfo, 4> cameras;
    std::array<KXC_CameraInfoEx, 4> cameras_ex;
    std::array<KXC_PresetInfo, 20> presets;
    int32_t panorama_count = 0;
    std::array<KXC_PanoramaInfo, 4> panoramas;
    std::array<KXC_PanoramaImage, 4> panorama_images;
    KXC_CameraCallbackIF* callback = nullptr;
    int32_t priority = 0;
    std::u16string control_port;
    std::u16string video_port;
    std::array<uint8_t, 4> image_wanted{};
    int32_t mp4_offered = 0;
    int32_t mp4_parameter = 0;
    int32_t mp4_size_class = 0;
    int32_t via_proxy = 0;
    mutable KXC_RecordLock lock;
};

// ---------------------------------------------------------------------------
// Export types, one per export, by module. The plug-ins static_assert their
// definitions against these; the viewer casts looked-up symbols to them.

using vh_Text = std::u16string;
using vh_Id = const char16_t*;

namespace vh_halvi2008 {
using OpenCServer = void(vh_Text&);
using WithId = void(vh_Text&, vh_Id);
using GetNotice = void(vh_Text&, vh_Id, int32_t timeout);
using ReqOpeCam = void(vh_Text&, vh_Id, const vh_OpeCamRecord*);
using ReqOpeCamEx = void(vh_Text&, vh_Id, const vh_OpeCamExRecord*);
using ReqOpeCamOnScreen = void(vh_Text&, vh_Id, int32_t x, int32_t y);
using WithIdCamera = void(vh_Text&, vh_Id, int32_t camera);
using SetPTZSpeed = void(vh_Text&, vh_Id, uint8_t direction, int32_t flags, int32_t pan, int32_t tilt,
                         int32_t zoom);
using SetPriority = void(vh_Text&, vh_Id, const int32_t* priority);
using SetReceiveImageSize = void(vh_Text&, vh_Id, int32_t size_code, const KXC_CameraInfo* camera);
using SetExternalOutputState = void(vh_Text&, const int32_t* count, const int32_t* output,
                                    const int32_t* state);
using GetSetExternalOutputStatus = void(vh_Text&, const int32_t* use1, const int32_t* state1,
                                        const int32_t* use2, const int32_t* state2);
using GetSetNightMode = void(vh_Text&, vh_Id, const int32_t* camera, const int32_t* mode, int32_t set);
using WithIdLanguage = void(vh_Text&, vh_Id, const int32_t* language);
using WithIdCameraPtr = void(vh_Text&, vh_Id, const int32_t* camera);
using NoArgs = void(vh_Text&);
using GetImageStream = void(vh_Text&, const KXC_CameraInfo* camera, float rate, int32_t size_code);
using GetSetExposure = void(vh_Text&, vh_Id, const int32_t* camera, const int32_t* iris,
                            const int32_t* shutter, const int32_t* gain, uint8_t set);
using GetSetNightModeR61 = void(vh_Text&, const KXC_CameraServerInfo* server, const int32_t* mode,
                                int32_t set);
using Info = void(vh_Text&, vh_Id connection, vh_Id item, vh_Id type, int32_t timeout);
}  // namespace vh_halvi2008

namespace vh_r61 {
using ReqOpeCam = vh_halvi2008::ReqOpeCam;
using ReqOpeCamEx = vh_halvi2008::ReqOpeCamEx;
using WithId = vh_halvi2008::WithId;
using NoArgs = vh_halvi2008::NoArgs;
using GetImageStream = void(vh_Text&, const KXC_CameraInfo* camera, float rate);
using GetSetNRLevel = void(vh_Text&, const int32_t* level, int32_t set);
using CameraReset = void(vh_Text&, const int32_t* camera);
using GetSetNightMode = vh_halvi2008::GetSetNightModeR61;
}  // namespace vh_r61

namespace vh_sony {
using NoArgs = void(vh_Text&);
using ReqOpeCamEx = void(vh_Text&, const vh_OpeCamExRecord*);
using ReqOpeCam = void(vh_Text&, const vh_OpeCamRecord*);
using GetCameraInfo = void(KXC_CameraInfo*);
using SetConnectionID = void(vh_Text&);
using WithInt = void(vh_Text&, int32_t);
using SetPTZSpeed = void(vh_Text&, int32_t flags, int32_t pan, int32_t tilt, int32_t zoom);
using ReadPTZPos = void(vh_Text line, int32_t* pan, int32_t* tilt, int32_t* zoom);
}  // namespace vh_sony

namespace vh_axis {
using NoArgs = void(vh_Text&);
using GetImageStream = void(vh_Text&, int32_t camera, int32_t fps);
using GetCameraInfo = void(KXC_CameraInfo*);
using SetConnectionID = void(vh_Text&);
}  // namespace vh_axis

// Exported symbols are visible; everything else in a plug-in stays hidden.
#define VH_EXPORT extern "C" __attribute__((visibility("default")))

// Checks an export's definition against its type.
#define VH_CHECK_EXPORT(name, type) \
    static_assert(std::is_same_v<decltype(name), type>, #name " does not match its export type")
