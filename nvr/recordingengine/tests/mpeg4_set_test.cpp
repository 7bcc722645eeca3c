// MPEG-4 cameras: fragments go to the set's MPEG-4 file, which keeps its
// index as the name of the set, after a close and after a crash and repair.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "mp4_test_util.h"
#include "nvr/recordingengine/storage/re_repair.h"
#include "nvr/recordingengine/re_settings.h"
#include "platform/text/utf.h"
#include "recording_rig.h"
#include "temp_root.h"

namespace {

using rerig::files_matching;

// The expected file names below spell this second out as 20231114_221320, so a new value here
// means new name strings in the tests too.
constexpr int64_t kSetT0 = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

// Gives each test an empty folder standing for drive R and a disk space probe that is replaced for
// the length of the test. The tests write through rerig::Camera and then judge only the files left
// under root_.
class Mpeg4SetTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        re_SettingsDefaults();
        re_SetDiskSpaceProbe(rerig::roomy);
        root_ = (daz() / "drives" / "R").string();
        std::filesystem::create_directories(root_);
    }
    void TearDown() override {
        re_SetDiskSpaceProbe(nullptr);
        TempRootTest::TearDown();
    }
    // An initialisation part, then `groups` groups of three 1 s samples, 3 s apart.
    static void record(rerig::Camera& cam, int groups) {
        // init.data points into this buffer rather than owning a copy, so head has to live until
        // re_WriteFrameData returns.
        const mp4test::Bytes head = mp4test::make_head(1000, {0x00, 0x00, 0x01, 0xB0, 0x01}, true);
        ReFrameIn init;
        init.kind = 3;
        init.data = head.data();
        init.length = uint32_t(head.size());
        init.time = re_TimeFromMs(kSetT0 * 1000);
        init.init = true;
        // A failed ASSERT leaves record() only, not the calling test. The caller carries on, with
        // the failure noted in the test result.
        ASSERT_EQ(re_WriteFrameData(cam.drive.get(), &cam.cf, init), 0);
        for (int g = 0; g < groups; ++g) {
            const mp4test::Bytes grp =
                mp4test::make_group({40, 30, 20}, {1000, 1000, 1000}, "IPP", uint8_t(g));
            ReFrameIn f;
            f.kind = 3;
            f.data = grp.data();
            f.length = uint32_t(grp.size());
            // Groups adjoin without a gap: group g starts 3 * g seconds after kSetT0 and lasts
            // 3000 ms. Five groups start at 0, 3, 6, 9 and 12 s.
            f.time = re_TimeFromMs((kSetT0 + 3 * g) * 1000);
            f.duration = 3000;
            f.key_index = 1;
            ASSERT_EQ(re_WriteFrameData(cam.drive.get(), &cam.cf, f), 0) << g;
        }
    }
    std::string root_;
};

TEST_F(Mpeg4SetTest, FragmentsEndInTheFinalMpeg4FileBesideTheSetsIndex) {
    {
        rerig::Camera cam(root_, 0x0000c0a80a0a0001ull, 15);
        record(cam, 5);
        // Checked before the close, so that the final names further down are known to come from
        // re_FileSetClose.
        EXPECT_EQ(cam.cf.set.state, uint32_t(RE_SET_RECORDING));
        re_FileSetClose(cam.drive.get(), &cam.cf, true);
        // The camera keeps its initialisation part for the stream's next set.
        EXPECT_FALSE(cam.cf.set.init_part.bytes.empty());
    }
    const std::string v = root_ + "/Pelorin-DAZ/videofiles/";
    // The name is camera id, start and end. The end is the start of the last group, not the end of
    // its last sample: 22:13:20 plus 12 s gives 221332, although the samples run on to 22:13:35.
    const std::string stem = "0000c0a80a0a0001_20231114_221320_20231114_221332";
    // Comparing whole vectors checks the count along with the name, so a second file of the same
    // kind would fail too.
    EXPECT_EQ(files_matching(v, "NVR_MPEG4_"), std::vector<std::string>{"NVR_MPEG4_" + stem + ".mov"});
    EXPECT_EQ(files_matching(v, "NVR_INDEX_"), std::vector<std::string>{"NVR_INDEX_" + stem + ".mov"});
    EXPECT_TRUE(files_matching(v, "NVR_STANDBY_").empty());
}

TEST_F(Mpeg4SetTest, AHeadWithoutFileTypeBoxStillReadsBack) {
    // Cameras that start their stream with the movie box send no 'ftyp'.
    mp4test::Bytes head = mp4test::make_head(1000, {0x00, 0x00, 0x01, 0xB0, 0x01}, true);
    // A box begins with its size, big-endian and counting its own header, then four type
    // characters. A size of 00 00 00 18 would erase 24 bytes and leave the next box at offset 0.
    const uint32_t ftyp = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    ASSERT_EQ(std::string(head.begin() + 4, head.begin() + 8), "ftyp");
    head.erase(head.begin(), head.begin() + ftyp);
    {
        rerig::Camera cam(root_, 0x0000c0a80a0a0001ull, 15);
        ReFrameIn init;
        init.kind = 3;
        init.data = head.data();
        init.length = uint32_t(head.size());
        init.time = re_TimeFromMs(kSetT0 * 1000);
        init.init = true;
        ASSERT_EQ(re_WriteFrameData(cam.drive.get(), &cam.cf, init), 0);
        for (int g = 0; g < 2; ++g) {
            const mp4test::Bytes grp = mp4test::make_group({40, 30, 20}, {1000, 1000, 1000}, "IPP", uint8_t(g));
            ReFrameIn f;
            f.kind = 3;
            f.data = grp.data();
            f.length = uint32_t(grp.size());
            f.time = re_TimeFromMs((kSetT0 + 3 * g) * 1000);
            f.duration = 3000;
            f.key_index = 1;
            ASSERT_EQ(re_WriteFrameData(cam.drive.get(), &cam.cf, f), 0) << g;
        }
        re_FileSetClose(cam.drive.get(), &cam.cf, true);
    }
    const std::string v = root_ + "/Pelorin-DAZ/videofiles/";
    const auto mp4 = files_matching(v, "NVR_MPEG4_");
    ASSERT_EQ(mp4.size(), 1u);
    hnvmp4_file* f = hnvmp4_open_read(platform::text::utf8_to_utf16(v + mp4[0]));
    ASSERT_NE(f, nullptr);
    hnvmp4_frame* frames[8] = {};
    // Goes in as the room in frames and comes back as the number read. Two groups of three samples
    // make 6, so room for 8 would also reveal surplus frames.
    uint32_t count = 8;
    const int r = hnvmp4_read_frames(f, frames, &count, false, false);
    // More frames are asked for than were written, so reaching the end of the file is as good a
    // result as 0.
    EXPECT_TRUE(r == 0 || r == hnvmp4_end) << r;
    EXPECT_EQ(count, 6u);
    hnvmp4_free_frames(frames, count);
    hnvmp4_close(f, nullptr, false);
}

TEST_F(Mpeg4SetTest, ACrashedMpeg4SetIsRepairedUnderItsFragmentTimes) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child has its own copy of the test's memory, so failures noted there never reach the
    // parent. They travel as exit code 2, and _exit skips destructors and exit handlers, which
    // leaves the set as a crash would.
    if (pid == 0) {
        auto* cam = new rerig::Camera(root_, 0x0000c0a80a0a0001ull, 15);  // never closed
        record(*cam, 4);
        ::_exit(::testing::Test::HasFailure() ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so WIFEXITED is asked first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto drive = re_DriveMake('R', root_);
    re_RepairDrive(drive.get(), re_RepairCandidates(drive->video));
    const auto mp4 = files_matching(drive->video, "NVR_MPEG4_");
    ASSERT_EQ(mp4.size(), 1u);
    // The 43 characters cover the prefix, the camera id and the start time with its trailing
    // underscore (10 + 17 + 16). The end time is left out of the comparison.
    EXPECT_EQ(mp4[0].substr(0, 43), "NVR_MPEG4_0000c0a80a0a0001_20231114_221320_");
    EXPECT_EQ(files_matching(drive->video, "NVR_INDEX_").size(), 1u);
    EXPECT_TRUE(files_matching(drive->video, "NVR_STANDBY_").empty());
    // Working files of the repair must be gone as well, not just the standby files it started
    // from.
    EXPECT_TRUE(files_matching(drive->video, "REPAIR_").empty());
    uint32_t err = 0;
    hnvmp4_file* f = hnvmp4_open(drive->video + mp4[0], &err);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(hnvmp4_check(f));
    hnvmp4_close(f, nullptr, false);
}

}  // namespace
