// Recording catalogue: the query rules over a fixture folder of index files
// (the names carry the times), and the watcher following files that come,
// are renamed and go.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ae_recording_fixture.h"
#include "nvr/accessengine/ae_files.h"
#include "nvr/accessengine/ae_notice.h"
#include "platform/sync/named_event.h"
#include "platform/sync/object_name.h"

namespace {

constexpr const char* kCam = "0a00000100000001";
constexpr int64_t kNoon = 1199188800;  // 2008-01-01 12:00:00 UTC
constexpr int kOpen = 99999;

NvrTime at(int minutes, int ms = 0) {
    return aetest::utc(kNoon + minutes * 60, ms);
}

std::string finished(int from, int to, const char* cam = kCam) {
    return "NVR_INDEX_" + std::string(cam) + "_" +
           rn_final_stem(0, kNoon + from * 60, kNoon + to * 60).substr(17);
}

class AefsCatalogue : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the names count for finished files; a standby file that cannot
        // be opened keeps the time of its name.
        for (const std::string& n : {finished(0, 10), finished(20, 30), finished(30, 40),
                                     "NVR_STANDBY_INDEX_" + std::string(kCam) + "_20080101_130000",
                                     finished(0, 10, "0A00000100000002"), std::string("NVR_INDEX_bad_name"),
                                     std::string("NVR_MEDIA_x")})
            touch(n + ".mov");
        ASSERT_EQ(AEFS_init({root_.video()}), 1);
    }
    void TearDown() override { (void)AEFS_stop(); }
    void touch(const std::string& name) { std::ofstream(root_.video() + name).put('x'); }
    std::string path(const std::string& name) { return root_.video() + name; }
    std::string standby() { return path("NVR_STANDBY_INDEX_" + std::string(kCam) + "_20080101_130000"); }

    aetest::DazRoot root_;
};

std::vector<std::string> paths(const AefsList& l) {
    std::vector<std::string> out;
    for (const AefsEntry& e : l) out.push_back(e.path);
    return out;
}

TEST_F(AefsCatalogue, QueryMultipleRuns) {
    struct Case {
        int from, to;  // minutes after noon; kOpen: open end
        int code;
        std::vector<std::string> files;
    } cases[] = {
        {12, 15, 1, {}},                                               // a gap
        {5, 25, 0, {path(finished(0, 10)), path(finished(20, 30))}},   // inside one to inside a later one
        {10, 25, 0, {path(finished(0, 10)), path(finished(20, 30))}},  // a file ending exactly at the start
        {35, kOpen, 0, {path(finished(30, 40)), standby()}},           // open end
        {-30, -20, 1, {}},                                             // before everything
    };
    for (const Case& c : cases) {
        AefsList l;
        EXPECT_EQ(AEFS_query_multiple(at(c.from), c.to == kOpen ? NvrTime{} : at(c.to), kCam, l), c.code)
            << c.from;
        EXPECT_EQ(paths(l), c.files) << c.from;
    }
    AefsList l;
    EXPECT_EQ(AEFS_query_multiple(at(0), at(5), "ffff", l), 1);
}

TEST_F(AefsCatalogue, QuerySingleRules) {
    struct Case {
        int minute;
        int direction;
        int code;
        std::string file;
    } cases[] = {
        {5, 1, 0, path(finished(0, 10))},    // inside a file
        {15, 1, 0, path(finished(20, 30))},  // after a file that ended: the next one
        {-60, 1, 0, path(finished(0, 10))},  // before every file: the earliest
        {120, 1, 0, standby()},              // the last is still being recorded
        {25, -1, 0, path(finished(20, 30))},
        {120, -1, 0, standby()},  // after every file: the latest
        {-60, -1, 1, ""},
    };
    for (const Case& c : cases) {
        AefsList l;
        EXPECT_EQ(AEFS_query_single(at(c.minute), kCam, l, c.direction), c.code) << c.minute;
        EXPECT_EQ(l.empty() ? "" : l[0].path, c.file) << c.minute;
    }
    // In the second one file's name ends and the next one's begins, the earlier
    // one: its frames may run to the end of that second.
    AefsList l;
    EXPECT_EQ(AEFS_query_single(at(30, 500), kCam, l, 1), 0);
    EXPECT_EQ(paths(l), std::vector<std::string>{path(finished(20, 30))});
    EXPECT_EQ(AEFS_query_single(at(31), kCam, l, 1), 0);
    EXPECT_EQ(paths(l), std::vector<std::string>{path(finished(30, 40))});
    // A camera whose last file is finished has nothing after it; ids in any case.
    EXPECT_EQ(AEFS_query_single(at(30), "0a00000100000002", l, 1), 1);
    EXPECT_EQ(AEFS_query_single(at(5), "0a00000100000002", l, 1), 0);
}

TEST_F(AefsCatalogue, NeighboursEndsAndNewNames) {
    AefsList l;
    ASSERT_EQ(AEFS_next_file(path(finished(0, 10)), kCam, l), 0);
    EXPECT_EQ(l[0].path, path(finished(20, 30)));
    // Paths compare without regard to case.
    std::string upper = path(finished(20, 30));
    for (size_t i = root_.video().size(); i < upper.size(); ++i) upper[i] = char(std::toupper(upper[i]));
    ASSERT_EQ(AEFS_prev_file(upper, kCam, l), 0);
    EXPECT_EQ(l[0].path, path(finished(0, 10)));
    EXPECT_EQ(AEFS_next_file(standby(), kCam, l), 1);
    EXPECT_EQ(AEFS_prev_file(path(finished(0, 10)), kCam, l), 1);
    EXPECT_EQ(AEFS_next_file(path("nothing"), kCam, l), 1);
    ASSERT_EQ(AEFS_first_file(kCam, l), 0);
    EXPECT_EQ(l[0].path, path(finished(0, 10)));
    ASSERT_EQ(AEFS_last_file(kCam, l), 0);
    EXPECT_EQ(l[0].path, standby());
    EXPECT_TRUE(UT_nvrtime_is_zero(l[0].end));
    EXPECT_EQ(AEFS_first_file("1234", l), 1);
    EXPECT_EQ(AEFS_is_standby(standby()), 1);
    EXPECT_EQ(AEFS_is_standby(path(finished(0, 10))), 0);
}

// Waits (bounded) until the catalogue's last file for kCam is `want`.
bool last_becomes(const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        AefsList l;
        if (AEFS_last_file(kCam, l) == 0 && l[0].path == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(AefsCatalogue, WatcherFollowsRenamesAndDeletions) {
    // The recording engine finishes the standby set: its index takes its final name.
    const std::string fin = finished(60, 70);
    std::filesystem::rename(standby() + ".mov", path(fin + ".mov"));
    ASSERT_TRUE(last_becomes(path(fin)));
    AefsList l;
    EXPECT_EQ(AEFS_next_file(path(finished(30, 40)), kCam, l), 0);
    EXPECT_EQ(l[0].path, path(fin));
    // A reader holding the standby entry finds the new name by its start second.
    AefsEntry old{standby(), at(60, 500), NvrTime{}};
    ASSERT_EQ(AEFS_find_new_name(kCam, old, l), 0);
    EXPECT_EQ(l[0].path, path(fin));
    // A new set, then the deletion of the newest.
    touch("NVR_STANDBY_INDEX_" + std::string(kCam) + "_20080101_140000.mov");
    ASSERT_TRUE(last_becomes(path("NVR_STANDBY_INDEX_" + std::string(kCam) + "_20080101_140000")));
    std::filesystem::remove(path("NVR_STANDBY_INDEX_" + std::string(kCam) + "_20080101_140000.mov"));
    ASSERT_TRUE(last_becomes(path(fin)));
    // A set whose first frame came two seconds after it was made: its final
    // name starts later than its standby name, and is still found.
    const std::string late = "NVR_STANDBY_INDEX_" + std::string(kCam) + "_20080101_150000";
    touch(late + ".mov");
    ASSERT_TRUE(last_becomes(path(late)));
    const std::string late_final =
        "NVR_INDEX_" + std::string(kCam) + "_" + rn_final_stem(0, kNoon + 10802, kNoon + 10860).substr(17);
    std::filesystem::rename(path(late + ".mov"), path(late_final + ".mov"));
    ASSERT_TRUE(last_becomes(path(late_final)));
    ASSERT_EQ(AEFS_find_new_name(kCam, AefsEntry{path(late), at(180), NvrTime{}}, l), 0);
    EXPECT_EQ(l[0].path, path(late_final));
}

TEST_F(AefsCatalogue, QueriesAfterStopAnswerAtOnce) {
    (void)AEFS_stop();
    AefsList l;
    EXPECT_EQ(AEFS_query_single(at(5), kCam, l, 1), 0);
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(AEFS_query_multiple(at(5), at(6), kCam, l), 0);
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(AEFS_next_file(path(finished(0, 10)), kCam, l), 2);
    EXPECT_EQ(AEFS_find_new_name(kCam, AefsEntry{}, l), 2);
}

}  // namespace

namespace {

// Ids whose first eight digits are zero stand for this host's address: they
// match the ids that carry the address itself, both ways.
TEST(AefsCameraIds, ZeroPrefixStandsForTheLocalHost) {
    ::setenv("HALVI_HOST_ADDRESS", "10.0.0.1", 1);  // read once, at the first such id
    aetest::DazRoot root;
    std::ofstream(root.video() + "NVR_INDEX_0000000000000007_20080101_120000_20080101_121000.mov").put('x');
    std::ofstream(root.video() + "NVR_INDEX_0A00000100000008_20080101_120000_20080101_121000.mov").put('x');
    ASSERT_EQ(AEFS_init({root.video()}), 1);
    AefsList l;
    EXPECT_EQ(AEFS_first_file("0a00000100000007", l), 0);
    EXPECT_EQ(AEFS_first_file("0000000000000008", l), 0);
    EXPECT_EQ(AEFS_first_file("0000000000000009", l), 1);
    EXPECT_EQ(aefs_normalise_camera("00000000ABCDEF01"), "0a000001abcdef01");
    (void)AEFS_stop();
}

}  // namespace

namespace {

bool start_becomes(const std::string& camera, const NvrTime& want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        AefsList l;
        if (AEFS_first_file(camera, l) == 0 && l[0].start == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A standby index that could not be read when it was found keeps the time of
// its name until the recording engine's standby event: then the index's own
// start time (to the millisecond) is read.
TEST(AefsWatcher, StandbyEventRereadsStartTimes) {
    aetest::DazRoot root;
    const std::string name = rn_standby_name(RnKind::Index, root.video(), rn_standby_stem(0x0a01, kNoon));
    std::ofstream(name).put('x');  // created, not yet written
    ASSERT_EQ(AEFS_init({root.video()}), 1);
    ASSERT_TRUE(start_becomes("0000000000000a01", at(0)));
    aetest::RecordingWriter w;  // writes the same file in place: no name change
    ASSERT_TRUE(w.create(root.video(), 0x0a01, kNoon, 100, 250));
    ASSERT_TRUE(w.add(0, aetest::jpeg_frames()[0]));
    ASSERT_TRUE(w.flush());
    platform::sync::NamedEvent standby;
    ASSERT_FALSE(platform::sync::NamedEvent::open(platform::sync::kStandbyFileChangedEventName, standby));
    ASSERT_FALSE(standby.set());
    EXPECT_TRUE(start_becomes("0000000000000a01", at(0, 250)));
    (void)AEFS_stop();
}

// The recording engine's "D:V" notice: the folders of drive D are rescanned,
// also for a change inotify does not report (a standby index written in
// place), without waiting for the standby event.
TEST(AefsWatcher, DriveNoticeEventRescansTheDrivesFolders) {
    aetest::DazRoot root;
    // The set's files exist before the catalogue starts, so no name it could
    // see comes after the index holds its first frame.
    aetest::RecordingWriter w;
    ASSERT_TRUE(w.create(root.video(), 0x0a02, kNoon, 100, 250));
    ASSERT_EQ(AEFS_init({root.video()}), 1);
    ASSERT_TRUE(start_becomes("0000000000000a02", at(0)));
    ASSERT_TRUE(w.add(0, aetest::jpeg_frames()[0]));
    ASSERT_TRUE(w.flush());
    // Nothing the catalogue notices by itself: the frame is written in place.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    AefsList l;
    ASSERT_EQ(AEFS_first_file("0000000000000a02", l), 0);
    ASSERT_EQ(l[0].start, at(0)) << "the catalogue saw the in-place write without the notice";
    platform::sync::NamedEvent notice;
    ASSERT_FALSE(platform::sync::NamedEvent::create("D:V", notice));
    ASSERT_FALSE(notice.set());
    EXPECT_TRUE(start_becomes("0000000000000a02", at(0, 250)));
    (void)AEFS_stop();
}

// The notice events of a list of folders: each drive's events wake the
// folders of that drive only; with the setting off none is opened.
TEST(AeNoticeEvents, EventsWakeTheFoldersOfTheirDrive) {
    aetest::DazRoot root;
    const std::string d_events = root.root() + "/drives/D/Pelorin-DAZ/eventfiles/";
    const std::string e_events = root.root() + "/drives/E/Pelorin-DAZ/eventfiles/";
    EXPECT_EQ(ae_folder_drive(d_events), 'D');
    EXPECT_EQ(ae_folder_drive(e_events), 'E');
    EXPECT_EQ(ae_folder_drive("/elsewhere/eventfiles/"), '\0');
    EXPECT_EQ(ae_folder_drive(root.root() + "/drives/DE/x/"), '\0');

    const std::vector<std::string> folders = {d_events, e_events, "/elsewhere/eventfiles/", root.video()};
    AeNoticeEvents n;
    n.open(folders, {"F", ""}, "events directories");
    ASSERT_EQ(n.size(), 4u);  // D:F, D:, E:F, E:
    const auto woken = [&](const std::vector<const char*>& set) {
        for (const char* name : set) {
            platform::sync::NamedEvent e;
            EXPECT_FALSE(platform::sync::NamedEvent::open(name, e)) << name;
            EXPECT_FALSE(e.set()) << name;
        }
        std::vector<pollfd> fds = {{-1, POLLIN, 0}};
        n.add_to(fds);
        (void)::poll(fds.data(), nfds_t(fds.size()), set.empty() ? 50 : 5000);
        std::set<size_t> changed;
        const bool taken = n.take(fds, 1, changed);
        EXPECT_EQ(taken, !changed.empty());
        return changed;
    };
    EXPECT_EQ(woken({"E:"}), (std::set<size_t>{1}));
    EXPECT_EQ(woken({"D:F"}), (std::set<size_t>{0, 3}));
    EXPECT_EQ(woken({"D:", "E:F"}), (std::set<size_t>{0, 1, 3}));
    EXPECT_EQ(woken({}), std::set<size_t>{});  // each set is taken once

    ae_set_quick_event_notice(false);
    AeNoticeEvents off;
    off.open(folders, {"V"}, "video directories");
    EXPECT_EQ(off.size(), 0u);
    ae_set_quick_event_notice(true);
}

// A folder that is missing at start (a drive not yet mounted) is found by the
// periodic probe, and its files join the catalogue.
TEST(AefsWatcher, FolderThatAppearsLaterIsScanned) {
    aetest::DazRoot root;
    const std::string later = root.root() + "/drives/E/Pelorin-DAZ/videofiles/";
    ASSERT_EQ(AEFS_init({root.video(), later}), 1);
    std::filesystem::create_directories(later);
    std::ofstream(later + finished(0, 10, "0a00000100000009") + ".mov").put('x');
    // Found by the periodic probe, or sooner when the watch on the nearest
    // existing parent sees the folders come: either way, without a restart.
    EXPECT_TRUE(start_becomes("0a00000100000009", at(0)));
    (void)AEFS_stop();
}

// A drive the recording engine has not recorded to yet: its folders are
// made with the first set. The watcher sees them come on the way from the
// drive's root and scans them then, not at the next probe 10 s later.
TEST(AefsWatcher, FoldersMadeOnAnExistingDriveAreWatchedAtOnce) {
    aetest::DazRoot root;
    const std::string drive = root.root() + "/drives/F";
    std::filesystem::create_directories(drive);
    const std::string later = drive + "/Pelorin-DAZ/videofiles/";
    ASSERT_EQ(AEFS_init({root.video(), later}), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::filesystem::create_directory(drive + "/Pelorin-DAZ");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::filesystem::create_directory(later);
    std::ofstream(later + finished(0, 10, "0a0000010000000a") + ".mov").put('x');
    const auto made = std::chrono::steady_clock::now();
    EXPECT_TRUE(start_becomes("0a0000010000000a", at(0)));
    // Well inside the probe's 10 s (generous for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - made, std::chrono::seconds(8));
    (void)AEFS_stop();
}

// The catalogue over drive H's video folder (beside drive D's) with its look
// at every folder switched off: a set recorded there reaches the catalogue
// through the watches or not at all. The hooks make each order of folder
// changes and watch arming happen.
class AefsWatches : public ::testing::Test {
  protected:
    static constexpr const char* kCamH = "0a0000010000000b";
    void SetUp() override {
        const std::string drive = root_.root() + "/drives/H";
        std::filesystem::create_directories(drive);
        base_ = drive + "/Pelorin-DAZ";
        videos_ = base_ + "/videofiles/";
    }
    void TearDown() override { (void)AEFS_stop(); }
    // `make_at(path, n)`: what to do when the watch on `path` failed for the
    // n-th time (from 1); it runs on the thread arming the watches.
    void start(std::function<void(const std::string& path, int n)> make_at = {}) {
        AeWatcherHooks hooks;
        hooks.look_every = std::chrono::hours(1);
        hooks.watch_failed = [this, make_at](const std::string& path) {
            std::lock_guard lock(mutex_);
            const int n = ++failures_[std::filesystem::path(path).lexically_normal().string()];
            if (make_at) make_at(path, n);
        };
        hooks.updated = [this] {
            std::lock_guard lock(mutex_);
            ++passes_;
            cv_.notify_all();
        };
        ASSERT_EQ(AEFS_init({root_.video(), videos_}, hooks), 1);
    }
    static bool is(const std::string& path, const std::string& want) {
        const auto bare = [](std::filesystem::path p) {
            p = p.lexically_normal();
            return p.has_filename() ? p : p.parent_path();
        };
        return bare(path) == bare(want);
    }
    int passes() {
        std::lock_guard lock(mutex_);
        return passes_;
    }
    // Waits until the watcher has ended a pass after the n-th one.
    void wait_pass_after(int n) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(20), [&] { return passes_ > n; })) << n;
    }
    // A set recorded into the folder now reaches the catalogue.
    void expect_recordings_found() {
        std::ofstream(videos_ + finished(0, 10, kCamH) + ".mov").put('x');
        EXPECT_TRUE(start_becomes(kCamH, at(0)));
    }

    aetest::DazRoot root_;
    std::string base_, videos_;  // the drive's folder and its video folder
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, int> failures_;
    int passes_ = 0;
};

// The video folder is made after its own watch failed and before its
// parent's was armed: no notice of it comes, so the watch must be tried again.
TEST_F(AefsWatches, FolderMadeWhileItsParentIsArmedIsWatched) {
    std::filesystem::create_directory(base_);
    start([this](const std::string& path, int) {
        if (is(path, videos_)) std::filesystem::create_directories(videos_);
    });
    expect_recordings_found();
}

// The same for a step on the way: the drive's folder is made after its watch
// failed and before the drive's root was watched.
TEST_F(AefsWatches, StepMadeWhileItsParentIsArmedIsWatched) {
    start([this](const std::string& path, int) {
        if (is(path, base_)) std::filesystem::create_directories(base_);
    });
    std::filesystem::create_directory(videos_);
    expect_recordings_found();
}

// The running watcher arms again when the drive's folder comes; the video
// folder is made in that arming's gap. Before, it stayed unwatched for good:
// the periodic look armed again only when a folder came or went.
TEST_F(AefsWatches, FolderMadeWhileTheWatcherArmsAgainIsWatched) {
    std::atomic<int> made_in{-1};
    start([&](const std::string& path, int n) {
        if (is(path, videos_) && n == 2) {
            std::filesystem::create_directories(videos_);
            made_in = passes_;  // the hook runs with mutex_ held
        }
    });
    std::filesystem::create_directory(base_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (made_in < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(made_in, 0) << "the watcher did not arm again when the drive's folder came";
    wait_pass_after(made_in);
    expect_recordings_found();
}

// A video folder that goes away (its watch with it) and is made again.
TEST_F(AefsWatches, FolderRemovedAndMadeAgainIsWatched) {
    std::filesystem::create_directories(videos_);
    start();
    const int before = passes();
    std::filesystem::remove(videos_);
    wait_pass_after(before);
    std::filesystem::create_directory(videos_);
    expect_recordings_found();
}

}  // namespace
