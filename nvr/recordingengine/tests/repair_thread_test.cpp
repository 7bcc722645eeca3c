// The Repair thread: a drive hands it the sets an earlier run left and goes
// on with its own requests at once; while a set is in repair, the drive's
// space deletion passes over its files; at the end the set has its final
// names and the drive its flag 0x10.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/storage/re_filereq.h"
#include "nvr/recordingengine/storage/re_repair.h"
#include "nvr/recordingengine/re_settings.h"
#include "platform/fs/drive.h"
#include "recording_rig.h"
#include "wait_until.h"
#include "temp_root.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kOldCamera = 0x0000c0a80a0a0009ull;
constexpr uint32_t kDeleteOldestRequest = 2202;

// Space deletion as a frame at low-space level 2 runs it, on the Drive thread.
void delete_oldest_handler(EngineThread*, ReMessage&) {
    (void)re_DeleteOldest(re_FindDriveByLetter('M'), re_Now());
}

// Holds the repair inside its set (it opens the set's clip) until released.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
};
Gate* g_gate = nullptr;
void* held_clip_open(const char*) {
    std::unique_lock lock(g_gate->m);
    g_gate->entered = true;
    g_gate->cv.notify_all();
    g_gate->cv.wait(lock, [] { return g_gate->open; });
    return nullptr;  // no sound: the repair deletes the clip
}

// No room at all: a deletion pass takes every file it may.
int full(const std::string&, uint64_t* free, uint64_t* total) {
    *free = 0;
    *total = 1ull << 40;
    return 0;
}

void backdate(const std::string& path, time_t when) {
    struct utimbuf u {
        when, when
    };
    ASSERT_EQ(::utime(path.c_str(), &u), 0) << path;
}

class RepairThreadTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        re_SettingsDefaults();
        re_SetDiskSpaceProbe(rerig::roomy);
        disk_ = root_ / "mntM";
        std::filesystem::create_directories(disk_);
        ASSERT_FALSE(platform::fs::map_drive('M', disk_));
        re_DrivesInstall();
        rerig::install_drain();
        re_DriveDispatchTable().set(kDeleteOldestRequest, delete_oldest_handler);
    }
    void TearDown() override {
        if (g_gate != nullptr) {
            std::lock_guard lock(g_gate->m);
            g_gate->open = true;
            g_gate->cv.notify_all();
        }
        for (auto& d : re_DriveThreads()) {
            (void)d.thread->post_quit();
            EXPECT_TRUE(d.thread->join_for(20s));
        }
        re_DriveThreads().clear();
        if (repair_) {
            (void)repair_->post_quit();
            EXPECT_TRUE(repair_->join_for(20s));
        }
        re_DrivesFree();
        re_RepairUse(nullptr);
        re_StartupComplete().reset();
        re_SetFileRequestSink(nullptr);
        re_SetDiskSpaceProbe(nullptr);
        re_SetAudioClipOps(ReAudioClipOps{});
        g_gate = nullptr;
        TempRootTest::TearDown();
    }
    // The Repair thread and drive M's thread (after any fork of the test).
    void start_drive() {
        repair_ = re_CreateThread(
            [](EngineThread& self, platform::thread::MessageQueue& q) {
                re_RunMessageThread(self, q, re_RepairDispatchTable());
            },
            "Repair", ReThreadPriority::BelowNormal);
        ASSERT_TRUE(repair_);
        re_RepairUse(repair_.get());
        auto t = re_CreateThread(
            [](EngineThread& self, platform::thread::MessageQueue& q) {
                re_RunMessageThread(self, q, re_DriveDispatchTable());
            },
            "Drive", ReThreadPriority::Normal);
        ASSERT_TRUE(t);
        re_DriveThreads().push_back({'M', std::move(t)});
        re_StartupComplete().set();
        re_DrivesInit();
        drive_ = re_FindDriveByLetter('M');
        ASSERT_NE(drive_, nullptr);
    }
    // A set left by a writer killed mid-set: `frames` frames of kOldCamera.
    void leave_a_set(int frames) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto* cam = new rerig::Camera(disk_.string(), kOldCamera);  // never closed
            const auto js = rerig::jpegs();
            const int64_t t0 = re_TimeMs(re_Now()) - 3600 * 1000;
            for (int i = 0; i < frames; ++i)
                if (cam->write(js[size_t(i) % 4], re_TimeFromMs(t0 + i * 100)) != 0) ::_exit(2);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::string video() const { return (disk_ / "Pelorin-DAZ" / "videofiles").string() + "/"; }

    std::filesystem::path disk_;
    std::unique_ptr<EngineThread> repair_;
    RecordingDrive* drive_ = nullptr;
};

TEST_F(RepairThreadTest, TheDriveGoesOnWhileASetIsInRepairAndItsDeletionPassesOverTheSet) {
    leave_a_set(30);
    const auto media = rerig::files_matching(video(), "NVR_STANDBY_MEDIA_");
    ASSERT_EQ(media.size(), 1u);
    const std::string rest = media[0].substr(18);  // "<stem>.avi"
    const std::string stem = rest.substr(0, rest.size() - 4);
    // The set had sound too: the repair opens its clip, and is held there.
    std::ofstream(video() + "NVR_STANDBY_AUDIO_" + stem + ".mov") << "clip";
    // An older recording that a deletion pass may take, and the left-over set older still.
    const std::string old_stem = "0000c0a80a0a0008_20200101_000000_20200101_010000";
    for (const char* n : {"NVR_MEDIA_", "NVR_INDEX_"})
        std::ofstream(video() + n + old_stem + (n[4] == 'M' ? ".avi" : ".mov")) << "old";
    for (const auto& n : rerig::files_matching(video(), "NVR_"))
        backdate(video() + n, n.find(old_stem) != std::string::npos ? 1'600'000'000 : 1'500'000'000);

    Gate gate;
    g_gate = &gate;
    ReAudioClipOps ops;
    ops.open = held_clip_open;
    re_SetAudioClipOps(ops);
    start_drive();
    // The drive's first request starts it: the set goes to the Repair thread.
    ASSERT_EQ(drive_->thread->post(RE_FILE_NOTHING_1031), platform::thread::PostResult::kPosted);
    {
        std::unique_lock lock(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(lock, 20s, [&] { return gate.entered; }));
    }
    // The set is in repair, under its repair names; the drive takes requests all the same.
    const std::string repair_media = video() + "REPAIR_NVR_STANDBY_MEDIA_" + rest;
    const std::string repair_index = video() + "REPAIR_NVR_STANDBY_INDEX_" + stem + ".mov";
    EXPECT_TRUE(std::filesystem::exists(repair_media));
    EXPECT_EQ(drive_->flags.load() & RE_DRIVE_REPAIRED, 0u);
    ASSERT_TRUE(rerig::drain(drive_));
    // A deletion pass on a full drive takes the older recording, never the set in repair.
    re_SetDiskSpaceProbe(full);
    ASSERT_EQ(drive_->thread->post(kDeleteOldestRequest), platform::thread::PostResult::kPosted);
    ASSERT_TRUE(rerig::drain(drive_));
    re_SetDiskSpaceProbe(rerig::roomy);
    EXPECT_FALSE(std::filesystem::exists(video() + "NVR_MEDIA_" + old_stem + ".avi"));
    EXPECT_FALSE(std::filesystem::exists(video() + "NVR_INDEX_" + old_stem + ".mov"));
    EXPECT_TRUE(std::filesystem::exists(repair_media));
    EXPECT_TRUE(std::filesystem::exists(repair_index));

    {
        std::lock_guard lock(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    ASSERT_TRUE(wait_until([&] { return (drive_->flags.load() & RE_DRIVE_REPAIRED) != 0; }));
    EXPECT_TRUE(rerig::files_matching(video(), "REPAIR_").empty());
    EXPECT_TRUE(rerig::files_matching(video(), "NVR_STANDBY_").empty());
    const auto index = rerig::files_matching(video(), "NVR_INDEX_0000c0a80a0a0009_");
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(rerig::files_matching(video(), "NVR_MEDIA_0000c0a80a0a0009_").size(), 1u);
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open((video() + index[0]).c_str(), HNV_ACCESS_READ, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    EXPECT_EQ(hnvtrack_sample_count(idx->first), 30u);
    {
        std::lock_guard lock(drive_->lock);
        EXPECT_TRUE(drive_->repairing.empty());
    }
}

TEST_F(RepairThreadTest, ADriveWithNothingLeftOverIsRepairedAtOnce) {
    start_drive();
    ASSERT_EQ(drive_->thread->post(RE_FILE_NOTHING_1031), platform::thread::PostResult::kPosted);
    ASSERT_TRUE(rerig::drain(drive_));
    EXPECT_NE(drive_->flags.load() & RE_DRIVE_REPAIRED, 0u);
}

}  // namespace
