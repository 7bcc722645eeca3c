// End to end: a writer of a set with sound killed with SIGKILL after its clip
// was flushed; the repair at the next start keeps the clip under its final
// name with the sound up to its last flush.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "audio_rig.h"
#include "nvr/recordingengine/storage/re_audioclip.h"
#include "nvr/recordingengine/storage/re_repair.h"
#include "nvr/recordingengine/re_settings.h"
#include "temp_root.h"

namespace {

using rerig::Camera;
using rerig::files_matching;

constexpr uint64_t kCameraId = 0x0000c0a80a0a0001ull;
constexpr uint32_t kAudioType = 4;
constexpr uint32_t kBlock = 1024;

// Reports the samples a clip holds on disk after each flush of the writer.
int g_report_fd = -1;
int64_t g_written_out = 0;

int add_mulaw_counting(void* clip, uint64_t t, const uint8_t* bytes, uint32_t len, uint32_t* err) {
    const int r = re_ClipStoreAudioOps().add_mulaw(clip, t, bytes, len, err);
    if (r > 0) g_written_out = r;  // the number of the last sample written
    return r;
}

int flush_reporting(void* clip) {
    const int r = re_ClipStoreAudioOps().flush(clip);
    if (r == 0 && ::write(g_report_fd, &g_written_out, sizeof g_written_out) != sizeof g_written_out)
        ::_exit(3);
    return r;
}

class AudioE2E : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        re_SettingsDefaults();
        re_SetDiskSpaceProbe(rerig::roomy);
        drive_root_ = (daz() / "drives" / "R").string();
        std::filesystem::create_directories(drive_root_);
    }
    void TearDown() override {
        re_SetAudioClipOps(ReAudioClipOps{});
        re_SetDiskSpaceProbe(nullptr);
        TempRootTest::TearDown();
    }
    // Records images and blocks until killed once `flushes` flushes of the
    // clip are reported; gives the samples of the last reported flush.
    int64_t record_and_kill(bool with_sound, int flushes) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        EXPECT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            g_report_fd = fds[1];
            ReAudioClipOps ops = re_ClipStoreAudioOps();
            ops.add_mulaw = add_mulaw_counting;
            ops.flush = flush_reporting;
            re_SetAudioClipOps(ops);
            Camera cam(drive_root_, kCameraId, kAudioType);
            const auto js = rerig::jpegs();
            const int64_t t0 = re_TimeMs(re_Now());
            for (uint32_t i = 0; i < 100000; ++i) {
                const ReTime t = re_TimeFromMs(t0 + int64_t(i) * 128);
                if (cam.write(js[i % 4], t) != 0) ::_exit(2);
                if (with_sound &&
                    audiorig::write_block(cam, audiorig::block(audiorig::tone(size_t(i) * kBlock, kBlock)),
                                          t) != 0)
                    ::_exit(2);
                // Without sound the writer is killed after a few index flushes.
                if (!with_sound && i == 200 &&
                    ::write(fds[1], &g_written_out, sizeof g_written_out) != sizeof g_written_out)
                    ::_exit(3);
            }
            ::_exit(4);
        }
        ::close(fds[1]);
        int64_t flushed = 0, n = 0;
        for (int seen = 0; seen < flushes && ::read(fds[0], &n, sizeof n) == sizeof n; ++seen) flushed = n;
        EXPECT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        while (::read(fds[0], &n, sizeof n) == sizeof n) flushed = n;
        ::close(fds[0]);
        return flushed;
    }
    std::string drive_root_;
};

TEST_F(AudioE2E, AClipKilledMidSoundIsRepairedUpToItsLastFlush) {
    const int64_t flushed = record_and_kill(true, 4);
    ASSERT_GT(flushed, 0);

    re_AudioClipInstall();
    auto drive = re_DriveMake('R', drive_root_);
    const auto candidates = re_RepairCandidates(drive->video);
    ASSERT_EQ(candidates.size(), 1u);
    re_RepairDrive(drive.get(), candidates);
    EXPECT_TRUE(files_matching(drive->video, "NVR_STANDBY_").empty());
    EXPECT_TRUE(files_matching(drive->video, "REPAIR_").empty());
    ASSERT_EQ(files_matching(drive->video, "NVR_MEDIA_").size(), 1u);
    const auto clips = files_matching(drive->video, "SOUNDPORT_");
    ASSERT_EQ(clips.size(), 1u);
    const std::string path = drive->video + clips[0];

    audiorig::ClipPtr clip = audiorig::open_read_only(path);
    ASSERT_TRUE(clip) << std::hex << VF_GetLastError();
    const std::vector<uint8_t> sound = audiorig::sound_of(clip.get());
    clip.reset();
    // Everything up to the last reported flush, and nothing but the tone:
    // a flush after the last report may have added whole blocks.
    ASSERT_GE(int64_t(sound.size()), flushed);
    EXPECT_EQ(sound.size() % kBlock, 0u);
    EXPECT_TRUE(sound == audiorig::tone(0, sound.size()));

    NVR_REQUIRE_TOOL("ffmpeg");
    NVR_REQUIRE_TOOL("ffprobe");
    EXPECT_EQ(audiorig::ffprobe_audio(path), "pcm_mulaw,8000,1\n");
    const std::string extracted = audiorig::ffmpeg_sound(path);
    EXPECT_TRUE(extracted == std::string(sound.begin(), sound.end()))
        << "ffmpeg extracted " << extracted.size() << " bytes of " << sound.size();
}

TEST_F(AudioE2E, ALeftOverClipWithoutSoundIsDeletedByTheRepair) {
    (void)record_and_kill(false, 1);
    re_AudioClipInstall();
    auto drive = re_DriveMake('R', drive_root_);
    ASSERT_EQ(files_matching(drive->video, "NVR_STANDBY_AUDIO_").size(), 1u);
    const auto candidates = re_RepairCandidates(drive->video);
    ASSERT_EQ(candidates.size(), 1u);
    re_RepairDrive(drive.get(), candidates);
    EXPECT_EQ(files_matching(drive->video, "NVR_MEDIA_").size(), 1u);
    EXPECT_TRUE(files_matching(drive->video, "SOUNDPORT_").empty());
    EXPECT_TRUE(files_matching(drive->video, "NVR_STANDBY_").empty());
    EXPECT_TRUE(files_matching(drive->video, "REPAIR_").empty());
}

}  // namespace
