#include "nvr/viewer/video/nvr_window_ptz_overlay.h"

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
    (void)dome;  // the cursor shown at once over a dome follows the zone rules
    if (!CanPanTilt(false) || IsHeadless(true) || !HasControl()) return;
    active_ = true;
}

void nvr_WindowPTZOverlay::WPO_Deactivate() {
    active_ = false;
    // A drag interrupted here (the right ended, the tile left live mode) would otherwise keep its
    // held move: the camera would never get the stop and the repeat would renew the right for ever.
    if (dragging_) {
        dragging_ = false;
        if (mouse_state_ == kMouseConfined) mouse_state_ = kMouseOver;
        StopMove();
    }
}

bool nvr_WindowPTZOverlay::WPO_OnClick(int32_t x, int32_t y) {
    if (active_) return true;
    if (!WPO_IsInside(x, y)) return false;
    return RequestControl();
}
