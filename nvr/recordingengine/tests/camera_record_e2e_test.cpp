// End to end: the real CaptureDaemon records a simulated camera server named
// in conf/cameras.cfg, stops on SIGTERM and leaves final sets that ffprobe
// reads; on a drive too small for its open sets it rotates and records on;
// its poll timer makes the driver ask again; a preset tour of the schedule
// moves the camera through its presets.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/camera_config.h"
#include "deploy/testing/subprocess.h"
#include "nvr/lib/support/testing/fcgi_test_client.h"
#include "engine_process.h"
#include "deploy/testing/recorded_media.h"
#include "nvr/recordingengine/re_params.h"
#include "platform/registry/registry.h"
#include "recorded_media_tools.h"
#include "sim/simulator.h"
#include "temp_root.h"
#include "wait_until.h"

using namespace std::chrono_literals;

#ifndef CAPTURE_DAEMON_BIN
#error "CAPTURE_DAEMON_BIN must name the program under test"
#endif

namespace {

std::string requests(camsim::CameraServer& server) {
    std::string out;
    for (const auto& r : server.observation().requests()) out += r.target + (r.authorised ? "" : " (refused)") + "\n";
    return out;
}

class CameraRecordE2eTest : public TempRootTest {
  protected:
    // ffprobe, for a test whose small drive is a tmpfs: left empty (the test
    // skipped, or failed under CI=true) without ffprobe or when not root.
    void small_drive_tools(std::string& ffprobe) {
        const std::string found = nvr::e2e::find_in_path("ffprobe");
        const char* missing = found.empty()      ? "ffprobe is missing (install ffmpeg)"
                              : ::geteuid() != 0 ? "the small drive is a tmpfs, which only root can mount"
                                                 : nullptr;
        if (missing == nullptr) {
            ffprobe = found;
        } else if (nvr::e2e::ci_mode()) {
            ADD_FAILURE() << missing;
        } else {
            GTEST_SKIP() << missing;
        }
    }
};

// Unmounts a test's drive when it goes.
struct Unmount {
    std::filesystem::path dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
};

TEST_F(CameraRecordE2eTest, RecordsASimulatedCameraAndLeavesFinalSetsAtStop) {
    const std::string ffprobe = nvr::e2e::find_in_path("ffprobe");
    if (ffprobe.empty()) {
        if (nvr::e2e::ci_mode()) FAIL() << "ffprobe is missing (install ffmpeg)";
        GTEST_SKIP() << "ffprobe is missing (install ffmpeg)";
    }
    camsim::ServerProfile profile;
    profile.family = camsim::Family::Classic;
    profile.address = "127.0.0.7";
    camsim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start({profile}, error)) << error;
    const uint16_t port = sim.server(0).port();

    // The recording drive D and the camera configuration.
    const std::filesystem::path disk = daz() / "drives" / "D";
    std::filesystem::create_directories(disk);
    {
        NvrDocumentPtr doc = nvr::e2e::cameras_document();
        nvr::e2e::add_server(*doc, nvr::e2e::server_type(profile.family), profile.address, port);
        const uint64_t id = 0x7F00000700000001ull;
        nvr::e2e::add_camera(*doc, id, 0, profile.address, port, u"Gate",
                             nvr::e2e::every_day(id, nvr::e2e::all_day(5.0)));
        ASSERT_EQ(nvr::e2e::write_cameras_cfg(*doc, daz() / "conf"), "");
    }

    EngineProcess engine = capture_daemon(CAPTURE_DAEMON_BIN, daz(), root_ / "registry", root_ / "out");
    ASSERT_TRUE(engine.started());
    const std::filesystem::path videos = disk / "Pelorin-DAZ" / "videofiles";
    // A few seconds of frames handed to the writer.
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& f : recmedia::files_named(videos, "NVR_STANDBY_MEDIA_.*\\.avi"))
                if (std::filesystem::file_size(f) > 64 * 1024) return true;
            return false;
        },
        20s))
        << engine.err() << "\nframes sent: " << sim.server(0).observation().frames().size() << "\nrequests:\n"
        << requests(sim.server(0)) << folder_listing(root_, {".log", ".cfg", ".txt"});
    std::this_thread::sleep_for(3s);
    engine.signal(SIGTERM);
    ASSERT_EQ(engine.wait_exit(120s), 0) << engine.err();

    const auto media = recmedia::files_named(videos, "NVR_MEDIA_.*\\.avi");
    const auto index = recmedia::files_named(videos, "NVR_INDEX_.*\\.mov");
    ASSERT_FALSE(media.empty()) << engine.err()
                                << folder_listing(root_ / "daz" / "logs", {".log", ".cfg", ".txt"});
    ASSERT_FALSE(index.empty());
    EXPECT_TRUE(recmedia::files_named(videos, "NVR_STANDBY_.*").empty());
    int64_t frames = 0;
    for (const auto& f : index) {
        EngineProcess probe({ffprobe, "-v", "error", "-enable_drefs", "1", "-count_frames", "-select_streams",
                             "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", f.string()},
                            {}, root_ / "out");
        ASSERT_EQ(probe.wait_exit(120s), 0) << EngineProcess::slurp(root_ / "out" / "stderr.txt");
        frames += std::atoll(EngineProcess::slurp(root_ / "out" / "stdout.txt").c_str());
    }
    EXPECT_GT(frames, 0);
    EXPECT_FALSE(sim.server(0).observation().frames().empty());
}

// One classic server of the simulator with camera `id` recording `schedule`
// every day, written to conf/cameras.cfg; the recording drive D.
void configure(const std::filesystem::path& daz, const camsim::ServerProfile& profile, uint16_t port,
               uint64_t id, const NvrSchedule& schedule) {
    std::filesystem::create_directories(daz / "drives" / "D");
    NvrDocumentPtr doc = nvr::e2e::cameras_document();
    nvr::e2e::add_server(*doc, nvr::e2e::server_type(profile.family), profile.address, port);
    nvr::e2e::add_camera(*doc, id, 0, profile.address, port, u"Gate", nvr::e2e::every_day(id, schedule));
    ASSERT_EQ(nvr::e2e::write_cameras_cfg(*doc, daz / "conf"), "");
}

// Requests whose target matches `what` (a regular expression), with their times (ms).
std::vector<int64_t> asked(camsim::CameraServer& server, const std::string& what) {
    const std::regex re(what);
    std::vector<int64_t> out;
    for (const auto& r : server.observation().requests())
        if (std::regex_search(r.target, re)) out.push_back(r.timeMs);
    return out;
}

TEST_F(CameraRecordE2eTest, ThePollTimerMakesTheDriverAskAgainByItsMode) {
    // Mode 0 asks the server's information again, mode 2 only each camera's.
    struct Case {
        uint32_t mode;
        const char* again;  // asked again at each poll
        const char* once;   // asked once only (none: nothing checked)
    } cases[] = {{0, "/GetSystemInfo$", nullptr},
                 {2, "/GetCameraInfo\\?connection_id=\\w*&camera_id=1$", "/GetSystemInfo$"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("PollCameraMode " + std::to_string(c.mode));
        namespace reg = platform::registry;
        reg::Key key;
        ASSERT_FALSE(reg::Key::create(reg::Root{root_ / "registry"}, RE_PARAMETERS_KEY, key));
        ASSERT_FALSE(key.set("PollCameraInterval", reg::Value::dword(1)));
        ASSERT_FALSE(key.set("PollCameraMode", reg::Value::dword(c.mode)));
        camsim::ServerProfile profile;
        profile.family = camsim::Family::Classic;
        profile.address = "127.0.0.9";
        camsim::Simulator sim;
        std::string error;
        ASSERT_TRUE(sim.start({profile}, error)) << error;
        camsim::CameraServer& cam = sim.server(0);
        configure(daz(), profile, cam.port(), 0x7F00000900000001ull, nvr::e2e::all_day(2.0));
        if (HasFatalFailure()) return;
        EngineProcess engine = capture_daemon(CAPTURE_DAEMON_BIN, daz(), root_ / "registry", root_ / "out");
        ASSERT_TRUE(engine.started());
        // The first ask and three more.
        EXPECT_TRUE(wait_until([&] { return asked(cam, c.again).size() >= 4; }, 30s)) << requests(cam);
        const std::vector<int64_t> times = asked(cam, c.again);
        // Not more often than the interval of 1 s: ticks of a periodic timer,
        // which a loaded machine may only delay or merge.
        ASSERT_GE(times.size(), 2u);
        EXPECT_LE(times.size() - 1, size_t((times.back() - times.front()) / 1000 + 2)) << requests(cam);
        if (c.once != nullptr) EXPECT_EQ(asked(cam, c.once).size(), 1u) << requests(cam);
        engine.signal(SIGTERM);
        EXPECT_EQ(engine.wait_exit(120s), 0) << engine.err();
        sim.stop();
    }
}

TEST_F(CameraRecordE2eTest, APresetTourMovesTheCameraThroughItsPresetsAndGoesOnAfterLosingControl) {
    camsim::ServerProfile profile;
    profile.family = camsim::Family::Classic;
    profile.address = "127.0.0.10";
    profile.presets = {{"A", 0, 0, 100}, {"B", 2000, -1000, 300}, {"C", -2000, -500, 500}};
    camsim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start({profile}, error)) << error;
    camsim::CameraServer& cam = sim.server(0);
    // Stops at presets 1, 2, 3, each 2 s, moving at 8000 a second.
    constexpr int kDwell = 2;
    NvrSchedule sched = nvr::e2e::all_day(2.0);
    sched.base.tour_on = 1;
    sched.base.tour_count = 3;
    for (int i = 0; i < 3; ++i) sched.base.tour[i] = NvrTourStop{i + 1, {}, 8000, 8, kDwell, 0};
    configure(daz(), profile, cam.port(), 0x7F00000A00000001ull, sched);
    if (HasFatalFailure()) return;
    EngineProcess engine = capture_daemon(CAPTURE_DAEMON_BIN, daz(), root_ / "registry", root_ / "out");
    ASSERT_TRUE(engine.started());

    // Each move names a preset's position; which preset is it (-1 none)?
    const auto moves = [&] {
        std::vector<std::pair<int, int64_t>> out;
        for (const auto& r : cam.observation().requests()) {
            if (r.target.find("OperateCamera?") == std::string::npos) continue;
            int which = -1;
            for (size_t p = 0; p < profile.presets.size(); ++p) {
                const auto& pr = profile.presets[p];
                if (r.target.find("&pan=" + std::to_string(pr.pan) + "&tilt=" + std::to_string(pr.tilt) +
                                  "&zoom=" + std::to_string(pr.zoom)) != std::string::npos)
                    which = int(p);
            }
            out.push_back({which, r.timeMs});
        }
        return out;
    };
    const auto in_order = [&](const std::vector<std::pair<int, int64_t>>& m) {
        for (size_t i = 0; i < m.size(); ++i)
            if (m[i].first != (i == 0 ? 0 : (m[i - 1].first + 1) % 3)) return false;
        return true;
    };
    // A, B, C and A again, each after the dwell of the one before.
    ASSERT_TRUE(wait_until([&] { return moves().size() >= 4; }, 60s)) << requests(cam) << engine.err();
    auto m = moves();
    EXPECT_TRUE(in_order(m)) << requests(cam);
    for (size_t i = 1; i < m.size(); ++i)
        EXPECT_GE(m[i].second - m[i - 1].second, kDwell * 1000) << "move " << i << "\n" << requests(cam);

    // Another client takes the control right (notice 32): the engine asks for
    // it again and, once it has it, the tour goes on where it was.
    cam.takeControlAsOther();
    const size_t claims = asked(cam, "/GetCameraControl\\?").size();
    ASSERT_TRUE(wait_until([&] { return asked(cam, "/GetCameraControl\\?").size() > claims; }, 30s))
        << requests(cam);
    const size_t before = moves().size();
    cam.releaseControlAsOther();
    ASSERT_TRUE(wait_until([&] { return moves().size() >= before + 2; }, 60s)) << requests(cam);
    EXPECT_TRUE(in_order(moves())) << requests(cam);
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait_exit(120s), 0) << engine.err();
    sim.stop();
}

// What happens in a folder while a test runs: the names moved into it and
// deleted from it (inotify sees a name even when it lasts a moment), and the
// least space its file system had free meanwhile.
class FolderWatch {
  public:
    explicit FolderWatch(const std::filesystem::path& dir) : dir_(dir) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_DELETE) >= 0)
            thread_ = std::thread([this] { run(); });
    }
    ~FolderWatch() { stop(); }
    bool watching() const { return thread_.joinable(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::vector<std::string> moved_in() const {
        std::lock_guard lock(mutex_);
        return moved_in_;
    }
    std::vector<std::string> deleted() const {
        std::lock_guard lock(mutex_);
        return deleted_;
    }
    uint64_t least_free() const { return least_free_.load(); }
    // The most space the file system had free once a set's data file was
    // deleted (0 before): what a deletion left of the recordings at least.
    uint64_t most_free_after_deletion() const { return most_free_after_deletion_.load(); }
    // Bytes the drive's free space went down by, summed over the watch: it
    // grows while anything is written, whatever is deleted meanwhile.
    uint64_t written() const { return written_.load(); }

  private:
    void run() {
        alignas(struct inotify_event) char buf[16384];
        while (!stop_) {
            struct statvfs v {};
            if (::statvfs(dir_.c_str(), &v) == 0) {
                const uint64_t free = uint64_t(v.f_bavail) * v.f_frsize;
                if (free < least_free_.load()) least_free_ = free;
                if (deletion_seen_ && free > most_free_after_deletion_.load()) most_free_after_deletion_ = free;
                if (last_free_ != 0 && free < last_free_) written_ += last_free_ - free;
                last_free_ = free;
            }
            struct pollfd p {
                fd_, POLLIN, 0
            };
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            std::lock_guard lock(mutex_);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
                if (e->len > 0) (e->mask & IN_DELETE ? deleted_ : moved_in_).push_back(e->name);
                if ((e->mask & IN_DELETE) && std::string_view(e->name).rfind("NVR_MEDIA_", 0) == 0)
                    deletion_seen_ = true;
                at += ssize_t(sizeof(struct inotify_event) + e->len);
            }
        }
    }
    std::filesystem::path dir_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> least_free_{UINT64_MAX};
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> most_free_after_deletion_{0};
    uint64_t last_free_ = 0;  // the watch thread's own
    bool deletion_seen_ = false;  // the watch thread's own
    mutable std::mutex mutex_;
    std::vector<std::string> moved_in_, deleted_;
    std::thread thread_;
};

// A final set by its index name "NVR_INDEX_<id>_<first>_<end>.mov" (UTC seconds).
struct FinalSet {
    std::string name;
    int64_t first = -1, end = -1;
};
std::vector<FinalSet> final_sets(const std::vector<std::string>& names, uint64_t id) {
    const std::regex re("NVR_INDEX_" + recmedia::hex_id(id) +
                        "_(\\d{8})_(\\d{6})_(\\d{8})_(\\d{6})\\.mov");
    auto seconds = [](const std::string& date, const std::string& time) {
        struct tm t {};
        t.tm_year = std::stoi(date.substr(0, 4)) - 1900;
        t.tm_mon = std::stoi(date.substr(4, 2)) - 1;
        t.tm_mday = std::stoi(date.substr(6, 2));
        t.tm_hour = std::stoi(time.substr(0, 2));
        t.tm_min = std::stoi(time.substr(2, 2));
        t.tm_sec = std::stoi(time.substr(4, 2));
        return int64_t(timegm(&t));
    };
    std::map<std::string, FinalSet> out;
    std::smatch m;
    for (const std::string& n : names)
        if (std::regex_match(n, m, re)) out[n] = {n, seconds(m[1], m[2]), seconds(m[3], m[4])};
    std::vector<FinalSet> v;
    for (auto& [name, set] : out) v.push_back(set);
    std::sort(v.begin(), v.end(), [](const FinalSet& a, const FinalSet& b) { return a.first < b.first; });
    return v;
}

// The sets of camera `id` on a drive that rotated, as `watch` saw them come
// and go: each begins where the one before ended (final names carry whole
// seconds), or, where the camera itself paused between two pictures (a
// loaded machine), no later than that pause allows; they went oldest first,
// and every set still there is newer than every one deleted; what is left
// reads whole: each AVI's frames through ffprobe, an unbroken run of what
// the camera sent, as many as its index lists.
void expect_rotated(const FolderWatch& watch, const std::filesystem::path& videos, camsim::CameraServer& cam,
                    uint64_t id, const std::string& ffprobe, const std::filesystem::path& out) {
    const std::vector<FinalSet> sets = final_sets(watch.moved_in(), id);
    const auto& log = cam.observation().frames();
    std::printf("camera %s: %zu sets\n", recmedia::hex_id(id).c_str(), sets.size());
    for (size_t k = 1; k < sets.size(); ++k) {
        int64_t pause_ms = 0, prev_ms = -1;
        for (const camsim::FrameRecord& r : log) {
            if (r.kind != camsim::MediaKind::Jpeg) continue;
            const int64_t at = r.cameraTimeMs;
            if (prev_ms >= 0 && at >= (sets[k - 1].end - 2) * 1000 && prev_ms <= (sets[k].first + 2) * 1000)
                pause_ms = std::max(pause_ms, at - prev_ms);
            prev_ms = at;
        }
        EXPECT_LE(sets[k].first - sets[k - 1].end, 1 + pause_ms / 1000)
            << sets[k - 1].name << " then " << sets[k].name << ", the camera's longest pause " << pause_ms << " ms";
    }
    const std::vector<FinalSet> gone = final_sets(watch.deleted(), id);
    ASSERT_FALSE(gone.empty());
    EXPECT_EQ(gone.front().name, sets.front().name);
    // In the order they went.
    std::vector<std::string> order;
    for (const std::string& n : watch.deleted())
        if (n.rfind("NVR_INDEX_" + recmedia::hex_id(id), 0) == 0) order.push_back(n);
    for (size_t k = 0; k < order.size() && k < gone.size(); ++k) EXPECT_EQ(order[k], gone[k].name) << k;
    std::vector<std::string> left;
    for (const auto& p : recmedia::files_named(videos, "NVR_INDEX_.*\\.mov")) left.push_back(p.filename());
    const std::vector<FinalSet> kept = final_sets(left, id);
    ASSERT_FALSE(kept.empty());
    EXPECT_GT(kept.front().first, gone.back().first);
    const std::vector<std::string> sent = recmedia::sent_jpegs(log, 1);
    std::string error;
    for (const FinalSet& k : kept) {
        const std::string stem = k.name.substr(10, k.name.size() - 14);
        std::vector<std::string> hashes;
        for (const std::string& jpeg : recmedia::avi_jpegs(ffprobe, videos / ("NVR_MEDIA_" + stem + ".avi"), error))
            hashes.push_back(recmedia::sha256(jpeg));
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_EQ(recmedia::run_break(hashes, sent, "frame"), "") << k.name;
        EngineProcess probe({ffprobe, "-v", "error", "-enable_drefs", "1", "-count_frames", "-select_streams", "v:0",
                             "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", (videos / k.name).string()},
                            {}, out);
        ASSERT_EQ(probe.wait_exit(120s), 0) << EngineProcess::slurp(out / "stderr.txt");
        EXPECT_EQ(std::atoll(EngineProcess::slurp(out / "stdout.txt").c_str()), int64_t(hashes.size())) << k.name;
    }
}

// Two classic servers of the simulator, each with one camera sending noisy
// VGA pictures at the highest quality (about 90 KB each), encoded once by
// the simulator and sent in turn, each with its own time: a drive fills at a
// steady pace even on a loaded machine, where pictures encoded one by one
// would come late. Configured in conf/cameras.cfg, recording all day at `fps`.
void two_noisy_cameras(camsim::Simulator& sim, const std::filesystem::path& daz, const uint64_t (&ids)[2],
                       double fps) {
    std::vector<camsim::ServerProfile> profiles(2);
    for (size_t i = 0; i < 2; ++i) {
        profiles[i].family = camsim::Family::Classic;
        profiles[i].address = "127.0.0." + std::to_string(ids[i] >> 32 & 0xff);
        profiles[i].imageSizes = {{640, 480}};
        profiles[i].cameras[0].quality = 4;
        profiles[i].cameras[0].jpegForm.noise = 16;
    }
    std::string error;
    ASSERT_TRUE(sim.start(profiles, error)) << error;
    NvrDocumentPtr doc = nvr::e2e::cameras_document();
    for (size_t i = 0; i < 2; ++i) {
        const uint16_t port = sim.server(i).port();
        nvr::e2e::add_server(*doc, nvr::e2e::server_type(camsim::Family::Classic), profiles[i].address, port);
        nvr::e2e::add_camera(*doc, ids[i], 0, profiles[i].address, port, i == 0 ? u"Gate" : u"Yard",
                             nvr::e2e::every_day(ids[i], nvr::e2e::all_day(fps)));
    }
    ASSERT_EQ(nvr::e2e::write_cameras_cfg(*doc, daz / "conf"), "");
}

// A drive of 150 MB recorded by two cameras: far less than the cameras' open
// sets grow to before a set is cut by size or time (1 GiB, 24 h), and below
// the deletion thresholds from the start.
TEST_F(CameraRecordE2eTest, ASmallDriveThatOpenSetsFillRotatesAndNeverStopsRecording) {
    std::string ffprobe;
    small_drive_tools(ffprobe);
    if (ffprobe.empty()) return;
    const std::filesystem::path disk = daz() / "drives" / "D";
    std::filesystem::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=150000000"), 0) << std::strerror(errno);
    const Unmount unmount{disk};
    const std::filesystem::path videos = disk / "Pelorin-DAZ" / "videofiles";
    std::filesystem::create_directories(videos);
    // Other data takes 42 MiB, so that the recordings reach the limit (F3,
    // 96 MiB free with two cameras) every few MiB and the drive rotates
    // several times within the test.
    {
        std::ofstream other(disk / "other.bin", std::ios::binary);
        const std::string mib(1 << 20, 'o');
        for (int i = 0; i < 42; ++i) other << mib;
        ASSERT_TRUE(other.good());
    }

    const uint64_t ids[2] = {0x7F00000700000001ull, 0x7F00000800000001ull};
    camsim::Simulator sim;
    two_noisy_cameras(sim, daz(), ids, 10.0);
    if (HasFatalFailure()) return;

    FolderWatch watch(videos);
    ASSERT_TRUE(watch.watching());
    EngineProcess engine = capture_daemon(CAPTURE_DAEMON_BIN, daz(), root_ / "registry", root_ / "out", 4);
    ASSERT_TRUE(engine.started());
    // The drive fills and its oldest sets go, again and again. A loaded
    // machine streams slower: the wait follows the drive's writes and ends
    // once nothing has been written for a minute (recording stopped).
    auto rotated_now = [&] {
        const auto in = watch.moved_in();
        const auto gone = watch.deleted();
        for (uint64_t id : ids)
            if (final_sets(in, id).size() < 3 || final_sets(gone, id).size() < 2) return false;
        return true;
    };
    const bool rotated = wait_progress(
        [&] { return rotated_now() ? SIZE_MAX : size_t(watch.written()); }, SIZE_MAX, 60s);
    // Recording goes on after it: each camera has a new set under way (the
    // drive is so small that a cut set goes at once; a stop right after a cut
    // would leave nothing to read). Early in its set, far from the next cut.
    auto recording_again = [&] {
        for (uint64_t id : ids) {
            bool open = false;
            const std::string standby = "NVR_STANDBY_MEDIA_" + recmedia::hex_id(id) + "_.*\\.avi";
            for (const auto& f : recmedia::files_named(videos, standby)) {
                std::error_code ec;
                open = open || std::filesystem::file_size(f, ec) > 64 * 1024;
            }
            if (!open) return false;
        }
        return true;
    };
    const bool recording =
        rotated &&
        wait_progress([&] { return recording_again() ? SIZE_MAX : size_t(watch.written()); }, SIZE_MAX, 60s);
    engine.signal(SIGTERM);
    ASSERT_EQ(engine.wait_exit(120s), 0) << engine.err();
    watch.stop();
    ASSERT_TRUE(rotated) << "sets closed: " << watch.moved_in().size() << ", deleted: " << watch.deleted().size()
                         << "\n"
                         << folder_listing(daz() / "logs");
    ASSERT_TRUE(recording) << "no set under way after the drive rotated";

    std::printf("least free space of the drive: %llu bytes\n", static_cast<unsigned long long>(watch.least_free()));
    // The open sets' reserve (F3, 96 MiB with two cameras) held: at most a
    // frame was written below it.
    EXPECT_GT(watch.least_free(), 64ull << 20) << "the drive filled up";
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("camera " + std::to_string(i));
        expect_rotated(watch, videos, sim.server(i), ids[i], ffprobe, root_ / "out");
    }
}


// re_get.fcgi on the engine's own socket, as Apache passes an operator's request.
std::string re_get(const std::filesystem::path& daz, const std::string& query) {
    FcgiTestClient c((daz / "run" / "fcgi" / "re.sock").string());
    const std::string uri = "/pelorin-nvr/re_get.fcgi?" + query;
    std::string out;
    if (!c.connected() || !c.send_request({{"REQUEST_URI", uri},
                                           {"SCRIPT_NAME", "/pelorin-nvr/re_get.fcgi"},
                                           {"QUERY_STRING", query},
                                           {"REQUEST_METHOD", "GET"},
                                           {"REMOTE_USER", "operator"},
                                           {"REMOTE_ADDR", "127.0.0.1"},
                                           {"HTTP_ZD90_CLIENT", "Viewer"},
                                           {"HTTP_ZD90_CLIENT_VERSION", "2.0mn"},
                                           {"HTTP_ZD90_RAP_VERSION", "1.0"}}))
        return out;
    (void)c.read_stdout(out);
    return out;
}

// The camera's STATE in cameradetails ("<STATUS>error</STATUS><ERRORCODE>4..."), empty without one.
std::string camera_state(const std::filesystem::path& daz, uint64_t id) {
    const std::string body = re_get(daz, "action=cameradetails&camera=" + recmedia::hex_id(id));
    const size_t a = body.find("<STATE>"), b = body.find("</STATE>");
    return a == std::string::npos || b == std::string::npos ? std::string() : body.substr(a, b - a);
}

// Every line of the drive's event files.
std::string event_lines(const std::filesystem::path& events) {
    std::string out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(events, ec))
        out += EngineProcess::slurp(e.path());
    return out;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A drive of 64 MiB for two cameras at 30 fps: below the space they need
// (F3, 96 MiB free) from the start. The cameras read "error" and the log
// says so at the engine's default level, until the drive grows to 224 MiB
// (the same file system, remounted larger): then they record, and the drive,
// far smaller than the sets' limits (1 GiB, 24 h), rotates several times.
// What it holds is its newest recordings, most of its room; the oldest went
// first; and the lines that tell of the suspension at the start stay.
TEST_F(CameraRecordE2eTest, ADriveTooSmallSaysSoAndOnceLargerKeepsItsNewestRecordingsAndTheSuspension) {
    std::string ffprobe;
    small_drive_tools(ffprobe);
    if (ffprobe.empty()) return;
    constexpr uint64_t MiB = 1ull << 20;
    const std::filesystem::path disk = daz() / "drives" / "D";
    std::filesystem::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
    const Unmount unmount{disk};
    const std::filesystem::path base = disk / "Pelorin-DAZ", videos = base / "videofiles";
    std::filesystem::create_directories(videos);
    const uint64_t ids[2] = {0x7F00000B00000001ull, 0x7F00000C00000001ull};
    camsim::Simulator sim;
    two_noisy_cameras(sim, daz(), ids, 30.0);
    if (HasFatalFailure()) return;
    // At the default log level (1): only errors.
    EngineProcess engine = capture_daemon(CAPTURE_DAEMON_BIN, daz(), root_ / "registry", root_ / "out", 1);
    ASSERT_TRUE(engine.started());
    const auto logs = [&] { return folder_listing(daz() / "logs", {".txt"}); };

    // Too small: both cameras in error, and one line says why.
    for (uint64_t id : ids)
        EXPECT_TRUE(wait_until([&] { return camera_state(daz(), id).find("<STATUS>error</STATUS>") != std::string::npos; },
                               60s))
            << recmedia::hex_id(id) << ": " << camera_state(daz(), id) << "\n" << logs();
    EXPECT_NE(camera_state(daz(), ids[0]).find("<ERRORCODE>00004</ERRORCODE>"), std::string::npos)
        << camera_state(daz(), ids[0]);
    EXPECT_EQ(count_of(logs(), "Drive D: no room to record"), 1u) << logs();
    // The suspension names the drive by its root.
    EXPECT_TRUE(wait_until(
        [&] { return count_of(event_lines(base / "eventfiles"), "suspension of recording on drive D:\\ ") >= 2; }, 30s))
        << event_lines(base / "eventfiles");

    // A larger drive: recording starts, and the drive fills and rotates.
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=224m"), 0) << std::strerror(errno);
    FolderWatch watch(videos);
    ASSERT_TRUE(watch.watching());
    for (uint64_t id : ids)
        EXPECT_TRUE(wait_until(
            [&] { return camera_state(daz(), id).find("<STATUS>recording</STATUS>") != std::string::npos; }, 60s))
            << recmedia::hex_id(id) << ": " << camera_state(daz(), id) << "\n" << logs();
    EXPECT_EQ(count_of(logs(), "Drive D: recording again"), 1u) << logs();
    // Several turns: each camera has lost four sets (the room, 128 MiB,
    // twice over). The wait follows the drive's writes and ends once nothing
    // has been written for a minute.
    const bool rotated = wait_progress(
        [&] {
            for (uint64_t id : ids)
                if (final_sets(watch.deleted(), id).size() < 4) return size_t(watch.written());
            return SIZE_MAX;
        },
        SIZE_MAX, 60s);
    engine.signal(SIGTERM);
    ASSERT_EQ(engine.wait_exit(120s), 0) << engine.err();
    watch.stop();
    ASSERT_TRUE(rotated) << "sets closed: " << watch.moved_in().size() << ", deleted: " << watch.deleted().size()
                         << "\n"
                         << logs();

    // The room of the recordings: 224 MiB less F3 (96 MiB with two cameras).
    const uint64_t room = 128 * MiB;
    struct statvfs v {};
    ASSERT_EQ(::statvfs(disk.c_str(), &v), 0);
    const uint64_t total = uint64_t(v.f_blocks) * v.f_frsize;
    std::printf("free space of the drive: least %llu, most after a deletion %llu bytes\n",
                static_cast<unsigned long long>(watch.least_free()),
                static_cast<unsigned long long>(watch.most_free_after_deletion()));
    // Never suspended again: the free space stayed above F3 (a frame below it
    // at most); and no deletion left the recordings less than half their
    // room (what the old sets give back is what the newest need).
    EXPECT_GT(watch.least_free(), 95 * MiB);
    EXPECT_LT(watch.most_free_after_deletion(), total - room / 2);
    uint64_t kept = 0;  // the space the recordings take (an open set's tables are reserved, not taken)
    for (const auto& e : std::filesystem::directory_iterator(videos)) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0) kept += uint64_t(st.st_blocks) * 512;
    }
    std::printf("the drive keeps %llu bytes of recordings\n", static_cast<unsigned long long>(kept));
    EXPECT_GE(kept, room / 2);
    for (uint64_t id : ids) {
        SCOPED_TRACE(recmedia::hex_id(id));
        expect_rotated(watch, videos, sim.server(id == ids[0] ? 0 : 1), id, ffprobe, root_ / "out");
    }
    // The suspension's lines stay, its start and its end, each once.
    const std::string lines = event_lines(base / "eventfiles");
    for (uint64_t id : ids) {
        EXPECT_EQ(count_of(lines, recmedia::hex_id(id) + ":DLIM1:"), 1u) << lines;
        EXPECT_EQ(count_of(lines, recmedia::hex_id(id) + ":DLIM0:"), 1u) << lines;
    }
}

}  // namespace
