// Frame pool and frame queues: per camera a ring of reference-counted frame
// slots over a few large byte-ring buffers, freed oldest first, purged by age,
// sampled at the recording rate and marked for the drive as pre-event frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "nvr/recordingengine/re_time.h"

struct CameraEntry;

// Slot flags.
inline constexpr uint32_t RE_FRAME_IN_USE = 0x1;
inline constexpr uint32_t RE_FRAME_COMPLETE = 0x2;
inline constexpr uint32_t RE_FRAME_QUEUED = 0x4;
inline constexpr uint32_t RE_FRAME_HANDLED = 0x8;
inline constexpr uint32_t RE_FRAME_MARKED = 0x10;
inline constexpr uint32_t RE_FRAME_WRITTEN = 0x20;

// Slot kinds.
inline constexpr uint32_t RE_KIND_IMAGE = 1;
inline constexpr uint32_t RE_KIND_AUDIO = 2;
inline constexpr uint32_t RE_KIND_MPEG4 = 3;

inline constexpr uint32_t RE_VIDEO_UNIT = 524288;
inline constexpr uint32_t RE_AUDIO_UNIT = 1024;
// Above this many frames the queue counts as overfull whatever the settings.
inline constexpr uint32_t RE_QUEUE_HARD_LIMIT = 950;
inline constexpr uint32_t RE_EXPECTED_PRE_EVENT_LIMIT = 751;
inline constexpr uint32_t RE_MEMORY_GUARD_IMAGE = 1920;
inline constexpr uint32_t RE_MEMORY_GUARD_FRAGMENT = 128;

struct FrameQueue;

// One memory block whose used area is a byte ring: frames are appended at
// `end` and freed at `start`.
struct FrameBuffer {
    uint32_t capacity = 0;
    uint32_t frames = 0;
    std::unique_ptr<uint8_t[]> block;
    uint32_t start = 0;
    uint32_t end = 0;
};

struct FrameSlot {
    std::atomic<uint32_t> flags{0};
    uint32_t kind = 0;
    CameraEntry* camera = nullptr;
    FrameQueue* queue = nullptr;
    uint32_t index = 0;  // position in the queue's slot array
    FrameBuffer* buffer = nullptr;
    uint8_t* data = nullptr;
    uint32_t offset = 0;            // of data in its buffer
    std::atomic<uint32_t> used{0};  // read by the queue while the filler appends
    uint32_t capacity = 0;
    ReTime time;           // frame time (purging, sampling order, pre-event)
    ReTime received;       // receive time
    uint32_t divisor = 0;  // the stream's frame rate value; 0 = none
    // MPEG-4 fragments.
    bool init = false;
    bool convert = false;
    uint32_t samples = 0;
    uint32_t key_index = 0;
    uint32_t duration = 0;
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> extra;
    std::atomic<int32_t> refs{0};
    // Set when the queue gave up on a slot that is still being filled: the
    // filler drops its reference at its next append or completion, and the
    // slot is freed once its true count reaches 0.
    std::atomic<bool> abandoned{false};
    uint64_t sequence = 0;
    std::recursive_mutex lock;
};

struct FrameQueue {
    uint32_t kind = RE_KIND_IMAGE;
    CameraEntry* camera = nullptr;
    int64_t history_sec = 0;
    uint16_t history_ms = 0;
    std::vector<std::unique_ptr<FrameBuffer>> buffers;
    uint32_t current = 0;    // buffer that took the last frame
    uint32_t start_buf = 0;  // where the search for room wraps
    std::unique_ptr<FrameSlot[]> slots;
    uint32_t n = 0;
    uint32_t write = 0;  // next free slot
    uint32_t read = 0;   // oldest slot
    uint32_t proc = 0;   // behind the newest frame Proc has handled
    uint32_t count = 0;
    uint32_t taken_since_reduction = 0;
    uint64_t total_bytes = 0;
    uint32_t unit = RE_VIDEO_UNIT;
    std::atomic<uint64_t>* sequence = nullptr;
    std::atomic<uint64_t> own_sequence{0};
    // The socket layer pauses reading while this is set.
    std::atomic<bool> full{false};
    std::recursive_mutex lock;
};

// 1, or 0 after "ERROR: Out of memory ..." (level 1, recorded).
[[nodiscard]] int re_FrameQueueInit(FrameQueue* q, uint32_t slots, uint32_t buffers, uint32_t initial_size,
                                    uint32_t unit);
void re_FrameQueueFree(FrameQueue* q);

// Room for s bytes in a buffer: the offset, or -1.
[[nodiscard]] int64_t re_BufferReserve(FrameBuffer* b, uint32_t s, uint32_t unit);

// Takes an image frame or audio block of `size` bytes: the slot with one
// reference (the filler's), or none (queue full, memory short).
[[nodiscard]] FrameSlot* re_FrameAlloc(CameraEntry* camera, FrameQueue* q, uint32_t size);
[[nodiscard]] FrameSlot* re_FragmentAlloc(CameraEntry* camera, uint32_t size);
// Appends at most the remaining capacity: the bytes taken, or -1 when the
// slot was abandoned (the filler then drops its reference).
[[nodiscard]] int64_t re_FrameAppend(FrameSlot* f, const uint8_t* bytes, uint32_t len);
// The filler's end of a frame: complete with its time. -1 when abandoned.
[[nodiscard]] int re_FrameComplete(FrameSlot* f, const ReTime& time, uint32_t divisor);

void re_FrameHold(FrameSlot* f);
// Drops one reference; the last one frees the oldest frames up to this one.
// The Drive threads release what they wrote this way; the filler and Proc
// drop theirs with re_FrameDrop so that the frames stay for pre-event recording.
void re_FrameRelease(FrameSlot* f);
// Frees from the oldest slot up to f while nobody references them (queue locked).
void re_FrameReleaseLocked(FrameSlot* f);
// As re_FrameRelease without dropping a reference, only when f is the oldest.
void re_FrameReleaseIfOldest(FrameSlot* f);

// Marks the frame for recording and posts file request 1027 (one more reference).
[[nodiscard]] int re_FramePostToDrive(CameraEntry* camera, FrameSlot* f);
// 1 when the slot belongs to the sample of rate a.
int re_FrameIsSampled(const FrameQueue* q, const FrameSlot* f, uint32_t rate);
int re_FrameIsSampledAt(uint32_t index, uint32_t n, uint32_t divisor, uint32_t rate);

void re_FrameQueuePurge(FrameQueue* q, const ReTime& t);
void re_FrameQueuePurgeTry(FrameQueue* q, const ReTime& t);
void re_FrameQueueRelax(FrameQueue* q);
// Marks the pre-event frames in [start, event) sampled at `rate` and hands
// them to the drive (request 1028 with the newest). The number marked.
int re_FrameQueueHistory(CameraEntry* camera, FrameQueue* q, const ReTime& start, const ReTime& event,
                         uint32_t rate);
void re_FrameQueueSetHistory(FrameQueue* q, uint32_t seconds);
// Frames in the queue not yet handled by Proc.
uint32_t re_FrameQueuePending(FrameQueue* q);

// Available memory (page file) in percent of the total; tests replace it.
using ReMemoryProbe = int (*)();
void re_SetMemoryProbe(ReMemoryProbe probe);
int re_AvailableMemoryPercent();

// Proc's drop of its reference: no freeing (the frame stays for pre-event
// recording until the purge by age).
void re_FrameDrop(FrameSlot* f);
// For the Drive thread's request 1028: the marked, not yet written frames
// from the oldest up to `newest`, in order; each is flagged written and
// keeps the reference its marking took (the drive releases each).
std::vector<FrameSlot*> re_FrameQueueTakeMarked(FrameQueue* q, FrameSlot* newest);
