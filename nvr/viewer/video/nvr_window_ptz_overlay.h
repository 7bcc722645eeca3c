// nvr_WindowPTZOverlay: turns the rectangle of a window where a camera picture is drawn into a
// pan/tilt/zoom control. It is a movement handler (the control right, held moves and their
// repeat belong to the base) with a window, a rectangle, the active flag, the direction zone, the
// dragging flag and the mouse state added. The video tile derives from it; camera dialogs hold
// one for their preview pictures.
//
// All points are client coordinates of the window. "Inside" is the rectangle grown by one point
// on every side, right and bottom edges exclusive: left - 1 <= x <= right, top - 1 <= y <= bottom.
//
// Everything runs on the UI thread of the window; the overlay has no lock of its own (the held
// move's state is guarded by the base's movement lock).
#pragma once

#include <cstdint>

#include "nvr/viewer/foundation/slate/geometry.h"
#include "nvr/viewer/video/gmh_movement_handler.h"

class KXC_CameraMgr;
class WindowServices;

class nvr_WindowPTZOverlay : public GMH_CameraMovementHandler {
  public:
    // Mouse states.
    static constexpr int32_t kMouseOutside = 0;
    static constexpr int32_t kMouseOver = 1;
    static constexpr int32_t kMouseConfined = 2;

    // The tile passes hold 30, warning 10, priority 20.
    nvr_WindowPTZOverlay(int32_t hold_seconds, int32_t warning_seconds, int32_t priority,
                         KXC_CameraMgr* manager = nullptr);
    ~nvr_WindowPTZOverlay() override;

    // The window (not owned; null for none) and the picture's rectangle in its client coordinates.
    void WPO_SetWindow(WindowServices* window, const SaRect& rect);
    // Becomes active when the client can pan and tilt, the camera has a head and the control
    // right is held; otherwise nothing changes. `dome`: the camera is a dome model.
    void WPO_Activate(bool dome);
    // Inactive. A held move (a drag the deactivation interrupts) is stopped, so the camera gets
    // its stop and the right is no longer renewed.
    void WPO_Deactivate();
    // A click: true at once when active; inside the rectangle the answer of the control request;
    // outside false.
    bool WPO_OnClick(int32_t x, int32_t y);
    // 0 outside, 1 over the picture, 2 dragging with the cursor confined.
    void WPO_GetMouseState(int32_t& state) const { state = mouse_state_; }
    int32_t WPO_GetMouseState() const { return mouse_state_; }

    bool WPO_IsActive() const { return active_; }
    WindowServices* WPO_Window() const { return window_; }
    const SaRect& WPO_Rect() const { return rect_; }
    // The point is inside the grown rectangle.
    bool WPO_IsInside(int32_t x, int32_t y) const;

  protected:
    WindowServices* window_ = nullptr;
    SaRect rect_{};
    bool active_ = false;
    int32_t wpo_zone_ = 0;  // the direction zone 0..11
    bool dragging_ = false;
    int32_t mouse_state_ = kMouseOutside;
    SaPoint last_point_{};
    int32_t pan_offset_ = 0;
    int32_t tilt_offset_ = 0;
};
