// nvr_WindowPTZOverlay: turns the rectangle of a window where a camera picture is drawn into a
// pan/tilt/zoom control. It is a movement handler (the control right, held moves and their
// repeat belong to the base) with a window, a rectangle, the active flag, the
// dragging flag and the mouse state added. The video tile derives from it; camera dialogs hold
// one for their preview pictures.
//
// All points are client coordinates of the window. "Inside" is the rectangle grown by one point
// on every side, right and bottom edges exclusive: left - 1 <= x <= right, top - 1 <= y <= bottom.
//
// The pointer selects one of eleven zones over the picture (the cursor shows it); a press there
// starts the zone's held move and confines the pointer to the picture, the release frees it and
// stops the move. Confinement is the window's (WindowServices::ConfinePointer); where the window
// system cannot confine, the overlay keeps the drag's zone and state while the pointer is outside.
//
// The pointer handlers run on the UI thread of the window; activation also comes from the camera
// session's callbacks. The overlay has no lock of its own: its owner calls it under its own lock
// (the held move's state is guarded by the base's movement lock), and the active and dragging
// flags can be read from any thread.
//
// The eleven zones (ComputeZone): the zoom band, entered only outside a pan/tilt drag, then the
// eight directions and the centre, with their cursors (183..193; the select-first cursor 30003);
// offsets go by the step scale. WPO_UpdateCursor: domes show only the zoom cursors;
// SelectCameraFirst. WPO_Activate (pan/tilt, a head, the right held) is followed by the pointer
// check, posted to the UI thread by the tile: a pointer resting where the window's own client area
// lies under it (WindowServices::IsClientAreaAt) takes its zone and cursor and is put where it
// rests again (SetCursorPos). WPO_Deactivate stops a drag it interrupts and frees the pointer.
#pragma once

#include <atomic>
#include <cstdint>

#include "nvr/viewer/foundation/slate/geometry.h"
#include "nvr/viewer/foundation/slate/window_services.h"
#include "nvr/viewer/video/control/gmh_movement_handler.h"

class KXC_CameraMgr;

class nvr_WindowPTZOverlay : public GMH_CameraMovementHandler {
  public:
    // Zones over the picture.
    static constexpr int32_t kZoneNone = 0;
    static constexpr int32_t kZoneCentre = 1;
    static constexpr int32_t kZoneUp = 2;
    static constexpr int32_t kZoneUpRight = 3;
    static constexpr int32_t kZoneRight = 4;
    static constexpr int32_t kZoneDownRight = 5;
    static constexpr int32_t kZoneDown = 6;
    static constexpr int32_t kZoneDownLeft = 7;
    static constexpr int32_t kZoneLeft = 8;
    static constexpr int32_t kZoneUpLeft = 9;
    static constexpr int32_t kZoneTele = 10;
    static constexpr int32_t kZoneWide = 11;
    // The cursor shown over a picture that must be selected before it can be steered.
    static constexpr int32_t kSelectFirstCursor = 30003;

    // The cursor of a zone: the system arrow for none, else the program's cursor 183..193.
    static SaCursorSpec WPO_ZoneCursor(int32_t zone);
    // The held move (GMH_Zone) a press in `zone` starts; -1 for none (zones 0 and 1).
    static int32_t WPO_ZoneMove(int32_t zone);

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
    // After the activation: a pointer resting over the picture, where the window's own client
    // area lies under it, gets its zone and cursor, and is put where it is again (the window
    // system shows the cursor anew). UI thread only; the tile posts it there.
    void WPO_PointerCheck(bool dome);
    // Inactive. A held move (a drag the deactivation interrupts) is stopped and the pointer
    // freed, so the camera gets its stop and the right is no longer renewed.
    void WPO_Deactivate();
    // The flags of WPO_Deactivate only: true when a drag was interrupted, whose held move the
    // caller stops (StopMove) once it may call into the session.
    bool WPO_DeactivateFlags();
    // A click: true at once when active; inside the rectangle the answer of the control request;
    // outside false.
    bool WPO_OnClick(int32_t x, int32_t y);
    // Inside: mouse state 1; when active the offsets and the zone follow the point (true).
    // Outside while an active drag lasts nothing changes (false); otherwise zone 0, state 0.
    bool WPO_OnMouseMove(int32_t x, int32_t y);
    // Active and inside: the drag begins, the pointer is confined to the picture and the zone's
    // held move starts; true for the centre and for a move, false for no zone.
    bool WPO_OnButtonDown(int32_t x, int32_t y);
    // Frees the pointer and ends the drag: true when a held move was stopped. A release while
    // inactive also stops a move that was held (nothing may keep moving the camera unseen).
    bool WPO_OnButtonUp(int32_t x, int32_t y);
    // Shows the zone's cursor in the window: over a dome only the zoom zones have theirs; with
    // SelectCameraFirst and camera control driven from the main view an unselected picture (or
    // an inactive overlay) shows the select-first cursor.
    void WPO_UpdateCursor(bool dome, bool selected);
    // Frees the pointer; a failure is logged.
    void WPO_UnClipCursor();
    // The zone of a point by the picture's geometry (the drag's zone decides whether the zoom
    // band is entered).
    int32_t ComputeZone(int32_t x, int32_t y) const;
    // The pointer's offsets from the centre, scaled by the camera's step scale.
    void ComputeOffsets(int32_t x, int32_t y);
    // 0 outside, 1 over the picture, 2 dragging with the cursor confined.
    void WPO_GetMouseState(int32_t& state) const { state = mouse_state_; }
    int32_t WPO_GetMouseState() const { return mouse_state_; }

    bool WPO_IsActive() const { return active_; }
    bool WPO_IsDragging() const { return dragging_; }
    int32_t WPO_Zone() const { return zone_; }
    SaPoint WPO_LastPoint() const { return last_point_; }
    int32_t WPO_PanOffset() const { return pan_offset_; }
    int32_t WPO_TiltOffset() const { return tilt_offset_; }
    WindowServices* WPO_Window() const { return window_; }
    const SaRect& WPO_Rect() const { return rect_; }
    // The point is inside the grown rectangle.
    bool WPO_IsInside(int32_t x, int32_t y) const;

  protected:
    WindowServices* window_ = nullptr;
    SaRect rect_{};
    // Written on the tile's session threads (under its lock) and read by the window's thread.
    std::atomic<bool> active_{false};
    std::atomic<bool> dragging_{false};
    std::atomic<int32_t> mouse_state_{kMouseOutside};
    int32_t zone_ = kZoneNone;
    SaPoint last_point_{};
    int32_t pan_offset_ = 0;
    int32_t tilt_offset_ = 0;

    // Runs WPO_PointerCheck; a derived class whose activation comes on other threads posts
    // it to the window's thread instead.
    virtual void WPO_RequestPointerCheck(bool dome);

  private:
    // Confines the pointer to the grown rectangle in screen coordinates; false on failure.
    bool ClipToRect();
};
