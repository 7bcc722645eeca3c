// End to end: the real CaptureDaemon records a simulated camera server named
// in conf/cameras.cfg, stops on SIGTERM and leaves final sets that ffprobe reads.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/camera_config.h"
#include "deploy/testing/subprocess.h"
#include "engine_process.h"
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

}  // namespace
