// A network recording drive: its path and credentials come from the DRIVE
// entry of the settings, a share that cannot be reached is reported once as
// NDAF 1 and its return as NDAF 0, and the credentials never reach a log or
// an event file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/storage/re_filereq.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_settings.h"
#include "platform/fs/drive.h"
#include "platform/text/utf.h"
#include "recording_rig.h"
#include "temp_root.h"

namespace {

using namespace std::chrono_literals;

// Unescaped, this is two backslashes, nas, one backslash and recordings.
constexpr char16_t kNetPath[] = u"\\\\nas\\recordings";
// The last test searches all written text for these two strings, so they must stay unlike anything
// a log line, event or file would contain by itself.
constexpr char16_t kUser[] = u"recorder-7q";
constexpr char16_t kPassword[] = u"Pw-9f3x!zz";

// N and P stand for network shares; M is a local disk.
platform::fs::DriveType stand_in_types(char letter) {
    return letter == 'N' || letter == 'P' ? platform::fs::DriveType::Network : platform::fs::DriveType::Fixed;
}

// The entry starts zeroed and each copy is bounded by the size of its field. User and password go
// into every entry built here, the one for the local disk included.
NvrDrive drive_entry(const char16_t* path, const char16_t* netpath) {
    NvrDrive e{};
    platform::text::copy_utf16(e.path, std::size(e.path), path);
    platform::text::copy_utf16(e.netpath, std::size(e.netpath), netpath);
    platform::text::copy_utf16(e.net_user, std::size(e.net_user), kUser);
    platform::text::copy_utf16(e.net_password, std::size(e.net_password), kPassword);
    return e;
}

// Runs the drive side of the engine with one message thread per letter. Settings and probes come
// first, then the mapped letters, the installed handlers and the threads, and last the start
// signal and re_DrivesInit, which needs the entries and drive types in place. Tests post work to a
// drive and call rerig::drain before they look at results.
class NetworkDriveTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        ASSERT_EQ(log_init((daz() / "logs").string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86", 500000,
                           2, log_options_recording_engine()),
                  0);
        log_set_level(5);
        re_SettingsDefaults();
        re_SetDiskSpaceProbe(rerig::roomy);
        re_SetDriveTypeProbe(stand_in_types);
        share_ = root_ / "share";  // not there yet: the share cannot be reached
        for (char letter : {'M', 'N', 'P'}) {
            const auto dir = letter == 'N' ? share_ : root_ / (std::string("mnt") + letter);
            // N is mapped to a folder that does not exist, which is what makes the share
            // unreachable. M and P get real folders.
            if (letter != 'N') std::filesystem::create_directories(dir);
            ASSERT_FALSE(platform::fs::map_drive(letter, dir));
        }
        {
            // The inner block drops the settings lock before the engine functions below run. The
            // entry for N is written in lower case and must still be found under 'N'.
            std::lock_guard lock(re_SettingsLock());
            // P has no entry: a network drive not named in the settings is no recording drive.
            re_Settings().drives = {drive_entry(u"M:\\", u""), drive_entry(u"n:\\", kNetPath)};
        }
        re_RecordingInstall();
        re_DrivesInstall();
        rerig::install_drain();
        for (char letter : {'N', 'M', 'P'}) {
            // The thread serves its queue through the drive dispatch table until TearDown posts
            // the quit message. P gets a thread as well, although it never becomes a recording
            // drive.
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
    }
    void TearDown() override {
        // The threads must have ended before the drives they work on are freed. The 20 s limit
        // turns a stuck thread into a test failure instead of an endless wait.
        for (auto& d : re_DriveThreads()) {
            (void)d.thread->post_quit();
            EXPECT_TRUE(d.thread->join_for(20s));
        }
        re_DriveThreads().clear();
        re_DrivesFree();
        re_StartupComplete().reset();
        // The sink and both probes are process-wide, so they are cleared for the next test.
        re_SetFileRequestSink(nullptr);
        re_SetDiskSpaceProbe(nullptr);
        re_SetDriveTypeProbe(nullptr);
        // Logging stops once the threads that write to it are gone, and before the base class
        // takes over the folder holding the log.
        log_shutdown();
        TempRootTest::TearDown();
    }
    // Posts one frame of the camera to its drive.
    void post_frame(CameraEntry* camera, const std::vector<uint8_t>& jpeg, int64_t ms) {
        // The slot is sized for the whole picture up front, then filled, stamped with its time and
        // posted, in that order.
        FrameSlot* f = re_FrameAlloc(camera, camera->image.get(), uint32_t(jpeg.size()));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(re_FrameAppend(f, jpeg.data(), uint32_t(jpeg.size())), int64_t(jpeg.size()));
        ASSERT_EQ(re_FrameComplete(f, re_TimeFromMs(ms), 0), 0);
        ASSERT_EQ(re_FramePostToDrive(camera, f), 0);
        // After the post the drive's thread may already be using the slot, so the flag is set with
        // an atomic OR that keeps the other bits. The release ends this method's use of f, which
        // must not be touched afterwards.
        f->flags.fetch_or(RE_FRAME_HANDLED);
        re_FrameRelease(f);
    }
    // Reads the whole folder anew on each call, so the counts in the tests are totals since SetUp,
    // not since the last look.
    std::string system_events() const { return rerig::folder_text(daz() / "eventfiles"); }
    std::string logs() const { return rerig::folder_text(daz() / "logs"); }

    std::filesystem::path share_;
};

TEST_F(NetworkDriveTest, DrivesTakeTheirNetworkPathAndCredentialsFromTheSettings) {
    // M and N only: P is a network drive without an entry.
    ASSERT_EQ(re_DriveCount(), 2u);
    RecordingDrive* n = re_FindDriveByLetter('N');
    ASSERT_NE(n, nullptr);
    // 4 is the type of a drive the probe calls Network, and the 3 further down that of one it
    // calls Fixed.
    EXPECT_EQ(n->type, 4u);
    EXPECT_EQ(n->net_path, kNetPath);
    EXPECT_EQ(n->net_user, kUser);
    EXPECT_EQ(n->net_password, kPassword);
    RecordingDrive* m = re_FindDriveByLetter('M');
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 3u);
    EXPECT_TRUE(m->net_path.empty()) << "a local disk takes nothing from its entry";
    EXPECT_EQ(re_FindDriveByLetter('P'), nullptr);
}

TEST_F(NetworkDriveTest, AnUnreachableShareRaisesNdafOnceAndItsReturnClearsIt) {
    re_CamsvrTableInit();
    ReCamsvrConfig sc;
    sc.type = NVR_CAMSVR_TYPE_KX_R1;
    sc.host = "127.0.0.1";
    CamsvrEntry* server = re_AddCamsvr(sc);
    ASSERT_NE(server, nullptr);
    ReCameraConfig cc;
    cc.name_en = u"Gate";
    cc.id = 0x0000c0a80a0a0001ull;
    cc.drive = 'N';
    CameraEntry* camera = re_AddCamera(server, cc, true);  // its set cannot be created on N
    ASSERT_NE(camera, nullptr);
    RecordingDrive* d = re_FindDriveByLetter('N');
    ASSERT_NE(d, nullptr);
    const auto js = rerig::jpegs();
    // Frame times are offsets from one base, 100 ms apart. The second loop goes on at i = 3, so
    // times keep rising across the outage: 0 to 200 ms before it, 300 to 500 ms after.
    const int64_t t0 = re_TimeMs(re_Now());
    for (int i = 0; i < 3; ++i) post_frame(camera, js[size_t(i) % 4], t0 + i * 100);
    ASSERT_TRUE(rerig::drain(d));
    // The engine-wide events go to the system event file of the data folder.
    ASSERT_TRUE(rerig::drain(d));
    EXPECT_TRUE(d->network_failure_reported);
    // Three frames met the missing share, yet there is one event: network_failure_reported holds
    // back repeats until the share returns.
    EXPECT_EQ(rerig::count_of(system_events(), ":SYSTEM:NDAF1:"), 1u) << system_events();
    EXPECT_EQ(rerig::count_of(logs(), "Failed to access the network drive. [N:]"), 1u);
    // The engine must not create the missing folder itself, or the return of the share below would
    // prove nothing.
    EXPECT_FALSE(std::filesystem::exists(share_));

    // The share is back: the next frame re-creates the set, the one after reports the recovery.
    std::filesystem::create_directories(share_);
    for (int i = 3; i < 6; ++i) post_frame(camera, js[size_t(i) % 4], t0 + i * 100);
    ASSERT_TRUE(rerig::drain(d));
    ASSERT_TRUE(rerig::drain(d));
    EXPECT_FALSE(d->network_failure_reported);
    EXPECT_EQ(rerig::count_of(system_events(), ":SYSTEM:NDAF0:"), 1u) << system_events();
    // Still one in total, so the recovery raised no second failure event.
    EXPECT_EQ(rerig::count_of(system_events(), ":SYSTEM:NDAF1:"), 1u);
    EXPECT_EQ(rerig::count_of(logs(), "Succeeded to access the network drive. [N:]"), 1u);
    // The close goes through the drive's queue behind the frames, and the drain makes sure it is
    // done before the index is opened.
    ASSERT_EQ(re_PostFileRequest(RE_FILE_CLOSE, camera, nullptr), 0);
    ASSERT_TRUE(rerig::drain(d));
    const auto index = rerig::files_matching(d->video, "NVR_INDEX_0000c0a80a0a0001_");
    ASSERT_EQ(index.size(), 1u);
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open((d->video + index[0]).c_str(), HNV_ACCESS_READ, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    // Frames 3, 4 and 5. Frames 0 to 2 came while there was nowhere to write them and are not made
    // up for later.
    EXPECT_EQ(hnvtrack_sample_count(idx->first), 3u) << "the frames after the share came back";
    idx.reset();

    // Neither the user nor the password was written anywhere.
    const std::string written = logs() + system_events() + rerig::folder_text(share_);
    for (const char16_t* secret : {kUser, kPassword})
        EXPECT_EQ(written.find(platform::text::utf16_to_utf8(secret)), std::string::npos);
    // Deleting the camera leaves work for the drive's thread, so the queue is drained before the
    // server table is freed.
    re_DeleteCamera(camera);
    ASSERT_TRUE(rerig::drain(d));
    re_CamsvrTableFree();
}

}  // namespace
