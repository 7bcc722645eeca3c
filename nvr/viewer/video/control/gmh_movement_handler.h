// GMH_CameraMovementHandler: the control client with the movement commands of the pan/tilt/zoom
// overlay and the camera control window's buttons: direction and zoom moves, absolute moves, and
// held moves, whose repeat timer on the session manager's timer service renews the control right
// every second while a button or the mouse is held down (the camera keeps moving until it gets
// its stop; the repeat sends no move).
//
// Locks: the movement lock (recursive) guards the held flag, the zone and the repeat timer ids;
// it is taken before the client lock, and the zone commands and renewals run under it so that a
// stop is never overtaken by the move it stops. Callbacks may run under it (a renewal raises
// ControlCallback(4)); an override must not call the movement operations from a session thread.
//
// Zones and direction codes are joined by one table; a zoom stop sets the pan/tilt speed class
// again. The repeat: ScheduleRepeat, CancelRepeatTimer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "nvr/viewer/foundation/nvr_timer.h"
#include "nvr/viewer/video/control/nvr_camera_control_client.h"

// The direction zones of a held move (the overlay and the control window's buttons pick one).
enum class GMH_Zone : int32_t {
    None = -1,
    Left = 0,
    Right = 1,
    Up = 2,
    Down = 3,
    UpRight = 4,
    DownRight = 5,
    DownLeft = 6,
    UpLeft = 7,
    ZoomIn = 8,
    ZoomOut = 9,
};

// The direction codes of the session's continuous moves (KXC_CameraObject::Move).
enum class GMH_Direction : int32_t {
    StopPanTilt = 0,
    UpLeft = 1,
    Up = 2,
    UpRight = 3,
    Right = 4,
    DownRight = 5,
    Down = 6,
    DownLeft = 7,
    Left = 8,
    StopZoom = 9,
    Tele = 10,
    Wide = 11,
};

// The code a zone sends: while held its direction, released the stop of its family.
GMH_Direction GMH_DirectionOfZone(int32_t zone, bool held);

class GMH_CameraMovementHandler : public nvr_CameraControlClient {
  public:
    GMH_CameraMovementHandler(int32_t hold_seconds, int32_t warning_seconds, int32_t priority,
                              KXC_CameraMgr* manager = nullptr);
    // Sets the destroying flag, stops a held move, and cancels the repeat timer waiting for a
    // repeat that is running, before anything is torn down.
    ~GMH_CameraMovementHandler() override;

    // Renews, sends the direction code for this client's camera; after a zoom stop the pan/tilt
    // speed class is read and set again, so the speed follows the new zoom.
    void Move(int32_t code);
    bool MovePanTiltTo(int32_t pan, int32_t tilt);
    bool ZoomTo(int32_t zoom);
    bool MovePtzTo(int32_t pan, int32_t tilt, int32_t zoom);

    // A held move: stores the zone, schedules the repeat and sends its direction; true.
    bool StartMove(int32_t zone);
    // False with no held move; else sends the zone's stop, cancels the repeat; true.
    bool StopMove();
    // The repeat: renews the right and schedules itself again while the move is held; a repeat
    // that was cancelled or replaced, or one during destruction, does nothing (0).
    int32_t OnRepeatTimer(NVR_Timer::TimerId id);
    // max(zoom, 200) / 8 of the camera's position; the overlay scales its click offsets by it.
    int32_t GetPanTiltStepScale();

    // The repeat in a second; a repeat still pending is cancelled first, so only one is ever
    // pending.
    void ScheduleRepeat();
    void CancelRepeatTimer();

    bool IsHeld();
    int32_t GetZone();

  private:
    void SendZoneCommand();
    // RemoveTimer, remembering an id whose callback may be running for the destructor.
    void DropTimer(NVR_Timer::TimerId& id);
    void ReapplySpeedClass();

    std::atomic<bool> destroying_{false};
    std::recursive_mutex movement_lock_;
    bool held_ = false;
    int32_t zone_ = int32_t(GMH_Zone::None);
    NVR_Timer::TimerId repeat_id_{-1, 0, 0};
    // The last repeat that could not be removed (it was running) and the one running now: the
    // timer service runs one callback at a time, so no older repeat can still be running.
    NVR_Timer::TimerId unremoved_{};
    NVR_Timer::TimerId firing_{};
};
