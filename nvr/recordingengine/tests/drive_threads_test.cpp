// Drive threads: the refusal limits of posts, and a camera's move between
// drives that does not hold the file-request lock while the old drive works.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/re_filereq.h"
#include "nvr/recordingengine/re_record.h"
#include "nvr/recordingengine/re_registry.h"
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
                          {RE_FILE_CLOSE, 20000, false},       {RE_FILE_CREATE, 20000, false}};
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

}  // namespace
