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

class CameraRecordE2eTest : public TempRootTest {};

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
                at += ssize_t(sizeof(struct inotify_event) + e->len);
            }
        }
    }
    std::filesystem::path dir_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> least_free_{UINT64_MAX};
    std::atomic<uint64_t> written_{0};
    uint64_t last_free_ = 0;  // the watch thread's own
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

// A drive of 150 MB recorded by two cameras: far less than the cameras' open
// sets grow to before a set is cut by size or time (1 GiB, 24 h), and below
// the deletion thresholds from the start. Their noisy VGA pictures at the
// highest quality (about 90 KB) are encoded once by the simulator and sent in
// turn, each with its own time: the drive fills at a steady pace even on a
// loaded machine, where pictures encoded one by one would come late.
TEST_F(CameraRecordE2eTest, ASmallDriveThatOpenSetsFillRotatesAndNeverStopsRecording) {
    const std::string ffprobe = nvr::e2e::find_in_path("ffprobe");
    if (ffprobe.empty()) {
        if (nvr::e2e::ci_mode()) FAIL() << "ffprobe is missing (install ffmpeg)";
        GTEST_SKIP() << "ffprobe is missing (install ffmpeg)";
    }
    if (::geteuid() != 0) {
        if (nvr::e2e::ci_mode()) FAIL() << "the 150 MB drive is a tmpfs, which only root can mount";
        GTEST_SKIP() << "the 150 MB drive is a tmpfs, which only root can mount";
    }
    const std::filesystem::path disk = daz() / "drives" / "D";
    std::filesystem::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=150000000"), 0) << std::strerror(errno);
    struct Unmount {
        std::filesystem::path dir;
        ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
    } unmount{disk};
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
    std::vector<camsim::ServerProfile> profiles(2);
    for (size_t i = 0; i < 2; ++i) {
        profiles[i].family = camsim::Family::Classic;
        profiles[i].address = i == 0 ? "127.0.0.7" : "127.0.0.8";
        profiles[i].imageSizes = {{640, 480}};
        profiles[i].cameras[0].quality = 4;
        profiles[i].cameras[0].jpegForm.noise = 16;
    }
    camsim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start(profiles, error)) << error;
    {
        NvrDocumentPtr doc = nvr::e2e::cameras_document();
        for (size_t i = 0; i < 2; ++i) {
            const uint16_t port = sim.server(i).port();
            nvr::e2e::add_server(*doc, nvr::e2e::server_type(camsim::Family::Classic), profiles[i].address, port);
            nvr::e2e::add_camera(*doc, ids[i], 0, profiles[i].address, port, i == 0 ? u"Gate" : u"Yard",
                                 nvr::e2e::every_day(ids[i], nvr::e2e::all_day(10.0)));
        }
        ASSERT_EQ(nvr::e2e::write_cameras_cfg(*doc, daz() / "conf"), "");
    }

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
        // Every set of the camera, closed and renamed, in order: each begins
        // where the one before ended (final names carry whole seconds), or,
        // where the camera itself paused between two pictures (a loaded
        // machine), no later than that pause allows.
        const std::vector<FinalSet> sets = final_sets(watch.moved_in(), ids[i]);
        const auto& log = sim.server(i).observation().frames();
        std::printf("camera %zu: %zu sets\n", i, sets.size());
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
                << sets[k - 1].name << " then " << sets[k].name << ", the camera's longest pause " << pause_ms
                << " ms";
        }
        // The oldest went first: every set still there is newer than every one deleted.
        const std::vector<FinalSet> gone = final_sets(watch.deleted(), ids[i]);
        ASSERT_FALSE(gone.empty());
        EXPECT_EQ(gone.front().name, sets.front().name);
        std::vector<std::string> left;
        for (const auto& p : recmedia::files_named(videos, "NVR_INDEX_.*\\.mov")) left.push_back(p.filename());
        const std::vector<FinalSet> kept = final_sets(left, ids[i]);
        ASSERT_FALSE(kept.empty());
        EXPECT_GT(kept.front().first, gone.back().first);
        // What is left reads whole: each AVI's frames through ffprobe, an
        // unbroken run of what the camera sent, as many as its index lists.
        const std::vector<std::string> sent = recmedia::sent_jpegs(sim.server(i).observation().frames(), 1);
        for (const FinalSet& k : kept) {
            const std::string stem = k.name.substr(10, k.name.size() - 14);
            std::vector<std::string> hashes;
            for (const std::string& jpeg : recmedia::avi_jpegs(ffprobe, videos / ("NVR_MEDIA_" + stem + ".avi"), error))
                hashes.push_back(recmedia::sha256(jpeg));
            ASSERT_TRUE(error.empty()) << error;
            EXPECT_EQ(recmedia::run_break(hashes, sent, "frame"), "") << k.name;
            EngineProcess probe({ffprobe, "-v", "error", "-enable_drefs", "1", "-count_frames", "-select_streams",
                                 "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                 (videos / k.name).string()},
                                {}, root_ / "out");
            ASSERT_EQ(probe.wait_exit(120s), 0) << EngineProcess::slurp(root_ / "out" / "stderr.txt");
            EXPECT_EQ(std::atoll(EngineProcess::slurp(root_ / "out" / "stdout.txt").c_str()), int64_t(hashes.size()))
                << k.name;
        }
    }
}

}  // namespace
