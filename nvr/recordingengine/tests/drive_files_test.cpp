// Event files, the camera list, the space check and deletion, and the
// repair of left-over sets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "nvr/lib/recording/container/tests/short_writes.h"
#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_settings.h"
#include "nvr/recordingengine/storage/re_camlist.h"
#include "nvr/recordingengine/storage/re_eventfile.h"
#include "nvr/recordingengine/storage/re_repair.h"
#include "platform/testing/scoped_time_zone.h"
#include "recording_rig.h"
#include "temp_root.h"

namespace {

using rerig::files_matching;

// One expected event line: the instant `ms` in milliseconds since 1970, written while `zone` is
// the local zone. The clock in the text is UTC whatever the zone: 1204607167089 prints as
// 05:06:07.089 for Tokyo, New York, Kolkata and UTC alike, and just the LOCAL field changes with
// the zone.
struct LineCase {
    const char* zone;
    int64_t ms;
    const char* line;
};

class EventLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(EventLines, MatchTheFormatByteForByte) {
    const LineCase& c = GetParam();
    // Holds until the end of the test body, so both the conversion of the instant and the
    // formatting run under the zone of the case.
    platform::testing::ScopedTimeZone zone(c.zone);
    const ReTime t = re_TimeFromMs(c.ms);
    // The event argument packs two values: the code times 2, plus the state in the lowest bit.
    // MOTN * 2 + 1 therefore prints as MOTN1, and the 3 after it becomes the next field of the
    // line.
    EXPECT_EQ(re_EventLine(t, false, 0x0000c0a80a0a0001ull, NVR_EVENT_MOTN * 2 + 1, 3, "Motion detected"),
              c.line);
    // The time stamp has a fixed width: 24 characters up to the year, 5 for the year and its
    // space, 6 for "LOCAL=" and 5 for the signed offset make 40.
    EXPECT_EQ(re_FormatEventTime(t).size(), 40u);
}

// The two New York rows show that the offset belongs to the instant, not just to the zone, and
// Kolkata that its minutes are not taken as 00. The cases are named by their index because a zone
// name holds a slash, which a gtest name may not.
INSTANTIATE_TEST_SUITE_P(
    Zones, EventLines,
    ::testing::Values(
        LineCase{"Asia/Tokyo", 1204607167089,
                 "Tue Mar 04 05:06:07.089 2008 LOCAL=+0900:0000c0a80a0a0001:MOTN1:3:Motion detected\r\n"},
        // New York in summer is 4 hours west of UTC, in winter 5.
        LineCase{"America/New_York", 1215147967089,
                 "Fri Jul 04 05:06:07.089 2008 LOCAL=-0400:0000c0a80a0a0001:MOTN1:3:Motion detected\r\n"},
        LineCase{"America/New_York", 1204607167089,
                 "Tue Mar 04 05:06:07.089 2008 LOCAL=-0500:0000c0a80a0a0001:MOTN1:3:Motion detected\r\n"},
        LineCase{"Europe/Berlin", 1215147967089,
                 "Fri Jul 04 05:06:07.089 2008 LOCAL=+0200:0000c0a80a0a0001:MOTN1:3:Motion detected\r\n"},
        LineCase{"Asia/Kolkata", 1204607167089,
                 "Tue Mar 04 05:06:07.089 2008 LOCAL=+0530:0000c0a80a0a0001:MOTN1:3:Motion detected\r\n"},
        // Offset 0 keeps the sign files always had.
        LineCase{"UTC", 1204607167089,
                 "Tue Mar 04 05:06:07.089 2008 LOCAL=-0000:0000c0a80a0a0001:MOTN1:3:Motion detected\r\n"}),
    [](const auto& info) { return std::to_string(info.index); });

// Covers the two forms the table above leaves out: a line of the system itself, and a text longer
// than a line may be.
TEST(EventLinesLimits, SystemFormAndLongTextCutAtACharacterBoundary) {
    platform::testing::ScopedTimeZone zone("UTC");
    const ReTime t = re_TimeFromMs(1204607167089);
    // With the system flag set, the word SYSTEM stands where the 16 hex digits of the camera id
    // would be; the id passed, 0, does not show.
    EXPECT_EQ(re_EventLine(t, true, 0, NVR_EVENT_NVRR * 2 + 1, 1, "started"),
              "Tue Mar 04 05:06:07.089 2008 LOCAL=-0000:SYSTEM:NVRR1:1:started\r\n");
    // Grows in steps of 3 bytes and stops at 2001, so a cut at an arbitrary byte would fall inside
    // a character two times out of three.
    std::string text;
    while (text.size() < 2000) text += "\xE3\x81\x82";  // three-byte characters
    const std::string line = re_EventLine(t, false, 1, NVR_EVENT_MOTN * 2, 3, text);
    EXPECT_LE(line.size(), RE_EVENT_LINE_MAX);
    ASSERT_GE(line.size(), 2u);
    // The line end has to survive the cut, as readers split the file on it; the text gives way
    // instead.
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    const std::string body = line.substr(0, line.size() - 2);
    // The last colon is the one before the text, because the bytes of the three-byte character are
    // all above 0x7F and cannot be taken for a colon.
    const size_t colon = body.rfind(':');
    EXPECT_EQ((body.size() - colon - 1) % 3, 0u) << "a character was cut in half";
}

// Gives each test a drive R in a temporary folder and default settings. Tests steer the drive
// through its fields and through replaceable functions for free space, drive events and unlink.
class DriveFilesTest : public TempRootTest {
  protected:
    void SetUp() override {
        // The base class goes first, since daz() is used right after it to place the drive's
        // folder.
        TempRootTest::SetUp();
        root_ = (daz() / "drives" / "R").string();
        std::filesystem::create_directories(root_);
        drive_ = re_DriveMake('R', root_);
        re_SettingsDefaults();
    }
    void TearDown() override {
        // These three are set by free functions and not on the drive, so a replacement would
        // outlive this fixture and act in the next test. The settings are put back for the same
        // reason.
        re_SetDiskSpaceProbe(nullptr);
        re_SetDriveEventHook(nullptr);
        re_SetUnlinkFunction(nullptr);
        re_SettingsDefaults();
        TempRootTest::TearDown();
    }
    // A string that hides the path of the same name in the base class; code in this fixture that
    // needs the base's folder has to go through daz().
    std::string root_;
    std::unique_ptr<RecordingDrive> drive_;
};

// Follows one event file from creation to close, including the drive's list of open paths, which
// the deletion consults to spare files in use.
TEST_F(DriveFilesTest, ANewEventFileHoldsTheSignatureThenItsLines) {
    EventFileState s;
    s.camera_id = 0x0000c0a80a0a0001ull;
    ReTime now = re_TimeFromMs(1204607167089);
    ASSERT_EQ(re_EventFileCreate(drive_.get(), s, now), 0);
    // The stamp in the name is the creation time in UTC, cut to whole seconds: 05:06:07.089
    // becomes 050607.
    EXPECT_EQ(s.name, drive_->event + "NVR_EVENT_0000c0a80a0a0001_20080304_050607.evt");
    EXPECT_EQ(rerig::read_file(s.name), (std::vector<uint8_t>{0xEF, 0xBF, 0xBE}));
    EXPECT_EQ(drive_->open_paths.count(s.name), 1u);
    const std::string line = "line one\r\n";
    ASSERT_EQ(re_EventFileWriteLine(drive_.get(), s, now, line), 0);
    // Out of order: logged, still written.
    ASSERT_EQ(re_EventFileWriteLine(drive_.get(), s, re_TimeFromMs(1204607166000), line), 0);
    // Copied because the file is read again after the close has worked on the state that holds the
    // name.
    const std::string name = s.name;
    re_EventFileClose(drive_.get(), s);
    EXPECT_TRUE(drive_->open_paths.empty());
    // 3 bytes of signature and two lines of 10 bytes give 23: the close adds nothing, and the line
    // with the earlier time is not dropped.
    EXPECT_EQ(rerig::read_file(name).size(), 3 + 2 * line.size());
}

TEST_F(DriveFilesTest, CameraListIsWellFormedAfterEveryAppendAndSurvivesAFailedOne) {
    const std::string path = drive_->camera_list;
    // Without xmllint a developer's run still makes the text checks, with well_formed() answering
    // true; in CI a missing tool fails the test so that the check cannot vanish unnoticed.
    const bool xmllint = rerig::have_tool("xmllint");
    if (!xmllint && rerig::in_ci()) FAIL() << "xmllint is required in CI";
    auto well_formed = [&] {
        if (!xmllint) return true;
        int st = 0;
        (void)rerig::run("xmllint --noout '" + path + "' 2>&1", &st);
        return st == 0;
    };
    // The name carries markup characters, so an append that did not escape them would break the
    // document at once; the second name tests text outside ASCII.
    ASSERT_EQ(re_CameraListAppend(path, 0x0000c0a80a0a0001ull, u"Gate <1> & yard", u"\u9580"), 0);
    EXPECT_TRUE(well_formed());
    ASSERT_EQ(re_CameraListAppend(path, 0x0000c0a80a0a0002ull, u"Hall", u"Hall"), 0);
    EXPECT_TRUE(well_formed());
    // The same camera again. What is checked here is that the document stays well formed, not how
    // many entries the camera has.
    ASSERT_EQ(re_CameraListAppend(path, 0x0000c0a80a0a0001ull, u"Gate <1> & yard", u"\u9580"), 0);
    EXPECT_TRUE(well_formed());
    std::vector<uint8_t> bytes = rerig::read_file(path);
    std::string text(bytes.begin(), bytes.end());
    // rfind with start position 0 succeeds only at the very beginning, so this compares the head
    // of the file without searching the rest.
    EXPECT_EQ(
        text.rfind(
            "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<DAZ-CAMERALIST>\r\n<CAMERA id=\"0000c0a80a0a0001\">\r\n"
            "  <NAME language=\"English\">Gate &lt;1&gt; &amp; yard</NAME>\r\n",
            0),
        0u);
    // 19 is the length of the closing tag with its line end. Each append has to put its entry
    // before this tag and leave the tag last.
    EXPECT_EQ(text.substr(text.size() - 19), "</DAZ-CAMERALIST>\r\n");
    // A write that failed half-way: the next append keeps every complete entry.
    std::filesystem::resize_file(path, bytes.size() - 30);
    // The cut took 30 bytes: the 19 of the closing tag and 11 of what stands before it. The append
    // must therefore find the end of the last whole entry instead of relying on the closing tag.
    ASSERT_EQ(re_CameraListAppend(path, 0x0000c0a80a0a0003ull, u"Roof", u"Roof"), 0);
    EXPECT_TRUE(well_formed());
    bytes = rerig::read_file(path);
    text.assign(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("0000c0a80a0a0002"), std::string::npos);
    EXPECT_NE(text.find("0000c0a80a0a0003"), std::string::npos);
}

// Inputs of the threshold calculation and the five results expected from it. The f values are
// amounts of free space and the u values amounts measured against `limit`, all in bytes.
struct ThresholdCase {
    int32_t cameras;
    uint64_t total;
    uint32_t percent;
    uint64_t limit;
    uint64_t f1, f2, f3, u1, u2;
};

class Thresholds : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(Thresholds, FollowCamerasTotalPercentAndLimit) {
    const ThresholdCase& c = GetParam();
    // The folder does not exist, so the results can come only from the values given here and not
    // from a real disk.
    auto d = re_DriveMake('T', "/nonexistent");
    d->cameras = c.cameras;
    d->total = c.total;
    d->limit = c.limit;
    re_DriveThresholds(d.get(), c.percent);
    EXPECT_EQ(d->f3, c.f3);
    EXPECT_EQ(d->f2, c.f2);
    EXPECT_EQ(d->f1, c.f1);
    EXPECT_EQ(d->u2, c.u2);
    EXPECT_EQ(d->u1, c.u1);
}

constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
// In these rows F3 is 32 MiB for each camera plus 32 MiB more (2 cameras: 96 MiB), and F2 lies 96
// MiB above it. F1 equals F2 at 0 percent; at 10 percent it is 10 GiB of the 100. U1 at 10 percent
// is nine tenths of 32 GiB, rounded down to 30923764531. U2 is 96 MiB below the limit, but for the
// small limit of 256 MiB just a quarter of it, 64 MiB, below.
INSTANTIATE_TEST_SUITE_P(Space, Thresholds,
                         ::testing::Values(ThresholdCase{2, 100 * GiB, 0, 32 * GiB, 192 * MiB, 192 * MiB,
                                                         96 * MiB, 32 * GiB - 96 * MiB, 32 * GiB - 96 * MiB},
                                           ThresholdCase{0, 100 * GiB, 10, 32 * GiB, 10 * GiB, 128 * MiB,
                                                         32 * MiB, 30923764531ull, 32 * GiB - 96 * MiB},
                                           ThresholdCase{1, 1 * GiB, 0, 256 * MiB, 160 * MiB, 160 * MiB,
                                                         64 * MiB, 192 * MiB, 192 * MiB}));

// A disk whose free space the test dictates. The value is static because the probe is a plain
// function with no object to carry it; it does not react to deletions.
struct SpaceProbe {
    static inline uint64_t free = 0;
    static int probe(const std::string&, uint64_t* f, uint64_t* t) {
        *f = free;
        *t = 10 * GiB;
        return 0;
    }
};

struct EventLog {
    // Shared by the tests that install the hook, so each clears it before it starts.
    static inline std::vector<std::string> events;
    static void hook(RecordingDrive*, int32_t code, int32_t state) {
        // Indexed by the distance from DNOT, which needs the codes DNOT, DTHR and DLIM to be
        // consecutive and in this order. DTHR with state 1 is recorded as "DTHR1".
        const char* names[] = {"DNOT", "DTHR", "DLIM"};
        events.push_back(std::string(names[code - NVR_EVENT_DNOT]) + std::to_string(state));
    }
};

// Walks the free space down through the thresholds and back. 150 MiB is below F1 and F2, which are
// equal here, so one call raises DNOT and DTHR together; 50 MiB adds DLIM. The repeated call at 50
// MiB must raise nothing, and the return to 1 GiB clears the events in reverse order.
TEST_F(DriveFilesTest, LevelsRaiseAndClearTheirEventsInOrder) {
    re_SetDiskSpaceProbe(SpaceProbe::probe);
    re_SetDriveEventHook(EventLog::hook);
    EventLog::events.clear();
    drive_->cameras = 2;  // F3 96 MiB, F2 = F1 192 MiB
    re_DriveThresholds(drive_.get(), 0);
    SpaceProbe::free = 1 * GiB;
    EXPECT_EQ(re_DriveSpaceLevel(drive_.get()), 0);
    SpaceProbe::free = 150 * MiB;
    EXPECT_EQ(re_DriveSpaceLevel(drive_.get()), -2);
    SpaceProbe::free = 50 * MiB;
    EXPECT_EQ(re_DriveSpaceLevel(drive_.get()), -3);
    EXPECT_EQ(re_DriveSpaceLevel(drive_.get()), -3);
    SpaceProbe::free = 1 * GiB;
    EXPECT_EQ(re_DriveSpaceLevel(drive_.get()), 0);
    EXPECT_EQ(EventLog::events,
              (std::vector<std::string>{"DNOT1", "DTHR1", "DLIM1", "DLIM0", "DTHR0", "DNOT0"}));
}

// Makes a file of a given size and age, with its folder. The age matters because the deletions
// under test choose by modification time.
void touch(const std::string& path, size_t bytes, time_t mtime) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary that closes at the end of this statement. Were it still open at
    // utime, its last write would set the time to the present again.
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    struct utimbuf u {
        mtime, mtime
    };
    ASSERT_EQ(::utime(path.c_str(), &u), 0);
}

// The files are given ages so that the two oldest are the ones that must stay. The data file of
// set c is younger than everything else and still has to go with its index, because a set is
// deleted as a pair.
TEST_F(DriveFilesTest, OldestDeletionTakesPairsAndNeverAnOpenOrReadOnlyFile) {
    const time_t base = 1'600'000'000;
    const std::string v = drive_->video;
    touch(v + "NVR_STANDBY_MEDIA_a.avi", 100, base);  // open: the current set
    // Unlink asks for write permission on the folder, not on the file, so the system would let
    // this one go; it is the deletion code that has to pass over it.
    touch(v + "NVR_INDEX_b.mov", 100, base + 10);     // read-only
    touch(v + "NVR_INDEX_c.mov", 100, base + 20);     // oldest deletable, with its pair
    touch(v + "NVR_MEDIA_c.avi", 100, base + 500);
    touch(v + "NVR_MEDIA_d.avi", 100, base + 30);
    touch(drive_->event + "NVR_EVENT_e.evt", 100, base + 40);
    ::chmod((v + "NVR_INDEX_b.mov").c_str(), 0444);
    // Membership in this set is what marks a file as in use; the file is not actually held open
    // here.
    drive_->open_paths.insert(v + "NVR_STANDBY_MEDIA_a.avi");
    // Short of space until three files are gone.
    static int deleted_calls = 0;
    // Static so that the lambda needs no capture, and therefore set back by hand in case the test
    // is repeated in one process.
    deleted_calls = 0;
    // Counts its own calls, not deletions: the first three answer 10 MiB, the later ones 5 GiB. A
    // change in how often the deletion asks for free space changes how many files go.
    re_SetDiskSpaceProbe([](const std::string&, uint64_t* f, uint64_t* t) {
        *t = 10 * GiB;
        *f = ++deleted_calls > 3 ? 5 * GiB : 10 * MiB;
        return 0;
    });
    re_DriveThresholds(drive_.get(), 0);
    ASSERT_EQ(re_DeleteOldest(drive_.get(), re_TimeFromMs(int64_t(base) * 1000)), 0);
    EXPECT_EQ(files_matching(v, ""),
              (std::vector<std::string>{"NVR_INDEX_b.mov", "NVR_STANDBY_MEDIA_a.avi"}));
    // Throttled within 5 s.
    EXPECT_EQ(re_DeleteOldest(drive_.get(), re_TimeFromMs(int64_t(base) * 1000 + 4000)), -1);
}

// Free space stays at 10 MiB whatever happens and every unlink fails, so the deletion can end only
// by running out of files to try. Looping until there is room would hang here.
TEST_F(DriveFilesTest, WhenNothingCanBeDeletedTheDeletionEndsEachFailureIsLoggedOnceAndTheLimitIsRaised) {
    ASSERT_EQ(log_init((daz() / "logs").string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86", 500000, 2,
                       log_options_recording_engine()),
              0);
    log_set_level(5);
    const time_t base = 1'600'000'000;
    const std::string v = drive_->video;
    touch(v + "NVR_INDEX_a.mov", 100, base);
    touch(v + "NVR_MEDIA_a.avi", 100, base + 1);
    touch(drive_->event + "NVR_EVENT_b.evt", 100, base + 2);
    // As on a file system remounted read-only after disk errors.
    re_SetUnlinkFunction([](const char*) {
        errno = EROFS;
        return -1;
    });
    re_SetDiskSpaceProbe(SpaceProbe::probe);
    SpaceProbe::free = 10 * MiB;  // below F3 (32 MiB without cameras)
    re_SetDriveEventHook(EventLog::hook);
    EventLog::events.clear();
    re_DriveThresholds(drive_.get(), 0);
    // The result is the space level that remains after the attempt: -3, still below F3.
    EXPECT_EQ(re_DriveMakeRoom(drive_.get()), -3);
    EXPECT_EQ(EventLog::events, (std::vector<std::string>{"DNOT1", "DTHR1", "DLIM1"}));
    // A later pass passes over the same files without a word.
    EXPECT_EQ(re_DeleteOldest(drive_.get(), re_TimeFromMs(re_TimeMs(re_Now()) + 6000)), 0);
    // Shut down before the folder is read, so that the count below covers both passes.
    log_shutdown();
    const std::string logs = rerig::folder_text(daz() / "logs");
    // Two passes met each file, yet its failure may stand in the log once. The colon after the
    // path keeps one path from matching as the start of a longer one.
    for (const std::string& path : {v + "NVR_INDEX_a.mov", v + "NVR_MEDIA_a.avi", drive_->event + "NVR_EVENT_b.evt"})
        EXPECT_EQ(rerig::count_of(logs, "Failed to delete file " + path + ":"), 1u) << path << "\n" << logs;
    EXPECT_EQ(files_matching(v, "").size(), 2u);
}

// A drive's free space as a file system of `total` bytes holding the files
// below its folders would have it.
struct FolderSpace {
    // Both values must be set before the probe is installed. Unlike SpaceProbe, this one measures
    // the files anew at each call, so every deletion shows up as free space.
    static inline uint64_t total = 0;
    static inline std::string root;
    static int probe(const std::string&, uint64_t* f, uint64_t* t) {
        uint64_t used = 0;
        // Counts the sizes of the files, not the blocks they take, which keeps the numbers the
        // same on every file system.
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_regular_file()) used += e.file_size();
        *t = total;
        *f = used < total ? total - used : 0;
        return 0;
    }
};

// How far the deletion goes and where sets are cut, by what the recordings
// of a drive of two cameras (F3 96 MiB, F2 192 MiB) may take.
TEST_F(DriveFilesTest, TheSpaceKeptFreeAndTheSetCutFollowTheRoomOfTheRecordings) {
    drive_->cameras = 2;
    re_DriveThresholds(drive_.get(), 0);
    struct Case {
        const char* what;
        uint64_t space;  // free, and what the recordings take
        // The rows fit one rule. The room is `space` less F3; keep_free is F3 plus the room beyond
        // 128 MiB, but at least 32 and at most 128 MiB. For 300 MiB the room is 204, so 96 + 76 =
        // 172 MiB. set_bound is an eighth of the room, here 25.5 MiB. It is 0 where that eighth
        // would pass 1 GiB, and also where there is no room at all.
        uint64_t keep_free, set_bound;
    } cases[] = {
        // The deletion threshold and its hysteresis as they are; sets to 1 GiB.
        {"large drive", 10 * GiB, 224 * MiB, 0},
        {"a few GiB", 3 * GiB, 224 * MiB, (3 * GiB - 96 * MiB) / 8},
        // F2 + 32 MiB would leave nothing: all but 32 MiB of the room (128 MiB) is for recordings.
        {"224 MiB", 224 * MiB, 128 * MiB, 16 * MiB},
        {"between", 300 * MiB, 96 * MiB + 204 * MiB - 128 * MiB, (204 * MiB) / 8},
        {"too small to record", 64 * MiB, 128 * MiB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set by hand, so neither files nor a probe are needed. The thresholds are worked out once
        // before the loop, as they depend on the cameras and not on this value.
        drive_->recording_space = c.space;
        EXPECT_EQ(re_DriveKeepFree(drive_.get()), c.keep_free);
        EXPECT_EQ(re_DriveSetBound(drive_.get()), c.set_bound);
    }
}

// A drive of 224 MiB with two cameras, its seven sets of about 16 MiB oldest
// first: the deletion takes the oldest until 32 MiB above F3 are free again,
// keeps the newest, and passes over the event file that tells of a suspension.
TEST_F(DriveFilesTest, ASmallDriveLosesOnlyItsOldestSetsAndKeepsTheLinesOfASuspension) {
    const time_t base = 1'600'000'000;
    const std::string v = drive_->video, e = drive_->event;
    // Both event files are older than all the sets, this one the oldest of all, so age alone would
    // take it first. They differ in what they hold: this one has a DLIM line, the other just
    // filler.
    const std::string suspended = e + "NVR_EVENT_0000c0a80a0a0001_20200913_122640.evt";
    const std::string plain = e + "NVR_EVENT_0000c0a80a0a0002_20200913_122645.evt";
    touch(plain, 200, base + 5);
    std::filesystem::create_directories(e);
    std::ofstream(suspended, std::ios::binary)
        << "\xEF\xBF\xBE"
        << re_EventLine(re_TimeFromMs(int64_t(base) * 1000), false, 1, NVR_EVENT_DLIM * 2 + 1, 1,
                        "Starting suspension of recording on drive D:\\ due to low disk space");
    struct utimbuf u {
        base, base
    };
    // The time is set by hand because touch() would have filled the file with its own bytes.
    ASSERT_EQ(::utime(suspended.c_str(), &u), 0);
    std::vector<std::string> sets;
    for (int i = 0; i < 7; ++i) {
        sets.push_back("0000c0a80a0a000" + std::to_string(1 + i % 2) + "_2020091" + std::to_string(i));
        touch(v + "NVR_INDEX_" + sets.back() + ".mov", 4096, base + 10 + 10 * i);
        // Index and data file together are 4096 bytes short of 16 MiB. With one set gone, the
        // other six leave 24576 bytes more than 128 MiB free, less the few of the event file; sets
        // of a full 16 MiB would miss the mark and cost a second set.
        touch(v + "NVR_MEDIA_" + sets.back() + ".avi", 16 * MiB - 8192, base + 10 + 10 * i);
    }
    FolderSpace::total = 224 * MiB;
    FolderSpace::root = drive_->base;
    re_SetDiskSpaceProbe(FolderSpace::probe);
    drive_->cameras = 2;
    // Works out what the recordings may take, free space and present recordings together: about
    // 224 MiB, the case of that name in the table above, where 128 MiB are to be kept free.
    re_DriveUpdateUsed(drive_.get());
    re_DriveThresholds(drive_.get(), 0);
    // About 112 MiB of recordings, 112 MiB free: below F3 + 32 MiB (128 MiB).
    ASSERT_EQ(re_DriveSpaceLevel(drive_.get()), -2);
    ASSERT_EQ(re_DeleteOldest(drive_.get(), re_TimeFromMs(int64_t(base) * 1000 + 100000)), 0);
    std::vector<std::string> left;
    // Starts at 1: set 0, the oldest, is the one that goes.
    for (size_t i = 1; i < sets.size(); ++i) left.push_back("NVR_INDEX_" + sets[i] + ".mov");
    for (size_t i = 1; i < sets.size(); ++i) left.push_back("NVR_MEDIA_" + sets[i] + ".avi");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files_matching(v, ""), left);
    EXPECT_TRUE(std::filesystem::exists(suspended));
    EXPECT_FALSE(std::filesystem::exists(plain));
    // Room again: later passes delete nothing more.
    EXPECT_FALSE(re_DriveNeedsDeletion(drive_.get()));
    // 100 s after the first pass, beyond the throttle, so the 0 comes from a pass that ran and
    // found enough room.
    EXPECT_EQ(re_DeleteOldest(drive_.get(), re_TimeFromMs(int64_t(base) * 1000 + 200000)), 0);
    EXPECT_EQ(files_matching(v, "").size(), left.size());
}

TEST_F(DriveFilesTest, AgeDeletionTakesOnlyRegisteredCamerasFilesPastTheHistory) {
    const time_t now = std::time(nullptr);
    const std::string v = drive_->video;
    touch(v + "NVR_INDEX_0000c0a80a0a0001_x.mov", 10, now - 10 * 86400);
    touch(v + "NVR_INDEX_0000c0a80a0a0002_x.mov", 10, now - 10 * 86400);  // camera not registered
    touch(v + "NVR_INDEX_0000c0a80a0a0001_y.mov", 10, now - 3600);        // recent
    touch(v + "NVR_STANDBY_INDEX_0000c0a80a0a0001_z.mov", 10, now - 10 * 86400);
    // The history is 86400000 ms, one day. The file 10 days old of the registered camera goes; the
    // one an hour old stays. The standby file is as old but its name does not begin with the
    // prefix, and the predicate turns down the other camera.
    const int n = re_DeleteOlderThan(drive_.get(), v, "NVR_INDEX_", ".mov", int64_t(now) * 1000, 86400000ull,
                                     [](uint64_t id) { return id == 0x0000c0a80a0a0001ull; });
    EXPECT_EQ(n, 1);
    EXPECT_EQ(files_matching(v, ""), (std::vector<std::string>{"NVR_INDEX_0000c0a80a0a0001_y.mov",
                                                               "NVR_INDEX_0000c0a80a0a0002_x.mov",
                                                               "NVR_STANDBY_INDEX_0000c0a80a0a0001_z.mov"}));
}

// Writes a set in a child process that ends without closing it, as a crash
// leaves it: standby names, the data written so far, no AVI index.
// Leaves a set as a writer that died leaves it: `frames` frames written and,
// with `cut` >= 0, one more whose write stopped after `cut` bytes.
void leave_set(RecordingDrive* d, int frames, uint64_t id, int64_t cut = -1) {
    // The writer is a child process, so the parent's drive keeps no trace of the set, such as an
    // open path, just as after a restart. The child leaves by _exit, which runs no destructors
    // that could close the files.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ReCameraFiles cf;
        re_FileSetReset(&cf);
        cf.id = id;
        cf.name = u"cam";
        cf.server_type = NVR_CAMSVR_TYPE_KX_R1;
        const auto js = rerig::jpegs();
        for (int i = 0; i < frames; ++i) {
            ReFrameIn f;
            f.data = js[size_t(i) % 4].data();
            f.length = uint32_t(js[size_t(i) % 4].size());
            f.time = re_TimeFromMs(1'700'000'000'000 + i * 100);
            if (re_WriteFrameData(d, &cf, f) != 0) ::_exit(2);
        }
        // With no frame to write, nothing has created the set yet; this makes one that holds no
        // picture.
        if (frames == 0 && re_FileSetCreate(d, &cf) != 0) ::_exit(3);
        if (cut >= 0) {
            // Made after the whole frames are written, so that the limit of `cut` bytes strikes
            // the extra frame alone.
            hnvtest::ShortWrites full_disk(0, cut);
            ReFrameIn f;
            f.data = js[0].data();
            f.length = uint32_t(js[0].size());
            f.time = re_TimeFromMs(1'700'000'000'000 + frames * 100);
            // The write has to fail. Success would mean the limit had no effect and the set left
            // behind is not the one the test asked for.
            if (re_WriteFrameData(d, &cf, f) == 0) ::_exit(4);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Prints the raw wait status, in which the exit code is shifted by 8 bits: 512 means a whole
    // frame failed, 768 the empty set, 1024 the cut.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(DriveFilesTest, RepairFinishesStandbyAndRepairNamedSetsAndDeletesEmptyOnes) {
    re_SetDiskSpaceProbe(rerig::roomy);
    leave_set(drive_.get(), 25, 0x0000c0a80a0a0001ull);
    leave_set(drive_.get(), 10, 0x0000c0a80a0a0002ull);
    leave_set(drive_.get(), 0, 0x0000c0a80a0a0003ull);
    const std::string v = drive_->video;
    // The second set was renamed by a repair that did not finish.
    for (const auto& n : files_matching(v, "NVR_STANDBY_")) {
        // Puts the prefix on every file of the set, as its files must carry matching names to be
        // found together.
        if (n.find("0000c0a80a0a0002") != std::string::npos)
            std::filesystem::rename(v + n, v + "REPAIR_" + n);
    }
    const auto candidates = re_RepairCandidates(v);
    // One candidate for each set, not for each file, whether it has the standby or the repair name
    // and even if it is empty.
    ASSERT_EQ(candidates.size(), 3u);
    re_RepairDrive(drive_.get(), candidates);
    EXPECT_TRUE(drive_->flags.load() & RE_DRIVE_REPAIRED);
    EXPECT_TRUE(files_matching(v, "NVR_STANDBY_").empty());
    EXPECT_TRUE(files_matching(v, "REPAIR_").empty());
    // The end time in a name is the second of the last frame, rounded down. Frames are 100 ms
    // apart from 22:13:20, so 25 frames end at 22.4 s and 10 frames at 20.9 s.
    EXPECT_EQ(files_matching(v, "NVR_MEDIA_"),
              (std::vector<std::string>{"NVR_MEDIA_0000c0a80a0a0001_20231114_221320_20231114_221322.avi",
                                        "NVR_MEDIA_0000c0a80a0a0002_20231114_221320_20231114_221320.avi"}));
    // In the order of the camera ids, which is also the order of the sorted file names. The empty
    // third set has no entry because the repair deletes it.
    const int want[] = {25, 10};
    const auto indexes = files_matching(v, "NVR_INDEX_");
    ASSERT_EQ(indexes.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        uint32_t err = 0;
        hnvidx_ptr idx(hnvidx_open((v + indexes[i]).c_str(), HNV_ACCESS_READ, &err));
        ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
        ASSERT_TRUE(idx->first);
        EXPECT_EQ(hnvtrack_sample_count(idx->first), uint32_t(want[i]));
    }
    if (!rerig::have_tool("ffmpeg")) {
        if (rerig::in_ci()) FAIL() << "ffmpeg is required in CI";
        return;
    }
    for (const auto& m : files_matching(v, "NVR_MEDIA_")) {
        int st = 0;
        const std::string err = rerig::run("ffmpeg -v error -i '" + v + m + "' -f null - 2>&1", &st);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(err, "") << m;
    }
}

class CutFrameRepair : public DriveFilesTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(CutFrameRepair, AFrameWhoseWriteWasCutWhenTheWriterDiedIsLeftOut) {
    re_SetDiskSpaceProbe(rerig::roomy);
    // Twelve whole frames and a thirteenth cut after the number of bytes the case gives.
    leave_set(drive_.get(), 12, 0x0000c0a80a0a0001ull, GetParam());
    const std::string v = drive_->video;
    re_RepairDrive(drive_.get(), re_RepairCandidates(v));
    EXPECT_TRUE(files_matching(v, "NVR_STANDBY_").empty());
    const auto index = files_matching(v, "NVR_INDEX_");
    const auto media = files_matching(v, "NVR_MEDIA_");
    ASSERT_EQ(index.size(), 1u);
    ASSERT_EQ(media.size(), 1u);
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open((v + index[0]).c_str(), HNV_ACCESS_READ, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    EXPECT_EQ(hnvtrack_sample_count(idx->first), 12u);
    idx.reset();
    if (!rerig::have_tool("ffmpeg")) {
        if (rerig::in_ci()) FAIL() << "ffmpeg is required in CI";
        return;
    }
    int st = 0;
    // ffmpeg complains about a damaged picture or index, so empty output shows that the remains of
    // the thirteenth frame are gone from the data file and not merely missing from the index.
    EXPECT_EQ(rerig::run("ffmpeg -v error -i '" + v + media[0] + "' -f null - 2>&1", &st), "");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(rerig::decoded_md5s("-i '" + v + media[0] + "'").size(), 12u);
}

// Inside the time record, inside the data chunk's header, inside the picture.
INSTANTIATE_TEST_SUITE_P(Cuts, CutFrameRepair, ::testing::Values(20, 36, 1000));

TEST_F(DriveFilesTest, ACloseCutBetweenItsRenamesIsRepairedWhole) {
    re_SetDiskSpaceProbe(rerig::roomy);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Uses a drive object of its own on the same folder. It is not deleted, since its end
        // could close the set and finish the renames this test wants interrupted.
        auto* cam = new rerig::Camera(root_);  // never closed
        const auto js = rerig::jpegs();
        for (int i = 0; i < 20; ++i)
            if (cam->write(js[size_t(i) % 4], re_TimeFromMs(1'700'000'000'000 + i * 100)) != 0) ::_exit(2);
        // The close renames the data file through the index, then dies.
        const RecordingFileSet& s = cam->cf.set;
        // The final names come from the camera and the seconds of the first and last frame, the
        // same values a close would use.
        const ReFinalNames fin = re_FinalFileNames(cam->cf.id, cam->drive.get(), s.first.sec, s.last.sec);
        ::_exit(hnv_dref_rename(s.index, nullptr, fin.media.c_str()) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string v = drive_->video;
    // The state to repair: the data file already has its final name while the index still has the
    // standby one, so the two no longer match by name.
    ASSERT_EQ(files_matching(v, "NVR_MEDIA_").size(), 1u);
    ASSERT_EQ(files_matching(v, "NVR_STANDBY_INDEX_").size(), 1u);
    // Has to come before the candidates are collected, so that the set is whole under matching
    // names again; the 1 is the one set brought back.
    EXPECT_EQ(re_RepairRestoreOrphans(v), 1);
    re_RepairDrive(drive_.get(), re_RepairCandidates(v));
    EXPECT_TRUE(files_matching(v, "NVR_STANDBY_").empty());
    EXPECT_TRUE(files_matching(v, "REPAIR_").empty());
    const auto index = files_matching(v, "NVR_INDEX_");
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(files_matching(v, "NVR_MEDIA_").size(), 1u);
    uint32_t err = 0;
    hnvidx_ptr idx(hnvidx_open((v + index[0]).c_str(), HNV_ACCESS_READ, &err));
    ASSERT_TRUE(idx) << hnv_strerror_utf8(err);
    // All 20 frames: the data was complete and just the names were not, so the repair may lose
    // nothing.
    EXPECT_EQ(hnvtrack_sample_count(idx->first), 20u);
}

}  // namespace
