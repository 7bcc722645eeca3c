// What the recording tests share: a fake clock, the Proc thread with the
// recording control, a capturing stand-in for the Drive threads (which
// writes marked frames the way a drive does and records every request),
// and a frame injector in place of the camera connections.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/control/re_camconfig.h"
#include "nvr/recordingengine/storage/re_filereq.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_settings.h"
#include "platform/text/utf.h"
#include "proc_barrier.h"
#include "temp_root.h"

namespace rectest {

// One request as the drive saw it.
struct Seen {
    // Only the first five fields can be passed here; the event fields and pre_event keep their
    // defaults until sink() sets them, and a frame_ms of -1 marks an entry that carries no frame
    // time.
    Seen(uint32_t m = 0, uint64_t c = 0, int64_t ms = -1, uint32_t k = 0, uint8_t b = 0)
        : message(m), camera(c), frame_ms(ms), kind(k), first_byte(b) {}
    uint32_t message = 0;
    uint64_t camera = 0;
    int64_t frame_ms = -1;  // 1027, and each frame written for 1028
    uint32_t kind = 0;
    uint8_t first_byte = 0;
    int32_t code = 0;  // 1033
    int32_t state = 0;
    int32_t priority = 0;
    std::string text;
    bool pre_event = false;  // written through 1028
};

// One static instance outlives the single tests, so what one test leaves in seen is still there
// for the next until take() empties it. Hold lock for any access to seen, since sink() appends to
// it under that lock.
struct Drive {
    std::mutex lock;
    std::vector<Seen> seen;
    bool act = true;  // false: record only, then give the references back

    static Drive& get() {
        static Drive d;
        return d;
    }
    // Turns one request into entries in a local list, appends them to seen under the lock, and
    // only then finishes the request. A frame or event request copies what it needs from its
    // record first; other messages leave just message and camera id, with id 0 when there is no
    // camera.
    static int sink(const ReFileRequest& r) {
        Drive& d = get();
        std::vector<Seen> add;
        const uint64_t id = r.camera != nullptr ? r.camera->id : 0;
        if (r.message == RE_FILE_WRITE_FRAME) {
            auto* f = static_cast<FrameSlot*>(r.record);
            // fetch_or adds the written bit and leaves the frame's other flags as they were.
            f->flags.fetch_or(RE_FRAME_WRITTEN);
            add.push_back({r.message, id, re_TimeMs(f->time), f->kind, f->used ? f->data[0] : uint8_t(0)});
        } else if (r.message == RE_FILE_WRITE_QUEUED) {
            auto* newest = static_cast<FrameSlot*>(r.record);
            // The request brings one frame, through which the queue is found; each frame taken
            // from it gets its own entry, so one request may add several. first_byte stays 0 on
            // this path.
            for (FrameSlot* f : re_FrameQueueTakeMarked(newest->queue, newest)) {
                Seen s{r.message, id, re_TimeMs(f->time), f->kind};
                s.pre_event = true;
                add.push_back(s);
                // Time and kind are copied above because the frame must not be touched once this
                // reference is given up.
                re_FrameRelease(f);
            }
        } else if (r.message == RE_FILE_WRITE_EVENT) {
            auto* e = static_cast<EngineEvent*>(r.record);
            Seen s{r.message, id};
            s.code = e->code;
            s.state = e->state;
            s.priority = e->priority;
            s.text = platform::text::utf16_to_utf8(e->text);
            add.push_back(s);
        } else {
            add.push_back({r.message, id});
        }
        {
            // The lock covers only the append, which also keeps the entries of one request next to
            // each other.
            std::lock_guard l(d.lock);
            d.seen.insert(d.seen.end(), add.begin(), add.end());
        }
        // This must come before re_FileRequestDone, which ends the request's use of the camera
        // that r still points to.
        if (r.message == RE_FILE_DETACH_CAMERA && r.camera != nullptr) re_DestroyCamera(r.camera);
        re_FileRequestDone(r);
        return 0;
    }
    // Swapping empties seen, so each call returns only what arrived since the previous one.
    std::vector<Seen> take() {
        std::lock_guard l(lock);
        std::vector<Seen> out;
        out.swap(seen);
        return out;
    }
};

inline ReTime at(int64_t ms) {
    return re_TimeFromMs(ms);
}

// Posts one complete frame as the stream readers do: take a slot, fill it,
// complete it, hand it to Proc, drop the filler's reference (no freeing:
// the frame stays for pre-event recording until the purge by age).
inline int inject(CameraEntry* c, FrameQueue* q, const std::vector<uint8_t>& bytes, int64_t time_ms,
                  uint32_t divisor = 0) {
    FrameSlot* f = re_FrameAlloc(c, q, static_cast<uint32_t>(bytes.size()));
    if (f == nullptr) return -1;
    int rc = 0;
    // The short-circuit keeps a frame that failed to fill or complete from being posted. Append
    // reports failure as a negative value, complete as any nonzero one.
    if (re_FrameAppend(f, bytes.data(), static_cast<uint32_t>(bytes.size())) < 0 ||
        re_FrameComplete(f, at(time_ms), divisor) != 0)
        rc = -1;
    else if (re_PostFrame(c, f) != 0)
        rc = -1;
    // Runs on failure too, so the filler's reference is given back on each path that got a slot.
    re_FrameDrop(f);
    return rc;
}

class RecordingTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ASSERT_EQ(log_init((daz() / "logs").string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86",
                           500000, LOG_FLAG_APPEND, log_options_recording_engine()),
                  0);
        log_set_level(5);
        re_SetClock(&clock_);
        re_SettingsDefaults();
        re_CamsvrTableInit();
        re_SpecialDaysClear();
        re_EventPrioritiesReset();
        re_LoadStateReset();
        re_SetMemoryProbe([] { return 50; });
        // Only D passes, the letter add_camera() puts in its configuration; change both together.
        re_SetDriveCheck([](char letter) { return letter == 'D'; });
        // Throws away entries left by an earlier test in the same process.
        Drive::get().take();
        re_SetFileRequestSink(Drive::sink);
        re_ProcInit(10000);
        re_RecordingInstall();
        // The handler is in the table before the Proc thread starts, so the table is not changed
        // under a running thread.
        re_ProcDispatchTable().set(kBarrier, barrier_handler);
        ASSERT_EQ(re_StartProcThread(nullptr), 0);
    }
    void TearDown() override {
        ASSERT_TRUE(wait_idle());
        // Shutting the servers gives Proc more work, hence the second wait before the thread is
        // stopped.
        re_ShutAllCamsvrs();
        ASSERT_TRUE(wait_idle());
        re_StopProcThread(std::chrono::milliseconds(20000));
        // The hooks are reset only after Proc has stopped, so it cannot run with half of them
        // gone. The clock must be unset here because clock_ is a member and dies with the fixture.
        re_SetFileRequestSink(nullptr);
        re_SetClock(nullptr);
        re_SetMemoryProbe(nullptr);
        re_SetDriveCheck(nullptr);
        re_SpecialDaysClear();
        log_shutdown();
        TempRootTest::TearDown();
    }
    CamsvrEntry* add_server(const std::string& host, uint16_t port = 80, uint32_t type = 1) {
        ReCamsvrConfig c;
        c.host = host;
        c.port = port;
        c.type = type;
        c.user = u"admin";
        c.password = u"pw";
        return re_AddCamsvr(c);
    }
    CameraEntry* add_camera(CamsvrEntry* s, int32_t slot, uint64_t id = 0) {
        ReCameraConfig c;
        c.slot = slot;
        c.name_en = u"Cam";
        c.id = id;
        c.drive = 'D';
        return re_AddCamera(s, c, false);
    }
    // Monday 2023-11-13 10:00:00 UTC.
    static constexpr int64_t kMonday10 = 1699869600000;
    platform::clock::FakeClock clock_{platform::clock::WallTime{std::chrono::milliseconds{kMonday10}}};
};

}  // namespace rectest
