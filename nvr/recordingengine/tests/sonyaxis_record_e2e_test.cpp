// End to end: the real CaptureDaemon records a simulated Sony SNC camera and a
// simulated Axis video server named in conf/cameras.cfg; the frames of the
// final AVI files are the simulator's frames in order without a gap, and a
// sensor input switched in the simulator leaves a SENS line in the camera's
// event file.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "deploy/testing/camera_config.h"
#include "engine_process.h"
#include "deploy/testing/recorded_media.h"
#include "sim/simulator.h"
#include "temp_root.h"

using namespace std::chrono_literals;

#ifndef CAPTURE_DAEMON_BIN
#error "CAPTURE_DAEMON_BIN must name the program under test"
#endif

namespace {

// One schedule 00:00-24:00 on every weekday recording at `fps`, with sensor
// input 1 as a recorded event.
NvrDay* every_day(uint64_t id, double fps) {
    NvrSchedule sched = nvr::e2e::all_day(fps);
    sched.base.light = -1;
    sched.op.light = -1;
    sched.sensor_count = 1;
    NvrSensor& sen = sched.sensors[0];
    sen.id = 0;
    sen.event.flags = kNvrModeEnabled | kNvrModeTrigger;  // the file keeps "trigger" only
    sen.event.priority = 1;
    sen.event.rate = fps;
    sen.event.preset = -2;
    sen.event.light = -1;
    return nvr::e2e::every_day(id, sched);
}

bool requested(camsim::CameraServer& server, const char* what) {
    for (const auto& r : server.observation().requests())
        if (r.target.find(what) != std::string::npos) return true;
    return false;
}

class SonyAxisRecordE2eTest : public TempRootTest {};

TEST_F(SonyAxisRecordE2eTest, RecordsSonyAndAxisCamerasWithTheirSensorEvents) {
    camsim::ServerProfile sony;
    sony.family = camsim::Family::Sony;
    sony.address = "127.0.0.8";
    camsim::ServerProfile axis;
    axis.family = camsim::Family::Axis;
    axis.address = "127.0.0.9";
    camsim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start({sony, axis}, error)) << error;

    struct Cam {
        const camsim::ServerProfile* profile;
        uint64_t id;
        const char16_t* name;
        const char* event_stream;
    };
    const Cam cams[2] = {{&sony, 0x7F00000800000001ull, u"Gate", "alarmdata"},
                         {&axis, 0x7F00000900000001ull, u"Yard", "monitor="}};

    const std::filesystem::path disk = daz() / "drives" / "D";
    std::filesystem::create_directories(disk);
    {
        NvrDocumentPtr doc = nvr::e2e::cameras_document();
        for (int i = 0; i < 2; ++i) {
            const camsim::ServerProfile& p = *cams[i].profile;
            const uint16_t port = sim.server(size_t(i)).port();
            nvr::e2e::add_server(*doc, nvr::e2e::server_type(p.family), p.address, port);
            nvr::e2e::add_camera(*doc, cams[i].id, 0, p.address, port, cams[i].name,
                                 every_day(cams[i].id, 5.0));
        }
        ASSERT_EQ(nvr::e2e::write_cameras_cfg(*doc, daz() / "conf"), "");
    }

    EngineProcess engine = capture_daemon(CAPTURE_DAEMON_BIN, daz(), root_ / "registry", root_ / "out");
    ASSERT_TRUE(engine.started());
    const std::filesystem::path videos = disk / "Pelorin-DAZ" / "videofiles";
    // Both cameras stream and both event streams run.
    ASSERT_TRUE(wait_until(
        [&] {
            for (int i = 0; i < 2; ++i)
                if (sim.server(size_t(i)).observation().frames().size() < 10 ||
                    !requested(sim.server(size_t(i)), cams[i].event_stream))
                    return false;
            return true;
        },
        30s))
        << engine.err() << folder_listing(daz());
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 2; ++i) sim.server(size_t(i)).setInput(1, true);
    std::this_thread::sleep_for(2s);
    for (int i = 0; i < 2; ++i) sim.server(size_t(i)).setInput(1, false);
    std::this_thread::sleep_for(3s);
    engine.signal(SIGTERM);
    ASSERT_EQ(engine.wait_exit(120s), 0) << engine.err();
    EXPECT_TRUE(recmedia::files_named(videos, "NVR_STANDBY_.*").empty());

    for (int i = 0; i < 2; ++i) {
        const std::string hex = recmedia::hex_id(cams[i].id);
        SCOPED_TRACE(camsim::family_name(cams[i].profile->family));
        // Every stored frame, over the camera's final sets in time order.
        std::string read_error;
        const std::vector<std::string> stored = recmedia::recorded_jpegs(videos, cams[i].id, read_error);
        ASSERT_EQ(read_error, "");
        ASSERT_GE(stored.size(), 10u) << folder_listing(daz());
        const std::vector<std::string> sent =
            recmedia::sent_jpegs(sim.server(size_t(i)).observation().frames());
        // The first stored frame is a logged one; from there every frame follows in order.
        size_t k = 0;
        ASSERT_EQ(recmedia::run_break(stored, sent, "stored frame", 0, &k), "");
        ASSERT_LE(k + stored.size(), sent.size());

        // The sensor went on and off: SENS lines in the camera's event file.
        std::string events;
        for (const auto& f :
             recmedia::files_named(disk / "Pelorin-DAZ" / "eventfiles", "NVR_EVENT_" + hex + "_.*"))
            events += recmedia::file_bytes(f);
        EXPECT_NE(events.find(std::string(":") + hex + ":SENS1:"), std::string::npos) << events << [&] {
            std::string t;
            for (const auto& f : recmedia::files_named(daz() / "logs", ".*\\.txt")) {
                std::ifstream in(f);
                for (std::string line; std::getline(in, line);)
                    if (line.find("ensor") != std::string::npos || line.find("alarm") != std::string::npos)
                        t += line + "\n";
            }
            return t;
        }();
        EXPECT_NE(events.find(std::string(":") + hex + ":SENS0:"), std::string::npos) << events;
    }
}

}  // namespace
