// Recording file sets through the writer: final names, readable files with
// every frame, the cut rules on an injected clock, blocked renames retried,
// and the time correction of camera clocks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "nvr/lib/support/recording_names.h"
#include "nvr/recordingengine/re_settings.h"
#include "platform/clock/clock.h"
#include "platform/endian/endian.h"
#include "recording_rig.h"
#include "temp_root.h"

namespace {

using rerig::Camera;
using rerig::files_matching;

constexpr int64_t kT0 = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

ReTime at_ms(int64_t ms_after_t0) {
    ReTime t = re_TimeFromMs(kT0 * 1000 + ms_after_t0);
    return t;
}

class RecordingFilesTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        clock_ = std::make_unique<platform::clock::FakeClock>(
            platform::clock::WallTime{std::chrono::seconds{kT0}});
        re_SetClock(clock_.get());
        re_SetDiskSpaceProbe(rerig::roomy);
        re_SettingsDefaults();
        drive_root_ = (daz() / "drives" / "R").string();
        std::filesystem::create_directories(drive_root_);
    }
    void TearDown() override {
        re_SetClock(nullptr);
        re_SetDiskSpaceProbe(nullptr);
        re_SetRenameFunction(nullptr);
        re_SetWriterParams(nullptr);
        re_SettingsDefaults();
        TempRootTest::TearDown();
    }
    std::string video() const { return drive_root_ + "/Pelorin-DAZ/videofiles/"; }
    // Video samples of every final index in the folder.
    uint32_t final_video_samples() const {
        uint32_t n = 0;
        for (const auto& name : files_matching(video(), "NVR_INDEX_")) {
            uint32_t err = 0;
            hnvidx_ptr idx(hnvidx_open((video() + name).c_str(), HNV_ACCESS_READ, &err));
            EXPECT_TRUE(idx) << name;
            if (idx && idx->first) n += hnvtrack_sample_count(idx->first);
        }
        return n;
    }
    std::unique_ptr<platform::clock::FakeClock> clock_;
    std::string drive_root_;
};

TEST_F(RecordingFilesTest, ThreeHundredFramesEndAsFinalFilesWithEveryFrame) {
    const auto js = rerig::jpegs();
    {
        Camera cam(drive_root_);
        for (int i = 0; i < 300; ++i) ASSERT_EQ(cam.write(js[i % 4], at_ms(i * 100)), 0) << i;
        EXPECT_EQ(files_matching(video(), "NVR_STANDBY_").size(), 2u);
        re_FileSetClose(cam.drive.get(), &cam.cf, true);
        EXPECT_TRUE(cam.drive->open_paths.empty());
    }
    EXPECT_TRUE(files_matching(video(), "NVR_STANDBY_").empty());
    // Stem: id, first frame, last frame + 33 ms (29.9 s + 33 ms after the first).
    const std::string stem = "0000c0a80a0a0001_20231114_221320_20231114_221349";
    ASSERT_EQ(files_matching(video(), "NVR_MEDIA_"), std::vector<std::string>{"NVR_MEDIA_" + stem + ".avi"});
    ASSERT_EQ(files_matching(video(), "NVR_INDEX_"), std::vector<std::string>{"NVR_INDEX_" + stem + ".mov"});
    EXPECT_EQ(final_video_samples(), 300u);

    NVR_REQUIRE_TOOL("ffprobe");
    NVR_REQUIRE_TOOL("ffmpeg");
    const std::string index = video() + "NVR_INDEX_" + stem + ".mov";
    const std::string avi = video() + "NVR_MEDIA_" + stem + ".avi";
    int st = 0;
    const std::string count = rerig::run(
        "ffprobe -v error -enable_drefs 1 -select_streams v:0 -count_frames "
        "-show_entries stream=nb_read_frames -of csv=p=0 '" +
            index + "'",
        &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(std::stoi(count), 300);
    const auto got = rerig::decoded_md5s("-i '" + avi + "'");
    ASSERT_EQ(got.size(), 300u);
    std::vector<std::string> want;
    for (const char* n : {"frame1.jpg", "frame2.jpg", "frame3.jpg", "big.jpg"})
        want.push_back(rerig::decoded_md5s("-i '" + std::string(RE_TEST_JPEGS) + "/" + n + "'").at(0));
    for (int i = 0; i < 300; ++i) EXPECT_EQ(got[size_t(i)], want[size_t(i % 4)]) << "frame " << i;
}

TEST_F(RecordingFilesTest, ASetClosedBeforeAnyFrameLeavesNoFile) {
    Camera cam(drive_root_);
    ASSERT_EQ(re_FileSetCreate(cam.drive.get(), &cam.cf), 0);
    EXPECT_EQ(files_matching(video(), "NVR_STANDBY_").size(), 2u);
    re_FileSetClose(cam.drive.get(), &cam.cf, true);
    EXPECT_TRUE(files_matching(video(), "").empty());
}

struct CutCase {
    const char* what;
    uint32_t flags;
    uint64_t size_limit;
    uint64_t time_limit_ms;
    std::vector<int64_t> frame_ms;  // after kT0
    uint32_t sets;
};

class CutRules : public RecordingFilesTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutRules, FramesStartANewSetOnlyPastTheLimit) {
    const CutCase& c = GetParam();
    {
        std::lock_guard lock(re_SettingsLock());
        re_Settings().flags = c.flags;
        re_Settings().size_limit = c.size_limit;
        re_Settings().time_limit_ms = c.time_limit_ms;
    }
    const auto js = rerig::jpegs();
    {
        Camera cam(drive_root_);
        for (size_t i = 0; i < c.frame_ms.size(); ++i)
            ASSERT_EQ(cam.write(js[i % 4], at_ms(c.frame_ms[i])), 0);
        EXPECT_EQ(cam.cf.set.count, c.sets);
    }
    EXPECT_EQ(files_matching(video(), "NVR_INDEX_").size(), c.sets);
    EXPECT_EQ(final_video_samples(), c.frame_ms.size());
}

std::vector<int64_t> every(int64_t step, int n) {
    std::vector<int64_t> v;
    for (int i = 0; i < n; ++i) v.push_back(i * step);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Recording, CutRules,
    ::testing::Values(CutCase{"day_exactly_24h_stays", 0, 0, 0, {0, 86400000}, 1},
                      CutCase{"day_24h_and_1ms_cuts", 0, 0, 0, {0, 86400000, 86400001}, 2},
                      CutCase{"time_limit_60s", RE_SETTINGS_BYTIME, 0, 60000, every(10000, 14), 2},
                      // About 2 KB a frame after the 2 KB header: a 10 KB limit is passed
                      // after 4 frames. Five sets within two seconds must not overwrite
                      // each other's final names.
                      CutCase{"size_limit_10k", RE_SETTINGS_BYSIZE, 10000, 0, every(100, 20), 5}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(RecordingLimits, TrackCapacityFollowsTheLimiter) {
    EXPECT_EQ(re_TrackCapacity({}), 524288u);
    EXPECT_EQ(re_TrackCapacity({0, 3600000}), 108000u);
    EXPECT_EQ(re_TrackCapacity({33554432, 3600000}), 16384u);
}

TEST_F(RecordingFilesTest, AfterTheClockIsSetBackANewSetIsNamedFromTheLastFrame) {
    const auto js = rerig::jpegs();
    Camera cam(drive_root_);
    clock_->set_wall(platform::clock::WallTime{std::chrono::seconds{kT0 + 100}});
    ASSERT_EQ(cam.write(js[0], at_ms(100000)), 0);
    re_FileSetClose(cam.drive.get(), &cam.cf, true);
    clock_->set_wall(platform::clock::WallTime{std::chrono::seconds{kT0 - 3600}});
    ASSERT_EQ(re_FileSetCreate(cam.drive.get(), &cam.cf), 0);
    EXPECT_EQ(cam.cf.set.media_name,
              video() + "NVR_STANDBY_MEDIA_" + rn_standby_stem(cam.cf.id, kT0 + 100) + ".avi");
}

TEST_F(RecordingFilesTest, ARenameBlockedByAReaderIsRetriedLater) {
    static bool refuse = true;
    re_SetRenameFunction([](const char* from, const char* to) {
        if (refuse && std::string(from).find("NVR_STANDBY_INDEX_") != std::string::npos) {
            errno = EBUSY;
            return -1;
        }
        return ::rename(from, to);
    });
    const auto js = rerig::jpegs();
    Camera cam(drive_root_);
    ASSERT_EQ(cam.write(js[0], at_ms(0)), 0);
    re_FileSetClose(cam.drive.get(), &cam.cf, true);
    EXPECT_EQ(files_matching(video(), "NVR_STANDBY_INDEX_").size(), 1u);
    EXPECT_EQ(files_matching(video(), "NVR_MEDIA_").size(), 1u);
    ASSERT_EQ(cam.drive->pending_moves.size(), 1u);
    re_PendingMovesRetry(cam.drive.get(), false);  // still held
    ASSERT_EQ(cam.drive->pending_moves.size(), 1u);
    refuse = false;
    re_PendingMovesRetry(cam.drive.get(), false);
    EXPECT_TRUE(cam.drive->pending_moves.empty());
    EXPECT_TRUE(files_matching(video(), "NVR_STANDBY_").empty());
    EXPECT_EQ(files_matching(video(), "NVR_INDEX_").size(), 1u);
    refuse = true;
}

TEST_F(RecordingFilesTest, APendingMoveNeverPutsAFileOverAnotherNorMakesAnEmptyOne) {
    static bool refuse = true;
    refuse = true;
    re_SetRenameFunction([](const char* from, const char* to) {
        if (refuse && std::string(from).find("NVR_STANDBY_INDEX_") != std::string::npos) {
            errno = EBUSY;
            return -1;
        }
        return ::rename(from, to);
    });
    const auto js = rerig::jpegs();
    Camera cam(drive_root_);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(cam.write(js[i], at_ms(i * 100)), 0);
    re_FileSetClose(cam.drive.get(), &cam.cf, true);
    // The index waits under its standby name; it names the final data file,
    // which something moved elsewhere meanwhile.
    const auto standby = files_matching(video(), "NVR_STANDBY_INDEX_");
    const auto media = files_matching(video(), "NVR_MEDIA_");
    ASSERT_EQ(standby.size(), 1u);
    ASSERT_EQ(media.size(), 1u);
    ASSERT_EQ(cam.drive->pending_moves.size(), 1u);
    cam.drive->pending_moves.clear();
    const std::string moved = video() + "NVR_MEDIA_elsewhere.avi";
    ASSERT_EQ(::rename((video() + media[0]).c_str(), moved.c_str()), 0);
    const auto recorded = rerig::read_file(moved);
    auto pm = std::make_unique<PendingMove>();
    pm->current[0] = video() + standby[0];
    pm->wanted[0] = video() + "NVR_INDEX_" + standby[0].substr(18);
    pm->current[1] = video() + media[0];
    pm->wanted[1] = moved;
    re_PendingMoveAdd(cam.drive.get(), std::move(pm));
    // A second record whose wanted name was taken meanwhile.
    std::ofstream(video() + "NVR_STANDBY_MPEG4_x.mov") << "newer";
    std::ofstream(video() + "NVR_MPEG4_x.mov") << "older";
    pm = std::make_unique<PendingMove>();
    pm->current[2] = video() + "NVR_STANDBY_MPEG4_x.mov";
    pm->wanted[2] = video() + "NVR_MPEG4_x.mov";
    re_PendingMoveAdd(cam.drive.get(), std::move(pm));
    refuse = false;
    re_PendingMovesRetry(cam.drive.get(), false);

    EXPECT_EQ(rerig::read_file(moved), recorded);
    EXPECT_FALSE(std::filesystem::exists(video() + media[0])) << "an empty data file was made at its old name";
    EXPECT_EQ(files_matching(video(), "NVR_INDEX_").size(), 1u);
    EXPECT_EQ(rerig::read_file(video() + "NVR_STANDBY_MPEG4_x.mov"), std::vector<uint8_t>({'n', 'e', 'w', 'e', 'r'}));
    EXPECT_EQ(rerig::read_file(video() + "NVR_MPEG4_x.mov"), std::vector<uint8_t>({'o', 'l', 'd', 'e', 'r'}));
    for (const auto& e : std::filesystem::directory_iterator(video()))
        EXPECT_GT(e.file_size(), 0u) << e.path().filename() << " is empty";
    EXPECT_TRUE(cam.drive->pending_moves.empty());
}

// A drive of 256 MiB of which other data takes all but 32.5 MiB: F3 (32 MiB
// without cameras counted) is reached once the recordings hold 512 KiB,
// before the set is cut at the smallest size a drive cuts its sets at (1 MiB).
int nearly_full(const std::string& root, uint64_t* free, uint64_t* total) {
    constexpr uint64_t MiB = 1ull << 20;
    uint64_t used = 223 * MiB + MiB / 2;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) used += uint64_t(st.st_blocks) * 512;
    }
    *total = 256 * MiB;
    *free = used < *total ? *total - used : 0;
    return 0;
}

TEST_F(RecordingFilesTest, AnOpenSetThatFillsTheDriveIsCutAndDeletedAndTheFrameGoesIntoTheNextSet) {
    re_SetDiskSpaceProbe(nearly_full);
    const auto js = rerig::jpegs();
    Camera cam(drive_root_);
    re_DriveThresholds(cam.drive.get(), 0);
    int i = 0;
    for (; i < 5000 && cam.cf.set.count < 2; ++i) ASSERT_EQ(cam.write(js[size_t(i) % 4], at_ms(i * 100)), 0);
    ASSERT_EQ(cam.cf.set.count, 2u) << "the set was never cut";
    EXPECT_TRUE(files_matching(video(), "NVR_INDEX_").empty()) << "the cut set was not deleted";
    EXPECT_TRUE(files_matching(video(), "NVR_MEDIA_").empty());
    for (int k = 0; k < 10; ++k, ++i) ASSERT_EQ(cam.write(js[size_t(i) % 4], at_ms(i * 100)), 0);
    re_FileSetClose(cam.drive.get(), &cam.cf, false);
    // The frame that found the drive full is the new set's first: nothing was dropped.
    EXPECT_EQ(final_video_samples(), 11u);
}

// A JPEG with the maker's APP0 "KX" camera-time segment after SOI.
std::vector<uint8_t> with_camera_time(const std::vector<uint8_t>& j, uint32_t sec, uint16_t ms) {
    std::vector<uint8_t> seg(42, 0);
    seg[0] = 0xFF;
    seg[1] = 0xE0;
    platform::endian::store_be16(&seg[2], 40);
    seg[4] = 'K';
    seg[5] = 'X';
    platform::endian::store_be32(&seg[16], sec);
    platform::endian::store_be16(&seg[20], static_cast<uint16_t>(-540));
    platform::endian::store_be16(&seg[38], ms);
    std::vector<uint8_t> out(j.begin(), j.begin() + 2);
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), j.begin() + 2, j.end());
    return out;
}

TEST(RecordingTimeCorrection, CameraTimeSegmentIsRead) {
    const auto j = with_camera_time(rerig::jpegs()[0], 1204607167, 89);
    ReFrameIn f;
    f.data = j.data();
    f.length = static_cast<uint32_t>(j.size());
    ASSERT_EQ(re_JpegCameraTime(f), 1);
    EXPECT_EQ(f.camera_sec, 1204607167);
    EXPECT_EQ(f.camera_ms, 89);
    EXPECT_EQ(f.camera_zone, -540);
    const auto plain = rerig::jpegs()[0];
    f.data = plain.data();
    f.length = static_cast<uint32_t>(plain.size());
    EXPECT_EQ(re_JpegCameraTime(f), 0);
}

TEST_F(RecordingFilesTest, ACameraTwoSecondsBehindKeepsItsSpacingFromTheFirstArrival) {
    ReWriterParams params;
    re_SetWriterParams(&params);
    const auto base = rerig::jpegs()[0];
    Camera cam(drive_root_, 0x0000c0a80a0a0001ull, 4);
    // Camera clock 2 s behind; frames arrive with 0-40 ms of jitter.
    const int64_t arrive[] = {0, 140, 180, 330};
    const int64_t camera[] = {0, 100, 200, 300};
    for (int i = 0; i < 4; ++i) {
        const int64_t cms = (kT0 - 2) * 1000 + camera[i];
        ASSERT_EQ(
            cam.write(with_camera_time(base, uint32_t(cms / 1000), uint16_t(cms % 1000)), at_ms(arrive[i])),
            0);
    }
    EXPECT_EQ(re_TimeMs(cam.cf.set.first), kT0 * 1000);
    EXPECT_EQ(re_TimeMs(cam.cf.last_video), kT0 * 1000 + 300);
    // A jump of the camera clock resynchronises with the arrival time.
    const int64_t jump = (kT0 + 60) * 1000;
    ASSERT_EQ(cam.write(with_camera_time(base, uint32_t(jump / 1000), 0), at_ms(400)), 0);
    EXPECT_EQ(re_TimeMs(cam.cf.last_video), kT0 * 1000 + 400);
    re_SetWriterParams(nullptr);
}

// The camera's first frames arrived together 300 ms late, so the writer
// dates every picture 300 ms after its camera time, while the later ones
// arrive at once. A set cut by size starts at such a picture: the pictures
// right after it arrived before its date but were taken after it, and are kept.
TEST_F(RecordingFilesTest, PicturesAfterASizeCutAreKeptWhenTheFirstFrameArrivedLate) {
    ReWriterParams params;
    re_SetWriterParams(&params);
    {
        std::lock_guard lock(re_SettingsLock());
        re_Settings().flags = RE_SETTINGS_BYSIZE;
        re_Settings().size_limit = 10000;
    }
    const auto base = rerig::jpegs()[0];
    constexpr int kFrames = 20;
    {
        Camera cam(drive_root_, 0x0000c0a80a0a0001ull, 4);
        for (int i = 0; i < kFrames; ++i) {
            const int64_t cms = kT0 * 1000 + i * 100;
            ASSERT_EQ(cam.write(with_camera_time(base, uint32_t(cms / 1000), uint16_t(cms % 1000)),
                                at_ms(std::max(i * 100, 300))),
                      0)
                << i;
        }
        EXPECT_GT(cam.cf.set.count, 2u);
        EXPECT_EQ(re_TimeMs(cam.cf.last_video), kT0 * 1000 + (kFrames - 1) * 100 + 300);
    }
    EXPECT_EQ(final_video_samples(), uint32_t(kFrames));
}

TEST_F(RecordingFilesTest, FramesArrivingSoonerThanTheFirstDidAreKeptInEverySet) {
    // The camera's first frame came 1.5 s late (its delay is in the clock
    // correction), the later ones within 50 ms of their camera time. A new set
    // starts at its first frame's corrected time, after the next frames' own
    // arrival: every frame is recorded all the same.
    ReWriterParams params;
    re_SetWriterParams(&params);
    const auto base = rerig::jpegs()[0];
    {
        Camera cam(drive_root_, 0x0000c0a80a0a0001ull, 4);
        for (int i = 0; i < 8; ++i) {
            if (i == 4) re_FileSetClose(cam.drive.get(), &cam.cf, true);  // a cut
            const int64_t cms = kT0 * 1000 + i * 100;
            const int64_t arrive = i == 0 ? 1500 : 1500 + i * 50;
            ASSERT_EQ(
                cam.write(with_camera_time(base, uint32_t(cms / 1000), uint16_t(cms % 1000)), at_ms(arrive)), 0)
                << i;
        }
        re_FileSetClose(cam.drive.get(), &cam.cf, true);
    }
    EXPECT_EQ(files_matching(video(), "NVR_INDEX_").size(), 2u);
    EXPECT_EQ(final_video_samples(), 8u);
    re_SetWriterParams(nullptr);
}

TEST_F(RecordingFilesTest, PeriodicTimeCorrectionTakesTheDeltaAnewEachHour) {
    // A camera clock 10 % fast, frames every 500 ms across an hour boundary:
    // its spacing is kept within the hour; with PeriodicTimeCorrection the
    // first frame of the new hour takes the arrival time again.
    const int64_t hour = ((kT0 + 3599) / 3600) * 3600 * 1000 - kT0 * 1000;  // ms after kT0
    const auto base = rerig::jpegs()[0];
    struct Case {
        uint32_t periodic;
        int64_t at_hour, after;  // the two frames' times after their arrival (ms)
    } cases[] = {{1, 0, 100}, {0, 400, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.periodic);
        ReWriterParams params;
        params.periodic_time_correction = c.periodic;
        re_SetWriterParams(&params);
        Camera cam(drive_root_, 0x0000c0a80a0a0001ull, 4);
        for (int i = 0; i < 6; ++i) {
            const int64_t arrive = hour - 2000 + i * 500;
            const int64_t camera_ms = kT0 * 1000 + arrive - 2000 + i * 100;
            ASSERT_EQ(cam.write(with_camera_time(base, uint32_t(camera_ms / 1000), uint16_t(camera_ms % 1000)),
                                at_ms(arrive)),
                      0);
            if (i == 3) {
                EXPECT_EQ(re_TimeMs(cam.cf.last_video), kT0 * 1000 + arrive + 300);
            }
            if (i == 4) {
                EXPECT_EQ(re_TimeMs(cam.cf.last_video), kT0 * 1000 + arrive + c.at_hour);
            }
            if (i == 5) {
                EXPECT_EQ(re_TimeMs(cam.cf.last_video), kT0 * 1000 + arrive + c.after);
            }
        }
        re_SetWriterParams(nullptr);
    }
}

TEST_F(RecordingFilesTest, TextSamplesCarryTheUtcStamp) {
    // In turn, as frames come: within one second, into the next, and back to an earlier one.
    const struct {
        int64_t sec;
        uint16_t ms;
        const char* text;
    } cases[] = {
        {1204607167, 89, ": Tue Mar  4 2008  05:06:07.089 "},  // Tue Mar 4 05:06:07 2008 UTC
        {1204607167, 999, ": Tue Mar  4 2008  05:06:07.999 "},
        {1204607168, 0, ": Tue Mar  4 2008  05:06:08.000 "},
        {1204607168, 510, ": Tue Mar  4 2008  05:06:08.510 "},
        {1204607167, 5, ": Tue Mar  4 2008  05:06:07.005 "},
        {1204693567, 40, ": Wed Mar  5 2008  05:06:07.040 "},
    };
    for (const auto& c : cases) {
        ReTime t;
        t.sec = c.sec;
        t.ms = c.ms;
        EXPECT_EQ(re_TextStamp(t), c.text) << c.sec << "." << c.ms;
    }
}

}  // namespace
