// Audio clips of recording sets through the clip store: a set's mu-law
// blocks and time-stamp text end in its final clip byte for byte, and every
// refusal of the clip store is reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audio_rig.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/recording_names.h"
#include "nvr/recordingengine/storage/re_audioclip.h"
#include "nvr/recordingengine/re_settings.h"
#include "temp_root.h"

namespace {

using rerig::Camera;
using rerig::files_matching;

constexpr uint64_t kCameraId = 0x0000c0a80a0a0001ull;
constexpr uint32_t kAudioType = 4;  // a camera server type with sound
// Mu-law at 8000 samples a second takes one byte per sample, so 8 bytes are 1 ms; the tests turn
// byte counts into time offsets by dividing by 8.
constexpr uint32_t kBlock = 1024;   // 128 ms of sound

// Gives each test a log of its own to search, default settings, the real clip store behind the
// writer and an empty drive folder. The settings, probe and clip operations are set through free
// functions and outlive the fixture object, so TearDown has to undo what SetUp installs.
class AudioClipTest : public TempRootTest {
  protected:
    void SetUp() override {
        // Comes first because the log and drive paths below are built from daz(). If the log
        // cannot be opened, the ASSERT ends SetUp and gtest skips the test body, but TearDown
        // still runs.
        TempRootTest::SetUp();
        ASSERT_EQ(log_init((daz() / "logs").string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86",
                           500000, LOG_FLAG_APPEND, log_options_recording_engine()),
                  0);
        re_SettingsDefaults();
        re_SetDiskSpaceProbe(rerig::roomy);
        re_AudioClipInstall();
        drive_root_ = (daz() / "drives" / "R").string();
        std::filesystem::create_directories(drive_root_);
    }
    void TearDown() override {
        // An empty operations table also removes what a test put in itself, such as the
        // small-capacity create of the last test. The log is shut down before the base class
        // finishes.
        re_SetAudioClipOps(ReAudioClipOps{});
        re_SetDiskSpaceProbe(nullptr);
        log_shutdown();
        TempRootTest::TearDown();
    }
    // Reads the file afresh on each call, so a test sees lines logged since its last look. Callers
    // search for a line instead of comparing the whole text, as other lines may be there.
    std::string log_text() { return slurp(daz() / "logs" / "capturedaemon_log_0.txt"); }
    std::string drive_root_;
};

// Blocks of one set, one after another in time; a silence mark after
// block `silence_after` (when not 0) makes the clip write out what it holds.
struct SetCase {
    const char* name;
    uint32_t blocks;
    // Compared with i + 1, so 25 means after the 25th block, and 0 can never match.
    uint32_t silence_after;
};

TEST_F(AudioClipTest, SetsEndAsFinalClipsHoldingEveryBlockAndTheTimeStamp) {
    const SetCase cases[] = {
        {"one block", 1, 0},
        {"less than the clip collects at once", 3, 0},
        {"several write-outs", 120, 0},
        {"silence mark in the middle", 60, 25},
    };
    const auto jpegs = rerig::jpegs();
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty drive, otherwise the clip of the case before would break
        // the check for exactly one final clip.
        std::filesystem::remove_all(drive_root_);
        std::filesystem::create_directories(drive_root_);
        Camera cam(drive_root_, kCameraId, kAudioType);
        // Integer division drops the milliseconds, so 1234567 becomes 1234000 and the set begins
        // on a full second.
        const int64_t t0 = re_TimeMs(re_Now()) / 1000 * 1000;
        // The picture goes first because the set's sound counts from it: sound dated earlier would
        // be cut off or left out.
        ASSERT_EQ(cam.write(jpegs[0], re_TimeFromMs(t0)), 0);
        std::vector<uint8_t> written;
        for (uint32_t i = 0; i < c.blocks; ++i) {
            // The tone starts at the number of bytes already written, so it runs on across blocks
            // and the joined result can be compared as one piece.
            const std::vector<uint8_t> sound = audiorig::tone(written.size(), kBlock);
            // Each block begins exactly where the one before ended: the second follows 1024 bytes
            // and is dated t0 + 128 ms.
            const ReTime t = re_TimeFromMs(t0 + int64_t(written.size()) / 8);
            ASSERT_EQ(audiorig::write_block(cam, audiorig::block(sound), t), 0) << i;
            written.insert(written.end(), sound.begin(), sound.end());
            if (i + 1 == c.silence_after) {
                const ReTime end = re_TimeFromMs(t0 + int64_t(written.size()) / 8);
                // The mark carries no sound and is dated at the end of the sound so far, 25600 / 8
                // = 3200 ms for 25 blocks. Nothing is added to the expected bytes, and the next
                // block bears the same time, so no gap arises.
                ASSERT_EQ(audiorig::write_block(cam, audiorig::block({}, 5), end), 0);
            }
        }
        // Copied before the close, because the check below needs the standby path after the set
        // has been finished under another name.
        const std::string standby = cam.cf.set.audio_name;
        ASSERT_FALSE(standby.empty());
        re_FileSetClose(cam.drive.get(), &cam.cf, false);
        EXPECT_FALSE(std::filesystem::exists(standby));
        EXPECT_TRUE(files_matching(cam.drive->video, "NVR_STANDBY_").empty());
        const auto clips = files_matching(cam.drive->video, "SOUNDPORT_");
        ASSERT_EQ(clips.size(), 1u);
        const std::string path = cam.drive->video + clips[0];

        audiorig::ClipPtr clip = audiorig::open_read_only(path);
        ASSERT_TRUE(clip) << std::hex << VF_GetLastError();
        const std::vector<uint8_t> sound = audiorig::sound_of(clip.get());
        // The sizes are compared on their own to give a readable failure; the contents go through
        // EXPECT_TRUE so that gtest does not print up to 122880 bytes.
        EXPECT_EQ(sound.size(), written.size());
        EXPECT_TRUE(sound == written);
        // The one time-stamp text: that of the first block.
        std::vector<char> text(512);
        int64_t start = 0, length = INT64_MAX;
        // Passes the buffer's capacity in and holds the length of the text afterwards, which is
        // why the string below is built from size and not from text.size().
        uint32_t size = uint32_t(text.size());
        ASSERT_EQ(VF_LoadText(clip.get(), &start, &length, text.data(), &size), 0);
        const std::string stamp = re_TextStamp(re_TimeFromMs(t0));
        EXPECT_NE(std::string(text.data(), size).find(stamp), std::string::npos)
            << std::string(text.data(), size);
        // The handle is given up before the outside tools read the same file.
        clip.reset();

        // Skips only the tool checks of this case; the remaining cases still run their clip store
        // checks. The tools are demanded once, after the loop.
        if (!rerig::have_tool("ffmpeg") || !rerig::have_tool("ffprobe")) continue;
        EXPECT_EQ(audiorig::ffprobe_audio(path), "pcm_mulaw,8000,1\n");
        const std::string extracted = audiorig::ffmpeg_sound(path);
        EXPECT_TRUE(extracted == std::string(written.begin(), written.end()))
            << "ffmpeg extracted " << extracted.size() << " bytes of " << written.size();
    }
    NVR_REQUIRE_TOOL("ffmpeg");
    NVR_REQUIRE_TOOL("ffprobe");
}

TEST_F(AudioClipTest, ABlockBegunBeforeTheSetsFirstPictureKeepsItsPartFromThatPictureOn) {
    Camera cam(drive_root_, kCameraId, kAudioType);
    const int64_t t0 = re_TimeMs(re_Now()) / 1000 * 1000;
    ASSERT_EQ(cam.write(rerig::jpegs()[0], re_TimeFromMs(t0 + 100)), 0);
    // Wholly before the set: left out. Half a second from 100 ms before the
    // picture: its last 400 ms are kept. Then the next block follows on.
    const std::vector<uint8_t> before = audiorig::tone(0, 400);
    const std::vector<uint8_t> across = audiorig::tone(400, 4000);
    const std::vector<uint8_t> next = audiorig::tone(4400, kBlock);
    // These 400 bytes last 50 ms and end at t0, 100 ms before the picture. The writer still
    // returns 0, since a skipped block is no failure.
    ASSERT_EQ(audiorig::write_block(cam, audiorig::block(before), re_TimeFromMs(t0 - 50)), 0);
    ASSERT_EQ(audiorig::write_block(cam, audiorig::block(across), re_TimeFromMs(t0)), 0);
    ASSERT_EQ(audiorig::write_block(cam, audiorig::block(next), re_TimeFromMs(t0 + 500)), 0);
    re_FileSetClose(cam.drive.get(), &cam.cf, false);
    const auto clips = files_matching(cam.drive->video, "SOUNDPORT_");
    ASSERT_EQ(clips.size(), 1u);
    audiorig::ClipPtr clip = audiorig::open_read_only(cam.drive->video + clips[0]);
    ASSERT_TRUE(clip) << std::hex << VF_GetLastError();
    // The block starts 100 ms before the picture, and 100 * 8 = 800 bytes are cut. The remaining
    // 3200 bytes and the 1024 of the next block make 4224.
    std::vector<uint8_t> want(across.begin() + 800, across.end());
    want.insert(want.end(), next.begin(), next.end());
    const std::vector<uint8_t> sound = audiorig::sound_of(clip.get());
    EXPECT_EQ(sound.size(), want.size());
    EXPECT_TRUE(sound == want);
    // The clip's time stamp is the set's first picture, where its sound begins.
    std::vector<char> text(512);
    int64_t start = 0, length = INT64_MAX;
    uint32_t size = uint32_t(text.size());
    ASSERT_EQ(VF_LoadText(clip.get(), &start, &length, text.data(), &size), 0);
    EXPECT_NE(std::string(text.data(), size).find(re_TextStamp(re_TimeFromMs(t0 + 100))), std::string::npos)
        << std::string(text.data(), size);
}

TEST_F(AudioClipTest, TheFinalNameEndsAfterTheLastPictureWhateverSoundCameLast) {
    Camera cam(drive_root_, kCameraId, kAudioType);
    // The full second matters here: t0 + 1900 then lies in second t0 / 1000 + 1 and t0 + 2000 in
    // the one after. A name taken from the last block's time would end a second too early.
    const int64_t t0 = re_TimeMs(re_Now()) / 1000 * 1000;
    ASSERT_EQ(cam.write(rerig::jpegs()[0], re_TimeFromMs(t0)), 0);
    ASSERT_EQ(audiorig::write_block(cam, audiorig::block(audiorig::tone(0, kBlock)), re_TimeFromMs(t0)), 0);
    ASSERT_EQ(cam.write(rerig::jpegs()[1], re_TimeFromMs(t0 + 2000)), 0);
    // Sound comes in blocks dated at their first sample: this one arrives
    // after the last picture but begins before it, in the second before.
    ASSERT_EQ(audiorig::write_block(cam, audiorig::block(audiorig::tone(kBlock, kBlock)), re_TimeFromMs(t0 + 1900)),
              0);
    re_FileSetClose(cam.drive.get(), &cam.cf, false);
    // Comparing the whole list also proves that the set left a single index file.
    EXPECT_EQ(files_matching(cam.drive->video, "NVR_INDEX_"),
              std::vector<std::string>{"NVR_INDEX_" + rn_final_stem(kCameraId, t0 / 1000, t0 / 1000 + 2) + ".mov"});
}

TEST_F(AudioClipTest, AFlushedSetHasItsCollectedSoundOnDisk) {
    Camera cam(drive_root_, kCameraId, kAudioType);
    const auto jpegs = rerig::jpegs();
    const int64_t t0 = re_TimeMs(re_Now());
    ASSERT_EQ(cam.write(jpegs[0], re_TimeFromMs(t0)), 0);
    std::vector<uint8_t> written;
    for (uint32_t i = 0; i < 4; ++i) {
        const std::vector<uint8_t> sound = audiorig::tone(written.size(), kBlock);
        ASSERT_EQ(audiorig::write_block(cam, audiorig::block(sound),
                                        re_TimeFromMs(t0 + int64_t(written.size()) / 8)),
                  0);
        written.insert(written.end(), sound.begin(), sound.end());
    }
    // The camera stops recording: the set stays open, its sound is on disk.
    re_FileSetFlush(cam.drive.get(), &cam.cf);
    // The set is still open, so the clip is read under the name the set holds now, while the
    // writer keeps its own handle.
    audiorig::ClipPtr clip = audiorig::open_read_only(cam.cf.set.audio_name);
    ASSERT_TRUE(clip);
    const std::vector<uint8_t> sound = audiorig::sound_of(clip.get());
    EXPECT_EQ(sound.size(), written.size());
    EXPECT_TRUE(sound == written);
}

TEST_F(AudioClipTest, ClipsThatCannotBeMadeOrOpenedAreReported) {
    const ReAudioClipOps& ops = re_ClipStoreAudioOps();
    // Taken beforehand so that only the errors of this test count: one for the failed create and
    // one for the failed open.
    const uint32_t errors = log_count_errors();
    const std::string missing = drive_root_ + "/no-such-folder/NVR_STANDBY_AUDIO_x.mov";
    EXPECT_EQ(ops.create(missing.c_str(), 100), nullptr);
    EXPECT_NE(log_text().find("Error creating audio file " + missing + "\n"), std::string::npos)
        << log_text();

    const std::string junk = drive_root_ + "/NVR_STANDBY_AUDIO_junk.mov";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before open looks at it.
    std::ofstream(junk) << "not a clip at all";
    EXPECT_EQ(ops.open(junk.c_str()), nullptr);
    EXPECT_NE(log_text().find("Failed to open audio file " + junk + "\n"), std::string::npos) << log_text();
    EXPECT_EQ(log_count_errors(), errors + 2);
}

TEST_F(AudioClipTest, AFullSoundTrackIsRefusedWithTheClipStoresCode) {
    const ReAudioClipOps& ops = re_ClipStoreAudioOps();
    const std::string path = drive_root_ + "/NVR_STANDBY_AUDIO_full.mov";
    // Blocks apart in time each take table entries of their own.
    void* clip = ops.create(path.c_str(), 8);
    ASSERT_NE(clip, nullptr);
    const std::vector<uint8_t> sound = audiorig::tone(0, kBlock);
    int r = 0;
    uint32_t err = 0;
    uint64_t t = 0;
    // Stops at the first refusal, leaving its result in r and its code in err. The limit of 50
    // ends the test with a failure if the clip never fills up.
    for (int i = 0; i < 50 && r >= 0; ++i, t += kBlock / 4)
        r = ops.add_mulaw(clip, t, sound.data(), kBlock, &err);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, 0x20030003u);
    EXPECT_EQ(re_AudioClipErrorText(err), "Attempt to add samples to track beyond its capacity");
    // The clip is a bare pointer owned by the test, and a refused block does not close it.
    ops.close(clip);
}

// The writer reports the clip store's refusal with the camera's name and fails the block.
TEST_F(AudioClipTest, TheWriterReportsARefusedBlock) {
    ReAudioClipOps small = re_ClipStoreAudioOps();
    // Only create is replaced; the other operations stay those of the clip store. The capacity the
    // writer asks for is ignored and 8 is used, so the track fills after few blocks. It must be
    // installed before the first picture opens the set.
    small.create = [](const char* path, uint32_t) { return re_ClipStoreAudioOps().create(path, 8); };
    re_SetAudioClipOps(small);
    Camera cam(drive_root_, kCameraId, kAudioType);
    const auto jpegs = rerig::jpegs();
    const int64_t t0 = re_TimeMs(re_Now());
    ASSERT_EQ(cam.write(jpegs[0], re_TimeFromMs(t0)), 0);
    int r = 0;
    // Blocks of 128 ms are dated 256 ms apart, which leaves a gap of 128 ms after each, so they
    // cannot be joined into one run and use up the small table.
    for (uint32_t i = 0; i < 200 && r == 0; ++i)
        r = audiorig::write_block(cam, audiorig::block(audiorig::tone(0, kBlock)),
                                  re_TimeFromMs(t0 + int64_t(i) * 256));
    EXPECT_EQ(r, -1);
    EXPECT_NE(log_text().find("Error writing audio for camera cam1:\n"), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("  Attempt to add samples to track beyond its capacity\n"), std::string::npos)
        << log_text();
}

}  // namespace
