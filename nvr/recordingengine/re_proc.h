// The Proc thread's requests: message numbers, the posting functions with
// their refusal limits and statistics, and the dispatch of one request.
#pragma once

#include <atomic>
#include <cstdint>

#include "nvr/recordingengine/re_threads.h"

// Records of the engine's other parts, passed through here by address.
struct CameraEntry;
struct FrameSlot;
struct EngineEvent;

// Process requests (posted to Proc; wparam = camera, lparam = data).
inline constexpr uint32_t RE_PROC_FRAME = 1025;
inline constexpr uint32_t RE_PROC_EVENT = 1026;
inline constexpr uint32_t RE_PROC_REEVALUATE = 1027;
inline constexpr uint32_t RE_PROC_CAMERA_TO_DRIVE = 1028;

// File requests (posted to a Drive thread).
inline constexpr uint32_t RE_FILE_CREATE = 1025;
inline constexpr uint32_t RE_FILE_FLUSH = 1026;
inline constexpr uint32_t RE_FILE_WRITE_FRAME = 1027;
inline constexpr uint32_t RE_FILE_WRITE_QUEUED = 1028;
inline constexpr uint32_t RE_FILE_CLOSE = 1029;
inline constexpr uint32_t RE_FILE_NOTHING_1031 = 1031;
inline constexpr uint32_t RE_FILE_EVENT_FILE = 1032;
inline constexpr uint32_t RE_FILE_WRITE_EVENT = 1033;
inline constexpr uint32_t RE_FILE_NOTHING_1034 = 1034;
inline constexpr uint32_t RE_FILE_CLOSE_EVENT_FILE = 1035;
inline constexpr uint32_t RE_FILE_NOTHING_1037 = 1037;
inline constexpr uint32_t RE_FILE_DETACH_CAMERA = 1039;
inline constexpr uint32_t RE_FILE_RELEASE_BARRIER = 1040;
inline constexpr uint32_t RE_FILE_CLEANUP = 1041;

// Margins below the posted-message limit L: a frame is refused while more
// than L - 512 requests are pending, an event while more than L - 256.
inline constexpr uint32_t RE_FRAME_MARGIN = 512;
inline constexpr uint32_t RE_EVENT_MARGIN = 256;

// What the frame pool, the events and the registry provide to the posting
// functions; each is optional until its part of the engine is there.
struct ReProcHooks {
    bool (*frame_is_image)(const FrameSlot* frame) = nullptr;
    void (*observe_load)(CameraEntry* camera, FrameSlot* frame) = nullptr;
    void (*frame_set_queued)(FrameSlot* frame, bool queued) = nullptr;
    void (*frame_hold)(FrameSlot* frame) = nullptr;
    // Drops a reference and frees the slot with the last one.
    void (*frame_release)(FrameSlot* frame) = nullptr;
    void (*event_hold)(EngineEvent* event) = nullptr;
    void (*event_release)(EngineEvent* event) = nullptr;
    bool (*camera_deleting)(const CameraEntry* camera) = nullptr;
    // A request naming a camera holds a reference on it from its post until
    // its handler has returned, so that a camera deleted meanwhile stays valid.
    void (*camera_hold)(CameraEntry* camera) = nullptr;
    void (*camera_release)(CameraEntry* camera) = nullptr;
    // FRAMERATECONTROL of the settings: Proc runs above normal while it is on.
    uint32_t (*frame_rate_control)() = nullptr;
};

struct ReProcStats {
    std::atomic<int32_t> posts{0};
    std::atomic<int32_t> failures{0};
    std::atomic<int32_t> refused_frames{0};
    std::atomic<int32_t> refused_events{0};
    std::atomic<int32_t> failed_posts{0};
};

enum class ReProcLimit { None, Frame, Event };

// Prepares the Proc state for a start: limit L and cleared counters. The
// hooks and the dispatch table stay as the engine's parts have set them.
void re_ProcInit(uint32_t post_limit);
// Hooks of the frame pool, the events and the registry (before Proc starts).
void re_SetProcHooks(const ReProcHooks& hooks);
ReProcHooks& re_ProcHooksInUse();
// The table the engine's parts add their handlers to (before the thread starts);
// it starts with default rows that only give back what a request holds.
ReDispatch& re_ProcDispatchTable();
void re_ProcResetDispatchTable();
ReProcStats& re_ProcStats();
int32_t re_ProcPending();

// Starts Proc; it waits for `startup_complete` before it takes requests.
// 0, or -1 when the thread cannot be started (the engine goes on without it).
[[nodiscard]] int re_StartProcThread(const ReManualEvent* startup_complete);
// Posts WM_QUIT and waits at most `bound`.
void re_StopProcThread(std::chrono::milliseconds bound);
EngineThread* re_ProcThread();

// Posts one request. From Proc itself it runs at once and is never refused.
[[nodiscard]] int re_PostProcRequest(uint32_t message, CameraEntry* camera, void* data, ReProcLimit limit);
// 0 when posted or handled, -1 when refused or failed.
[[nodiscard]] int re_PostFrame(CameraEntry* camera, FrameSlot* frame);
[[nodiscard]] int re_PostEvent(CameraEntry* camera, EngineEvent* event);
[[nodiscard]] int re_PostReevaluate(CameraEntry* camera);
[[nodiscard]] int re_PostCameraToDrive(CameraEntry* camera);

// Runs one request on the calling thread (lowers the pending counter).
void re_ProcDispatch(uint32_t message, CameraEntry* camera, void* data);
