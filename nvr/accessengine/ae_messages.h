// Engine messages of the access engine: the codes that travel through the
// message queues between its threads, and the records they carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "nvr/lib/support/nvrtime.h"

// A number carried in a message's data pointer (a task id, a frame count).
inline void* ae_message_data(uint32_t value) {
    return reinterpret_cast<void*>(uintptr_t(value));
}

// Message codes; the names are what the log shows.
enum : uint32_t {
    AEM_SHUTDOWN = 0,
    AEM_SYS_SHUTDOWN = 1,
    AEM_OK = 2,
    AEM_ERROR = 3,
    AEM_NEW_TASK = 4,
    AEM_STOP_TASK = 5,
    AEM_MODIFY_TASK = 6,
    AEM_PAUSE_TASK = 7,
    AEM_RESUME_TASK = 8,
    AEM_SEND_FRAMES = 9,
    AEM_CLOSE = 10,
    AEM_READY_VIDEO = 11,
    AEM_READY_AUDIO = 12,
    AEM_VIDEO_OK = 13,
    AEM_FETCH_FRAMES = 14,
    AEM_END_VIDEO = 15,
    AEM_STREAM_EXIT = 16,
    AEM_FRAME = 17,
    AEM_AUDIO = 18,
    AEM_NO_FRAME = 19,
    AEM_NO_VIDEO = 20,  // named, never sent
    AEM_STREAM_DONE = 21,
    AEM_MODIFY_DONE = 22,
    AEM_TASK_TIME = 23,
    AEM_SLEEPING = 24,  // named, never sent
    AEM_FETCH_EVENTS = 25,
    AEM_MORE_EVENTS = 26,
    AEM_FINISH_EVENTS = 27,
    AEM_END_EVENT = 28,
    AEM_EVENT_NOTIFY = 29,    // register for the two notices below
    AEM_EVENTS_ADDED = 30,    // AeEventNotice
    AEM_EVENTS_REMOVED = 31,  // AeEventNotice
    AEM_EVENTS = 32,
    AEM_NO_MORE_VIDEO = 33,
    AEM_NO_TYPE = 34,
};

// The code's name ("AEM_FRAME"), or "unknown message".
const char* ae_message_name(uint32_t code);

// Task types.
inline constexpr uint32_t AE_TASK_VIDEO = 1;
inline constexpr uint32_t AE_TASK_AUDIO = 2;
inline constexpr uint32_t AE_TASK_EVENTS = 3;

inline constexpr size_t AE_CAMERA_ID_SIZE = 20;  // up to 19 characters and the NUL
inline constexpr int32_t AE_MAX_FRAME_RATE = 30;

// The records below live in one process only: they are malloc'd, posted with
// their size, and freed by the receiver. Nothing here is a file or wire format.

// A new playback task (AEM_NEW_TASK, AEM_READY_VIDEO, AEM_READY_AUDIO, AEM_FETCH_EVENTS).
struct AeTask {
    char camera_id[AE_CAMERA_ID_SIZE];
    int32_t frame_rate;  // 0..30
    int32_t play_rate;   // hundredths of real time: 100 = real time
    uint32_t transfer;   // send as fast as the budget allows
    NvrTime start;       // zero: not set
    NvrTime end;
    int32_t direction;  // 1 forward, -1 backward
    uint32_t task_id;
    uint32_t type;      // AE_TASK_*
    uint32_t reserved;  // always 0
    int64_t client_id;
};

// A change to a task (AEM_MODIFY_TASK).
struct AeModify {
    uint32_t task_id;
    int32_t frame_rate;  // -1: unchanged
    int32_t play_rate;
    int32_t transfer;  // 1 on, 0 off, -1 unchanged
    NvrTime start;     // both zero: unchanged
    NvrTime end;
    int32_t direction;  // 1, -1, or 0 unchanged
};

// Frames asked for by a stepping client (AEM_SEND_FRAMES).
struct AeSendFrames {
    uint32_t task_id;
    uint32_t count;
    uint32_t one;
    int32_t direction;
};

// A reader's answer to a direction change (AEM_MODIFY_DONE).
struct AeModifyDone {
    uint32_t task_id;
    int32_t direction;  // 0: no direction change
    NvrTime time;       // where playing resumes
};

// A frame (AEM_FRAME): this head, then `length` bytes of frame data. Frames
// are posted unsized (size 0) and are no malloc'd memory: the taker releases
// the record with aef_frame_release (ae_file.h), never with free().
struct AEF_Frame {
    NvrTime time;
    int32_t zone;
    uint32_t task_id;
    uint32_t remaining;  // 1: the last frame of its fetch; more: at most that many still to come, this one included
    uint32_t length;
    uint32_t kind;  // AEF_KIND_*
};
inline constexpr uint32_t AEF_KIND_JPEG = 1;
inline constexpr uint32_t AEF_KIND_MPEG4 = 2;
inline constexpr uint32_t AEF_FRAME_HEAD = 28;
static_assert(sizeof(AEF_Frame) == AEF_FRAME_HEAD);
inline const uint8_t* aef_frame_data(const AEF_Frame* f) {
    return reinterpret_cast<const uint8_t*>(f) + AEF_FRAME_HEAD;
}

// A batch of events (AEM_EVENTS, AEM_FINISH_EVENTS): this head, then `length`
// bytes holding `count` NUL-terminated lines.
struct AeEvents {
    uint32_t task_id;
    uint32_t length;
    uint32_t count;
};
inline constexpr uint32_t AE_EVENTS_HEAD = 12;
static_assert(sizeof(AeEvents) == AE_EVENTS_HEAD);
inline constexpr uint32_t AE_EVENTS_MAX = 10240;

// Events of a camera were added or removed (AEM_EVENTS_ADDED, AEM_EVENTS_REMOVED).
struct AeEventNotice {
    uint32_t task_id;
    NvrTime start;
    NvrTime end;
};

static_assert(std::is_trivially_copyable_v<AeTask> && std::is_trivially_copyable_v<AeModify>);
