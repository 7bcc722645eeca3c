#include "nvr/viewer/video/control/nvr_window_ptz_overlay.h"

#include "nvr/lib/support/log.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"

namespace {

// Per zone 0..11: the cursor (0: the system arrow) and the held move (GMH_Zone, -1 none).
struct ZoneRow {
    int32_t cursor;
    GMH_Zone move;
};
constexpr ZoneRow kZones[12] = {
    {0, GMH_Zone::None},         {183, GMH_Zone::None},      {189, GMH_Zone::Up},
    {185, GMH_Zone::UpRight},    {190, GMH_Zone::Right},     {186, GMH_Zone::DownRight},
    {188, GMH_Zone::Down},       {187, GMH_Zone::DownLeft},  {191, GMH_Zone::Left},
    {184, GMH_Zone::UpLeft},     {192, GMH_Zone::ZoomIn},    {193, GMH_Zone::ZoomOut},
};

bool IsZoomZone(int32_t zone) {
    return zone == nvr_WindowPTZOverlay::kZoneTele || zone == nvr_WindowPTZOverlay::kZoneWide;
}

}  // namespace

SaCursorSpec nvr_WindowPTZOverlay::WPO_ZoneCursor(int32_t zone) {
    if (zone <= kZoneNone || zone > kZoneWide) return SaCursorSpec{true, SA_IDC_ARROW};
    return SaCursorSpec{false, kZones[zone].cursor};
}

int32_t nvr_WindowPTZOverlay::WPO_ZoneMove(int32_t zone) {
    if (zone < 0 || zone > kZoneWide) return -1;
    return int32_t(kZones[zone].move);
}

nvr_WindowPTZOverlay::nvr_WindowPTZOverlay(int32_t hold_seconds, int32_t warning_seconds, int32_t priority,
                                           KXC_CameraMgr* manager)
    : GMH_CameraMovementHandler(hold_seconds, warning_seconds, priority, manager) {}

nvr_WindowPTZOverlay::~nvr_WindowPTZOverlay() = default;

void nvr_WindowPTZOverlay::WPO_SetWindow(WindowServices* window, const SaRect& rect) {
    window_ = window;
    rect_ = rect;
}

bool nvr_WindowPTZOverlay::WPO_IsInside(int32_t x, int32_t y) const {
    return x >= rect_.left - 1 && x <= rect_.right && y >= rect_.top - 1 && y <= rect_.bottom;
}

void nvr_WindowPTZOverlay::WPO_Activate(bool dome) {
    if (!CanPanTilt(false) || IsHeadless(true) || !HasControl()) return;
    active_ = true;
    WPO_RequestPointerCheck(dome);
}

void nvr_WindowPTZOverlay::WPO_RequestPointerCheck(bool dome) {
    WPO_PointerCheck(dome);
}

void nvr_WindowPTZOverlay::WPO_PointerCheck(bool dome) {
    // A pointer already resting over the picture gets its zone and cursor at once, but only
    // where the picture's window itself lies under it (no child window on it, no window or
    // dialog above it).
    if (!window_ || !active_) return;
    SaPoint screen{};
    if (!window_->GetCursorPos(screen)) return;
    const platform::ui::WindowHandle self = window_->GetWindowHandle();
    if (!self || !window_->IsClientAreaAt(screen)) return;
    const SaPoint client = window_->ScreenToClient(self, screen);
    WPO_OnMouseMove(client.x, client.y);
    WPO_UpdateCursor(dome, true);
    // The pointer is put where it is now, so that the window system shows the new cursor there.
    if (window_->GetCursorPos(screen)) (void)window_->SetCursorPos(screen);
}

void nvr_WindowPTZOverlay::WPO_Deactivate() {
    // A drag interrupted here (the right ended, the tile left live mode) would otherwise keep its
    // held move: the camera would never get the stop and the repeat would renew the right for ever.
    if (WPO_DeactivateFlags()) {
        WPO_UnClipCursor();
        StopMove();
    }
}

bool nvr_WindowPTZOverlay::WPO_DeactivateFlags() {
    active_ = false;
    if (!dragging_) return false;
    dragging_ = false;
    if (mouse_state_ == kMouseConfined) mouse_state_ = kMouseOver;
    return true;
}

bool nvr_WindowPTZOverlay::WPO_OnClick(int32_t x, int32_t y) {
    if (active_) return true;
    if (!WPO_IsInside(x, y)) return false;
    return RequestControl();
}

// ---- the pointer ----

int32_t nvr_WindowPTZOverlay::ComputeZone(int32_t x, int32_t y) const {
    const int32_t cx = (rect_.left + rect_.right) / 2, w = rect_.right - rect_.left;
    const int32_t cy = (rect_.top + rect_.bottom) / 2, h = rect_.bottom - rect_.top;
    // The zoom band, never entered while a pan or tilt move is dragged.
    if (x >= cx - w / 6 && x <= cx + w / 6 && (!dragging_ || IsZoomZone(zone_))) {
        if (y >= cy - h / 6 && y <= cy) return kZoneTele;
        if (y > cy && y <= cy + h / 6) return kZoneWide;
    }
    const int32_t m = cx - w / 10, M = cx + w / 10, o = cy - h / 10, O = cy + h / 10;
    if (x >= m && x <= M && y < o) return kZoneUp;
    if (x >= m && x <= M && y >= O) return kZoneDown;
    if (y >= o && y <= O && x >= M) return kZoneRight;
    if (y >= o && y <= O && x <= m) return kZoneLeft;
    if (x <= m && y <= o) return kZoneUpLeft;
    if (x >= M && y >= O) return kZoneDownRight;
    if (x <= m && y >= O) return kZoneDownLeft;
    if (x >= M && y <= o) return kZoneUpRight;
    return kZoneCentre;
}

void nvr_WindowPTZOverlay::ComputeOffsets(int32_t x, int32_t y) {
    const int32_t cx = (rect_.left + rect_.right) / 2, cy = (rect_.top + rect_.bottom) / 2;
    const int32_t hw = (rect_.right - rect_.left) / 2, hv = (rect_.bottom - rect_.top) / 2;
    if (hw <= 0 || hv <= 0) {  // a collapsed picture has no direction
        pan_offset_ = tilt_offset_ = 0;
        return;
    }
    const int32_t scale = GetPanTiltStepScale();
    pan_offset_ = int32_t(float(scale) * (float(x - cx) / float(hw)));
    tilt_offset_ = int32_t(float(scale) * (float(cy - y) / float(hv)));
}

bool nvr_WindowPTZOverlay::WPO_OnMouseMove(int32_t x, int32_t y) {
    if (WPO_IsInside(x, y)) {
        mouse_state_ = kMouseOver;
        last_point_ = {x, y};
        if (!active_) return false;
        ComputeOffsets(x, y);
        zone_ = ComputeZone(x, y);
        return true;
    }
    if (dragging_ && active_) return false;  // a confined drag keeps its zone
    zone_ = kZoneNone;
    mouse_state_ = kMouseOutside;
    last_point_ = {x, y};
    return false;
}

bool nvr_WindowPTZOverlay::ClipToRect() {
    SaPoint a{rect_.left - 1, rect_.top - 1}, b{rect_.right + 1, rect_.bottom + 1};
    if (window_) {
        a = window_->ClientToScreen(a);
        b = window_->ClientToScreen(b);
    }
    const SaRect screen{a.x, a.y, b.x, b.y};
    const int32_t error = window_ ? window_->ConfinePointer(&screen) : 0;
    if (error != 0) {
        log_warn("nvr_WindowPTZOverlay::WPO_OnButtonDown failed to clip cursor, error %d\n", error);
        return false;
    }
    return true;
}

bool nvr_WindowPTZOverlay::WPO_OnButtonDown(int32_t x, int32_t y) {
    if (!active_ || !WPO_IsInside(x, y)) return false;
    // The press decides where it happens (a touch gives no move before it).
    if (!dragging_) zone_ = ComputeZone(x, y);
    dragging_ = true;
    if (ClipToRect()) {
        mouse_state_ = kMouseConfined;
        last_point_ = {x, y};
    }
    if (zone_ == kZoneCentre) return true;
    const int32_t move = WPO_ZoneMove(zone_);
    if (move < 0) return false;
    return StartMove(move);
}

void nvr_WindowPTZOverlay::WPO_UnClipCursor() {
    const int32_t error = window_ ? window_->ConfinePointer(nullptr) : 0;
    if (error != 0) log_warn("nvr_WindowPTZOverlay::WPO_UnClipCursor failed to clip cursor, error %d\n", error);
}

bool nvr_WindowPTZOverlay::WPO_OnButtonUp(int32_t x, int32_t y) {
    const int32_t error = window_ ? window_->ConfinePointer(nullptr) : 0;
    if (error == 0) {
        mouse_state_ = kMouseOver;
        last_point_ = {x, y};
    } else {
        log_warn("nvr_WindowPTZOverlay::WPO_OnButtonUp failed to clip cursor, error %d\n", error);
    }
    const bool was_dragging = dragging_;
    dragging_ = false;
    // Inactive: a move still held (the right went while the button was down) is stopped too.
    if (!active_ && !was_dragging) return false;
    return StopMove();
}

void nvr_WindowPTZOverlay::WPO_UpdateCursor(bool dome, bool selected) {
    if (!window_) return;
    const SaCursorSpec zone = dome && !IsZoomZone(zone_) ? SaCursorSpec{true, SA_IDC_ARROW} : WPO_ZoneCursor(zone_);
    SaCursorSpec shown;
    const nvr_ClientSettings* settings = GetClientSettings();
    const int32_t select_first = settings ? settings->SelectCameraFirst.load() : 1;
    if (select_first == 1 && GetCameraControlOwner() == NVR_CAMCTRL_OWNER_MAIN_VIEW) {
        shown = active_ && selected ? zone : SaCursorSpec{false, kSelectFirstCursor};
    } else {
        shown = active_ ? zone : SaCursorSpec{true, SA_IDC_ARROW};
    }
    if (shown.system) {
        window_->SetSystemCursor(shown.id);
    } else {
        window_->SetResourceCursor(shown.id);
    }
}
