// End to end: the real CaptureDaemon connected to a simulated camera server
// writes the camera's sensor, motion and connection events into the camera's
// event file on its drive, line by line in the event-file form, and hands
// those due a notification to the mail queue.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/camera_config.h"
#include "engine_process.h"
#include "platform/text/utf.h"
#include "deploy/testing/recorded_media.h"
#include "sim/simulator.h"
#include "temp_root.h"

using namespace std::chrono_literals;

#ifndef CAPTURE_DAEMON_BIN
#error "CAPTURE_DAEMON_BIN must name the program under test"
#endif

namespace {

NvrRecMode mode(double fps) {
    NvrRecMode m{};
    m.flags = kNvrModeEnabled;
    m.rate = fps;
    m.preset = -2;
    return m;
}

// Every day 00:00-24:00: base recording, both sensors' events (priority 2)
// and the camera server's motion event in area 1 (no priority: 1) enabled.
NvrDay* every_day(uint64_t id) {
    NvrSchedule sched = nvr::e2e::all_day(2.0);
    sched.sensor_count = 2;
    for (int32_t s = 0; s < 2; ++s) {
        sched.sensors[s].id = s;
        sched.sensors[s].event = mode(5.0);
        // A schedule's sensor event is enabled by its trigger mark.
        sched.sensors[s].event.flags |= kNvrModeTrigger;
        sched.sensors[s].event.priority = 2;
    }
    sched.motion.flags = kNvrMotionEnabled | kNvrMotionByCamsvr;
    sched.motion.rate = 5.0;
    sched.motion.events[0] = mode(5.0);
    return nvr::e2e::every_day(id, sched);
}

// The lines of the camera event files below `dir` (signature checked, CR LF cut).
std::vector<std::string> event_lines(const std::filesystem::path& dir) {
    std::vector<std::string> lines;
    for (const auto& f : recmedia::files_named(dir, "NVR_EVENT_.*\\.evt")) {
        const std::string text = EngineProcess::slurp(f);
        if (text.compare(0, 3, "\xEF\xBF\xBE") != 0) {
            lines.push_back("(no signature in " + f.filename().string() + ")");
            continue;
        }
        size_t at = 3;
        for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Index of the first line at or after `from` whose part behind the camera id
// matches `tail`; -1 when none.
int find_line(const std::vector<std::string>& lines, size_t from, const std::string& tail) {
    // "<Ddd Mmm dd hh:mm:ss.mmm yyyy LOCAL=+hhmm>:<camera id>:<CODE><state>:<priority>:<text>"
    const std::regex re("^[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\d{4} LOCAL=[+-]\\d{4}"
                        ":[0-9a-f]{16}:" +
                        tail + "$");
    for (size_t i = from; i < lines.size(); ++i)
        if (std::regex_match(lines[i], re)) return int(i);
    return -1;
}

std::string escaped(const std::string& s) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

std::string requests(camsim::CameraServer& server) {
    std::string out;
    for (const auto& r : server.observation().requests()) out += r.target + "\n";
    return out;
}

class CameraEventsE2eTest : public TempRootTest, public ::testing::WithParamInterface<camsim::Family> {};

TEST_P(CameraEventsE2eTest, SensorMotionAndConnectionEventsReachTheEventFileAndMail) {
    camsim::ServerProfile profile;
    profile.family = GetParam();
    profile.address = "127.0.0.8";
    camsim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start({profile}, error)) << error;
    camsim::CameraServer& cam = sim.server(0);
    const uint16_t port = cam.port();

    const std::filesystem::path disk = daz() / "drives" / "D";
    std::filesystem::create_directories(disk);
    {
        NvrDocumentPtr doc = nvr::e2e::cameras_document();
        NvrCameraServer& s =
            nvr::e2e::add_server(*doc, nvr::e2e::server_type(GetParam()), profile.address, port);
        // Input 1 "Door"; input 2 "Window" inverted: its contact is closed at rest.
        s.sensor_count = 2;
        s.sensors[0].id = 0;
        platform::text::copy_utf16(s.sensors[0].name_en, 16, u"Door");
        s.sensors[1].id = 1;
        s.sensors[1].flags = 1;
        platform::text::copy_utf16(s.sensors[1].name_en, 16, u"Window");
        const uint64_t id = 0x7F00000800000001ull;
        nvr::e2e::add_camera(*doc, id, 0, profile.address, port, u"Gate", every_day(id));
        ASSERT_EQ(nvr::e2e::write_cameras_cfg(*doc, daz() / "conf"), "");
    }

    // Notification mail for events of priority 3 and above (lower numbers);
    // nothing listens on the SMTP port, the mails are only queued.
    std::ofstream(daz() / "conf" / "re.cfg")
        << "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n"
           "<EMAIL enabled=\"1\">\r\n<SMTP auth=\"none\">\r\n<HOST>127.0.0.1:9</HOST>\r\n</SMTP>\r\n"
           "<FROM>nvr &lt;nvr@example.com&gt;</FROM>\r\n<TO>guard &lt;guard@example.com&gt;</TO>\r\n"
           "<PRI>3</PRI>\r\n</EMAIL>\r\n</GENERAL>\r\n</DAZ>\r\n";

    EngineProcess engine = capture_daemon(CAPTURE_DAEMON_BIN, daz(), root_ / "registry", root_ / "out");
    ASSERT_TRUE(engine.started());
    auto lines = [&] { return event_lines(disk); };
    auto logs = [&] {
        std::string out;
        for (const auto& f : recmedia::files_named(daz() / "logs", ".*")) out += EngineProcess::slurp(f);
        return out;
    };
    auto has = [&](const std::string& tail) { return find_line(lines(), 0, tail) >= 0; };
    const std::string host = escaped(profile.address + " : " + std::to_string(port));

    // At rest the inverted input reads "on" from the first IO status on.
    ASSERT_TRUE(wait_until([&] { return has("SENS1:2:Sensor/Window on"); }, 30s))
        << joined(lines()) << requests(cam);
    EXPECT_FALSE(has("SENS1:2:Sensor/Door on"));

    cam.setInput(1, true);
    EXPECT_TRUE(wait_until([&] { return has("SENS1:2:Sensor/Door on"); }, 20s)) << joined(lines());
    cam.setInput(2, true);  // the inverted input's contact opens
    EXPECT_TRUE(wait_until([&] { return has("SENS0:2:Sensor/Window off"); }, 20s)) << joined(lines());
    cam.setMotion(1, true);
    EXPECT_TRUE(wait_until([&] { return has("MOTN1:1:Motion on"); }, 20s)) << joined(lines());
    cam.setMotion(1, false);
    cam.setInput(1, false);
    EXPECT_TRUE(wait_until([&] { return has("MOTN0:1:Motion off") && has("SENS0:2:Sensor/Door off"); }, 20s))
        << joined(lines());

    // The camera server goes away: one error event, then one ok event when it
    // is back (the engine retries a refused connection after its pause).
    const size_t before = lines().size();
    cam.suspendListener();
    cam.dropConnections();
    EXPECT_TRUE(wait_until([&] { return find_line(lines(), before, "COMM1:1:Connection to host " + host +
                                                                       " error \\(\\d+ : [A-Za-z ]+\\) ") >= 0; },
                           40s))
        << joined(lines());
    ASSERT_TRUE(cam.resumeListener(error)) << error;
    EXPECT_TRUE(wait_until(
        [&] { return find_line(lines(), before, "COMM0:1:Connection to host " + host + " ok  ") >= 0; }, 60s))
        << joined(lines()) << engine.err();
    const auto all = lines();
    int errors = 0;
    for (size_t i = before; i < all.size(); ++i) errors += all[i].find(":COMM1:") != std::string::npos;
    EXPECT_EQ(errors, 1) << joined(all);

    // Each event that began with priority 3 or less went to the mail queue:
    // both sensors, the motion and the connection error.
    const std::string log = logs();
    size_t mails = 0;
    for (size_t at = 0; (at = log.find("Sending email to guard@example.com.", at)) != std::string::npos; ++at)
        ++mails;
    EXPECT_GE(mails, 4u) << log;

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait_exit(60s), 0) << engine.err();
    sim.stop();
}

INSTANTIATE_TEST_SUITE_P(Maker, CameraEventsE2eTest, ::testing::Values(camsim::Family::Classic, camsim::Family::KxR3),
                         [](const ::testing::TestParamInfo<camsim::Family>& i) {
                             return std::string(i.param == camsim::Family::KxR3 ? "KxR3" : "Classic");
                         });

}  // namespace
