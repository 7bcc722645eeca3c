// Posting of file requests to the Drive threads, with the references each
// request holds.
#include "nvr/recordingengine/storage/re_filereq.h"

#include <atomic>

#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_threads.h"

namespace {

// Hands file requests to the Drive threads and keeps the references they carry. re_PostFileRequest
// takes the references and calls the current sink; the default one posts to the running Drive
// thread with the camera's letter, or to the first running one when there is no letter. If the
// sink refuses, the references go back at once. Otherwise the handler, stand_in where a message
// has no other row, must call re_FileRequestDone exactly once.
int post_to_drive_thread(const ReFileRequest& r) {
    const char letter = r.camera != nullptr ? r.camera->drive : 0;
    auto& drives = re_DriveThreads();
    for (auto& d : drives) {
        if ((letter == 0 || d.letter == letter) && d.thread && d.thread->running()) {
            const auto result = d.thread->post(r.message, reinterpret_cast<ReParam>(r.camera),
                                               reinterpret_cast<ReParam>(r.record));
            return result == platform::thread::PostResult::kPosted ? 0 : -1;
        }
    }
    return -1;
}

std::atomic<ReFileRequestSink> g_sink{post_to_drive_thread};

bool carries_frame(uint32_t m) {
    return m == RE_FILE_WRITE_FRAME || m == RE_FILE_WRITE_QUEUED;
}

void hold(const ReFileRequest& r) {
    if (r.camera != nullptr) {
        re_CameraHold(r.camera);
        r.camera->file_requests.fetch_add(1);
    }
    if (r.record == nullptr) return;
    if (carries_frame(r.message)) re_FrameHold(static_cast<FrameSlot*>(r.record));
    if (r.message == RE_FILE_WRITE_EVENT) re_EventHold(static_cast<EngineEvent*>(r.record));
}

}  // namespace

void re_SetFileRequestSink(ReFileRequestSink sink) {
    g_sink.store(sink != nullptr ? sink : post_to_drive_thread);
}

int re_PostFileRequest(uint32_t message, CameraEntry* camera, void* record) {
    const ReFileRequest r{message, camera, record};
    // The references are taken before the post, since the Drive thread may handle the request and
    // give them back before the post returns.
    hold(r);
    if (g_sink.load()(r) == 0) return 0;
    re_FileRequestDone(r);
    return -1;
}

void re_FileRequestDone(const ReFileRequest& r) {
    if (r.record != nullptr) {
        if (carries_frame(r.message)) re_FrameRelease(static_cast<FrameSlot*>(r.record));
        if (r.message == RE_FILE_WRITE_EVENT) re_EventRelease(static_cast<EngineEvent*>(r.record));
    }
    // The camera's reference goes last: the request count lives in the camera, which may be gone
    // once the reference is released.
    if (r.camera != nullptr) {
        r.camera->file_requests.fetch_sub(1);
        re_CameraRelease(r.camera);
    }
}

int32_t re_FileRequestsPending(const CameraEntry* camera) {
    return camera != nullptr ? camera->file_requests.load() : 0;
}

namespace {

void stand_in(EngineThread*, ReMessage& m) {
    re_FileStats().total.fetch_add(1, std::memory_order_relaxed);
    const ReFileRequest r{m.message, reinterpret_cast<CameraEntry*>(m.wparam),
                          reinterpret_cast<void*>(m.lparam)};
    if (r.message == RE_FILE_WRITE_QUEUED && r.record != nullptr) {
        auto* newest = static_cast<FrameSlot*>(r.record);
        // The request carries only the newest frame; the marked frames up to it are taken off the
        // queue and released unwritten.
        for (FrameSlot* f : re_FrameQueueTakeMarked(newest->queue, newest)) re_FrameRelease(f);
    }
    // Done while the request still holds its reference, so that re_FileRequestDone can still reach
    // the camera's count.
    if (r.message == RE_FILE_DETACH_CAMERA && r.camera != nullptr) re_DestroyCamera(r.camera);
    re_FileRequestDone(r);
}

}  // namespace

void re_FileRequestStandIn(ReDispatch& table) {
    // Only messages without a row of their own: the recording drives may also
    // take the unknown ones, and their rows must stay.
    for (uint32_t m :
         {RE_FILE_CREATE, RE_FILE_FLUSH, RE_FILE_WRITE_FRAME, RE_FILE_WRITE_QUEUED, RE_FILE_EVENT_FILE,
          RE_FILE_WRITE_EVENT, RE_FILE_CLOSE_EVENT_FILE, RE_FILE_DETACH_CAMERA})
        if (!table.has(m)) table.set(m, stand_in);
}
