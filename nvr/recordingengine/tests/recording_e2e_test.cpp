// End to end: a writer killed with SIGKILL in the middle of a set and the
// repair at the next start; a small file system filled by recording, with
// the oldest recordings deleted and the open set kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "nvr/lib/recording/document/document.h"
#include "nvr/recordingengine/storage/re_repair.h"
#include "nvr/recordingengine/re_settings.h"
#include "recording_rig.h"
#include "temp_root.h"

namespace {

using rerig::Camera;
using rerig::files_matching;

class RecordingE2E : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        re_SettingsDefaults();
        drive_root_ = (daz() / "drives" / "R").string();
        std::filesystem::create_directories(drive_root_);
    }
    void TearDown() override {
        re_SetDiskSpaceProbe(nullptr);
        re_SetDriveEventHook(nullptr);
        if (mounted_) ::umount2(drive_root_.c_str(), MNT_DETACH);
        TempRootTest::TearDown();
    }
    std::string drive_root_;
    bool mounted_ = false;
};

TEST_F(RecordingE2E, WriterKilledMidSetIsRepairedWithEveryWrittenFrame) {
    re_SetDiskSpaceProbe(rerig::roomy);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        Camera cam(drive_root_);
        const auto js = rerig::jpegs();
        const int64_t t0 = re_TimeMs(re_Now());
        for (uint32_t i = 0; i < 200000; ++i) {
            if (cam.write(js[i % 4], re_TimeFromMs(t0 + int64_t(i) * 40)) != 0) ::_exit(2);
            const uint32_t n = i + 1;
            if (::write(fds[1], &n, sizeof n) != sizeof n) ::_exit(3);
        }
        ::_exit(4);
    }
    ::close(fds[1]);
    // Kill it once it has written a few hundred frames (several index flushes).
    uint32_t written = 0, n = 0;
    while (written < 400 && ::read(fds[0], &n, sizeof n) == sizeof n) written = n;
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    while (::read(fds[0], &n, sizeof n) == sizeof n) written = n;
    ::close(fds[0]);

    // The next start: the drive's left-over sets, repaired.
    auto drive = re_DriveMake('R', drive_root_);
    const auto candidates = re_RepairCandidates(drive->video);
    ASSERT_EQ(candidates.size(), 1u);
    re_RepairDrive(drive.get(), candidates);
    EXPECT_TRUE(files_matching(drive->video, "NVR_STANDBY_").empty());
    EXPECT_TRUE(files_matching(drive->video, "REPAIR_").empty());
    const auto media = files_matching(drive->video, "NVR_MEDIA_");
    const auto index = files_matching(drive->video, "NVR_INDEX_");
    ASSERT_EQ(media.size(), 1u);
    ASSERT_EQ(index.size(), 1u);
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open((drive->video + index[0]).c_str(), HNV_ACCESS_READ, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    const uint32_t samples = hnvtrack_sample_count(idx->first);
    // Every frame whose write returned is there; at most the one being written when killed is extra.
    EXPECT_GE(samples, written);
    EXPECT_LE(samples, written + 1);
    idx.reset();

    NVR_REQUIRE_TOOL("ffmpeg");
    NVR_REQUIRE_TOOL("ffprobe");
    int st = 0;
    const std::string errors =
        rerig::run("ffmpeg -v error -i '" + drive->video + media[0] + "' -f null - 2>&1", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(errors, "");
    const std::string count = rerig::run(
        "ffprobe -v error -enable_drefs 1 -select_streams v:0 -count_frames -show_entries "
        "stream=nb_read_frames -of csv=p=0 '" +
            drive->video + index[0] + "'",
        &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(std::stoul(count), samples);
    EXPECT_EQ(rerig::decoded_md5s("-i '" + drive->video + media[0] + "'").size(), samples);
}

constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t kFsSize = 256 * MiB;

// Without a file system of its own (not root, or no mount allowed), the
// folder stands for one of kFsSize bytes: free = size - the blocks its files take.
int folder_as_file_system(const std::string& path, uint64_t* free, uint64_t* total) {
    uint64_t used = 0;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::path(path).parent_path();
    for (auto& e : std::filesystem::recursive_directory_iterator(base, ec)) {
        struct stat st {};
        if (e.is_regular_file(ec) && ::stat(e.path().c_str(), &st) == 0) used += uint64_t(st.st_blocks) * 512;
    }
    *total = kFsSize;
    *free = used < kFsSize ? kFsSize - used : 0;
    return 0;
}

std::vector<std::string> g_events;
void record_event(RecordingDrive*, int32_t code, int32_t state) {
    const char* names[] = {"DNOT", "DTHR", "DLIM"};
    g_events.push_back(std::string(names[code - NVR_EVENT_DNOT]) + std::to_string(state));
}

void fill(const std::string& path, uint64_t bytes, time_t mtime) {
    std::ofstream f(path, std::ios::binary);
    const std::string block(1 << 20, 'r');
    for (uint64_t i = 0; i < bytes / block.size(); ++i) f << block;
    f.close();
    if (mtime != 0) {
        struct utimbuf u {
            mtime, mtime
        };
        ::utime(path.c_str(), &u);
    }
}

TEST_F(RecordingE2E, AFullDriveLosesItsOldestRecordingsFirstAndNeverTheOpenSet) {
    const std::string mount_dir = drive_root_;
    const std::string opts = "size=" + std::to_string(kFsSize);
    if (::geteuid() == 0 && ::mount("tmpfs", mount_dir.c_str(), "tmpfs", 0, opts.c_str()) == 0) {
        mounted_ = true;
        std::printf("space test on a tmpfs of %llu bytes\n", static_cast<unsigned long long>(kFsSize));
    } else {
        re_SetDiskSpaceProbe(folder_as_file_system);
        std::printf("space test on a folder with an injected free-space figure\n");
    }
    re_SetDriveEventHook(record_event);
    g_events.clear();
    Camera cam(drive_root_);
    RecordingDrive* d = cam.drive.get();
    re_DriveThresholds(d, 0);  // no cameras counted: F3 32 MiB, F2 = F1 = 128 MiB
    std::filesystem::create_directories(d->video);
    // Five older recordings of 20 MiB each, oldest first.
    const time_t old = 1'600'000'000;
    std::vector<std::string> stems;
    for (int i = 0; i < 5; ++i) {
        const std::string stem = "0000c0a80a0a0009_2020091" + std::to_string(i) + "_000000_2020091" +
                                 std::to_string(i) + "_010000";
        stems.push_back(stem);
        fill(d->video + "NVR_INDEX_" + stem + ".mov", 10 * MiB, old + i * 3600);
        fill(d->video + "NVR_MEDIA_" + stem + ".avi", 10 * MiB, old + i * 3600 + 1);
    }
    const auto js = rerig::jpegs();
    const int64_t t0 = re_TimeMs(re_Now());
    int frame = 0;
    for (; frame < 50; ++frame) ASSERT_EQ(cam.write(js[frame % 4], re_TimeFromMs(t0 + frame * 100)), 0);
    EXPECT_TRUE(g_events.empty());
    // The open set becomes the oldest of all, then something else fills the drive.
    for (const std::string* n : {&cam.cf.set.media_name, &cam.cf.set.index_name}) {
        struct utimbuf u {
            old - 1000, old - 1000
        };
        ASSERT_EQ(::utime(n->c_str(), &u), 0);
    }
    fill(drive_root_ + "/other.bin", 40 * MiB, 0);
    for (; frame < 100; ++frame) ASSERT_EQ(cam.write(js[frame % 4], re_TimeFromMs(t0 + frame * 100)), 0);
    // About 116 MiB were free, below F2 (128 MiB): the oldest set went. The other data leaves
    // the recordings a room of 184 MiB, less than twice the free margin of a large drive (F2 +
    // 32 MiB over F3, 128 MiB): the deletion stops once they keep that margin's worth (88 MiB
    // free) rather than at 160 MiB free.
    std::vector<std::string> left = files_matching(d->video, "NVR_INDEX_");
    EXPECT_EQ(left, (std::vector<std::string>{"NVR_INDEX_" + stems[1] + ".mov", "NVR_INDEX_" + stems[2] + ".mov",
                                              "NVR_INDEX_" + stems[3] + ".mov", "NVR_INDEX_" + stems[4] + ".mov"}));
    EXPECT_EQ(files_matching(d->video, "NVR_MEDIA_").size(), 4u);
    EXPECT_EQ(files_matching(d->video, "NVR_STANDBY_").size(), 2u);
    EXPECT_EQ(g_events, (std::vector<std::string>{"DNOT1", "DTHR1", "DTHR0", "DNOT0"}));
    // Recording went on without a gap: every frame is in the set.
    re_FileSetClose(d, &cam.cf, true);
    const auto index = files_matching(d->video, "NVR_INDEX_0000c0a80a0a0001");
    ASSERT_EQ(index.size(), 1u);
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open((d->video + index[0]).c_str(), HNV_ACCESS_READ, &err));
    ASSERT_TRUE(idx);
    EXPECT_EQ(hnvtrack_sample_count(idx->first), 100u);
}

}  // namespace
