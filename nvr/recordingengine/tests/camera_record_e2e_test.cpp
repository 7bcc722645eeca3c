// End to end: the real CaptureDaemon records a simulated camera server named
// in conf/cameras.cfg, stops on SIGTERM and leaves final sets that ffprobe
// reads; its poll timer makes the driver ask again; a preset tour of the
// schedule moves the camera through its presets.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/camera_config.h"
#include "deploy/testing/subprocess.h"
#include "engine_process.h"
#include "nvr/recordingengine/re_params.h"
#include "platform/registry/registry.h"
#include "recorded_media.h"
#include "sim/simulator.h"
#include "temp_root.h"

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

}  // namespace
