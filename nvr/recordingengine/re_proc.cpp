// Proc thread: posting with refusal limits, in-place requests from Proc itself,
// and the dispatch of process requests.
#include "nvr/recordingengine/re_proc.h"

#include "nvr/lib/support/log.h"

namespace {

// All state shared between the posting threads and Proc. The counters and the thread pointer are
// atomic because posters use them while Proc runs; the hooks and the table are plain members
// without a lock, so they must be set before the thread starts. pending counts requests that were
// accepted and not yet dispatched, and it is what the refusal limits are compared with.
struct ProcState {
    uint32_t limit = 10000;
    ReProcHooks hooks;
    ReDispatch table;
    ReProcStats stats;
    std::atomic<int32_t> pending{0};
    std::unique_ptr<EngineThread> owner;
    // What posters read; set once the thread runs, cleared once it has ended.
    std::atomic<EngineThread*> thread{nullptr};
    bool table_ready = false;
};

ProcState g;

ReParam as_param(const void* p) {
    return reinterpret_cast<ReParam>(p);
}

// Handlers used until the recording control brings its own: a request that
// is not acted on still gives back what it holds.
void drop_frame(EngineThread*, ReMessage& m) {
    // The queued mark is cleared before the release, since the release may free the slot.
    if (g.hooks.frame_set_queued && m.lparam)
        g.hooks.frame_set_queued(reinterpret_cast<FrameSlot*>(m.lparam), false);
    if (g.hooks.frame_release && m.lparam) g.hooks.frame_release(reinterpret_cast<FrameSlot*>(m.lparam));
}
void drop_event(EngineThread*, ReMessage& m) {
    if (g.hooks.event_release && m.lparam) g.hooks.event_release(reinterpret_cast<EngineEvent*>(m.lparam));
}
// Enough for requests that carry only a camera, because re_ProcDispatch gives back the camera
// reference after the handler returns.
void nothing(EngineThread*, ReMessage&) {}

void unknown_request(EngineThread*, ReMessage& m) {
    log_error("Unknown process request 0x%x\n", m.message);
    (void)log_note_error(log_now());
}

// Without the hook, rate control counts as off and Proc runs at normal priority.
bool frame_rate_control_on() {
    return g.hooks.frame_rate_control != nullptr && g.hooks.frame_rate_control() != 0;
}

// The default rows, until the recording control brings its own.
void ensure_proc_table() {
    // Building the rows only once keeps handlers that other parts have already added when
    // re_ProcInit calls this again.
    if (g.table_ready) return;
    g.table = ReDispatch{
        {RE_PROC_FRAME, drop_frame},
        {RE_PROC_EVENT, drop_event},
        {RE_PROC_REEVALUATE, nothing},
        {RE_PROC_CAMERA_TO_DRIVE, nothing},
    };
    g.table.set_unknown(unknown_request);
    g.table_ready = true;
}

void proc_body(EngineThread& self, platform::thread::MessageQueue& queue, const ReManualEvent* startup) {
    // Requests posted during the wait stay in the queue and are handled afterwards. A null event
    // means no wait.
    if (startup != nullptr) startup->wait();
    uint32_t frc = frame_rate_control_on() ? 1 : 0;
    re_SetThreadPriority(self.id(), frc ? ReThreadPriority::AboveNormal : ReThreadPriority::Normal);
    ReMessage m;
    while (queue.get(m)) {
        // Messages below WM_USER are taken off the queue and ignored. They must not reach
        // re_ProcDispatch, which would lower pending for something that was never counted.
        if (m.message >= platform::thread::WM_USER) {
            const uint32_t now = frame_rate_control_on() ? 1 : 0;
            // The setting is read again for each request, so a change takes effect with the next
            // one; the priority is set only when the setting differs.
            if (now != frc) {
                frc = now;
                re_SetThreadPriority(self.id(),
                                     frc ? ReThreadPriority::AboveNormal : ReThreadPriority::Normal);
            }
            re_ProcDispatch(m.message, reinterpret_cast<CameraEntry*>(m.wparam),
                            reinterpret_cast<void*>(m.lparam));
        }
        m = ReMessage{};
    }
}

}  // namespace

// Has to run before re_StartProcThread, which passes g.limit on when it creates the thread.
void re_ProcInit(uint32_t post_limit) {
    ensure_proc_table();
    g.limit = post_limit;
    g.stats.posts = 0;
    g.stats.failures = 0;
    g.stats.refused_frames = 0;
    g.stats.refused_events = 0;
    g.stats.failed_posts = 0;
    g.pending = 0;
}

void re_SetProcHooks(const ReProcHooks& hooks) {
    g.hooks = hooks;
}

ReProcHooks& re_ProcHooksInUse() {
    return g.hooks;
}

// Discards every handler added so far and rebuilds the default rows.
void re_ProcResetDispatchTable() {
    g.table_ready = false;
    ensure_proc_table();
}

ReDispatch& re_ProcDispatchTable() {
    ensure_proc_table();
    return g.table;
}

ReProcStats& re_ProcStats() {
    return g.stats;
}

int32_t re_ProcPending() {
    return g.pending.load();
}

EngineThread* re_ProcThread() {
    return g.thread.load();
}

int re_StartProcThread(const ReManualEvent* startup_complete) {
    // Every post is limited by L, as the system's queue limit was.
    g.owner = re_CreateThread(
        [startup_complete](EngineThread& self, platform::thread::MessageQueue& q) {
            proc_body(self, q, startup_complete);
        },
        "Proc", ReThreadPriority::Normal, g.limit);
    // Until this store, posts from other threads see no thread and fail. If creation failed, the
    // pointer stays null and they go on failing, with their references given back.
    g.thread.store(g.owner.get());
    return g.owner ? 0 : -1;
}

void re_StopProcThread(std::chrono::milliseconds bound) {
    if (!g.owner) return;
    if (g.owner->running()) (void)g.owner->post_quit();
    // The pointer is cleared before the record is destroyed, so later posts find null instead of a
    // dead thread. If the wait times out, ownership is given up without destroying the record, and
    // a second stop returns at once.
    if (g.owner->join_for(bound)) {
        g.thread.store(nullptr);
        g.owner.reset();
    } else {
        (void)g.owner.release();  // still running: it keeps its record
    }
}

int re_PostProcRequest(uint32_t message, CameraEntry* camera, void* data, ReProcLimit limit) {
    EngineThread* proc = g.thread.load();
    if (proc != nullptr && proc->is_current()) {
        // Posting to its own queue could wait on itself: run it here.
        g.pending.fetch_add(1);
        // The counter and the camera reference are taken as for a queued request because
        // re_ProcDispatch undoes both. This path skips the limits and the posts statistic, and the
        // handler has finished when the call returns.
        if (camera != nullptr && g.hooks.camera_hold) g.hooks.camera_hold(camera);
        re_ProcDispatch(message, camera, data);
        return 0;
    }
    g.stats.posts.fetch_add(1, std::memory_order_relaxed);
    const int64_t pending = g.pending.load();
    const bool held = camera != nullptr && g.hooks.camera_hold != nullptr;
    // With L = 10000, a frame is refused from 9489 pending requests on and an event from 9745,
    // which leaves events room after frames are cut off. The signed 64-bit subtraction goes
    // negative instead of wrapping when L is below the margin. ReProcLimit::None passes both
    // checks.
    if (limit == ReProcLimit::Frame && pending > static_cast<int64_t>(g.limit) - RE_FRAME_MARGIN) {
        g.stats.refused_frames.fetch_add(1, std::memory_order_relaxed);
        g.stats.failures.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    if (limit == ReProcLimit::Event && pending > static_cast<int64_t>(g.limit) - RE_EVENT_MARGIN) {
        g.stats.refused_events.fetch_add(1, std::memory_order_relaxed);
        g.stats.failures.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    // Counted and held before the post, because Proc may dispatch the request, lower the counter
    // and release the camera before post returns.
    g.pending.fetch_add(1);
    if (held) g.hooks.camera_hold(camera);
    // A missing thread is treated like a failed post: both steps above are undone. failures is the
    // sum of both refusal counters and failed_posts.
    if (proc == nullptr ||
        proc->post(message, as_param(camera), as_param(data)) != platform::thread::PostResult::kPosted) {
        g.pending.fetch_sub(1);
        if (held && g.hooks.camera_release) g.hooks.camera_release(camera);
        g.stats.failed_posts.fetch_add(1, std::memory_order_relaxed);
        g.stats.failures.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    return 0;
}

int re_PostFrame(CameraEntry* camera, FrameSlot* frame) {
    const bool image = g.hooks.frame_is_image == nullptr || g.hooks.frame_is_image(frame);
    if (image && g.hooks.observe_load) g.hooks.observe_load(camera, frame);
    // The mark and the reference must be in place before posting, since Proc may handle and
    // release the frame at once. On failure they are undone in the order mark, then reference; on
    // success the handler gives them back. Load is observed even for a frame that is then refused.
    if (g.hooks.frame_set_queued) g.hooks.frame_set_queued(frame, true);
    if (g.hooks.frame_hold) g.hooks.frame_hold(frame);
    if (re_PostProcRequest(RE_PROC_FRAME, camera, frame, ReProcLimit::Frame) == 0) return 0;
    if (g.hooks.frame_set_queued) g.hooks.frame_set_queued(frame, false);
    if (g.hooks.frame_release) g.hooks.frame_release(frame);
    return -1;
}

int re_PostEvent(CameraEntry* camera, EngineEvent* event) {
    // This reference passes to the handler on success and is dropped here only when the post
    // fails.
    if (g.hooks.event_hold && event) g.hooks.event_hold(event);
    if (re_PostProcRequest(RE_PROC_EVENT, camera, event, ReProcLimit::Event) == 0) return 0;
    if (g.hooks.event_release && event) g.hooks.event_release(event);
    return -1;
}

int re_PostReevaluate(CameraEntry* camera) {
    // A camera being deleted reports success although nothing is posted, so callers cannot take 0
    // as proof that a handler will run.
    if (camera != nullptr && g.hooks.camera_deleting && g.hooks.camera_deleting(camera)) return 0;
    return re_PostProcRequest(RE_PROC_REEVALUATE, camera, nullptr, ReProcLimit::None);
}

int re_PostCameraToDrive(CameraEntry* camera) {
    return re_PostProcRequest(RE_PROC_CAMERA_TO_DRIVE, camera, nullptr, ReProcLimit::None);
}

void re_ProcDispatch(uint32_t message, CameraEntry* camera, void* data) {
    // Lowered before the handler runs, so the request in progress no longer counts as pending.
    // Each call needs one earlier increment, which re_PostProcRequest makes.
    g.pending.fetch_sub(1);
    ReMessage m;
    m.message = message;
    m.wparam = as_param(camera);
    m.lparam = as_param(data);
    (void)g.table.dispatch(re_ProcThread(), m);
    // The hold hook is tested too: without it no reference was taken at post time, and a release
    // would be one too many.
    if (camera != nullptr && g.hooks.camera_hold && g.hooks.camera_release) g.hooks.camera_release(camera);
}
