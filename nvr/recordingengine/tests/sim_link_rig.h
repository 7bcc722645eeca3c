// The engine's camera link against the camera simulator, as the link tests
// set it up: the Proc thread with the test's frame (and event) handler, a
// camera server record pointed at a simulated server, a camera's image queue,
// the shutdown, and what Proc got against the simulator's frame log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "proc_barrier.h"
#include "sim/observe.h"
#include "wait_until.h"

namespace linkrig {

// Starts the Proc thread with the engine's own frame (and, with `on_event`,
// event) hooks and the test's handlers for them; re_StartProcThread's result.
[[nodiscard]] inline int start_proc(ReManualEvent& startup, ReHandler on_frame,
                                    ReHandler on_event = nullptr) {
    ReProcHooks h;
    h.frame_hold = re_FrameHold;
    h.frame_release = re_FrameRelease;
    if (on_event != nullptr) {
        h.event_hold = re_EventHold;
        h.event_release = re_EventRelease;
    }
    re_SetProcHooks(h);
    re_ProcResetDispatchTable();
    re_ProcDispatchTable().set(RE_PROC_FRAME, on_frame);
    re_ProcDispatchTable().set(rectest::kBarrier, rectest::barrier_handler);
    if (on_event != nullptr) re_ProcDispatchTable().set(RE_PROC_EVENT, on_event);
    re_ProcInit(10000);
    startup.set();
    return re_StartProcThread(&startup);
}

// Shuts `server`'s link when it has one, then the socket layer and Proc.
inline void stop(CamsvrEntry& server) {
    if (re_LinkOf(&server) != nullptr) re_LinkShut(&server);
    re_SockStop();
    re_StopProcThread(std::chrono::seconds(5));
}

// `server` as the simulated server at host:port, logging in as admin:admin.
inline void point_at(CamsvrEntry& server, const std::string& host, uint16_t port, uint32_t type) {
    server.host = host;
    server.port = port;
    server.type = type;
    server.basic = "YWRtaW46YWRtaW4=";  // admin:admin
}

// `camera` in slot `slot` of `server` with an image queue of `frames` slots of
// `units` video units; false when the queue could not be made.
[[nodiscard]] inline bool add_camera(CamsvrEntry& server, CameraEntry& camera, int slot,
                                     uint32_t frames = 256, uint32_t units = 4) {
    camera.server = &server;
    camera.slot = slot;
    camera.evaluated = true;  // as the recording control leaves it: its settings are known
    camera.image = std::make_unique<FrameQueue>();
    if (re_FrameQueueInit(camera.image.get(), frames, 2, RE_VIDEO_UNIT * units, RE_VIDEO_UNIT) != 1)
        return false;
    server.cameras[slot] = &camera;
    return true;
}

// Every item Proc got (SHA-256, in order) is the item of `kind` the simulator
// logged at that place.
inline void expect_log_prefix(const std::vector<std::string>& got,
                              const std::vector<camsim::FrameRecord>& log,
                              camsim::MediaKind kind = camsim::MediaKind::Jpeg) {
    std::vector<std::string> sent;
    for (const camsim::FrameRecord& r : log)
        if (r.kind == kind) sent.push_back(r.sha256);
    ASSERT_LE(got.size(), sent.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], sent[i]) << "item " << i;
}

}  // namespace linkrig
