// Recording control: frame and event handling on Proc, pending events,
// re-evaluation from schedules and triggers, settings merge, load reduction.
#include "nvr/recordingengine/control/re_record.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/storage/re_filereq.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_settings.h"
#include "nvr/recordingengine/re_win.h"
#include "platform/text/utf.h"

namespace {

// The timer id is timer_base plus the timer's number, so a camera's schedule and tour timers are
// armed and killed independently. The expiry itself changes no settings; it posts a re-evaluation
// to Proc, where the server and camera locks can be taken in their order.
void win_arm(CameraEntry* c, uint32_t which, uint32_t ms) {
    // Killed when the camera is deleted, before it can be destroyed. The tour
    // timer's step runs in the re-evaluation it posts (Proc holds the camera).
    (void)re_WinSetTimer(c->timer_base + which, std::chrono::milliseconds(ms), [c, which] {
        // The tour's expiry has to be noted before the post: tour_step, run by the re-evaluation,
        // moves the tour on only if it finds tour_due set.
        if (which == RE_CAMERA_TIMER_TOUR) re_PresetTourTimer(c);
        (void)re_PostReevaluate(c);
    });
}
void win_kill(CameraEntry* c, uint32_t which) {
    (void)re_WinKillTimer(c->timer_base + which);
}

// Guards the hook pair and stays held while a hook runs. It is taken under the camera's lock in
// tour_step and re_PresetTourStop, and it is not recursive, so a hook must not arm or kill a timer
// through the functions here.
std::mutex g_timer_lock;
ReCameraTimerHooks g_timers{win_arm, win_kill};

// Start ticks of the present stretch of high and of low load, and the Proc backlog at the previous
// observation. re_ObserveLoad compares the stretches with the configured durations before it
// changes a camera's rate by one step.
struct LoadState {
    std::mutex lock;
    uint32_t high_start = 0;
    uint32_t low_start = 0;
    int32_t last_pending = 0;
    bool started = false;
};
LoadState& load() {
    static LoadState s;
    return s;
}

uint32_t frame_rate_control() {
    std::lock_guard lock(re_SettingsLock());
    return re_Settings().frame_rate_control;
}

void arm_timer(CameraEntry* c, uint32_t which, uint32_t ms) {
    std::lock_guard lock(g_timer_lock);
    if (g_timers.arm) g_timers.arm(c, which, ms);
}

// Hook adapters for the Proc posting functions.
bool hook_is_image(const FrameSlot* f) {
    return f->kind == RE_KIND_IMAGE;
}
void hook_set_queued(FrameSlot* f, bool queued) {
    if (queued)
        f->flags.fetch_or(RE_FRAME_QUEUED);
    else
        f->flags.fetch_and(~RE_FRAME_QUEUED);
}
bool hook_deleting(const CameraEntry* c) {
    return re_CameraDeleting(c);
}

void on_frame(EngineThread*, ReMessage& m) {
    re_ProcFrame(reinterpret_cast<CameraEntry*>(m.wparam), reinterpret_cast<FrameSlot*>(m.lparam));
}
void on_event(EngineThread*, ReMessage& m) {
    re_ProcEvent(reinterpret_cast<CameraEntry*>(m.wparam), reinterpret_cast<EngineEvent*>(m.lparam));
}
// A zero wparam asks for all cameras; otherwise it carries the camera pointer.
void on_reevaluate(EngineThread*, ReMessage& m) {
    if (m.wparam != 0)
        re_Reevaluate(reinterpret_cast<CameraEntry*>(m.wparam));
    else
        re_ReevaluateAll();
}
void on_to_drive(EngineThread*, ReMessage& m) {
    re_CameraToDrive(reinterpret_cast<CameraEntry*>(m.wparam));
}

// Until mpeg4 is set, as re_ProcFrame does on a camera's first MPEG-4 fragment, the image queue
// counts as the camera's video.
FrameQueue* video_queue(CameraEntry* c) {
    return c->mpeg4 ? c->fragment.get() : c->image.get();
}

// Hands the frames from before an event to the drive. The window runs from t minus pre_ms up to
// but not including t: with t at 100 s and pre_ms 5000 it covers 95 s to just under 100 s. Audio
// goes with the same window and rate; no pre-event time or a zero rate hands over nothing.
void hand_over(CameraEntry* c, const ReTime& t, int32_t pre_ms, uint32_t rate) {
    if (pre_ms <= 0 || rate == 0) return;
    const ReTime start = re_TimeFromMs(re_TimeMs(t) - pre_ms);
    (void)re_FrameQueueHistory(c, video_queue(c), start, t, rate);
    if (c->audio) (void)re_FrameQueueHistory(c, c->audio.get(), start, t, rate);
}

// The caller holds the camera's lock. The list takes over the event's reference, which
// re_FlushPending gives back after dispatching it.
void pending_insert(CameraEntry* c, EngineEvent* e) {
    // upper_bound puts an event behind those of the same time, so equal times keep their order of
    // arrival. The list stays sorted by time, which re_FlushPending relies on when it takes events
    // from the front.
    auto pos = std::upper_bound(
        c->pending.begin(), c->pending.end(), e,
        [](const EngineEvent* a, const EngineEvent* b) { return re_TimeBefore(a->time, b->time); });
    c->pending.insert(pos, e);
    c->has_pending = true;
}

uint32_t clamp_priority(uint32_t p) {
    return p < 1 ? 1 : (p > 5 ? 5 : p);
}

// The priority a sensor or motion event is written with: its schedule block's,
// else the code's configured one, else the block's as the trigger rounds take
// it (a block without PRI counts as priority 1 there). Event files and the
// viewers know priorities 1 to 5 only; the code's own default is 0.
int32_t schedule_event_priority(const ReEventSettings& ev, int32_t code_priority) {
    if (ev.priority >= 1 && ev.priority <= 5) return int32_t(ev.priority);
    if (code_priority >= 1 && code_priority <= 5) return code_priority;
    // Reached when neither priority is within 1 to 5. A block priority of 0 becomes 1 and one of 9
    // becomes 5, the same round in which re_Reevaluate merges the block.
    return int32_t(clamp_priority(ev.priority));
}

// Turns a factor in tenths of a percent into text: 640 gives "64.0" and 1000 gives "100.0".
std::u16string tenths_text(uint32_t v) {
    return platform::text::utf8_to_utf16(std::to_string(v / 10) + "." + std::to_string(v % 10));
}

void log_rate_change(CameraEntry* c, uint32_t old_factor, uint32_t new_factor) {
    const std::u16string text = tenths_text(old_factor) + u" -> " + tenths_text(new_factor);
    log_errorw(u"Camera %s: Effective recording rate (%s %%)\n", re_CameraName(c).c_str(), text.c_str());
}

// Recomputes the rate in effect from full_rate and the reduction steps, or 0 while the camera is
// not recording. It has to follow a change to recording, full_rate or reductions, since
// re_ProcFrame samples frames by c->rate alone.
void apply_rate(CameraEntry* c) {
    c->rate = c->recording ? re_CameraReducedRate(c) : 0;
}

// ---- preset tour

uint32_t tour_count(const CameraEntry* c) {
    if (!c->period_valid) return 0;
    const NvrRecMode& m = c->period.base.m;
    if (m.tour_on == 0 || m.tour_count < 1) return 0;
    // The cap keeps a stop index below this count inside the period's array of tour stops,
    // whatever count the settings carry.
    return static_cast<uint32_t>(std::min<int32_t>(m.tour_count, int32_t(kNvrTourStops)));
}

// The stop's preset index (the document counts presets from 1); -2 none.
int32_t stop_preset(const NvrTourStop& stop) {
    // Preset 1 of the document becomes index 0. Callers test for >= 0, and -2 is also what
    // apply_outputs passes to get the link's facts without a preset.
    return stop.preset >= 1 ? stop.preset - 1 : -2;
}

// The camera stands at the stop's preset (within the camera's limits; a
// KX-R6 within 12 on both axes). A preset without a stored position counts
// as reached.
bool stop_reached(const ReLinkFacts& f) {
    if (!f.preset_known) return true;
    const int32_t slack = f.type == NVR_CAMSVR_TYPE_KX_R6 ? 12 : 0;
    return std::abs(f.pan - f.preset_pan) <= slack && std::abs(f.tilt - f.preset_tilt) <= slack;
}

// A stop without a preset moves at these speeds.
constexpr int32_t kTourDefaultPtSpeed = 8000, kTourDefaultZoomSpeed = 8;

// Time for the move to the stop (the larger of the pan and tilt distances at
// its pan-tilt speed) and its dwell time, plus 1.5 s (2 s without dwell).
// Armed by the timer's expiry, a pan-tilt speed of 0 moves in 1000 ms; armed
// by a re-evaluation (the tour's start), it counts as 1.
uint32_t stop_ms(const NvrTourStop& stop, const ReLinkFacts& f, bool known, bool expiry) {
    const int64_t speed = stop_preset(stop) >= 0 ? stop.a : kTourDefaultPtSpeed;
    int64_t ms = 0;
    if (expiry && speed <= 0) {
        ms = 1000;
    } else if (known && f.preset_known) {
        // The two axes move together, so the longer distance sets the time: 4000 in pan and 1000
        // in tilt at speed 8000 take 500 ms, and a dwell of 10 s makes that 500 + 10000 + 1500 =
        // 12000 ms. If the position is not known, the move counts as 0.
        ms = std::max(std::abs(int64_t(f.pan) - f.preset_pan), std::abs(int64_t(f.tilt) - f.preset_tilt)) *
             1000 / std::max<int64_t>(speed, 1);
    }
    ms += int64_t(std::max(stop.c, 0)) * 1000 + (stop.c > 0 ? 1500 : 2000);
    return static_cast<uint32_t>(std::min<int64_t>(ms, 0x7fffffff));
}

// The tour's part of a re-evaluation (server and camera locks held): the
// working settings take the current stop's preset and speeds; the timer's
// expiry moves on to the next stop once the camera has reached this one.
void tour_step(CameraEntry* c) {
    const uint32_t count = tour_count(c);
    // Reading the flag also clears it, so one expiry moves the tour by at most one stop, however
    // many re-evaluations follow for other reasons.
    const bool fired = c->tour_due.exchange(false);
    // The period has no tour: stop a timer left from an earlier period and go back to the first
    // stop, where the next tour then begins.
    if (count == 0) {
        if (c->tour_running.exchange(false)) {
            std::lock_guard lock(g_timer_lock);
            if (g_timers.kill) g_timers.kill(c, RE_CAMERA_TIMER_TOUR);
        }
        c->tour_stop = 0;
        return;
    }
    const NvrRecMode& m = c->period.base.m;
    // A new period may list fewer stops than the one in which the index was reached, so it is
    // brought into range before it indexes the array.
    if (c->tour_stop < 0 || uint32_t(c->tour_stop) >= count) c->tour_stop = 0;
    ReLinkFacts f;
    bool known = re_CamsvrLinkFacts(c, stop_preset(m.tour[c->tour_stop]), &f);
    uint32_t ms = 0;
    if (fired) {
        // The timer has run out, so clearing the flag lets the end of this function arm the next
        // one.
        c->tour_running = false;
        if (known && !f.control) {
            // The server's control right is elsewhere: look again in a second.
            ms = 1000;
        } else if (!known || stop_reached(f)) {
            // On to the next stop, from the last back to the first: with 3 stops, 2 becomes 0. The
            // facts are read again because f still describes the stop just left. If the camera is
            // known not to have arrived, the index stays and the wait is worked out again from the
            // remaining distance.
            c->tour_stop = int32_t((uint32_t(c->tour_stop) + 1) % count);
            known = re_CamsvrLinkFacts(c, stop_preset(m.tour[c->tour_stop]), &f);
        }
    }
    const NvrTourStop& stop = m.tour[c->tour_stop];
    // These writes count only because re_Reevaluate has already copied the period's base settings
    // into working. Triggers are merged afterwards, so one with its own preset overrides the
    // tour's stop.
    ReModeSettings& w = c->working;
    if (stop_preset(stop) >= 0) {
        w.present |= RE_SET_PRESET;
        w.m.preset = stop_preset(stop);
        w.m.pt_speed = std::max(stop.a, 1);
        w.m.zoom_speed = std::max(stop.b, 1);
    } else {
        w.m.pt_speed = kTourDefaultPtSpeed;
        w.m.zoom_speed = kTourDefaultZoomSpeed;
    }
    // A tour timer already running is left alone. Otherwise each re-evaluation for an event or a
    // trigger would start the wait again and hold the camera at its stop.
    if (!c->tour_running.exchange(true))
        arm_timer(c, RE_CAMERA_TIMER_TOUR, ms != 0 ? ms : stop_ms(stop, f, known, fired));
}

// Outputs of the period's base settings: mode 1 (on-off) sets the camera's
// bit in the server's mask of that output, mode 2 (linked to the night mode)
// while the camera reports night mode.
void apply_outputs(CameraEntry* c) {
    // The masks are shared by the cameras of the server, one bit per slot, so they are changed
    // under the server's lock, which re_Reevaluate holds here. A camera touches only its own bit,
    // and without a valid period it clears that bit in all three masks.
    uint32_t* masks[3] = {&c->server->out_mask, &c->server->out_mask2, &c->server->out_mask3};
    const uint32_t bit = 1u << c->slot;
    ReLinkFacts f;
    const bool known = re_CamsvrLinkFacts(c, -2, &f);
    for (int i = 0; i < 3; ++i) {
        uint32_t mode = 0;
        if (c->period_valid && c->period.base.m.set_outputs != 0) {
            if (c->period.base.m.outputs[i] == NVR_SENSOR_ON_OFF) mode = 1;
            if (c->period.base.m.outputs[i] == NVR_SENSOR_LINK) mode = 2;
        }
        const bool on = mode == 1 || (mode == 2 && known && f.night >= 1 && f.night <= 6);
        if (on)
            *masks[i] |= bit;
        else
            *masks[i] &= ~bit;
    }
}

// Milliseconds from local time to the period's end on the same day: at 10:59:58.250 with an end of
// 11:00:00 it is 2 * 1000 - 250 = 1750. The result is zero or negative once the end has passed;
// re_Reevaluate then uses a short wait instead.
int64_t ms_to_period_end(const RePeriod& p, const struct tm& local, uint16_t ms) {
    const int64_t now_s = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const int64_t end_s = int64_t(p.eh) * 3600 + p.em * 60 + p.es;
    return (end_s - now_s) * 1000 - ms;
}

}  // namespace

// A null arm hook brings back the built-in pair. A set with arm but no kill is accepted, which is
// why kill is tested before use.
void re_SetCameraTimerHooks(const ReCameraTimerHooks& hooks) {
    std::lock_guard lock(g_timer_lock);
    g_timers = hooks.arm != nullptr ? hooks : ReCameraTimerHooks{win_arm, win_kill};
}

void re_KillCameraTimers(CameraEntry* c) {
    std::lock_guard lock(g_timer_lock);
    if (g_timers.kill == nullptr) return;
    g_timers.kill(c, RE_CAMERA_TIMER_SCHEDULE);
    g_timers.kill(c, RE_CAMERA_TIMER_TOUR);
}

// Runs on the timer's expiry and takes no lock: both flags are atomic, and tour_step reads them
// later under the camera's lock.
void re_PresetTourTimer(CameraEntry* c) {
    // The step itself runs in the re-evaluation the expiry posts.
    c->tour_running = false;
    c->tour_due = true;
}

// Restarts the wait at the current stop with the caller's time. Setting tour_running first keeps a
// re-evaluation that comes in between from arming a timer with its own computed time.
void re_PresetTourRestart(CameraEntry* c, uint32_t ms) {
    // No camera lock: the connection calls this under its socket's locks.
    c->tour_running = true;
    arm_timer(c, RE_CAMERA_TIMER_TOUR, ms);
}

void re_PresetTourStop(CameraEntry* c) {
    std::lock_guard clock(c->lock);
    // An expiry noted but not yet handled is forgotten too, or the next re-evaluation would take
    // it as a reason to leave the first stop.
    c->tour_due = false;
    c->tour_stop = 0;
    if (c->tour_running.exchange(false)) {
        std::lock_guard lock(g_timer_lock);
        if (g_timers.kill) g_timers.kill(c, RE_CAMERA_TIMER_TOUR);
    }
}

// Connects this code to Proc: the hooks let the posting functions hold, flag and drop frames,
// events and cameras without knowing their types, and the table sends the four message kinds to
// the on_ adapters, which cast the parameters back to pointers.
void re_RecordingInstall() {
    ReProcHooks h;
    h.frame_is_image = hook_is_image;
    h.observe_load = re_ObserveLoad;
    h.frame_set_queued = hook_set_queued;
    h.frame_hold = re_FrameHold;
    // A refused frame stays for pre-event recording until the purge frees it.
    h.frame_release = re_FrameDrop;
    h.event_hold = re_EventHold;
    h.event_release = re_EventRelease;
    h.camera_deleting = hook_deleting;
    h.camera_hold = re_CameraHold;
    h.camera_release = re_CameraRelease;
    h.frame_rate_control = frame_rate_control;
    re_SetProcHooks(h);
    ReDispatch& t = re_ProcDispatchTable();
    t.set(RE_PROC_FRAME, on_frame);
    t.set(RE_PROC_EVENT, on_event);
    t.set(RE_PROC_REEVALUATE, on_reevaluate);
    t.set(RE_PROC_CAMERA_TO_DRIVE, on_to_drive);
}

// ---- frames -----------------------------------------------------------------------

int re_ParseJpegHeader(CameraEntry* c, const uint8_t* d, uint32_t len) {
    const uint32_t type = c->server->type;
    int found = -1;
    // Starts at 2, behind the start-of-image marker. The condition keeps the marker and its two
    // length bytes inside the data, so an empty or tiny frame falls straight through and returns
    // -1.
    for (uint32_t i = 2; i + 4 <= len;) {
        if (d[i] != 0xFF) break;
        const uint8_t marker = d[i + 1];
        // End of image or start of scan: compressed picture data follows the scan header, and it
        // can't be walked by segment lengths.
        if (marker == 0xD9 || marker == 0xDA) break;
        // The big-endian length counts its own two bytes but not the marker, hence the step of 2 +
        // seg. A value under 2 can't be valid, and a segment reaching past the frame ends the
        // walk, so the reads below stay inside the data.
        const uint32_t seg = (uint32_t(d[i + 2]) << 8) | d[i + 3];
        if (seg < 2 || i + 2 + seg > len) break;
        const uint8_t* p = d + i;  // p[0] = 0xFF
        // With seg at least 21, p[22] is still within the segment, whose last byte is p[seg + 1].
        if (marker == 0xE0 && seg >= 21 && p[4] == 'K' && p[5] == 'X') {
            int32_t v = p[22];
            // On these types the values 0 to 4 are steps mapped to 10, 30, 50, 70 and 90; larger
            // values are taken as they are.
            if (nvrxml_camsvr_is_kx_r3_or_r6(type) && v <= 4) v = 10 + 20 * v;
            c->sensitivity = v;
        }
        // Baseline frame header: after the length and the precision byte come height and then
        // width, two bytes each. seg >= 8 covers p[8], the last byte read.
        if (marker == 0xC0 && seg >= 8) {
            const int32_t h = (p[5] << 8) | p[6];
            const int32_t w = (p[7] << 8) | p[8];
            if (!nvrxml_camsvr_is_axis(type)) {
                c->width = w;
                c->height = h;
            }
            const int32_t cls = re_PictureSizeClass(w, h);
            // The first frame, or one of another size class, while the
            // settings ask for a picture size: the connection sets the stream
            // up again when its pictures are not of that size.
            const bool sized = (c->working.present & RE_SET_R) && c->working.m.r >= 0 && c->working.m.r <= 2;
            // Compared before size_class is overwritten. The restart hangs on a change, so a
            // camera that keeps sending another size than asked for is not restarted at each
            // frame.
            const bool changed = cls != c->size_class;
            c->size_class = cls;
            if (sized && changed) re_CamsvrLinkRestartImage(c);
            found = 0;
        }
        i += 2 + seg;
    }
    return found;
}

void re_MotionSettingsApply(const ReMotionSettings& m, motion_state* s) {
    s->level = m.block;
    s->area = static_cast<float>(m.area / 1000.0);
    // The settings hold thousandths: a time of 2500 becomes 2.5.
    s->hold = static_cast<float>(m.time / 1000.0);
    s->rearm = 0;
    // A rectangle of four zeros stands for no area set and becomes the full 80 by 60 field.
    if (m.x1 == 0 && m.y1 == 0 && m.x2 == 0 && m.y2 == 0) {
        s->x1 = 0, s->y1 = 0, s->x2 = 80, s->y2 = 60;
    } else {
        s->x1 = m.x1, s->y1 = m.y1, s->x2 = m.x2, s->y2 = m.y2;
    }
}

// Runs the detector on an image frame and turns its start and end into MOTN events for area 1. It
// does nothing when the period has motion detection off or leaves it to the camera server, whose
// reports come through re_MotionReport.
void re_DetectMotion(CameraEntry* c, FrameSlot* f) {
    if (!c->period_valid) return;
    const ReMotionSettings& m = c->period.motion;
    if (!(m.flags & RE_MOTION_ENABLED) || (m.flags & RE_MOTION_BY_CAMSVR)) return;
    if (!re_FrameIsSampled(f->queue, f, m.rate)) return;
    // Applied at each sampled frame, so new settings of a period take effect at once while the
    // detector's on state carries over.
    re_MotionSettingsApply(m, &c->motion);
    // Read before motion_detect, which works on this same state. The comparison afterwards lets an
    // event out only on a real change, not on a restart while motion is already on.
    const bool was_on = c->motion.on;
    const uint32_t type = c->server->type;
    const int r =
        motion_detect(&c->motion, f->data, f->used, nullptr, nullptr, nvrxml_camsvr_is_kx_r3_or_r6(type));
    if ((r == motion_restarted || r == motion_started) && !was_on) {
        // Nothing reads m after the event: handled in place, the event re-evaluates the camera and
        // replaces c->period, to which m refers.
        if (m.events[0].enabled) re_CameraEvent(c, &f->time, NVR_EVENT_MOTN, 1, 1);
    } else if (r == motion_ended && was_on) {
        c->motion.on = false;
        if (m.events[0].enabled) re_CameraEvent(c, &f->time, NVR_EVENT_MOTN, 0, 1);
    }
}

// Handles one frame taken from Proc's queue: parse or detect, record if sampled, then mark it
// handled, drop Proc's reference and purge by age. The last steps run for incomplete frames and
// deleted cameras too, so that the queue keeps moving.
void re_ProcFrame(CameraEntry* c, FrameSlot* f) {
    f->flags.fetch_and(~RE_FRAME_QUEUED);
    FrameQueue* q = f->queue;
    // Done before the locks below: re_ReduceLoad waits for the registry lock here, and that one
    // comes before the server's and the camera's.
    if (c->force_reduce.exchange(false)) (void)re_ReduceLoad(re_Ticks(), 0, c, true);
    if (!re_CameraDeleting(c)) {
        // Lock order: server, camera (a motion event re-evaluates in place).
        std::lock_guard svlock(c->server->lock);
        std::lock_guard clock(c->lock);
        std::lock_guard slock(f->lock);
        // A frame that is not complete is neither parsed nor recorded; its data and time may still
        // be unfinished.
        const uint32_t fl = f->flags.load(std::memory_order_acquire);
        if (fl & RE_FRAME_COMPLETE) {
            if (f->kind == RE_KIND_IMAGE) {
                (void)re_ParseJpegHeader(c, f->data, f->used);
                re_DetectMotion(c, f);
            } else if (f->kind == RE_KIND_MPEG4) {
                c->mpeg4 = true;
                f->convert = true;
            }
            if (re_FrameIsSampled(q, f, c->rate)) {
                if (f->kind == RE_KIND_MPEG4) c->frag_rate = c->rate;
                // The first recorded video frame of a new hour raises RCNT: from second 3599 to
                // second 3600 the quotient goes from 0 to 1. The test has to come before
                // last_recorded is overwritten below.
                if (f->kind != RE_KIND_AUDIO && c->last_recorded_set &&
                    f->time.sec / 3600 != c->last_recorded.sec / 3600)
                    re_CameraEvent(c, &f->time, NVR_EVENT_RCNT, 1, -1);
                (void)re_FramePostToDrive(c, f);
                c->last_recorded = f->time;
                c->last_recorded_set = true;
            } else {
                // A block whose first byte is 5 is a silence mark and goes to the drive even when
                // the sampling leaves it out. The size test comes first because an empty block has
                // no first byte.
                if (f->kind == RE_KIND_AUDIO && f->used > 0 && f->data[0] == 5)
                    (void)re_FramePostToDrive(c, f);
                if (f->kind == RE_KIND_AUDIO && c->last_recorded_set) {
                    const ReTime now = re_Now();
                    // last_recorded is moved on by video and audio alike, so the mark is written
                    // once nothing of this camera has been recorded for five seconds.
                    if (re_TimeMs(now) - re_TimeMs(c->last_recorded) >= 5000) {
                        // A silence mark tells the writer the audio stopped here.
                        if (FrameSlot* s = re_FrameAlloc(c, q, 1)) {
                            const uint8_t five = 5;
                            (void)re_FrameAppend(s, &five, 1);
                            (void)re_FrameComplete(s, now, 0);
                            (void)re_FramePostToDrive(c, s);
                            s->flags.fetch_or(RE_FRAME_HANDLED);
                            // Gives back the filler's reference from re_FrameAlloc. The post to
                            // the drive took one of its own, so a mark that was posted outlives
                            // this release.
                            re_FrameRelease(s);
                        }
                        // Limits it to one mark per pause; recording the next frame, or a RECD
                        // start, sets the flag again.
                        c->last_recorded_set = false;
                    }
                }
                if (f->kind == RE_KIND_MPEG4) c->frag_rate = 0;
            }
        }
        f->flags.fetch_or(RE_FRAME_HANDLED);
    } else {
        f->flags.fetch_or(RE_FRAME_HANDLED);
    }
    {
        std::lock_guard qlock(q->lock);
        // The frame after this one is now the oldest not handled, wrapping at the end of the
        // slots: with n = 100, index 99 leads to 0. re_FlushPending reads proc to decide how far
        // events may go.
        q->proc = (f->index + 1) % q->n;
    }
    // Copied before the reference is dropped, since the slot may be freed and taken again after
    // that.
    const ReTime t = f->time;
    re_FrameDrop(f);
    re_FrameQueuePurge(q, t);
    // Events waiting for the frames before them may go now.
    bool pending = false;
    {
        std::lock_guard clock(c->lock);
        pending = c->has_pending;
    }
    if (pending) re_FlushPending(c);
}

// ---- events -----------------------------------------------------------------------

void re_FlushPending(CameraEntry* c) {
    std::vector<EngineEvent*> due;
    {
        std::lock_guard clock(c->lock);
        // Events go out up to the present or up to the next unhandled image frame, whichever is
        // earlier, so they keep their place among the frames. With events at 10.0 and 10.4 s and
        // the next frame at 10.2 s, only the first one goes.
        int64_t bound = re_TimeMs(re_Now());
        if (FrameQueue* q = c->image.get()) {
            std::lock_guard qlock(q->lock);
            const FrameSlot& next = q->slots[q->proc];
            // proc equal to write means no frame is waiting. A slot still being filled does not
            // hold events back, as its time is set only when it is completed.
            if (q->proc != q->write && (next.flags.load() & RE_FRAME_IN_USE) &&
                (next.flags.load() & RE_FRAME_COMPLETE))
                bound = std::min(bound, re_TimeMs(next.time));
        }
        size_t n = 0;
        while (n < c->pending.size() && re_TimeMs(c->pending[n]->time) <= bound) ++n;
        // The due events are moved out under the lock and dispatched after it is released. No
        // other caller can find them in the list, and they leave in time order.
        due.assign(c->pending.begin(), c->pending.begin() + static_cast<ptrdiff_t>(n));
        c->pending.erase(c->pending.begin(), c->pending.begin() + static_cast<ptrdiff_t>(n));
        c->has_pending = !c->pending.empty();
    }
    for (EngineEvent* e : due) {
        re_EventDispatch(e);
        re_EventRelease(e);
    }
}

// Takes over one reference to the event and either releases it or passes it to the pending list. A
// null event is a request to flush the list; a null camera or one being deleted just gives the
// event back.
void re_ProcEvent(CameraEntry* c, EngineEvent* e) {
    if (c == nullptr) {
        if (e != nullptr) re_EventRelease(e);
        return;
    }
    if (e == nullptr) {
        re_FlushPending(c);
        return;
    }
    if (re_CameraDeleting(c)) {
        re_EventRelease(e);
        return;
    }
    bool reevaluate = false;
    {
        std::lock_guard svlock(c->server->lock);
        std::lock_guard clock(c->lock);
        if (!re_TimeSet(e->time)) e->time = re_Now();
        ReEventSettings* ev = nullptr;
        bool* active = nullptr;
        int32_t source = 0;
        if (e->code == NVR_EVENT_SENS) {
            const int32_t i = e->value;
            if (c->period_valid && i >= 0 && i < static_cast<int32_t>(RE_SENSORS) &&
                c->period.sensors[i].present && c->period.sensors[i].ev.enabled) {
                ev = &c->period.sensors[i].ev;
                active = &c->sensor_active[i];
                // Eight numbers per event code, and the index is below 8, so no sensor shares a
                // source with a motion area. The source ties an end trigger to the input that left
                // it.
                source = NVR_EVENT_SENS * 8 + i;
                c->server->sensors[i].state = e->state != 0;
            }
        } else if (e->code == NVR_EVENT_MOTN) {
            const int32_t i = e->value - 1;
            if (c->period_valid && i >= 0 && i < 4 && c->period.motion.events[i].enabled) {
                ev = &c->period.motion.events[i];
                active = &c->motion_active[i];
                source = NVR_EVENT_MOTN * 8 + i;
            }
        } else {
            // An operator start has its trigger already set by re_OperatorTrigger, so the earlier
            // frames can be handed over at the trigger's rate. Without a valid period there is no
            // pre-event time and nothing is marked.
            if (e->code == NVR_EVENT_OPER && e->state == 1 && c->op_trigger) {
                hand_over(c, e->time, c->period_valid ? c->period.op.pre_ms : 0,
                          c->op_trigger->settings.rate);
            }
            pending_insert(c, e);
        }
        if (e->code == NVR_EVENT_SENS || e->code == NVR_EVENT_MOTN) {
            if (ev == nullptr) {
                // Not enabled in this period: no trace at all.
                re_EventRelease(e);
                return;
            }
            e->priority = schedule_event_priority(*ev, e->priority);
            if (e->state) {
                *active = true;
                // The event is on again, so the after-run left by its last end is removed; the
                // active flag now brings its settings in.
                auto& t = c->end_triggers;
                t.erase(std::remove_if(t.begin(), t.end(),
                                       [&](const ReTrigger& x) { return x.source == source; }),
                        t.end());
                hand_over(c, e->time, ev->pre_ms, ev->mode.rate);
            } else {
                *active = false;
                // The settings live on for post_ms after the event ends: an end at 10 s with
                // post_ms 3000 leaves a trigger that stops at 13 s. It counts from the event's
                // time, not from when Proc handles it.
                if (ev->post_ms > 0) {
                    const ReTime stop = re_TimeFromMs(re_TimeMs(e->time) + ev->post_ms);
                    re_AddTrigger(c, 2, &stop, ev->mode, ev->priority, u"", u"");
                    // re_AddTrigger leaves the source unset and appends at the back. The camera's
                    // lock, held since before that call, makes sure back() is that very trigger.
                    c->end_triggers.back().source = source;
                }
            }
            pending_insert(c, e);
            reevaluate = true;
        }
    }
    // Flushing first lets this event, if it is due, go out ahead of the RECD event that the
    // re-evaluation may raise because of it.
    re_FlushPending(c);
    if (reevaluate) re_Reevaluate(c);
}

void re_CameraEvent(CameraEntry* c, const ReTime* time, int32_t code, int32_t state, int32_t value,
                    const ReEventValues& values, int32_t priority) {
    EngineEvent* e = re_EventNew(c, time, code, value, priority, state, 0);
    if (e == nullptr) return;
    re_EventFormat(e, values);
    // The code is changed only after re_EventFormat has built the text from it.
    if (code == NVR_EVENT_COMA) e->code = NVR_EVENT_COMM;  // its own text, recorded as COMM
    // A recording start counts as something recorded, so the silence and hour checks in
    // re_ProcFrame measure from now and not from the previous recording.
    if (code == NVR_EVENT_RECD && state == 1) {
        std::lock_guard clock(c->lock);
        c->last_recorded = re_Now();
        c->last_recorded_set = true;
    }
    (void)re_PostEvent(c, e);  // a refused event is freed by the post
}

void re_CameraSystemEvent(CameraEntry* c, const ReTime* time, int32_t code, int32_t state, int32_t value,
                          const ReEventValues& values) {
    EngineEvent* e = re_EventNew(c, time, code, value, 0, state, 1);
    if (e == nullptr) return;
    re_EventFormat(e, values);
    // The event goes straight into the pending list without a message to Proc, and leaves with the
    // next flush for this camera.
    std::lock_guard clock(c->lock);
    pending_insert(c, e);
}

// ---- triggers and re-evaluation ------------------------------------------------------

void re_AddTrigger(CameraEntry* c, uint32_t type, const ReTime* stop, const ReModeSettings& settings,
                   uint32_t priority, std::u16string_view user, std::u16string_view description) {
    std::lock_guard clock(c->lock);
    ReTrigger t;
    t.type = type;
    // The re-evaluation merges triggers in rounds 5 to 1; a priority outside that range would
    // match no round and the trigger would have no effect.
    t.priority = clamp_priority(priority);
    t.user = std::u16string(user.substr(0, 30));
    t.description = std::u16string(description.substr(0, 255));
    t.settings = settings;
    // Without a stop time the trigger does not expire in re_Reevaluate and stays until it is
    // removed or replaced.
    if (stop != nullptr) {
        t.stop = *stop;
        t.stop_set = true;
    }
    // There is a single operator trigger, and a new one replaces it, stop time included. Triggers
    // of other types add up.
    if (type == 1)
        c->op_trigger = t;
    else
        c->end_triggers.push_back(t);
}

void re_RemoveTrigger(CameraEntry* c, uint32_t type) {
    std::lock_guard clock(c->lock);
    if (type == 1)
        c->op_trigger.reset();
    else
        c->end_triggers.clear();
}

int re_OperatorTrigger(CameraEntry* c, std::u16string_view user, std::u16string_view description,
                       int32_t duration_ms) {
    uint32_t priority = 0;
    {
        std::lock_guard clock(c->lock);
        if (!c->period_valid || !c->period.op.enabled || re_CameraDeleting(c)) return -1;
        // A duration of zero or less means the period's own after-run time.
        const int32_t d = duration_ms > 0 ? duration_ms : c->period.op.post_ms;
        const ReTime stop = re_TimeFromMs(re_TimeMs(re_Now()) + d);
        ReModeSettings s = c->period.op.mode;
        // re_MergeSettings takes a rate only when this flag is set, so without it the operator's
        // recording might not raise the rate.
        s.present |= RE_SET_RATE;
        // The period's operator priority, or the code's when it names none.
        priority = c->period.op.priority != 0 ? c->period.op.priority
                                              : uint32_t(re_EventPriority(NVR_EVENT_OPER));
        re_AddTrigger(c, 1, &stop, s, priority, user, description);
        // Read back because re_AddTrigger has clamped it; the event then carries the priority the
        // trigger really works with.
        priority = c->op_trigger->priority;
    }
    ReEventValues v;
    v.s1 = std::u16string(user);
    v.s2 = std::u16string(description);
    re_CameraEvent(c, nullptr, NVR_EVENT_OPER, 1, -1, v, int32_t(priority));
    return re_PostReevaluate(c);
}

// Lays the settings marked present in s over w. A later merge overwrites an earlier one, so the
// order of calls decides who wins; the rate is the exception, as it takes the maximum.
void re_MergeSettings(ReModeSettings& w, const ReModeSettings& s, bool full) {
    const uint32_t f = s.present;
    if (f & RE_SET_LIGHT) w.m.light = s.m.light;
    if (f & RE_SET_PAN) w.m.pan = s.m.pan;
    if (f & RE_SET_TILT) w.m.tilt = s.m.tilt;
    if (f & RE_SET_ZOOM) w.m.zoom = s.m.zoom;
    // A preset brings the default speeds with it, replacing those of a tour stop merged earlier.
    if (f & RE_SET_PRESET) {
        w.m.preset = s.m.preset;
        w.m.pt_speed = 8000;
        w.m.zoom_speed = 8;
    }
    if (f & RE_SET_R) w.m.r = s.m.r;
    // A trigger can raise the rate but not lower it: 1000 in w and 500 in s stay 1000.
    if ((f & RE_SET_RATE) && full) w.rate = std::max(w.rate, s.rate);
    if (f & RE_SET_NIGHT) w.night = s.night;
    if (f & RE_SET_NIGHT2) w.night2 = s.night2;
    if (f & RE_SET_FOCUS) {
        w.m.focus_mode = s.m.focus_mode;
        w.m.focus_value = s.m.focus_value;
    }
    if (f & RE_SET_EXPOSURE) {
        w.m.exposure_mode = s.m.exposure_mode;
        w.m.exposure_iris = s.m.exposure_iris;
        w.m.shutter_speed = s.m.shutter_speed;
        w.m.exposure_gain = s.m.exposure_gain;
    }
    if (f & RE_SET_PHOTOMETRY) w.m.photometry = s.m.photometry;
    if (f & RE_SET_WB) {
        w.m.white_balance = s.m.white_balance;
        w.m.red_gain = s.m.red_gain;
        w.m.blue_gain = s.m.blue_gain;
    }
    if (f & RE_SET_SHADE) w.m.shade_value = s.m.shade_value;
    // The stream kind and the audio setting always come from the merged record.
    w.m.mp4_rate = s.m.mp4_rate;
    w.m.audio = s.m.audio;
    w.present |= f & (full ? ~0u : ~RE_SET_RATE);
}

void re_ApplyCameraSettings(CameraEntry* c) {
    const bool on = c->working.rate != 0;
    // Set before apply_rate, which works out the reduced rate from it.
    c->full_rate = c->working.rate;
    if (c->recording && !on) {
        c->recording = false;
        apply_rate(c);
        (void)re_PostFileRequest(RE_FILE_FLUSH, c, nullptr);
        re_CameraEvent(c, nullptr, NVR_EVENT_RECD, 0, -1);
    } else if (!c->recording && on) {
        c->recording = true;
        apply_rate(c);
        int64_t pre = 0;
        if (c->pre_event_set) {
            // Pre-event time in whole seconds, rounded at the half: 4 s 600 ms gives 5, 4 s 400 ms
            // gives 4.
            const ReTimeDiff d = re_TimeDiff(re_Now(), c->pre_event_start);
            pre = d.sec + (d.ms >= 500 ? 1 : 0);
            c->pre_event_set = false;
        }
        ReEventValues v;
        v.v1 = c->rate;
        v.v2 = pre;
        re_CameraEvent(c, nullptr, NVR_EVENT_RECD, 1, -1, v);
    } else {
        apply_rate(c);
    }
    // The server's lock comes before the camera's. re_Reevaluate already holds both, so this is a
    // repeated entry into a recursive lock; another caller that holds the camera's lock must hold
    // the server's as well.
    std::lock_guard slock(c->server->lock);
    if (c->recording)
        c->server->rec_mask |= 1u << c->slot;
    else
        c->server->rec_mask &= ~(1u << c->slot);
}

// Builds the working settings anew from the period's base, the tour and the live triggers, arms
// the timer for the next moment they can change, and applies them. As nothing is carried over from
// the last working settings, it can be run at any time and as often as needed.
void re_Reevaluate(CameraEntry* c) {
    if (c == nullptr || re_CameraDeleting(c)) return;
    std::unique_lock slock(c->server->lock);
    std::unique_lock clock(c->lock);
    const ReTime now = re_Now();
    const time_t secs = static_cast<time_t>(now.sec);
    struct tm local {};
    localtime_r(&secs, &local);
    ReDayList* list = re_DayListFor(c, local);
    const RePeriod* p = re_SchedulePeriodAt(*list, local);
    if (p == nullptr) {
        c->period_valid = false;
        c->working = ReModeSettings{};
    } else {
        // A new period starts without the old period's active events.
        if (!c->period_valid || re_StartKey(c->period) != re_StartKey(*p) ||
            re_EndKey(c->period) != re_EndKey(*p) || c->period.weekdays != p->weekdays) {
            // keep the active flags: an event that is on stays on across the edge
        }
        c->period = *p;
        c->period_valid = true;
        c->working = p->base;
    }
    c->motion_by_camsvr = c->period_valid && (c->period.motion.flags & RE_MOTION_BY_CAMSVR) != 0;
    c->evaluated = true;
    // Has to stand between the copy of the base settings and the trigger rounds: the tour
    // overrides the base and gives way to triggers.
    tour_step(c);
    int64_t earliest_stop = -1;
    auto note_stop = [&](const ReTrigger& t) {
        if (!t.stop_set) return;
        const int64_t ms = re_TimeMs(t.stop) - re_TimeMs(now);
        if (earliest_stop < 0 || ms < earliest_stop) earliest_stop = ms;
    };
    auto& ends = c->end_triggers;
    // A trigger whose stop is exactly now is already over. Removing the expired ones before the
    // rounds keeps them out of both the settings and the timer.
    ends.erase(std::remove_if(ends.begin(), ends.end(),
                              [&](const ReTrigger& t) { return t.stop_set && !re_TimeBefore(now, t.stop); }),
               ends.end());
    bool oper_over = false;
    ReTrigger over;
    // The ended operator trigger is kept as a copy, because its user and description are needed
    // for the OPER event that is raised after the locks are released.
    if (c->op_trigger && c->op_trigger->stop_set && !re_TimeBefore(now, c->op_trigger->stop)) {
        over = *c->op_trigger;
        c->op_trigger.reset();
        oper_over = true;
    }
    // Priority 5 is merged first and 1 last, so 1 wins where two triggers set the same value.
    // Within one round the order is sensors, motion, end triggers, operator, so the operator wins
    // a tie.
    for (uint32_t round = 5; round >= 1; --round) {
        if (c->period_valid) {
            for (uint32_t i = 0; i < RE_SENSORS; ++i) {
                const ReEventSettings& ev = c->period.sensors[i].ev;
                if (c->sensor_active[i] && c->period.sensors[i].present && ev.enabled &&
                    clamp_priority(ev.priority) == round)
                    re_MergeSettings(c->working, ev.mode, true);
            }
            for (uint32_t i = 0; i < 4; ++i) {
                const ReEventSettings& ev = c->period.motion.events[i];
                if (c->motion_active[i] && ev.enabled && clamp_priority(ev.priority) == round)
                    re_MergeSettings(c->working, ev.mode, true);
            }
        }
        for (const ReTrigger& t : ends) {
            if (t.priority != round) continue;
            re_MergeSettings(c->working, t.settings, true);
            note_stop(t);
        }
        if (c->op_trigger && c->op_trigger->priority == round) {
            re_MergeSettings(c->working, c->op_trigger->settings, true);
            note_stop(*c->op_trigger);
        }
    }
    // History: the longest pre-event time of the period, in whole seconds.
    int32_t pre = 0;
    if (c->period_valid) {
        for (const auto& s : c->period.sensors)
            if (s.present && s.ev.enabled) pre = std::max(pre, s.ev.pre_ms);
        for (const auto& ev : c->period.motion.events)
            if (ev.enabled) pre = std::max(pre, ev.pre_ms);
        if (c->period.op.enabled) pre = std::max(pre, c->period.op.pre_ms);
    }
    // Rounded up, so that the queues keep at least the longest pre-event time: 2500 ms gives 3
    // seconds.
    c->history_seconds = static_cast<uint32_t>((pre + 999) / 1000);
    re_FrameQueueSetHistory(c->image.get(), c->history_seconds);
    re_FrameQueueSetHistory(c->fragment.get(), c->history_seconds);
    re_FrameQueueSetHistory(c->audio.get(), c->history_seconds);
    // The timer runs to the period's end or to the first trigger stop, whichever comes first:
    // 60000 ms to the end and a stop in 3000 ms give 3000. Without a period it looks again after
    // 100 ms.
    int64_t timer = c->period_valid ? ms_to_period_end(c->period, local, now.ms) : 100;
    if (earliest_stop >= 0 && earliest_stop < timer) timer = earliest_stop;
    // Covers a period end that has just passed or lies too far off for the timer: try again after
    // 100 ms.
    if (timer < 1 || timer > 0x7fffffff) timer = 100;
    c->schedule_end_ms = static_cast<uint32_t>(timer);
    arm_timer(c, RE_CAMERA_TIMER_SCHEDULE, c->schedule_end_ms);
    re_ApplyCameraSettings(c);
    apply_outputs(c);
    // The camera connection brings the camera to the new settings. It takes
    // the server's lock, then the camera's, then its command socket's: taken
    // here under the camera's lock, the server's would come after it.
    clock.unlock();
    slock.unlock();
    re_CamsvrLinkSettings(c);
    if (oper_over) {
        ReEventValues v;
        v.s1 = over.user;
        v.s2 = over.description;
        re_CameraEvent(c, nullptr, NVR_EVENT_OPER, 0, -1, v, int32_t(over.priority));
    }
}

void re_ReevaluateAll() {
    // The registry's lock comes before the server's and the camera's, which re_Reevaluate takes,
    // and it keeps the list steady during the walk. The walk ends at the first index without a
    // camera.
    std::lock_guard rlock(re_RegistryLock());
    for (uint32_t i = 0; CameraEntry* c = re_GetCamera(i); ++i) re_Reevaluate(c);
}

void re_CameraToDrive(CameraEntry* c) {
    // If the request can't be posted, the drive will not come round to this camera, so it is
    // destroyed here.
    if (re_PostFileRequest(RE_FILE_DETACH_CAMERA, c, nullptr) != 0) re_DestroyCamera(c);
}

// ---- load reduction -------------------------------------------------------------------

uint32_t re_ReduceFactor(uint32_t n) {
    const ReLoadReduction& l = re_LoadReductionValues();
    // Without a usable ratio the factor stays at 1000, which is 100.0 %.
    if (l.reduce_num == 0 || l.reduce_deno == 0) return 1000;
    const double f = 1000.0 * std::pow(double(l.reduce_num) / double(l.reduce_deno), double(n));
    // The small addition keeps a result that comes out just under a whole number from losing one:
    // with a ratio of 4 to 5 and n = 2 the factor is 640, and 639.9999999 would be cut to 639.
    return static_cast<uint32_t>(f + 1e-6);
}

uint32_t re_CameraReducedRate(const CameraEntry* c) {
    const ReLoadReduction& l = re_LoadReductionValues();
    uint64_t r = c->full_rate;
    // Whole-number steps, cut off each time, in 64 bits so the product can't overflow: 1001 at 4
    // to 5 gives 800, then 640.
    if (l.reduce_deno != 0)
        for (uint32_t i = 0; i < c->reductions; ++i) r = uint64_t(l.reduce_num) * r / l.reduce_deno;
    if (c->full_rate == 0) return 0;
    // However many steps apply, a camera that should record keeps a rate of at least 1, because 0
    // means not recording.
    return r < 1 ? 1 : static_cast<uint32_t>(r);
}

// Logs the change and raises RFCH outside every lock: the event may be
// handled in place on Proc, which takes the server lock before the camera's.
static void report_rate_change(CameraEntry* c, int32_t state, uint32_t old_factor, uint32_t new_factor) {
    log_rate_change(c, old_factor, new_factor);
    ReEventValues v;
    v.v1 = old_factor;
    v.v2 = new_factor;
    re_CameraEvent(c, nullptr, NVR_EVENT_RFCH, state, -1, v);
    // Gives back the reference that the caller took with re_CameraHold before leaving its locks;
    // calling this without that hold would release someone else's.
    re_CameraRelease(c);
}

namespace {

// The registry lock for the load reduction: waited for, or only tried when
// the caller holds locks that come after it in the lock order.
std::unique_lock<std::recursive_mutex> registry_for_load(bool* registry_busy) {
    // The returned lock may not be owned, so callers have to test owns_lock before they touch the
    // camera list.
    std::unique_lock lock(re_RegistryLock(), std::defer_lock);
    if (registry_busy == nullptr) {
        lock.lock();
    } else if (!lock.try_lock()) {
        *registry_busy = true;
    }
    return lock;
}

}  // namespace

bool re_ReduceLoad(uint32_t now, uint32_t start, CameraEntry* camera, bool force, bool* registry_busy) {
    // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFF00 and a
    // now of 0x100 are 512 ms apart. The duration is in seconds.
    if (!force && now - start < re_LoadReductionValues().high_load_duration * 1000) return false;
    CameraEntry* pick = nullptr;
    uint32_t old_factor = 0, new_factor = 0;
    {
        const auto rlock = registry_for_load(registry_busy);
        if (!rlock.owns_lock()) return false;
        if (camera != nullptr && !re_CameraDeleting(camera)) {
            pick = camera;
        } else {
            uint32_t best = 0;
            for (uint32_t i = 0; CameraEntry* c = re_GetCamera(i); ++i) {
                std::lock_guard clock(c->lock);
                const uint32_t r = re_CameraReducedRate(c);
                // The camera with the highest reduced rate gives way first, which spreads the
                // steps. At 4 to 5 with rates 3000 and 2500, the first step makes 2400 of 3000 and
                // the next one falls on the 2500. Of equal rates the first found is taken.
                if (c->full_rate != 0 && r > best) {
                    best = r;
                    pick = c;
                }
            }
        }
        if (pick == nullptr) return false;
        std::lock_guard clock(pick->lock);
        if (pick->full_rate == 0) return false;
        old_factor = re_ReduceFactor(pick->reductions);
        ++pick->reductions;
        // The step is tried and taken back if it would go below the configured minimum, so
        // reductions stays at the last count allowed and no change is reported.
        if (re_CameraReducedRate(pick) < re_Params().rate_control_min * 100) {
            --pick->reductions;
            return false;
        }
        new_factor = re_ReduceFactor(pick->reductions);
        apply_rate(pick);
        // Held while the registry is still locked, so the camera can't go away between here and
        // the report made outside the locks.
        re_CameraHold(pick);
    }
    report_rate_change(pick, 1, old_factor, new_factor);
    return true;
}

bool re_RestoreLoad(uint32_t now, uint32_t start, bool* registry_busy) {
    if (now - start < re_LoadReductionValues().low_load_duration * 1000) return false;
    CameraEntry* pick = nullptr;
    uint32_t old_factor = 0, new_factor = 0;
    {
        const auto rlock = registry_for_load(registry_busy);
        if (!rlock.owns_lock()) return false;
        uint32_t lowest = UINT32_MAX;
        for (uint32_t i = 0; CameraEntry* c = re_GetCamera(i); ++i) {
            std::lock_guard clock(c->lock);
            const uint32_t r = re_CameraReducedRate(c);
            // The camera with the lowest reduced rate gets a step back first. One step is undone
            // per call, so the load can be watched again before the next.
            if (c->reductions > 0 && r < c->full_rate && r < 30000 && r < lowest) {
                lowest = r;
                pick = c;
            }
        }
        if (pick == nullptr) return false;
        std::lock_guard clock(pick->lock);
        old_factor = re_ReduceFactor(pick->reductions);
        --pick->reductions;
        new_factor = re_ReduceFactor(pick->reductions);
        apply_rate(pick);
        re_CameraHold(pick);
    }
    report_rate_change(pick, 0, old_factor, new_factor);
    return true;
}

// Frames are posted from a socket's events, under its server's and camera's
// locks, which come after the registry's: the observation only tries the
// registry lock, and one that another thread holds is left to the next frame.
void re_ObserveLoad(CameraEntry* camera, FrameSlot* f) {
    (void)f;
    if (!re_LoadReductionOn()) return;
    bool busy = false;
    // The flag is taken by exchange so that one request leads to one forced step, even if Proc
    // looks at it at the same time in re_ProcFrame.
    if (camera != nullptr && camera->force_reduce.exchange(false)) {
        (void)re_ReduceLoad(re_Ticks(), 0, camera, true, &busy);
        if (busy) camera->force_reduce = true;  // at the next observation
    }
    LoadState& ls = load();
    std::lock_guard lock(ls.lock);
    const uint32_t now = re_Ticks();
    // The first observation starts both stretches now; measured from 0, the tick count itself
    // could pass for a long stretch.
    if (!ls.started) {
        ls.high_start = ls.low_start = now;
        ls.started = true;
    }
    const int32_t pending = re_ProcPending();
    // Load counts as low when the backlog shrinks or is under 6, and as high when it is 6 or more
    // and not shrinking: 8 after 8 is high, 7 after 8 is low.
    if (pending < ls.last_pending || pending < 6) {
        // The start moves on after a successful step, so the next one needs the full duration
        // again. The other stretch begins anew at each observation, which means a single change of
        // direction breaks it off.
        if (re_RestoreLoad(now, ls.low_start, &busy)) ls.low_start = now;
        ls.high_start = now;
    } else {
        if (re_ReduceLoad(now, ls.high_start, nullptr, false, &busy)) ls.high_start = now;
        ls.low_start = now;
    }
    (void)camera;
    ls.last_pending = pending;
}

void re_RestoreFullRate(CameraEntry* c) {
    // Applies to mode 1 only. All steps are undone at once, so the event goes from the old factor
    // straight to 1000.
    if (c->reductions == 0 || frame_rate_control() != 1) return;
    const uint32_t old_factor = re_ReduceFactor(c->reductions);
    c->reductions = 0;
    apply_rate(c);
    log_rate_change(c, old_factor, 1000);
    ReEventValues v;
    v.v1 = old_factor;
    v.v2 = 1000;
    re_CameraEvent(c, nullptr, NVR_EVENT_RFCH, 0, -1, v);
}

bool re_LoadReductionOn() {
    return frame_rate_control() != 0;
}

void re_LoadReductionClear(CameraEntry* c, bool report) {
    const bool reports = report && frame_rate_control() == 1;
    uint32_t old_factor = 0;
    {
        std::lock_guard clock(c->lock);
        if (c->reductions == 0) return;
        old_factor = re_ReduceFactor(c->reductions);
        c->reductions = 0;
        apply_rate(c);
        // In the silent case the steps are cleared and the rate is restored, but there is neither
        // a log entry nor an event, and so no hold is needed.
        if (!reports) return;
        re_CameraHold(c);
    }
    (void)log_note_error(log_now());
    report_rate_change(c, 0, old_factor, 1000);
}

void re_LoadStateReset() {
    LoadState& ls = load();
    std::lock_guard lock(ls.lock);
    // The next observation then sets both start ticks again, so time from before the reset does
    // not count towards a stretch.
    ls.started = false;
    ls.last_pending = 0;
}

// ---- communication state ----------------------------------------------------------------

uint32_t re_CommStateUpdate(CameraEntry* c, const ReCommBits& b) {
    const uint32_t conn = b.command | b.event | b.image;
    uint32_t audio = b.audio;
    uint32_t error = c->server->last_error.load();
    uint32_t audio_error = error;
    // The audio connection was answered but the camera sends none: treated as an audio fault with
    // its own code, and returned to the caller as state 3.
    if (b.audio_update && b.audio_answered && audio == 0 && !b.sends_audio) {
        audio = 3;
        audio_error = 30601;  // no audio transmission
    }
    const ReTime* since = re_TimeSet(b.pending_since) ? &b.pending_since : nullptr;
    int32_t code = 0, state = 0;
    int64_t value = 0;
    {
        std::lock_guard clock(c->lock);
        // The two reported flags turn the states into single events. With everything clear, one
        // end event goes out, COMM if that was reported and else COMA, and both flags are reset.
        // An audio fault is reported only while neither flag is set, so it does not come on top of
        // a reported COMM.
        if (conn == 0) {
            if (audio == 0) {
                if (c->comm_reported) {
                    code = NVR_EVENT_COMM;
                    value = (error == 30407 || error == 30408) ? 31000 : 0;
                } else if (c->audio_reported) {
                    code = NVR_EVENT_COMA;
                }
                c->comm_reported = c->audio_reported = false;
            } else if (!c->audio_reported && !c->comm_reported) {
                code = NVR_EVENT_COMA;
                state = 1;
                value = audio_error;
                c->audio_reported = true;
            }
        } else if (!c->comm_reported) {
            code = NVR_EVENT_COMM;
            state = 1;
            value = error;
            c->comm_reported = true;
        }
    }
    // Raised after the camera's lock is released, since an event handled in place takes the
    // server's lock first.
    if (code != 0) {
        ReEventValues v;
        v.v1 = value;
        re_CameraEvent(c, since, code, state, -1, v);
    }
    return audio;
}
