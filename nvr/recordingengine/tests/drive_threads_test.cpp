// Drive threads: the refusal limits of posts, and a camera's move between
// drives that does not hold the file-request lock while the old drive works.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "nvr/lib/recording/document/document.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/storage/re_filereq.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "platform/fs/drive.h"
#include "recording_rig.h"
#include "temp_root.h"

namespace {

using namespace std::chrono_literals;

TEST(DrivePosting, FramesAndEventsAreRefusedNearTheLimitOthersNever) {
    struct Case {
        uint32_t message;
        int32_t pending;
        bool refused;
    };
    const Case cases[] = {{RE_FILE_WRITE_FRAME, 9488, false}, {RE_FILE_WRITE_FRAME, 9489, true},
                          {RE_FILE_WRITE_EVENT, 9744, false}, {RE_FILE_WRITE_EVENT, 9745, true},
                          {RE_FILE_CLOSE, 20000, false},      {RE_FILE_CREATE, 20000, false}};
    for (const Case& c : cases)
        EXPECT_EQ(re_DriveRefuses(c.message, c.pending, 10000), c.refused) << c.message << " " << c.pending;
}

constexpr uint32_t kBlockingRequest = 2000;

struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false, posted = false;
};
Latch* g_latch = nullptr;

// A request that keeps its Drive thread busy until the test lets it go, then
// posts a file request of its own, as a drive does when it reports a failure.
void blocking_handler(EngineThread*, ReMessage&) {
    std::unique_lock lock(g_latch->m);
    g_latch->entered = true;
    g_latch->cv.notify_all();
    g_latch->cv.wait(lock, [] { return g_latch->open; });
    lock.unlock();
    (void)re_PostFileRequest(RE_FILE_NOTHING_1031, nullptr, nullptr);
    lock.lock();
    g_latch->posted = true;
    g_latch->cv.notify_all();
}

class DriveThreadsTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        re_SetDiskSpaceProbe(rerig::roomy);
        for (char letter : {'M', 'N'}) {
            const auto dir = root_ / (std::string("mnt") + letter);
            std::filesystem::create_directories(dir);
            ASSERT_FALSE(platform::fs::map_drive(letter, dir));
        }
        re_RecordingInstall();  // camera events find no Proc here and are given back
        re_DrivesInstall();
        re_DriveDispatchTable().set(kBlockingRequest, blocking_handler);
        for (char letter : {'M', 'N'}) {
            auto t = re_CreateThread(
                [](EngineThread& self, platform::thread::MessageQueue& q) {
                    re_RunMessageThread(self, q, re_DriveDispatchTable());
                },
                "Drive", ReThreadPriority::Normal);
            ASSERT_TRUE(t);
            re_DriveThreads().push_back({letter, std::move(t)});
        }
        re_StartupComplete().set();
        re_DrivesInit();
        ASSERT_EQ(re_DriveCount(), 2u);
    }
    void TearDown() override {
        for (auto& d : re_DriveThreads()) {
            (void)d.thread->post_quit();
            EXPECT_TRUE(d.thread->join_for(20s));
        }
        re_DriveThreads().clear();
        re_DrivesFree();
        re_StartupComplete().reset();
        re_SetFileRequestSink(nullptr);
        re_SetDiskSpaceProbe(nullptr);
        TempRootTest::TearDown();
    }
};

TEST_F(DriveThreadsTest, AMoveEndsWhileTheOldDrivePostsRequestsOfItsOwn) {
    Latch latch;
    g_latch = &latch;
    auto* camera = new CameraEntry;
    camera->server = new CamsvrEntry;  // freed with the camera's last reference
    camera->server->host = "127.0.0.1";
    camera->id = 0x0000c0a80a0a0001ull;
    camera->drive = 'M';
    ASSERT_EQ(re_PostFileRequest(RE_FILE_CREATE, camera, nullptr), 0);
    RecordingDrive* old = re_FindDriveByLetter('M');
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(old->thread->post(kBlockingRequest), platform::thread::PostResult::kPosted);
    {
        std::unique_lock lock(latch.m);
        ASSERT_TRUE(latch.cv.wait_for(lock, 20s, [&] { return latch.entered; }));
    }
    std::atomic<int> moved{1};
    std::thread mover([&] { moved = re_CameraMoveDrive(camera, 30s); });
    // Once the camera has left its drive, the move waits for the old drive only.
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard lock(camera->lock);
            if (camera->drive == 0) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    {
        std::lock_guard lock(latch.m);
        latch.open = true;
    }
    latch.cv.notify_all();
    mover.join();
    EXPECT_EQ(moved.load(), 0);
    {
        std::lock_guard lock(latch.m);
        EXPECT_TRUE(latch.posted);
    }
    // The set created on the old drive was closed there (nothing recorded: no file).
    EXPECT_TRUE(rerig::files_matching(old->video, "NVR_STANDBY_").empty());
    re_CameraRelease(camera);
    g_latch = nullptr;
}

TEST_F(DriveThreadsTest, FramesPostedToTheDriveThreadEndAsAFinalSetWithItsLists) {
    rerig::install_drain();
    re_CamsvrTableInit();
    ReCamsvrConfig sc;
    sc.type = 1;
    sc.host = "127.0.0.1";
    CamsvrEntry* server = re_AddCamsvr(sc);
    ASSERT_NE(server, nullptr);
    ReCameraConfig cc;
    cc.name_en = u"Gate & yard";
    cc.name_ja = u"Gate";
    cc.id = 0x0000c0a80a0a0001ull;
    cc.drive = 'M';
    CameraEntry* camera = re_AddCamera(server, cc, true);  // posts 1025 and 1032
    ASSERT_NE(camera, nullptr);
    RecordingDrive* d = re_FindDriveByLetter('M');
    ASSERT_NE(d, nullptr);
    const auto js = rerig::jpegs();
    const int64_t t0 = re_TimeMs(re_Now());
    for (int i = 0; i < 300; ++i) {
        const auto& j = js[size_t(i) % 4];
        FrameSlot* f = nullptr;
        for (int tries = 0; tries < 2000 && f == nullptr; ++tries) {
            f = re_FrameAlloc(camera, camera->image.get(), uint32_t(j.size()));
            if (f == nullptr) std::this_thread::sleep_for(5ms);  // the drive frees as it writes
        }
        ASSERT_NE(f, nullptr) << i;
        ASSERT_EQ(re_FrameAppend(f, j.data(), uint32_t(j.size())), int64_t(j.size()));
        ASSERT_EQ(re_FrameComplete(f, re_TimeFromMs(t0 + i * 100), 0), 0);
        ASSERT_EQ(re_FramePostToDrive(camera, f), 0);
        f->flags.fetch_or(RE_FRAME_HANDLED);
        re_FrameRelease(f);
    }
    ASSERT_EQ(re_PostFileRequest(RE_FILE_CLOSE, camera, nullptr), 0);
    ASSERT_TRUE(rerig::drain(d));
    EXPECT_TRUE(rerig::files_matching(d->video, "NVR_STANDBY_").empty());
    const auto index = rerig::files_matching(d->video, "NVR_INDEX_0000c0a80a0a0001_");
    ASSERT_EQ(index.size(), 1u);
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open((d->video + index[0]).c_str(), HNV_ACCESS_READ, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    EXPECT_EQ(hnvtrack_sample_count(idx->first), 300u);
    idx.reset();
    // The camera list holds the camera; its event file was made by 1032 and closed by 1029.
    const auto list = rerig::read_file(d->camera_list);
    EXPECT_NE(std::string(list.begin(), list.end()).find("<CAMERA id=\"0000c0a80a0a0001\">"),
              std::string::npos);
    const auto events = rerig::files_matching(d->event, "NVR_EVENT_0000c0a80a0a0001_");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(rerig::read_file(d->event + events[0]).size(), 3u);
    // Deleted: the drive destroys the camera; an event still queued for it
    // goes to the system event file.
    re_CameraHold(camera);  // the test's own look at the record
    re_DeleteCamera(camera);
    ASSERT_TRUE(rerig::drain(d));
    EXPECT_TRUE(d->open_paths.empty());
    EngineEvent* e = re_EventNew(camera, nullptr, NVR_EVENT_MOTN, -1, 3, 1, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(re_PostFileRequest(RE_FILE_WRITE_EVENT, camera, e), 0);
    ASSERT_TRUE(rerig::drain(d));
    const auto system = rerig::files_matching((daz() / "eventfiles").string(), "NVR_EVENT_SYSTEM_");
    ASSERT_EQ(system.size(), 1u);
    const auto bytes = rerig::read_file((daz() / "eventfiles" / system[0]).string());
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(":SYSTEM:MOTN1:3:"), std::string::npos);
    EXPECT_EQ(rerig::files_matching(d->video, "NVR_STANDBY_").size(), 0u);
    re_CameraRelease(camera);
    re_CamsvrTableFree();
}

}  // namespace
