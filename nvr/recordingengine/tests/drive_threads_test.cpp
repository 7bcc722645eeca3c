// Drive threads: the refusal limits of posts, and a camera's move between
// drives that does not hold the file-request lock while the old drive works.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "nvr/lib/recording/document/document.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/storage/re_filereq.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "platform/fs/drive.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_settings.h"
#include "nvr/recordingengine/re_win.h"
#include "platform/clock/clock.h"
#include "engine_in_process.h"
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

// Posts one picture of the camera to its drive, as Proc hands it over.
bool post_frame(CameraEntry* camera, const std::vector<uint8_t>& jpeg, int64_t ms) {
    FrameSlot* f = nullptr;
    for (int tries = 0; tries < 2000 && f == nullptr; ++tries) {
        f = re_FrameAlloc(camera, camera->image.get(), uint32_t(jpeg.size()));
        if (f == nullptr) std::this_thread::sleep_for(5ms);  // the drive frees as it writes
    }
    if (f == nullptr || re_FrameAppend(f, jpeg.data(), uint32_t(jpeg.size())) != int64_t(jpeg.size()) ||
        re_FrameComplete(f, re_TimeFromMs(ms), 0) != 0)
        return false;
    const bool posted = re_FramePostToDrive(camera, f) == 0;
    f->flags.fetch_or(RE_FRAME_HANDLED);
    re_FrameRelease(f);
    return posted;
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
    // A camera server with one camera recording to drive M (posts 1025 and 1032).
    CameraEntry* add_camera() {
        re_CamsvrTableInit();
        ReCamsvrConfig sc;
        sc.type = NVR_CAMSVR_TYPE_KX_R1;
        sc.host = "127.0.0.1";
        CamsvrEntry* server = re_AddCamsvr(sc);
        if (server == nullptr) return nullptr;
        ReCameraConfig cc;
        cc.name_en = u"Gate & yard";
        cc.name_ja = u"Gate";
        cc.id = 0x0000c0a80a0a0001ull;
        cc.drive = 'M';
        return re_AddCamera(server, cc, true);
    }
    void TearDown() override {
        re_SetClock(nullptr);
        re_SetUnlinkFunction(nullptr);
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

// Frames keep coming while the camera moves: those queued on the old drive
// when the move begins are written there before its set closes, those posted
// once the camera names the new drive wait there until the old one is done.
// Every frame is in exactly one final set.
TEST_F(DriveThreadsTest, FramesInFlightAcrossAMoveLandOnTheOldDriveOrTheNewOneOnce) {
    Latch latch;
    g_latch = &latch;
    rerig::install_drain();
    CameraEntry* camera = add_camera();
    ASSERT_NE(camera, nullptr);
    RecordingDrive* from = re_FindDriveByLetter('M');
    RecordingDrive* to = re_FindDriveByLetter('N');
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    const auto js = rerig::jpegs();
    const int64_t t0 = re_TimeMs(re_Now());
    int frames = 0;
    for (; frames < 5; ++frames) ASSERT_TRUE(post_frame(camera, js[size_t(frames) % 4], t0 + frames * 100));
    // The old drive is busy: the next frames are still queued there when the move begins.
    ASSERT_EQ(from->thread->post(kBlockingRequest), platform::thread::PostResult::kPosted);
    {
        std::unique_lock lock(latch.m);
        ASSERT_TRUE(latch.cv.wait_for(lock, 20s, [&] { return latch.entered; }));
    }
    for (; frames < 10; ++frames) ASSERT_TRUE(post_frame(camera, js[size_t(frames) % 4], t0 + frames * 100));
    std::atomic<int> moved{1};
    std::thread mover([&] { moved = re_CameraMoveDrive(camera, 30s, 'N'); });
    // Once the camera names the new drive, frames go there and wait for the old drive.
    bool switched = false;
    for (int i = 0; i < 2000 && !switched; ++i) {
        {
            std::lock_guard lock(camera->lock);
            switched = camera->drive == 'N';
        }
        if (!switched) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(switched);
    for (; frames < 20; ++frames) ASSERT_TRUE(post_frame(camera, js[size_t(frames) % 4], t0 + frames * 100));
    {
        std::lock_guard lock(latch.m);
        latch.open = true;
    }
    latch.cv.notify_all();
    mover.join();
    EXPECT_EQ(moved.load(), 0);
    for (; frames < 30; ++frames) ASSERT_TRUE(post_frame(camera, js[size_t(frames) % 4], t0 + frames * 100));
    ASSERT_EQ(re_PostFileRequest(RE_FILE_CLOSE, camera, nullptr), 0);
    ASSERT_TRUE(rerig::drain(from));
    ASSERT_TRUE(rerig::drain(to));
    // Each drive holds one final set: frames 0-9 on the old one, 10-29 on the new one.
    const auto samples = [](RecordingDrive* d) -> int64_t {
        EXPECT_TRUE(rerig::files_matching(d->video, "NVR_STANDBY_").empty()) << d->letter;
        const auto index = rerig::files_matching(d->video, "NVR_INDEX_0000c0a80a0a0001_");
        if (index.size() != 1) return -int64_t(index.size());
        uint32_t err = 0;
        hnvidx_ptr idx(hnvidx_open((d->video + index[0]).c_str(), HNV_ACCESS_READ, &err));
        EXPECT_TRUE(idx) << hnv_strerror_utf8(err);
        return idx ? int64_t(hnvtrack_sample_count(idx->first)) : -1;
    };
    EXPECT_EQ(samples(from), 10);
    EXPECT_EQ(samples(to), 20);
    re_CameraHold(camera);  // the test's own look at the record, beyond the drive's
    re_DeleteCamera(camera);
    ASSERT_TRUE(rerig::drain(to));
    re_CameraRelease(camera);
    re_CamsvrTableFree();
    g_latch = nullptr;
}

TEST_F(DriveThreadsTest, FramesPostedToTheDriveThreadEndAsAFinalSetWithItsLists) {
    rerig::install_drain();
    CameraEntry* camera = add_camera();
    ASSERT_NE(camera, nullptr);
    RecordingDrive* d = re_FindDriveByLetter('M');
    ASSERT_NE(d, nullptr);
    const auto js = rerig::jpegs();
    const int64_t t0 = re_TimeMs(re_Now());
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(post_frame(camera, js[size_t(i) % 4], t0 + i * 100)) << i;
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

constexpr uint64_t kMiB = 1ull << 20;

// Drive M's folder as a file system of g_total bytes: free is what its files
// (the blocks they take, as a file system counts them) leave of it.
std::atomic<uint64_t> g_total{0};
int folder_space(const std::string& root, uint64_t* free, uint64_t* total) {
    uint64_t used = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (it->is_regular_file(ec) && ::stat(it->path().c_str(), &st) == 0) used += uint64_t(st.st_blocks) * 512;
    }
    *total = g_total.load();
    *free = used < *total ? *total - used : 0;
    return 0;
}

// A file taking `bytes` (allocated, not written) last written at `mtime`.
void make_file(const std::string& path, uint64_t bytes, time_t mtime) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    const int r = ::posix_fallocate(fd, 0, off_t(bytes));
    ::close(fd);
    ASSERT_EQ(r, 0) << path;
    const struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

std::atomic<bool> g_refuse{true};

TEST_F(DriveThreadsTest, AFileThatCannotBeDeletedIsLoggedOncePassedOverAndTheDriveRecordsOn) {
    ASSERT_EQ(log_init((daz() / "logs").string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86", 500000, 2,
                       log_options_recording_engine()),
              0);
    log_set_level(5);
    platform::clock::FakeClock clock(platform::clock::WallTime{std::chrono::seconds{1'700'000'000}});
    re_SetClock(&clock);
    rerig::install_drain();
    RecordingDrive* d = re_FindDriveByLetter('M');
    ASSERT_NE(d, nullptr);
    std::filesystem::create_directories(d->video);
    // Four older recordings of 60 MiB, the oldest one's index undeletable
    // (as under a read-only bind mount or an immutable flag).
    const time_t old = 1'600'000'000;
    std::vector<std::string> index, media;
    for (int i = 0; i < 4; ++i) {
        const std::string stem = "0000c0a80a0a0009_2020091" + std::to_string(i) + "_000000_2020091" +
                                 std::to_string(i) + "_010000";
        index.push_back(d->video + "NVR_INDEX_" + stem + ".mov");
        media.push_back(d->video + "NVR_MEDIA_" + stem + ".avi");
        make_file(index.back(), 30 * kMiB, old + i * 3600);
        make_file(media.back(), 30 * kMiB, old + i * 3600 + 1);
    }
    static std::string undeletable;
    undeletable = index[0];
    g_refuse = true;
    re_SetUnlinkFunction([](const char* path) {
        if (g_refuse.load() && undeletable == path) {
            errno = EPERM;
            return -1;
        }
        return ::unlink(path);
    });
    // One camera: F2 160 MiB, deletion until 192 MiB are free (the drive
    // has room enough for the deletion threshold as it stands).
    g_total = 390 * kMiB;
    re_SetDiskSpaceProbe(folder_space);
    CameraEntry* camera = add_camera();
    ASSERT_NE(camera, nullptr);
    const auto js = rerig::jpegs();
    const int64_t t0 = re_TimeMs(re_Now());
    int frames = 0;
    auto record = [&](int n) {
        for (int i = 0; i < n; ++i, ++frames) ASSERT_TRUE(post_frame(camera, js[size_t(frames) % 4], t0 + frames * 100));
        // The Drive thread answers: every request posted so far was taken.
        ASSERT_TRUE(rerig::drain(d));
    };
    auto exists = [](const std::string& p) { return std::filesystem::exists(p); };
    auto logs = [&] { return rerig::folder_text(daz() / "logs"); };

    record(10);
    EXPECT_TRUE(exists(index[0]));
    EXPECT_FALSE(exists(media[0]));  // the pair goes all the same
    EXPECT_FALSE(exists(index[1]) || exists(media[1])) << "the next oldest was not deleted";
    EXPECT_TRUE(exists(index[2]) && exists(media[2]) && exists(index[3]) && exists(media[3]));
    EXPECT_EQ(rerig::count_of(logs(), "Failed to delete file " + index[0]), 1u);

    // Short of space again (something else takes 80 MiB): the failed file
    // is passed over without a word, the next oldest goes.
    make_file(d->root + "other.bin", 80 * kMiB, old);
    clock.advance(6s);
    record(10);
    EXPECT_TRUE(exists(index[0]));
    EXPECT_FALSE(exists(index[2]) || exists(media[2]));
    EXPECT_TRUE(exists(index[3]) && exists(media[3]));
    EXPECT_EQ(rerig::count_of(logs(), "Failed to delete file " + index[0]), 1u);

    // Once the file changes (its flag lifted, say) it is tried again.
    g_refuse = false;
    make_file(index[0], 30 * kMiB, old - 3600);
    // (Short of space again: the other data takes 210 MiB, 90 MiB are free.)
    make_file(d->root + "other.bin", 210 * kMiB, old);
    clock.advance(6s);
    record(10);
    EXPECT_FALSE(exists(index[0]));

    // Recording went on throughout: every frame is in the set.
    ASSERT_EQ(re_PostFileRequest(RE_FILE_CLOSE, camera, nullptr), 0);
    ASSERT_TRUE(rerig::drain(d));
    const auto sets = rerig::files_matching(d->video, "NVR_INDEX_0000c0a80a0a0001_");
    ASSERT_EQ(sets.size(), 1u);
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open((d->video + sets[0]).c_str(), HNV_ACCESS_READ, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    EXPECT_EQ(hnvtrack_sample_count(idx->first), uint32_t(frames));
    idx.reset();
    log_shutdown();
    re_DeleteCamera(camera);
    ASSERT_TRUE(rerig::drain(d));
    re_CamsvrTableFree();
}

TEST(DriveLoad, APostObservesTheDrivesPendingRequestsEveryCamerasTurn) {
    struct Case {
        int32_t pending;
        bool picture;
        int32_t cameras;
        uint32_t posts_before;  // posts already observed
        ReLoadCall call;
    };
    // Posted-message limit 10000: loaded above 1000 pending, at once above 5000.
    const Case cases[] = {
        {1001, true, 1, 0, ReLoadCall::Reduce},   {5001, true, 1, 0, ReLoadCall::ReduceAtOnce},
        {1000, true, 1, 0, ReLoadCall::Restore},  {3000, false, 1, 0, ReLoadCall::None},
        {3000, true, 2, 0, ReLoadCall::None},     {3000, true, 2, 1, ReLoadCall::Reduce},
        {3000, true, 0, 0, ReLoadCall::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("pending " + std::to_string(c.pending) + ", cameras " + std::to_string(c.cameras));
        auto d = re_DriveMake('M', "/nonexistent");
        d->pending = c.pending;
        for (uint32_t i = 0; i < c.posts_before; ++i) (void)re_DriveObserveLoad(d.get(), 7, false, c.cameras, 10000);
        EXPECT_EQ(re_DriveObserveLoad(d.get(), 9, c.picture, c.cameras, 10000), c.call);
    }
    // Fewer pending than when the observation began counts as light load.
    auto d = re_DriveMake('M', "/nonexistent");
    d->pending = 4000;
    EXPECT_EQ(re_DriveObserveLoad(d.get(), 1, true, 1, 10000), ReLoadCall::Reduce);
    d->pending = 3000;
    EXPECT_EQ(re_DriveObserveLoad(d.get(), 2, true, 1, 10000), ReLoadCall::Restore);
}

TEST_F(DriveThreadsTest, ADriveFarBehindLowersARateAndANewSetOrAFlushUndoesIt) {
    {
        std::lock_guard lock(re_SettingsLock());
        re_Settings().frame_rate_control = 1;
    }
    rerig::install_drain();
    CameraEntry* camera = add_camera();
    ASSERT_NE(camera, nullptr);
    RecordingDrive* d = re_FindDriveByLetter('M');
    ASSERT_TRUE(rerig::drain(d));
    {
        std::lock_guard lock(camera->lock);
        camera->recording = true;
        camera->full_rate = 10000;
        camera->rate = 10000;
    }
    const auto js = rerig::jpegs();
    const int64_t t0 = re_TimeMs(re_Now());
    // More than half the posted-message limit waiting on the drive: the
    // drive lowers the rate before its next request, at once.
    d->pending = int32_t(re_PostMessageLimit() / 2 + 1);
    ASSERT_TRUE(post_frame(camera, js[0], t0));
    ASSERT_TRUE(rerig::drain(d));
    d->pending = 0;
    EXPECT_EQ(camera->rate.load(), 9000u);
    // The next set starts at the full rate again.
    ASSERT_EQ(re_PostFileRequest(RE_FILE_CLOSE, camera, nullptr), 0);
    ASSERT_TRUE(post_frame(camera, js[1], t0 + 100));
    ASSERT_TRUE(rerig::drain(d));
    EXPECT_EQ(camera->rate.load(), 10000u);
    // A flush (the camera stops recording) clears the reduction too.
    {
        std::lock_guard lock(camera->lock);
        camera->reductions = 2;
    }
    ASSERT_EQ(re_PostFileRequest(RE_FILE_FLUSH, camera, nullptr), 0);
    ASSERT_TRUE(rerig::drain(d));
    {
        std::lock_guard lock(camera->lock);
        EXPECT_EQ(camera->reductions, 0u);
    }
    {
        std::lock_guard lock(re_SettingsLock());
        re_Settings().frame_rate_control = 0;
    }
    re_DeleteCamera(camera);
    ASSERT_TRUE(rerig::drain(d));
    re_CamsvrTableFree();
}

// A drive's figures in the GENERAL status as re_get redetails answers it,
// read from the text (the document reader bounds FREE and USED as settings).
struct DriveFigures {
    bool found = false, limited = false;
    uint64_t free[3] = {}, total = 0, used[3] = {};
    int64_t waiting = -1;
    double band = -1;
};
DriveFigures status_of(char letter) {
    std::string out;
    const auto append = [](const void* bytes, size_t count, void* user) -> int64_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), count);
        return int64_t(count);
    };
    EXPECT_GE(re_WriteGeneralStatus(append, &out, RE_GENERAL_STATUS_FLAGS), 0);
    DriveFigures f;
    const std::regex drive(std::string("<DRIVE path=\"") + letter +
                           ":\\\\\"([^>]*)>\\s*<FREE>(\\d+)B/(\\d+)B/(\\d+)B</FREE>\\s*<TOTAL>(\\d+)B</TOTAL>\\s*"
                           "<WAITINGFRAMES>(-?\\d+)</WAITINGFRAMES>\\s*<USED>(\\d+)B/(\\d+)B/(\\d+)B</USED>");
    std::smatch m;
    if (std::regex_search(out, m, drive)) {
        f.found = true;
        f.limited = m[1].str().find(" limit=\"1\"") != std::string::npos;
        for (int i = 0; i < 3; ++i) f.free[i] = std::stoull(m[2 + i]);
        f.total = std::stoull(m[5]);
        f.waiting = std::stoll(m[6]);
        for (int i = 0; i < 3; ++i) f.used[i] = std::stoull(m[7 + i]);
    }
    if (std::regex_search(out, m, std::regex("<TOTALUSEBAND>([0-9.]+)</TOTALUSEBAND>"))) f.band = std::stod(m[1]);
    EXPECT_TRUE(f.found) << out;
    return f;
}

TEST_F(DriveThreadsTest, TheStatusReportsTheDrivesLiveFiguresAsRecordingFillsIt) {
    // Drive M on a file system of its own of 256 MiB: a tmpfs as root, else
    // the folder's files counted against that size.
    const auto dir = root_ / "mntM";
    const bool mounted = ::geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=268435456") == 0;
    struct Unmount {
        std::filesystem::path dir;
        bool mounted;
        ~Unmount() {
            if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
        }
    } unmount{dir, mounted};
    g_total = 256 * kMiB;
    re_SetDiskSpaceProbe(mounted ? nullptr : folder_space);
    std::printf("drive M: %s\n", mounted ? "a tmpfs of 256 kMiB" : "a folder counted against 256 kMiB");
    rerig::install_drain();
    CameraEntry* camera = add_camera();
    ASSERT_NE(camera, nullptr);
    RecordingDrive* d = re_FindDriveByLetter('M');
    ASSERT_TRUE(rerig::drain(d));
    const auto js = rerig::jpegs();
    const int64_t t0 = re_TimeMs(re_Now());
    int frames = 0;
    ASSERT_TRUE(post_frame(camera, js[0], t0 + 100 * frames++));
    ASSERT_TRUE(rerig::drain(d));
    const DriveFigures a = status_of('M');
    // FREE F2/F3/free and USED U2/L/used as the drive has them: one camera.
    EXPECT_EQ(a.free[0], 160 * kMiB);
    EXPECT_EQ(a.free[1], 64 * kMiB);
    EXPECT_EQ(a.used[0], (32ull << 30) - 96 * kMiB);
    EXPECT_EQ(a.used[1], 32ull << 30);
    EXPECT_EQ(a.total, 256 * kMiB);
    EXPECT_GT(a.used[2], 0u);

    uint64_t bytes = 0;
    for (int i = 0; i < 300; ++i) {
        const auto& j = js[size_t(frames) % 4];
        ASSERT_TRUE(post_frame(camera, j, t0 + 100 * frames++));
        bytes += j.size();
    }
    ASSERT_TRUE(rerig::drain(d));
    const DriveFigures b = status_of('M');
    // The frames and their time stamps fill the drive.
    EXPECT_GE(b.used[2], a.used[2] + bytes);
    EXPECT_LE(b.free[2] + bytes, a.free[2]);
    EXPECT_GT(b.band, 0.0);

    // Requests waiting for the drive.
    Latch latch;
    g_latch = &latch;
    ASSERT_EQ(d->thread->post(kBlockingRequest), platform::thread::PostResult::kPosted);
    {
        std::unique_lock lock(latch.m);
        ASSERT_TRUE(latch.cv.wait_for(lock, 20s, [&] { return latch.entered; }));
    }
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(post_frame(camera, js[0], t0 + 100 * frames++));
    EXPECT_EQ(status_of('M').waiting, 5);
    {
        std::lock_guard lock(latch.m);
        latch.open = true;
    }
    latch.cv.notify_all();
    ASSERT_TRUE(rerig::drain(d));
    g_latch = nullptr;
    // A camera that stops recording (its set flushed) measures no rate.
    ASSERT_EQ(re_PostFileRequest(RE_FILE_FLUSH, camera, nullptr), 0);
    ASSERT_TRUE(rerig::drain(d));
    EXPECT_EQ(status_of('M').band, 0.0);
    re_DeleteCamera(camera);
    ASSERT_TRUE(rerig::drain(d));
    re_CamsvrTableFree();
}

// A whole engine started in-process with its recording drives: the limits
// conf/re.cfg gives the drives are theirs once start-up has ended (the
// second reading of the file finds the drives set up), and stay so after each
// Drive thread has started on its first request.
class DriveStartupTest : public TempRootTest {
  protected:
    void TearDown() override {
        re_SetDriveHooks({});
        re_SetFileRequestSink(nullptr);
        re_SetDiskSpaceProbe(nullptr);
        TempRootTest::TearDown();
    }
};

TEST_F(DriveStartupTest, TheSettingsDriveLimitsReachTheDrivesAtStartUp) {
    struct Case {
        char letter;
        const char* attributes;
        uint64_t limit;
        bool limited;
    };
    const Case cases[] = {{'D', " limit=\"1\"", 8ull << 30, true}, {'E', "", 20ull << 30, false}};
    std::string cfg = "<?xml version=\"1.0\"?>\r\n<DAZ type=\"file\">\r\n<GENERAL>\r\n";
    for (const Case& c : cases) {
        std::filesystem::create_directories(root_ / "disk" / std::string(1, c.letter));
        ASSERT_FALSE(platform::fs::map_drive(c.letter, root_ / "disk" / std::string(1, c.letter)));
        cfg += std::string("<DRIVE path=\"") + c.letter + ":\\\" type=\"fixed\"" + c.attributes +
               ">\r\n<FREE>201326592B/268435456B/0B</FREE>\r\n<USED>0B/" + std::to_string(c.limit) +
               "B/0B</USED>\r\n</DRIVE>\r\n";
    }
    cfg += "</GENERAL>\r\n</DAZ>\r\n";
    std::filesystem::create_directories(daz() / "conf");
    std::ofstream(daz() / "conf" / "re.cfg") << cfg;
    re_SetDiskSpaceProbe(rerig::roomy);
    re_RecordingInstall();
    re_DrivesInstall();

    ASSERT_TRUE(start_engine_in_process("-r", root_));
    // No assertion ends the test before the engine has stopped.
    const auto check = [&](const char* when) {
        for (const Case& c : cases) {
            const DriveFigures f = status_of(c.letter);
            EXPECT_EQ(f.used[1], c.limit) << c.letter << " " << when;
            EXPECT_EQ(f.limited, c.limited) << c.letter << " " << when;
        }
    };
    check("at the end of start-up");
    // Each drive takes its event-file request (start-up's last step) after its own start.
    for (int i = 0; i < 2000 && re_FileStats().total.load() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(re_FileStats().total.load(), 2);
    check("after the drives' first request");

    stop_engine_in_process();
    re_DrivesFree();
    re_Cleanup();
}

}  // namespace
