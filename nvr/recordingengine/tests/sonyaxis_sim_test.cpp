// Sony and Axis drivers against the camera simulator: frames at Proc equal the
// simulator's frame log, the requests of every connection follow the golden
// order, sensor inputs set in the simulator become SENS events, and the
// camera's refusals (MPEG-4 codec, a refused alarm stream) give their errors;
// and the event-stream reader against a hand-written Sony camera.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/lib/recording/document/document.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "sim/observe.h"
#include "sim/request_order.h"
#include "sim/server.h"
#include "sim_link_rig.h"

namespace {

using namespace std::chrono_literals;

// Runs the engine's camera link against a simulated camera server on a loopback address and
// compares what reaches the Proc thread with what the simulator logged. The Proc handlers store
// frame hashes and sensor events in globals guarded by g_lock, which the test thread polls until
// enough has arrived. SetUp starts Proc and then the socket layer, start() brings up the simulator
// and after it the link, and the link's progress bits, read under server_.lock, show which request
// steps are done. The last test swaps the simulator for a scripted server that cuts the alarm
// stream at chosen places.
struct SensSeen {
    int32_t state;
    int32_t value;
};

// Guards the three containers below: the handlers fill them on the Proc thread while the test
// thread reads them.
std::mutex g_lock;
// SHA-256 of each frame in arrival order, with the cameras mixed; g_by_camera holds the same
// hashes split by camera.
std::vector<std::string> g_hashes;
std::vector<SensSeen> g_sens;

// The key is the pointer from the message and is compared, not followed, so an entry does no harm
// once its camera is gone.
std::map<CameraEntry*, std::vector<std::string>> g_by_camera;

// Takes the frame slot from lparam and the camera from wparam. The hash is stored instead of the
// bytes, because the slot goes back to its queue at the end and may then hold another frame.
void on_frame(EngineThread*, ReMessage& m) {
    auto* f = reinterpret_cast<FrameSlot*>(m.lparam);
    {
        // The inner block drops g_lock before the release, so the engine's release code never runs
        // while the test's lock is held.
        std::lock_guard l(g_lock);
        g_hashes.push_back(camsim::sha256_hex(f->data, f->used));
        // Reuses the hash just stored rather than computing it twice; back() is still this frame
        // because the lock has been held since the push.
        g_by_camera[reinterpret_cast<CameraEntry*>(m.wparam)].push_back(g_hashes.back());
    }
    re_FrameRelease(f);
}

// Keeps state and value of SENS events and drops other codes, but releases every event that is not
// null.
void on_event(EngineThread*, ReMessage& m) {
    auto* e = reinterpret_cast<EngineEvent*>(m.lparam);
    // A message without an event has nothing to read and nothing to release.
    if (e == nullptr) return;
    if (e->code == NVR_EVENT_SENS) {
        std::lock_guard l(g_lock);
        g_sens.push_back({e->state, e->value});
    }
    re_EventRelease(e);
}

// The command socket's error bit 2 seen set together with the video-mode
// error (the image stream's start clears both again).
std::atomic<bool> g_video_mode_seen{false};

// Installed as the socket layer's state callback. It latches: once the command socket shows the
// stream error bit together with last error 40102, the flag stays true until the next SetUp, so a
// test can ask after the engine has cleared both.
void on_comm_state(CamSocket* s) {
    if (s->kind == RE_SOCK_COMMAND && (s->errorBits.load() & (1u << RE_ERR_STREAM)) &&
        s->server->last_error.load() == 40102u)
        g_video_mode_seen.store(true);
}

size_t frames_seen() {
    std::lock_guard l(g_lock);
    return g_hashes.size();
}

// Searches everything recorded since SetUp, so a match stays true for good and a second identical
// event cannot be told from the first. `value` is the input's index from 0: (1, 0) means input 1
// went on.
bool sens_seen(int32_t state, int32_t value) {
    std::lock_guard l(g_lock);
    return std::any_of(g_sens.begin(), g_sens.end(),
                       [&](const SensSeen& s) { return s.state == state && s.value == value; });
}

// Owns one server record with one camera and the simulator they talk to. The derived fixtures
// choose the family; the rest of the set-up is shared.
class SonyAxisSimTest : public ::testing::Test {
  protected:
    explicit SonyAxisSimTest(camsim::Family family = camsim::Family::Sony) : family_(family) {}
    void SetUp() override {
        {
            // gtest builds a new fixture for each test, but these globals live on, so what the
            // previous test left is removed before Proc can deliver anything new.
            std::lock_guard l(g_lock);
            g_hashes.clear();
            g_by_camera.clear();
            g_sens.clear();
        }
        // Proc comes before the socket layer, so the handlers are in place before a socket can
        // produce a frame or an event.
        ASSERT_EQ(linkrig::start_proc(startup_, on_frame, on_event), 0);
        ReSockOptions o;
        o.delay_scale = 0.01;   // 5 s pauses take 50 ms; read time-outs stay
        o.load_plugins = true;  // SonyChannel and AxisChannel from the program's folder
        o.comm_state_update = on_comm_state;
        // Cleared before re_SockStart, since the callback that sets it may run from then on.
        g_video_mode_seen.store(false);
        ASSERT_EQ(re_SockStart(o), 0);
        ASSERT_TRUE(re_ReqTableUsable(9) && re_ReqTableUsable(13)) << "request-table plug-ins missing";
    }
    // The link, the socket layer and Proc stop first, then the simulator, and the image queue is
    // freed last, when no socket or handler can still use its slots. Each step copes with a test
    // that ended early or never made that object.
    void TearDown() override {
        linkrig::stop(server_);
        // Null in the scripted-camera test, which makes no simulator.
        if (sim_) sim_->stop();
        if (camera_.image) re_FrameQueueFree(camera_.image.get());
    }
    bool sony() const { return family_ == camsim::Family::Sony; }
    // `profile` edits the simulated camera before it is built. `before` gets the running simulator
    // before the link exists, so a fault or codec set there already applies to the engine's first
    // request.
    void start(std::function<void(camsim::ServerProfile&)> profile = {},
               std::function<void(camsim::CameraServer&)> before = {}) {
        camsim::ServerProfile p;
        p.family = family_;
        p.address = "127.0.0.3";
        if (profile) profile(p);
        sim_ = std::make_unique<camsim::CameraServer>(p);
        std::string error;
        ASSERT_TRUE(sim_->start(error)) << error;
        if (before) before(*sim_);
        // A Sony link starts as type 7 although the default simulated model is type 9, so a later
        // 9 proves that the model reply was read.
        linkrig::point_at(server_, p.address, sim_->port(), sony() ? 7 : 13);  // the model reply corrects it
        ASSERT_TRUE(linkrig::add_camera(server_, camera_, 0));
        ASSERT_NE(re_LinkAttach(&server_), nullptr);
        // Rates are in thousandths of a frame per second: 10000 is 10 fps, and 5000 further down
        // is 5 fps.
        ASSERT_EQ(re_LinkAttachCamera(&server_, &camera_, 0, 10000), 0);  // 10 fps
        // Last, because the link starts sending requests here and needs its camera attached by
        // then.
        re_LinkStart(&server_);
    }
    // Copies the received hashes first and reads the simulator's log afterwards. Frames that
    // arrive in between only lengthen the log, so the prefix comparison holds while the stream is
    // still running.
    void expect_frames_match_log() {
        std::vector<std::string> got;
        {
            std::lock_guard l(g_lock);
            got = g_hashes;
        }
        linkrig::expect_log_prefix(got, sim_->observation().frames());
    }
    // Targets per socket kind, in connection order.
    struct ByKind {
        // Each inner vector is one connection, so the outer size counts connections and shows a
        // reconnect as an extra entry.
        std::vector<std::vector<std::string>> command, event, image;
    };
    // Sorts the connections by purpose from the simulator's request log. It takes a new snapshot
    // at each call, so a result kept from earlier lacks the requests that came later.
    ByKind connections() {
        ByKind out;
        for (const auto& [id, targets] : camsim::requests_by_connection(sim_->observation().requests())) {
            if (targets.empty()) continue;
            // The first target alone decides. Sony image streams ask for "mjpeg" and Axis ones for
            // "mjpg"; a Sony event connection opens with "alarmdata", an Axis one with the input
            // count and then the monitor. Whatever is left counts as a command connection.
            const std::string& t = targets[0];
            if (t.find("mjpeg") != std::string::npos || t.find("mjpg") != std::string::npos)
                out.image.push_back(targets);
            else if (t.find("alarmdata") != std::string::npos || t.find("NbrOfInputs") != std::string::npos ||
                     t.find("monitor=") != std::string::npos)
                out.event.push_back(targets);
            else
                out.command.push_back(targets);
        }
        return out;
    }
    camsim::Family family_;
    ReManualEvent startup_;
    std::unique_ptr<camsim::CameraServer> sim_;
    // The link works on pointers to this record and to camera_, so both must outlive it; TearDown
    // shuts the link before the members are destroyed.
    CamsvrEntry server_;
    CameraEntry camera_;
};

// Both families.
class FamilySimTest : public SonyAxisSimTest, public ::testing::WithParamInterface<camsim::Family> {
  protected:
    // GetParam() is static in gtest, so it can be used here although the WithParamInterface base
    // is constructed after SonyAxisSimTest.
    FamilySimTest() : SonyAxisSimTest(GetParam()) {}
};
class SonySimTest : public SonyAxisSimTest {};
class AxisSimTest : public SonyAxisSimTest {
  protected:
    AxisSimTest() : SonyAxisSimTest(camsim::Family::Axis) {}
};

// Lets the link run until each of its three connections has done its start-up work, then checks
// frames, camera type, connection count and request order for one family.
TEST_P(FamilySimTest, FramesEqualTheFrameLogAndRequestsFollowTheGoldenOrder) {
    start();
    ASSERT_TRUE(wait_until([] { return frames_seen() >= 20; })) << frames_seen();
    // The event stream is open and the command socket has done its work.
    ReCamLink* link = re_LinkOf(&server_);
    // The predicate takes server_.lock at each poll, because the engine's threads change the
    // link's flags and progress while the test waits.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard l(server_.lock);
        return (link->cams[0].flags & RE_CAMF_EXPOSURE) &&
               (link->progress & (sony() ? RE_PG_IOSTATUS : RE_PG_IOCONFIG));
    }));
    expect_frames_match_log();
    EXPECT_EQ(server_.type, sony() ? 9u : 13u);  // SNC-P5, AXIS 241Q
    // Exactly one connection of each kind means that the whole start-up ran without a reconnect.
    const ByKind k = connections();
    ASSERT_EQ(k.command.size(), 1u);
    // The lambda after << runs only when the assertion fails; it lists every request with its
    // connection number.
    ASSERT_EQ(k.event.size(), 1u) << [&] {
        std::string t;
        for (const auto& r : sim_->observation().requests())
            t += std::to_string(r.connection) + " " + r.target + "\n";
        return t;
    }();
    ASSERT_EQ(k.image.size(), 1u);
    using camsim::OrderScript;
    std::string why;
    EXPECT_TRUE(camsim::order_matches(
        k.image[0], camsim::golden_order(sony() ? OrderScript::SonyImage : OrderScript::AxisImage), true,
        why))
        << why;
    EXPECT_TRUE(camsim::order_matches(
        k.event[0], camsim::golden_order(sony() ? OrderScript::SonyEvent : OrderScript::AxisEvent), true,
        why))
        << why;
    if (!sony()) {
        // The input check comes once the event socket has started its
        // monitor; wait for it before the command order is judged.
        ASSERT_TRUE(wait_until([&] {
            // Classified anew at each poll, since `k` was taken before the check request was sent.
            // Index 0 is valid: one command connection was asserted above.
            const ByKind now = connections();
            // rfind with position 0 matches only at the start of the target, which makes it a
            // prefix test.
            for (const std::string& t : now.command[0])
                if (t.rfind("/axis-cgi/io/input.cgi?check=", 0) == 0) return true;
            return false;
        }));
    }
    // A fresh snapshot, so that for Axis it includes the input check just waited for.
    const std::vector<std::string> command = connections().command[0];
    EXPECT_TRUE(camsim::order_matches(
        command, camsim::golden_order(sony() ? OrderScript::SonyCommand : OrderScript::AxisCommand), false, why))
        << why;
    if (!sony()) {
        // Exactly one check, naming the present inputs, as the monitor does.
        EXPECT_EQ(std::count(command.begin(), command.end(), "/axis-cgi/io/input.cgi?check=1,2"), 1) << why;
        // Request 0 on the Axis event connection is the input count, so the monitor is request 1.
        EXPECT_EQ(k.event[0][1], "/axis-cgi/io/input.cgi?monitor=1,2");
    }
    EXPECT_EQ(server_.last_error.load(), 0u);
}

// Switches inputs in the simulator and expects one SENS event for each switch. setInput counts
// inputs from 1 and the event value from 0, so setInput(2, true) must arrive as state 1, value 1.
TEST_P(FamilySimTest, SensorInputsSetInTheSimulatorBecomeSensEvents) {
    start();
    ReCamLink* link = re_LinkOf(&server_);
    // Sony is ready once an alarm part has been parsed. Axis is also ready when the input count
    // and the input check have both been answered, because its monitor may stay silent until
    // something changes.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard l(server_.lock);
        return (link->progress & RE_PG_IOSTATUS) != 0 ||
               (!sony() && (link->progress & RE_PG_AXIS_INPUTS) && (link->progress & RE_PG_IOCONFIG));
    }));
    // The monitor stream is running before the input changes.
    if (!sony()) {
        // The Axis progress bits can be set without the monitor being open, so the request itself
        // is looked for in the log.
        ASSERT_TRUE(wait_until([&] {
            for (const auto& r : sim_->observation().requests())
                if (r.target.find("monitor=") != std::string::npos) return true;
            return false;
        }));
    }
    // A logged request does not yet mean a running stream; the pause gives the stream time to
    // settle before the first switch.
    std::this_thread::sleep_for(200ms);
    sim_->setInput(1, true);
    EXPECT_TRUE(wait_until([] { return sens_seen(1, 0); }));
    sim_->setInput(2, true);
    EXPECT_TRUE(wait_until([] { return sens_seen(1, 1); }));
    sim_->setInput(1, false);
    EXPECT_TRUE(wait_until([] { return sens_seen(0, 0); }));
    {
        std::lock_guard l(server_.lock);
        EXPECT_TRUE(server_.sensors[0].present);
        EXPECT_TRUE(server_.sensors[1].present);
        // Axis servers have two inputs.
        EXPECT_EQ(server_.sensors[2].present, sony());
        EXPECT_EQ(server_.sensors[0].name_en, u"Sensor 1");
    }
    // Exactly one event per change.
    std::lock_guard l(g_lock);
    // Three switches give three events, which also shows that inputs found off at the start
    // produce none.
    EXPECT_EQ(g_sens.size(), 3u);
}

// Repeats the Axis start-up with parameter names that carry the "root." prefix; the input count
// and the compression must be understood all the same.
TEST_F(AxisSimTest, RootPrefixedParametersAreRead) {
    start([](camsim::ServerProfile& p) { p.axisRootNames = true; });
    ReCamLink* link = re_LinkOf(&server_);
    ASSERT_TRUE(wait_until([&] {
        // Both replies are awaited: RE_PG_IOCONFIG comes with the input count, RE_CAMF_VIDEO_INFO
        // with the compression.
        std::lock_guard l(server_.lock);
        return (link->progress & RE_PG_IOCONFIG) && (link->cams[0].flags & RE_CAMF_VIDEO_INFO);
    }));
    std::lock_guard l(server_.lock);
    EXPECT_TRUE(server_.sensors[0].present);
    EXPECT_TRUE(server_.sensors[1].present);
    // Simulator quality code 3: compression 30, quality 89.
    EXPECT_EQ(link->cams[0].quality, 89);
}

// Adds a second camera to a link that is already running and checks that the two streams stay
// apart, from the request text to the frames at Proc.
TEST_F(AxisSimTest, EveryCameraStreamsByItsNumber) {
    start([](camsim::ServerProfile& p) { p.cameras.resize(2); });
    CameraEntry second;
    second.server = &server_;
    // Slot 1 is camera 2 in the stream and image-size requests, but I1 in the parameter names,
    // which count from 0.
    second.slot = 1;
    second.image = std::make_unique<FrameQueue>();
    ASSERT_EQ(re_FrameQueueInit(second.image.get(), 256, 2, RE_VIDEO_UNIT * 4, RE_VIDEO_UNIT), 1);
    {
        // The link is live by now, so the camera table is changed under the server's lock.
        std::lock_guard l(server_.lock);
        server_.cameras[1] = &second;
    }
    ASSERT_EQ(re_LinkAttachCamera(&server_, &second, 1, 5000), 0);  // 5 fps
    // Socket 0 carries commands, socket 1 events, and image sockets start at 2, so slot 1 streams
    // on socket 3. The link was started before this camera joined, so its socket is connected by
    // hand.
    ASSERT_EQ(Connect(&server_, re_LinkOf(&server_)->sockets[3]), 0);
    (void)re_SockPump(re_LinkOf(&server_)->sockets[0]);  // the new camera's information
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard l(g_lock);
        // operator[] adds an empty list for a camera without frames yet, so the size is 0 rather
        // than an error.
        return g_by_camera[&camera_].size() >= 10 && g_by_camera[&second].size() >= 10;
    }));
    ReCamLink* link = re_LinkOf(&server_);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard l(server_.lock);
        return (link->cams[1].flags & RE_CAMF_VIDEO_INFO) != 0;
    }));
    // Stops the streams before the comparison and before `second`, a local, goes out of scope.
    re_LinkShut(&server_);
    // Each camera's frames are its own, in the order the simulator sent them.
    for (auto [cam, number] : {std::pair{&camera_, 1}, std::pair{&second, 2}}) {
        // The simulator's log mixes both cameras, so the expected list is filtered by camera
        // number first.
        std::vector<std::string> sent;
        for (const camsim::FrameRecord& r : sim_->observation().frames())
            if (r.camera == number) sent.push_back(r.sha256);
        std::lock_guard l(g_lock);
        const auto& got = g_by_camera[cam];
        ASSERT_LE(got.size(), sent.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], sent[i]) << "camera " << number << " frame " << i;
    }
    bool fps5 = false, size2 = false, compression1 = false;
    for (const auto& r : sim_->observation().requests()) {
        fps5 = fps5 || r.target == "/axis-cgi/mjpg/video.cgi?camera=2&fps=5";
        size2 = size2 || r.target == "/axis-cgi/view/imagesize.cgi?camera=2";
        compression1 =
            compression1 ||
            r.target == "/axis-cgi/admin/param.cgi?action=list&group=root.Image.I1.Appearance.Compression";
    }
    EXPECT_TRUE(fps5);
    EXPECT_TRUE(size2);
    EXPECT_TRUE(compression1);
    // The record must not keep a pointer to the local camera when TearDown runs later. Its queue
    // is freed here too, because TearDown frees only that of camera_.
    server_.cameras[1] = nullptr;
    re_FrameQueueFree(second.image.get());
}

TEST_F(AxisSimTest, RefusedInputCountIsAskedAgainAfterAPause) {
    // Injected before the link exists, so the very first input-count request meets the 503.
    start({}, [](camsim::CameraServer& sim) {
        camsim::Fault f;
        f.kind = camsim::FaultKind::HttpStatus;
        f.param = 503;
        f.match = "NbrOfInputs";
        sim.injectFault(f);
    });
    ASSERT_TRUE(wait_until([&] {
        for (const auto& r : sim_->observation().requests())
            if (r.target.find("monitor=") != std::string::npos) return true;
        return false;
    }));
    // Leaves time for a surplus connection to appear; without it the count of two could be read
    // too early.
    std::this_thread::sleep_for(300ms);
    // One refused connection, then the count and the monitor on the next.
    const ByKind k = connections();
    ASSERT_EQ(k.event.size(), 2u);
    // The refused connection carries the count request and nothing more: the driver does not go on
    // to the monitor without an answer.
    EXPECT_EQ(k.event[0].size(), 1u);
    std::string why;
    EXPECT_TRUE(
        camsim::order_matches(k.event[1], camsim::golden_order(camsim::OrderScript::AxisEvent), true, why))
        << why;
}

// The camera reports MPEG-4 from the start. The latched flag is checked instead of last_error,
// because the error may already have been cleared when the codec step is seen as done.
TEST_F(SonySimTest, Mpeg4CameraIsRefusedWithTheVideoModeError) {
    start({}, [](camsim::CameraServer& sim) { sim.setCodec(1, "mpeg4"); });
    ReCamLink* link = re_LinkOf(&server_);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard l(server_.lock);
        return (link->progress & RE_PG_SONY_CODEC) != 0;
    }));
    EXPECT_TRUE(g_video_mode_seen.load());
}

TEST_F(SonySimTest, RefusedAlarmStreamSetsLastErrorAndRetries) {
    start();
    ReCamLink* link = re_LinkOf(&server_);
    // After the codec check, which clears the last error.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard l(server_.lock);
        return (link->progress & RE_PG_SONY_CODEC) && (link->progress & RE_PG_IOSTATUS);
    }));
    // Added while the first alarm stream is running, so it strikes the next alarm request, the one
    // the reconnect below causes.
    camsim::Fault f;
    f.kind = camsim::FaultKind::HttpStatus;
    f.param = 400;
    f.match = "alarmdata";
    sim_->injectFault(f);
    {
        std::lock_guard l(server_.lock);
        // Cleared by hand so that its return at the end proves that a new stream delivered inputs,
        // not that the old one once did.
        link->progress &= ~RE_PG_IOSTATUS;
    }
    (void)Reconnect(link->sockets[1]);
    ASSERT_TRUE(wait_until([&] { return server_.last_error.load() == 40101u; }));
    // After the pause the stream is asked for again and runs.
    ASSERT_TRUE(wait_until([&] {
        // Three alarm requests are expected: the original stream, the refused one and the retry.
        int n = 0;
        for (const auto& r : sim_->observation().requests())
            n += r.target.find("alarmdata") != std::string::npos;
        return n >= 3;
    }));
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard l(server_.lock);
        return (link->progress & RE_PG_IOSTATUS) != 0;
    }));
}

// SNC-DF40N is type 7, for which the preset slot builds no request. The test checks that skipping
// the slot does not disturb the rest of the command sequence.
TEST_F(SonySimTest, CameraWithoutPresetsAsksForThemOnce) {
    start([](camsim::ServerProfile& p) { p.model = "SNC-DF40N"; });
    ReCamLink* link = re_LinkOf(&server_);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard l(server_.lock);
        return (link->cams[0].flags & RE_CAMF_EXPOSURE) != 0;
    }));
    EXPECT_EQ(server_.type, 7u);
    std::this_thread::sleep_for(300ms);
    // The preset slot sends nothing and closes the connection once; the
    // command requests together still follow the golden order.
    const ByKind k = connections();
    EXPECT_LE(k.command.size(), 2u);
    std::vector<std::string> all;
    // Joins the command connections in connection order, so a sequence split by the reconnect is
    // judged as one.
    for (const auto& c : k.command) all.insert(all.end(), c.begin(), c.end());
    std::string why;
    EXPECT_TRUE(
        camsim::order_matches(all, camsim::golden_order(camsim::OrderScript::SonyCommand), false, why))
        << why;
    for (const std::string& t : all) EXPECT_EQ(t.find("presetposition"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Families, FamilySimTest,
                         ::testing::Values(camsim::Family::Sony, camsim::Family::Axis), [](const auto& info) {
                             // Gives readable test names ending in /Sony and /Axis in place of an
                             // index.
                             return info.param == camsim::Family::Sony ? std::string("Sony")
                                                                       : std::string("Axis");
                         });

}  // namespace

// The event-stream reader against a hand-written Sony camera: a part that
// comes with the stream's header, a part cut in the middle of its header, two
// parts in one write and a part without a length each give their inputs.
namespace {

// A small HTTP server with one accept thread and one thread per connection. It answers the
// inquiries, plays a fixed alarm stream once and leaves every other request open without an answer
// until it is destroyed.
class ScriptedSony {
  public:
    ScriptedSony() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one; getsockname then reads it back
        // for port().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000004);  // 127.0.0.4
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        EXPECT_EQ(::listen(fd_, 16), 0);
        accept_ = std::thread([this] {
            for (;;) {
                // Fails once the destructor shuts the listening socket, which is how this thread
                // ends.
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                std::lock_guard l(lock_);
                conns_.emplace_back([this, c] { serve(c); });
            }
        });
    }
    // The order matters: stop_ ends the serving loops, closing the listener ends the accept
    // thread, and only after that thread is joined can conns_ no longer grow and be joined in
    // turn.
    ~ScriptedSony() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        accept_.join();
        std::lock_guard l(lock_);
        for (auto& t : conns_) t.join();
    }
    uint16_t port() const { return port_; }
    std::atomic<int> alarm_streams{0};

  private:
    static void send_all(int fd, const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a connection
            // closed by the engine into an error return instead of a SIGPIPE that would end the
            // test program.
            const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += size_t(n);
        }
    }
    // Content-Length marks the end of the body, so the connection stays usable for the next
    // inquiry.
    static std::string reply(const std::string& body) {
        return "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
    // Waits up to 100 ms in steps of 10 ms, so that successive writes tend to reach the reader
    // separately and a stop is still noticed quickly.
    void pause() {
        for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(10ms);
    }
    void serve(int c) {
        // recv gives up after 50 ms, so an idle connection returns to the stop_ check and the
        // destructor's join does not hang.
        timeval tv{0, 50000};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string in;
        char buf[2048];
        while (!stop_) {
            const size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                // 0 means that the engine closed the connection; a negative result, such as the
                // time-out, just goes round again.
                if (n == 0) break;
                if (n > 0) in.append(buf, size_t(n));
                continue;
            }
            // Takes one request off the front and keeps what follows it, in case more than one
            // arrived in a single read.
            const std::string head = in.substr(0, end + 4);
            in.erase(0, end + 4);
            if (head.find("inq=system") != std::string::npos) {
                send_all(c, reply("ModelName=SNC-DF40N&SoftVersion=1.00\r\n"));
            } else if (head.find("inq=camera") != std::string::npos) {
                send_all(c, reply("ImageSize=640&JpQuality=3&ImageCodec=jpeg\r\n"));
            } else if (head.find("alarmdata") != std::string::npos && alarm_streams++ == 0) {
                // Reached by the first alarm request only. The counter stands behind &&, so
                // requests of other kinds do not raise it. The text is 29 bytes long, the length
                // the later parts state as a literal.
                const std::string part1 = "Sensor1=1&Sensor2=0&Sensor3=0";
                // The stream's header and its first part in one write.
                send_all(
                    c,
                    "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=--myboundary\r\n\r\n"
                    "--myboundary\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(part1.size()) + "\r\n\r\n" + part1 + "\r\n");
                pause();
                // A part cut inside its header.
                send_all(c, "--myboundary\r\nContent-Type: text/plain\r\nContent-Len");
                pause();
                // Completes the "Content-Len" of the previous write, so the length can be read
                // only if the reader kept the first half.
                send_all(c, "gth: 29\r\n\r\nSensor1=0&Sensor2=1&Sensor3=0\r\n");
                pause();
                // Two parts in one write; the second without a length.
                send_all(
                    c,
                    "--myboundary\r\nContent-Type: text/plain\r\nContent-Length: 29\r\n\r\n"
                    "Sensor1=1&Sensor2=1&Sensor3=0\r\n"
                    "--myboundary\r\nContent-Type: text/plain\r\n\r\nSensor1=1&Sensor2=1&Sensor3=1\r\n\r\n");
                while (!stop_) pause();
            } else {
                // The image stream and later alarm streams: no answer until the end.
                while (!stop_) pause();
            }
        }
        ::close(c);
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread accept_;
    std::mutex lock_;
    std::vector<std::thread> conns_;
};

TEST_F(SonySimTest, EventPartsAreReadWhereverTheStreamIsCut) {
    ScriptedSony camera;
    server_.host = "127.0.0.4";
    server_.port = camera.port();
    server_.type = NVR_CAMSVR_TYPE_SNC_DF40N;
    camera_.server = &server_;
    // 16 slots are plenty, as this camera never sends an image.
    camera_.image = std::make_unique<FrameQueue>();
    ASSERT_EQ(re_FrameQueueInit(camera_.image.get(), 16, 2, RE_VIDEO_UNIT * 4, RE_VIDEO_UNIT), 1);
    server_.cameras[0] = &camera_;
    ASSERT_NE(re_LinkAttach(&server_), nullptr);
    ASSERT_EQ(re_LinkAttachCamera(&server_, &camera_, 0, 10000), 0);
    re_LinkStart(&server_);
    // Input 3 goes on only in the last part, so this event means that the whole script has been
    // read.
    ASSERT_TRUE(wait_until([] { return sens_seen(1, 2); }));
    re_LinkShut(&server_);
    std::lock_guard l(g_lock);
    // Input 1 on (the part with the header), input 1 off and input 2 on (the
    // cut part), input 1 on again, input 3 on (the part without a length).
    ASSERT_EQ(g_sens.size(), 5u);
    // Events are the differences between parts: 1,0,0 gives input 1 on; 0,1,0 gives input 1 off
    // and input 2 on; 1,1,0 gives input 1 on; 1,1,1 gives input 3 on. That makes five, in input
    // order within a part.
    const SensSeen want[] = {{1, 0}, {0, 0}, {1, 1}, {1, 0}, {1, 2}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(g_sens[i].state, want[i].state) << i;
        EXPECT_EQ(g_sens[i].value, want[i].value) << i;
    }
    // One request in total: no cut made the reader drop the stream and ask again.
    EXPECT_EQ(camera.alarm_streams.load(), 1);
}

}  // namespace
