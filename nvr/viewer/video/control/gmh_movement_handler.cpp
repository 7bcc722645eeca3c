// The movement handler (see gmh_movement_handler.h).
#include "nvr/viewer/video/control/gmh_movement_handler.h"

#include <algorithm>
#include <array>
#include <utility>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"

namespace {

using D = GMH_Direction;

// Zone -> direction while held, by zone number 0..9.
constexpr std::array<std::pair<GMH_Zone, GMH_Direction>, 10> kHeldDirections = {{
    {GMH_Zone::Left, D::Left},
    {GMH_Zone::Right, D::Right},
    {GMH_Zone::Up, D::Up},
    {GMH_Zone::Down, D::Down},
    {GMH_Zone::UpRight, D::UpRight},
    {GMH_Zone::DownRight, D::DownRight},
    {GMH_Zone::DownLeft, D::DownLeft},
    {GMH_Zone::UpLeft, D::UpLeft},
    {GMH_Zone::ZoomIn, D::Tele},
    {GMH_Zone::ZoomOut, D::Wide},
}};

bool is_zoom_zone(int32_t zone) { return zone == int32_t(GMH_Zone::ZoomIn) || zone == int32_t(GMH_Zone::ZoomOut); }

}  // namespace

GMH_Direction GMH_DirectionOfZone(int32_t zone, bool held) {
    // On release, whatever is not a zoom zone, None included, maps to the pan/tilt stop.
    if (!held) return is_zoom_zone(zone) ? D::StopZoom : D::StopPanTilt;
    // Looked up rather than cast, because the two numberings differ: zone Left is 0, direction
    // Left is 8. A number missing from the table falls through to a stop, so it starts no
    // movement.
    for (const auto& [z, d] : kHeldDirections)
        if (int32_t(z) == zone) return d;
    return D::StopPanTilt;
}

GMH_CameraMovementHandler::GMH_CameraMovementHandler(int32_t hold_seconds, int32_t warning_seconds, int32_t priority,
                                                     KXC_CameraMgr* manager)
    : nvr_CameraControlClient(hold_seconds, warning_seconds, priority, manager) {}

GMH_CameraMovementHandler::~GMH_CameraMovementHandler() {
    // Set first: from now on a repeat returns early and ScheduleRepeat adds no new timer.
    destroying_ = true;
    // Sends the stop of a move still held, so it has to come before Disconnect.
    StopMove();
    // StopMove returns early when nothing is held, so the timer is dropped here in any case.
    CancelRepeatTimer();
    std::array<NVR_Timer::TimerId, 2> ids;
    {
        std::lock_guard lock(movement_lock_);
        // Copied under the lock, so the cancelling below can work without holding it.
        ids = {unremoved_, firing_};
    }
    // Not under the movement lock: a repeat that runs now takes it before it sees the flag.
    if (manager() != nullptr)
        for (const NVR_Timer::TimerId& id : ids)
            if (id.id > 0) (void)manager()->CancelTimer(id);
    // Detached before the base's destructor: no session thread calls into a half-destroyed client.
    Disconnect();
}

// ---- commands ----

void GMH_CameraMovementHandler::ReapplySpeedClass() {
    // A level of -1 is not written back.
    const int32_t level = GetPanTiltSpeedLevel();
    if (level != -1) SetPanTiltSpeedMode(level);
}

void GMH_CameraMovementHandler::Move(int32_t code) {
    Pin pin(*this, true);
    // With an empty pin neither the renewal nor the command goes out.
    if (!pin) return;
    RenewControl();
    pin->Move(GetCameraNumber(), code);
    if (code == int32_t(D::StopZoom)) ReapplySpeedClass();
}

bool GMH_CameraMovementHandler::MovePanTiltTo(int32_t pan, int32_t tilt) {
    Pin pin(*this, true);
    // The answer tells only whether there was a pin to command through, not whether the camera
    // reached the position.
    if (!pin) return false;
    RenewControl();
    pin->SetPanTilt(GetCameraNumber(), pan, tilt);
    return true;
}

bool GMH_CameraMovementHandler::ZoomTo(int32_t zoom) {
    Pin pin(*this, true);
    if (!pin) return false;
    RenewControl();
    pin->SetZoom(GetCameraNumber(), zoom);
    return true;
}

bool GMH_CameraMovementHandler::MovePtzTo(int32_t pan, int32_t tilt, int32_t zoom) {
    Pin pin(*this, true);
    if (!pin) return false;
    RenewControl();
    pin->MoveTo(GetCameraNumber(), pan, tilt, zoom);
    // This command carries a zoom as well, so the speed class is set again here as after a zoom
    // stop.
    ReapplySpeedClass();
    return true;
}

int32_t GMH_CameraMovementHandler::GetPanTiltStepScale() {
    Pin pin(*this, true);
    int32_t camera = GetCameraNumber(), pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 0;
    if (pin) (void)pin->GetPtzPosition(camera, pan, tilt, zoom, backlight);
    // Without a pin zoom stays 0 and the floor gives 200 / 8 = 25; a zoom of 1000 gives 125.
    return std::max(zoom, 200) / 8;
}

// ---- held moves ----

void GMH_CameraMovementHandler::SendZoneCommand() { Move(int32_t(GMH_DirectionOfZone(zone_, held_))); }

bool GMH_CameraMovementHandler::StartMove(int32_t zone) {
    // ScheduleRepeat and the other helpers lock again on the same thread, which is why the mutex
    // is recursive. A second StartMove during a held move replaces the zone and the pending
    // repeat.
    std::lock_guard lock(movement_lock_);
    zone_ = zone;
    held_ = true;
    // Scheduled before the command, whose renewal then lies less than a second before the
    // repeat's: the session's countdown never sees two ticks without a renewal.
    ScheduleRepeat();
    SendZoneCommand();
    return true;
}

bool GMH_CameraMovementHandler::StopMove() {
    std::lock_guard lock(movement_lock_);
    if (!held_) return false;
    // Cleared before SendZoneCommand, which then picks a stop instead of the direction. The zone
    // is reset only afterwards, because it decides between the zoom stop and the pan/tilt stop.
    held_ = false;
    CancelRepeatTimer();
    SendZoneCommand();
    zone_ = int32_t(GMH_Zone::None);
    return true;
}

int32_t GMH_CameraMovementHandler::OnRepeatTimer(NVR_Timer::TimerId id) {
    if (destroying_) return 0;
    std::lock_guard lock(movement_lock_);
    // Recorded before the check for an outdated repeat, so the destructor also waits for one that
    // is about to return.
    firing_ = id;
    // A repeat that was replaced or cancelled after the service took it for running.
    if (destroying_ || id.id != repeat_id_.id) return 0;
    // This timer has already fired; forgetting its id keeps ScheduleRepeat from trying to remove
    // it.
    repeat_id_ = {};
    if (!held_) return 0;
    ScheduleRepeat();  // first, as in StartMove
    RenewControl();
    return 1;
}

void GMH_CameraMovementHandler::DropTimer(NVR_Timer::TimerId& id) {
    // When removal fails, the id moves to unremoved_ for the destructor to cancel. The caller's id
    // is cleared either way.
    if (id.id > 0 && manager() != nullptr && !manager()->RemoveTimer(id)) unremoved_ = id;
    id = {};
}

void GMH_CameraMovementHandler::ScheduleRepeat() {
    std::lock_guard lock(movement_lock_);
    DropTimer(repeat_id_);
    // Comes after the drop, so during destruction a pending repeat is still removed but not
    // replaced.
    if (destroying_ || manager() == nullptr) return;
    repeat_id_ = manager()->AddTimer(int32_t(kxc_WaitTime(kxc_Wait::MoveRepeat).count()),
                                     NVR_MakeTimerCallback(this, &GMH_CameraMovementHandler::OnRepeatTimer));
}

void GMH_CameraMovementHandler::CancelRepeatTimer() {
    std::lock_guard lock(movement_lock_);
    DropTimer(repeat_id_);
}

bool GMH_CameraMovementHandler::IsHeld() {
    std::lock_guard lock(movement_lock_);
    return held_;
}

int32_t GMH_CameraMovementHandler::GetZone() {
    std::lock_guard lock(movement_lock_);
    return zone_;
}
