// Playback commands turned into engine messages, the master reader that gives
// each video or audio task its reader thread, and the reader interface that the
// readers of recording files fill.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "nvr/accessengine/ae_control.h"
#include "nvr/accessengine/ae_messages.h"
#include "nvr/lib/support/mqueue.h"

// Records built from a command's options (pure: the handlers add the checks).
void ae_build_video_task(const AeOptions& options, uint32_t task_id, AeTask& task);
void ae_build_event_task(const AeOptions& options, uint32_t task_id, AeTask& task);
void ae_build_modify(const AeOptions& options, uint32_t task_id, AeModify& modify);
// frame and prev step backward, next forward.
void ae_build_send_frames(int command_code, uint32_t task_id, AeSendFrames& send);

// ---- readers -----------------------------------------------------------------

// What a reader thread starts with. It owns its queue: it ends after
// AEM_END_VIDEO, telling its stream (AEM_STREAM_EXIT) and the master reader
// (AEM_END_VIDEO with its queue as sender).
struct AeReaderParams {
    std::unique_ptr<MQueue> queue;
    MQueue* stream_queue = nullptr;
    MQueue* mreader_queue = nullptr;
    AeTask task{};
    bool audio = false;
    // Test point: called on the reader's thread when it has found the end of
    // the recordings and is about to sleep (after its last read).
    std::function<void()> going_to_sleep;
};
// Starts a reader thread; 1 with its id, 0 when it could not start.
using AeReaderStart = int (*)(std::unique_ptr<AeReaderParams>& params, uint32_t* thread_id);

// The readers the master reader starts, by the message that asks for them.
struct AeReaderKind {
    uint32_t message;  // AEM_READY_VIDEO or AEM_READY_AUDIO
    bool audio;
    AeReaderStart start;
};
// Replaces the reader for a message (the readers of recording files register
// here); the default answers every fetch with AEM_NO_FRAME, so a task ends at once.
void ae_set_reader(uint32_t message, AeReaderStart start);
int ae_reader_empty_start(std::unique_ptr<AeReaderParams>& params, uint32_t* thread_id);

// ---- threads -------------------------------------------------------------------

// The master reader: runs until the system shutdown has been drained; 0.
int ae_mreader_thread(MQueue& queue);

// Stand-in for the event search thread until the event index exists: every
// event task is finished at once with no events; ends on AEM_SYS_SHUTDOWN.
void ae_event_thread_empty(MQueue& queue);
