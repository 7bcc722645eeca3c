// Recording control on the Proc thread: per frame whether it is recorded
// (schedule, triggers, sampling, motion detection), events with their
// pre-event and post-event times, pending events, re-evaluation of a
// camera's working settings, triggers and load reduction.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/lib/recording/motion/motion.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/control/re_schedule.h"

struct CameraEntry;

// Sets the Proc hooks and dispatch rows of the recording control (before Proc starts).
void re_RecordingInstall();

// Proc requests.
void re_ProcFrame(CameraEntry* camera, FrameSlot* f);
// Takes over the request's reference on `e` (none: flush the pending events).
void re_ProcEvent(CameraEntry* camera, EngineEvent* e);
void re_Reevaluate(CameraEntry* camera);
void re_ReevaluateAll();
// Hands a deleted camera to its drive (file request 1039); without a drive
// that takes it, destroys it at once.
void re_CameraToDrive(CameraEntry* camera);
void re_FlushPending(CameraEntry* camera);

// Copies into `working` the values whose flags the merged record carries;
// a full merge takes the rate too and keeps the highest rate seen.
void re_MergeSettings(ReModeSettings& working, const ReModeSettings& merged, bool full);
void re_ApplyCameraSettings(CameraEntry* camera);

// Picture-size class of a picture: 0 below 76800 pixels, 1 below 153600, else 2.
inline int32_t re_PictureSizeClass(int64_t width, int64_t height) {
    const int64_t pixels = width * height;
    return pixels < 76800 ? 0 : (pixels < 153600 ? 1 : 2);
}

// JPEG header: the camera's motion sensitivity (APP0 "KX" byte 22) and the
// picture size (SOF0). 0, or -1 when no SOF0 was found.
[[nodiscard]] int re_ParseJpegHeader(CameraEntry* camera, const uint8_t* data, uint32_t len);
// Engine-side motion detection on one image frame.
void re_DetectMotion(CameraEntry* camera, FrameSlot* f);
// The detector settings of a period's MOTION settings: level from BLOCK,
// area from AREA (percent), hold from TIME (seconds), region from REGION.
void re_MotionSettingsApply(const ReMotionSettings& m, motion_state* s);

// A camera event: created, formatted and posted to Proc (COMA is recorded
// as COMM; RECD 1 sets the last recorded time to now). Priority 0 takes the
// code's current priority.
void re_CameraEvent(CameraEntry* camera, const ReTime* time, int32_t code, int32_t state, int32_t value,
                    const ReEventValues& values = {}, int32_t priority = 0);
// The same straight into the pending list (Proc only).
void re_CameraSystemEvent(CameraEntry* camera, const ReTime* time, int32_t code, int32_t state, int32_t value,
                          const ReEventValues& values = {});

// Triggers (type 1 operator, 2 event end), under the camera's lock.
void re_AddTrigger(CameraEntry* camera, uint32_t type, const ReTime* stop, const ReModeSettings& settings,
                   uint32_t priority, std::u16string_view user, std::u16string_view description);
void re_RemoveTrigger(CameraEntry* camera, uint32_t type);
// An operator's recording request: the period's operator settings for
// `duration_ms` (0: the period's duration), OPER 1 with the pre-event
// frames, then a re-evaluation. -1 when the period does not allow it.
[[nodiscard]] int re_OperatorTrigger(CameraEntry* camera, std::u16string_view user,
                                     std::u16string_view description, int32_t duration_ms);

// Load reduction.
void re_ObserveLoad(CameraEntry* camera, FrameSlot* f);
// true when a camera's rate was lowered: `camera`, or the one with the
// highest rate. Nothing happens before the high-load duration has passed
// since `start` unless `force` (an overfull queue, a drive far behind).
// With `registry_busy`, the registry lock is only tried (the caller holds
// locks that come after it): when another thread has it, nothing happens
// and *registry_busy is set.
bool re_ReduceLoad(uint32_t now, uint32_t start, CameraEntry* camera, bool force,
                   bool* registry_busy = nullptr);
// true when the most reduced camera got one reduction back; nothing before
// the low-load duration has passed since `start`. `registry_busy` as above.
bool re_RestoreLoad(uint32_t now, uint32_t start, bool* registry_busy = nullptr);
// Frame-rate control (GENERAL FRAMERATECONTROL) is on.
bool re_LoadReductionOn();
uint32_t re_ReduceFactor(uint32_t n);
uint32_t re_CameraReducedRate(const CameraEntry* camera);
// Back to the full rate (a period reset) when the load state is 1.
void re_RestoreFullRate(CameraEntry* camera);
// The camera's load reduction undone (a new file set, a flush; on the
// camera's drive, without any lock held). With `report`, and frame-rate
// control 1, the change is logged (and recorded) and RFCH 0 raised.
void re_LoadReductionClear(CameraEntry* camera, bool report);
void re_LoadStateReset();

// Timers of a camera on the Win thread: the schedule end (and preset tour).
inline constexpr uint32_t RE_CAMERA_TIMER_SCHEDULE = 1;
inline constexpr uint32_t RE_CAMERA_TIMER_TOUR = 2;
struct ReCameraTimerHooks {
    void (*arm)(CameraEntry* camera, uint32_t which, uint32_t ms) = nullptr;
    void (*kill)(CameraEntry* camera, uint32_t which) = nullptr;
};
// The default hooks arm one-shot timers on the Win loop whose expiry posts a
// re-evaluation of the camera.
void re_SetCameraTimerHooks(const ReCameraTimerHooks& hooks);
void re_KillCameraTimers(CameraEntry* camera);

// Preset tour. The tour timer's expiry marks the tour step due; the
// re-evaluation it posts moves on to the next stop once the camera stands at
// its current one (and the server's control right is held).
void re_PresetTourTimer(CameraEntry* camera);
// The connection lost the control right: the tour goes on after `ms`
// (callable under the connection's locks: takes no camera lock).
void re_PresetTourRestart(CameraEntry* camera, uint32_t ms);
// A schedule change: the tour starts again from its first stop.
void re_PresetTourStop(CameraEntry* camera);

// The communication state of one camera after a change of its sockets' error
// bits (the socket layer calls it): one COMM 1 per outage and one COMM 0 at
// its end (value 31000 after a refused recording-mode stream), COMA likewise
// for the audio socket. Returns the audio socket's error bits, which become 3
// when the server answered that it sends no audio.
struct ReCommBits {
    uint32_t command = 0, event = 0, image = 0, audio = 0;
    bool audio_update = false;    // the change was on the audio socket
    bool audio_answered = false;  // the server answered the audio information request
    bool sends_audio = true;
    ReTime pending_since;
};
uint32_t re_CommStateUpdate(CameraEntry* camera, const ReCommBits& bits);
