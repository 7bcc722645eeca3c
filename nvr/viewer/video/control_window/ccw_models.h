// The camera control window's logic without a toolkit: which controls a camera kind and the
// control right enable, the zoom slider's stops and its mapping to the camera's zoom values
// (digital zoom stretched ten times), the panorama's coordinates and drags, the speed class of
// a polled pan speed, the exposure and white balance views' lists and value rules, and the
// window's texts (the viewer's strings by id, English when the viewer's table has none). The Qt
// window and its views draw these and route their input through them.
//
// CameraControlState takes camera type, head class, bound, connected, right, owner and selection to
// the enabled set and the Get Control pictures. ZoomSliderMapping: the eleven stops, the digital
// part stretched ten times on type 15, position <-> zoom, the marker, wheel steps onto the stops.
// PanoramaGeometry: extents, the current-view frame, fit, pixel <-> camera, click, frame drag and
// 4:3 rubber band as notices 3/16/17. Also the pan speed class and zoom speed radio, the focus
// radios, the exposure view's mode names, compensation lists and apply rule, the shutter row's
// ends, the white balance lists, and the window's texts (title, shutter value, "auto", the lists'
// entries).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- enabling rules ----

// Camera kinds by the camera type number of the camera server.
bool ccw_IsDome(int32_t type);        // 5, 6
bool ccw_IsSony(int32_t type);        // 7-10
bool ccw_IsAxis(int32_t type);        // 13, 14
bool ccw_IsKxR3OrR61(int32_t type);   // 11, 15
bool ccw_IsKxR5OrNewer(int32_t type); // 4-6, 11, 15

// Who owns camera control: the main view's window follows a selection; a setting dialog's
// window is bound to its camera.
enum class CCW_Owner { MainView, SettingDialog };

// Pictures of the Get Control button (normal picture of each set).
enum class CCW_GetControlPictures { NotHeld, HeldMainView, HeldSettingDialog };

struct CameraControlInputs {
    int32_t type = 0;        // camera type; 0: none
    int32_t head_class = 0;  // 3: no head
    bool bound = false;      // a camera is bound (tile or setting dialog)
    bool connected = false;  // the session is connected and the camera available
    bool held = false;       // the window's client holds the control right
    CCW_Owner owner = CCW_Owner::MainView;
    bool has_subject = false;  // the window observes a selection
    int32_t selection_count = 0;
    bool night_selected = false;  // the Night radio or the camera's night state
};

// What the window's controls show after the notices these inputs stand for.
struct CameraControlEnables {
    bool directions = false;  // the eight direction buttons
    bool home = false;
    bool zoom = false;  // zoom buttons and slider
    bool panorama_active = false;
    bool panorama_shown = false;
    bool get_control = false;
    bool outputs = false;
    bool day_night = false;
    bool presets = false;
    bool focus_section = false;
    bool pan_tilt_speed = false;
    bool zoom_speed = false;
    bool exposure_ranges = false;   // the exposure view's ranges are read
    bool exposure_control = false;  // its controls follow the right
    bool white_balance = false;
    bool smart_shade = false;
    CCW_GetControlPictures pictures = CCW_GetControlPictures::NotHeld;
    bool operator==(const CameraControlEnables&) const = default;
};

// The enabled set of the window: DisableControls for unbound, lost or foreign cameras, then
// EnableControls(held) for the maker's connected cameras.
class CameraControlState {
  public:
    static CameraControlEnables Evaluate(const CameraControlInputs& in);
};

// ---- zoom slider ----

// The eleven wheel stops of a zoom range: t[k] = lo + k * ((hi - lo) / 10 + 1), t[10] = hi.
using CCW_ZoomStops = std::array<int32_t, 11>;
CCW_ZoomStops ccw_ZoomStops(int32_t lo, int32_t hi);

struct ZoomSliderMapping {
    CCW_ZoomStops stops{};
    bool digital_available = false;
    int32_t boundary = 0;  // B: zoom values between t[0] and B are digital
    int32_t type = 0;
    int32_t min = 0, max = 0;  // the slider's range

    // Digital range in use: available and t[0] < B < t[10].
    bool DigitalInUse() const;
    // The slider range for RefreshZoomRange(extend): type 15 with the digital range in use gets
    // (10 * t[0] - 9 * B, t[10]) (computed in 64 bits and clamped), else (t[0], t[10]).
    std::pair<int32_t, int32_t> Range(bool extend) const;
    // Slider position -> zoom value and back; the identity at or above B and when a divisor
    // is 0.
    int32_t ToZoom(int32_t position) const;
    int32_t ToPosition(int32_t zoom) const;
    // Whether a position or zoom is converted at all (type 15, digital, at or below B).
    bool Converts(int32_t value) const;
    // The marker is shown exactly when min < B < max.
    bool MarkerShown() const;
    // The zoom-in button shows the digital pictures while the position is below B.
    bool DigitalPictures(int32_t position) const;
    // The position a wheel step from `position` lands on (delta > 0: towards the telephoto end).
    int32_t WheelTarget(int32_t position, int32_t delta) const;
};

// ---- panorama ----

struct CCW_Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool operator==(const CCW_Rect&) const = default;
};

// A notification of the panorama to its window.
struct CCW_PanoramaNotice {
    int32_t kind = 0;  // 3 drag end, 16 click while active, 17 double click while not active
    int32_t x = 0, y = 0, width = 0;
    bool operator==(const CCW_PanoramaNotice&) const = default;
};

// The panorama's state in camera coordinates (tilt grows upwards: top > bottom) and its mouse
// handling; the client size (W, H) is the control's.
class PanoramaGeometry {
  public:
    struct Ranges {
        int32_t pan_left = 0, tilt_up = 0, pan_right = 0, tilt_down = 0;  // ends
        int32_t zoom_tele = 0, zoom_wide = 0;                            // zoom ends
        int32_t limit_left = 0, limit_top = 0, limit_right = 0, limit_bottom = 0;
        int32_t zoom_limit_tele = 0, zoom_limit_wide = 0;
    };
    void SetRanges(const Ranges& r);
    void SetCurrentView(int32_t pan, int32_t tilt, int32_t zoom);
    void SetClientSize(int32_t w, int32_t h) { w_ = w, h_ = h; }
    void SetActive(bool a) { active_ = a; }
    bool Active() const { return active_; }

    // The control's rectangle for a picture of w x h in the placement rectangle; a picture of
    // width or height 0 gives an empty rectangle at (0, 0).
    static CCW_Rect Fit(const CCW_Rect& placement, int32_t w, int32_t h);
    // Half-width and half-height of the current-view frame for a zoom value.
    static std::pair<int32_t, int32_t> ViewHalfSize(int32_t zoom);

    CCW_Rect Extents() const { return ext_; }       // left, top, right, bottom
    CCW_Rect Frame() const { return frame_; }       // the current view
    std::pair<int32_t, int32_t> Centre() const { return {cx_, cy_}; }
    std::optional<CCW_Rect> RubberBand() const;

    // Pixel <-> camera (64-bit products); none without a client size or extents.
    std::optional<std::pair<int32_t, int32_t>> ToCamera(int32_t x, int32_t y) const;
    std::optional<std::pair<int32_t, int32_t>> ToPixel(int32_t x, int32_t y) const;
    std::optional<CCW_Rect> FrameInPixels() const;

    // Mouse input in client pixels; ignored while the client size has a 0 side.
    void Press(int32_t x, int32_t y);
    void MoveTo(int32_t x, int32_t y);
    std::optional<CCW_PanoramaNotice> Release(int32_t x, int32_t y);
    std::optional<CCW_PanoramaNotice> DoubleClick(int32_t x, int32_t y);
    void LoseFocus();
    bool Dragging() const { return rubber_ || moving_ || pending_; }

  private:
    std::pair<int32_t, int32_t> ClickSize() const;
    bool WithinClick(int32_t x, int32_t y) const;
    void Recentre(int32_t x, int32_t y);
    bool HasSize() const { return w_ > 0 && h_ > 0; }

    bool active_ = false;
    Ranges r_{};
    CCW_Rect ext_{};
    CCW_Rect frame_{};
    int32_t cx_ = 0, cy_ = 0;
    int32_t w_ = 0, h_ = 0;
    int32_t px_ = 0, py_ = 0;  // press point
    bool rubber_ = false, moving_ = false, pending_ = false;
    CCW_Rect band_{};
    int32_t off_x_ = 0, off_y_ = 0;
};

// ---- focus and speed ----

// The pan/tilt speed class (0 fast, 1 normal, 2 slow) of a polled pan speed s at zoom z.
int32_t ccw_PanSpeedClass(int32_t s, int32_t z, int32_t type);
// The zoom speed radio of a polled zoom speed 0-7: 1 (Slow) when |f - 7| >= |f|, else 0 (Fast).
int32_t ccw_ZoomSpeedRadio(int32_t f);
// The focus radio (0 Auto, 1 Auto for domes, 2 Fixed at infinity, 3 Manual) of a focus mode,
// and the mode each radio sends.
int32_t ccw_FocusRadioOfMode(int32_t mode);
int32_t ccw_FocusModeOfRadio(int32_t radio);
// One Shot AF is offered for types 11 and 15, in Manual.
bool ccw_OneShotAfEnabled(int32_t type, bool manual, bool enable);

// ---- texts ----

// The viewer's string ids of the window's texts.
inline constexpr uint32_t kCcwStringTitle = 142;              // "Camera Control - %s"
inline constexpr uint32_t kCcwStringMultipleCameras = 444;    // "Multiple Cameras Selected"
inline constexpr uint32_t kCcwStringNoCameras = 445;          // "No Cameras Selected"
inline constexpr uint32_t kCcwStringShutterValue = 187;       // "1/%dsec"
inline constexpr uint32_t kCcwStringAuto = 240;               // "auto"

// `text` with its first "%s" or "%d" replaced by `insert` and "%%" read as "%". Only one value
// is ever inserted, whatever a translated text asks for: any further conversion is shown as
// written.
std::u16string ccw_Insert(std::u16string_view text, std::u16string_view insert);
// The shutter value text: string 187 with the speed's denominator.
std::u16string ccw_ShutterValueText(int32_t speed);
// The gains' and the hidden exposure labels' "auto" (string 240).
std::u16string ccw_AutoText();

// ---- exposure view ----

// The mode names by mode, as loaded from the viewer's strings: 0 "Auto" (181), 1 "Auto
// (Flickerless)" (502), 2 "Auto (shutter priority)" (511), 3 "Manual" (185). The view fills its
// list from one loaded set and finds the mode of the list's text in the same set.
using CCW_ExposureModeNames = std::array<std::u16string, 4>;
CCW_ExposureModeNames ccw_LoadExposureModeNames();
// The list: "Auto", then the two further automatic modes when extended, then "Manual".
std::vector<std::u16string> ccw_ExposureModeList(const CCW_ExposureModeNames& names, bool extended);
int32_t ccw_ExposureModeOfName(const CCW_ExposureModeNames& names, const std::u16string& name);  // -1 for none

struct CCW_CompensationList {
    std::vector<std::u16string> entries;
    std::vector<int32_t> values;
};
CCW_CompensationList ccw_CompensationList(int32_t kind);
// The entry of a value (-1 when the list has none for it) and the value an entry sends.
int32_t ccw_CompensationEntry(int32_t kind, int32_t value);
int32_t ccw_CompensationValue(size_t entries, int32_t entry);

// The shutter row of a 0-terminated list: entries before the 0, the end labels' entries and
// whether the row can be used at all (an empty list disables it; one entry shows it at both ends).
struct CCW_ShutterRow {
    std::vector<int32_t> list;  // without the terminator
    bool usable() const { return !list.empty(); }
    int32_t slider_max() const { return list.empty() ? 0 : int32_t(list.size()) - 1; }
    std::u16string LowLabel() const;
    std::u16string HighLabel() const;
    int32_t RightEnd() const { return slider_max(); }
    // The speed of an index: the entry when the list has at least two and the index lies in
    // 0..n (n: the terminator, 0), else 250.
    int32_t Speed(int32_t index) const;
    int32_t IndexOf(int32_t speed) const;  // -1 when not in the list
};
CCW_ShutterRow ccw_ShutterRow(const std::vector<int32_t>& camera_list);

// What the window sends for an applied exposure mode m (message 0x701).
struct CCW_ExposureApply {
    int32_t mode = 0, iris = 0, shutter = 0, gain = 0;
    bool post_auto = false;  // post 0x40B(-1) to the owner
    bool operator==(const CCW_ExposureApply&) const = default;
};
// current: the camera's mode read back (type 15), or m itself; read_*: the values read (0 when
// not read); view_*: the view's values.
CCW_ExposureApply ccw_ApplyExposure(int32_t m, int32_t current, int32_t read_iris, int32_t read_shutter,
                                    int32_t read_gain, int32_t view_iris, int32_t view_shutter, int32_t view_gain);

// ---- white balance view ----

std::vector<std::u16string> ccw_WhiteBalanceNames(bool newer);
int32_t ccw_WhiteBalanceModeOfEntry(bool newer, int32_t entry);
// The entry of a camera mode; -1 for mode 7 (one-shot running) and modes outside the table.
int32_t ccw_WhiteBalanceEntryOfMode(bool newer, int32_t mode);

// ---- title ----

// String 142 "Camera Control - %s" with string 445 "No Cameras Selected" (no selection), the
// camera's name (one), or string 444 "Multiple Cameras Selected" (more).
std::u16string ccw_Title(int32_t selection_count, const std::u16string& name);

// ---- control notices ----

// What a control notice does (states 0 lost, 1 obtained, 2 refused, 3 taken away, 4 renewed),
// given the activity-renewal flag that a child view's user activity sets as it renews the right.
// The renewal that activity causes enables nothing again, so a view keeps what the user is
// changing; a lost right clears the flag as well, as no renewal of it is on its way any more.
struct CCW_ControlNoticeEffect {
    bool enable = false;          // the controls are enabled for the right held
    bool disable = false;         // the controls that need the right go off, the views read only
    bool held_pictures = false;   // Get Control shows the right held
    bool activity_after = false;  // the flag once the notice is taken
    bool operator==(const CCW_ControlNoticeEffect&) const = default;
};
CCW_ControlNoticeEffect ccw_ControlNotice(int32_t state, bool activity);

// ---- viewer shade list ----

// The entries of the hidden viewer shade list: the bound tile's viewer-side backlight levels 0..4
// (strings 132, 150, 135, 133, 140).
std::vector<std::u16string> ccw_ViewerShadeNames();

// ---- tabs and the window's place ----

// The view kinds: 0 none, 1 focus/speed, 2 white balance, 3 exposure, 4 smart shade. A tab
// toggles its own view and replaces any other.
int32_t ccw_ToggleView(int32_t shown_kind, int32_t tab_kind);

class nvr_ClientSettings;

// What the main view's window keeps in the settings ("Viewing Screen"): the position of its
// normal placement, whether it is shown and the view kind.
struct CCW_WindowPlace {
    int32_t x = 10, y = 10;
    bool shown = false;
    int32_t view_kind = 0;  // out-of-range kinds read as 0
    static CCW_WindowPlace From(const nvr_ClientSettings& settings);
    void WriteTo(nvr_ClientSettings& settings) const;
    bool operator==(const CCW_WindowPlace&) const = default;
};
