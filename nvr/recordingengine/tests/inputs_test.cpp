// Sensor inputs and camera-server motion from the maker's IO replies and
// notices: which SENS/MOTN events reach Proc, with their values and texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/lib/recording/document/document.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/control/re_inputs.h"
#include "nvr/recordingengine/camera/re_maker.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_session.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "platform/text/utf.h"

namespace {

using namespace std::chrono_literals;

// Guards the two variables below: the Proc thread writes them and the test's thread reads them.
std::mutex g_lock;
std::vector<std::string> g_events;  // "slot:CODEn:value:text" as Proc received them
bool g_fence = false;

// Replaces the engine's RE_PROC_EVENT handler: wparam carries the camera and lparam the event,
// whose reference is released here after its text has been copied. RCNT is not recorded; it only
// raises the fence drain() waits for.
void on_event(EngineThread*, ReMessage& m) {
    auto* c = reinterpret_cast<CameraEntry*>(m.wparam);
    auto* e = reinterpret_cast<EngineEvent*>(m.lparam);
    if (e == nullptr) return;
    {
        std::lock_guard l(g_lock);
        if (e->code == NVR_EVENT_RCNT) {
            g_fence = true;
        } else {
            // Slot 0, SENS, state 1 and value 0 give "0:SENS1:0:Sensor on"; slot -1 marks an event
            // without a camera.
            g_events.push_back(std::to_string(c != nullptr ? c->slot : -1) + ":" +
                               re_EventCodeName(uint32_t(e->code) * 2 + uint32_t(e->state)) + ":" +
                               std::to_string(e->value) + ":" + platform::text::utf16_to_utf8(e->text));
        }
    }
    re_EventRelease(e);
}

// One step: a reply to slot 16 (IO configuration) or 17 (IO status), a
// notice on slot 18 with its code, or (code kSessionPart) a part of the session
// cameras' event stream.
struct Step {
    int32_t slot;
    int32_t notice;
    const char* body;
};

constexpr int32_t kSessionPart = -1;

struct Case {
    const char* name;
    uint32_t server_flags;  // bits 3..5: input 1..3 inverted
    bool multi_camera;
    // With multi_camera, the slot that motion belongs to, or -1 for none; a single camera gets its
    // motion without it.
    int32_t selected;
    const char* sensor0_name;
    std::vector<Step> steps;
    std::vector<std::string> events;
};

// Inputs are numbered from 1 in the replies and from 0 in the event's value, so i2 reports value
// 1, while d1 reports value 1 as it is. In the inverted row 0x10 is bit 4, input 2: i2=0 counts as
// on and i2=1 as off, and i1=0, not inverted, is the state it starts in and raises nothing.
// Repeating a state raises nothing either, as the second d1=1 shows.
const Case kCases[] = {
    {"InputOnThenOffRaisesOneEventEach", 0, false, -1, "",
     {{17, 0, "i1=1\r\ni2=0\r\no1=0\r\nd1=0\r\n"}, {17, 0, "i1=1\r\ni2=0\r\n"}, {17, 0, "i1=0\r\n"}},
     {"0:SENS1:0:Sensor on", "0:SENS0:0:Sensor off"}},
    {"InvertedInputIsOnWhenItsContactOpens", 0x10, false, -1, "",
     {{17, 0, "i1=0\r\ni2=0\r\n"}, {17, 0, "i2=1\r\n"}},
     {"0:SENS1:1:Sensor on", "0:SENS0:1:Sensor off"}},
    {"ConfigurationMarksPresentButRaisesNothing", 0, false, -1, "",
     {{16, 0, "i1=1\r\ni2=1\r\no1=1\r\n"}, {18, 51, "i1=1\r\n"}},
     {}},
    {"StatusAfterConfigurationReportsAnInputAlreadyOn", 0, false, -1, "",
     {{16, 0, "i1=1\r\n"}, {17, 0, "i1=1\r\n"}},
     {"0:SENS1:0:Sensor on"}},
    {"NamedSensorUsesItsName", 0, false, -1, "Door",
     {{18, 52, "i1=1\r\n"}},
     {"0:SENS1:0:Sensor/Door on"}},
    {"InputsOutsideOneToThreeAreIgnored", 0, false, -1, "",
     {{17, 0, "i0=1\r\ni4=1\r\no1=1\r\n"}},
     {}},
    {"MotionOfTheOnlyCamera", 0, false, -1, "",
     {{17, 0, "d1=1\r\n"}, {18, 52, "d1=1\r\n"}, {18, 52, "d1=0\r\n"}},
     {"0:MOTN1:1:Motion on", "0:MOTN0:1:Motion off"}},
    {"EveryCameraOfTheServerSeesTheInput", 0, true, 1, "",
     {{18, 52, "i3=1\r\n"}},
     {"0:SENS1:2:Sensor on", "1:SENS1:2:Sensor on"}},
    {"MotionGoesToTheSelectedCamera", 0, true, 1, "",
     {{18, 52, "d1=1\r\n"}},
     {"1:MOTN1:1:Motion on"}},
    {"MotionWithNoCameraSelectedIsDropped", 0, true, -1, "",
     {{18, 52, "d1=1\r\n"}},
     {}},
    // Changes that came together in one part of the stream are taken in turn.
    {"SessionPartWithAnInputOnAndOffRaisesBoth", 0, false, -1, "",
     {{18, kSessionPart, "i.1:=1\r\nm.1:=1\r\ni.1:=0\r\nm.1:=0\r\n"}},
     {"0:SENS1:0:Sensor on", "0:MOTN1:1:Motion on", "0:SENS0:0:Sensor off", "0:MOTN0:1:Motion off"}},
    {"OtherNoticesLeaveInputsAlone", 0, false, -1, "",
     {{18, 31, "i1=1\r\n"}, {18, 0, "i1=1\r\n"}},
     {}},
};

// Runs the reply parsers on the test's own thread against a hand-built server, link and socket; of
// the engine's threads only Proc is started, to receive the events they post.
class MakerInputsTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        {
            std::lock_guard l(g_lock);
            g_events.clear();
            g_fence = false;
        }
        re_ProcResetDispatchTable();
        // Goes in after the reset, which would undo it, and before the thread starts, so no event
        // can reach the default handler.
        re_ProcDispatchTable().set(RE_PROC_EVENT, on_event);
        re_ProcInit(10000);
        startup_.set();
        ASSERT_EQ(re_StartProcThread(&startup_), 0);
        server_.host = "127.0.0.5";
        server_.port = 8080;
        server_.type = NVR_CAMSVR_TYPE_KX_R5;
        for (int32_t i = 0; i < 2; ++i) {
            cams_[i].server = &server_;
            cams_[i].slot = i;
            cams_[i].name_en = u"Cam";
            server_.cameras[i] = &cams_[i];
        }
        link_.server = &server_;
        socket_.server = &server_;
        socket_.link = &link_;
        socket_.kind = RE_SOCK_EVENT;
    }
    // Proc has to end while cams_ still exists, because its messages hold pointers to the cameras.
    void TearDown() override { re_StopProcThread(5s); }

    // Lays the body out in the receive buffer as a reply without header lines, from offset 0 to n,
    // then calls the parser for the step's slot.
    void feed(const Step& step) {
        const size_t n = std::strlen(step.body);
        ASSERT_TRUE(socket_.recvBuffer.reserve(uint32_t(n)));
        std::memcpy(socket_.recvBuffer.data.get(), step.body, n);
        socket_.recvBuffer.data[n] = socket_.recvBuffer.data[n + 1] = 0;
        socket_.recvBuffer.length = uint32_t(n);
        socket_.bodyStart = 0;
        socket_.contentLength = int32_t(n);
        socket_.request = step.slot;
        socket_.moonfieldStatus = 0;
        socket_.moonfieldNotice = step.notice;
        // kSessionPart is tested ahead of the notice parser because those steps use slot 18 too.
        if (step.slot == 16)
            (void)re_MakerParseIoConfig(&socket_);
        else if (step.slot == 17)
            (void)re_MakerParseIoStatus(&socket_);
        else if (step.notice == kSessionPart)
            (void)re_SessionParseInfo(&socket_);
        else
            (void)re_MakerParseNotice(&socket_);
    }

    // Every event posted before this one has reached Proc once it has.
    std::vector<std::string> drain() {
        re_CameraEvent(&cams_[0], nullptr, NVR_EVENT_RCNT, 1, -1);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard l(g_lock);
                if (g_fence) return g_events;
            }
            std::this_thread::sleep_for(5ms);
        }
        // The failure is recorded apart from the empty result, which alone would pass for a row
        // that expects no events.
        ADD_FAILURE() << "Proc did not receive the fence event";
        return {};
    }

    ReManualEvent startup_;
    CamsvrEntry server_;
    CameraEntry cams_[2];
    ReCamLink link_;
    CamSocket socket_;
};

TEST_P(MakerInputsTest, RaisesTheEventsOfEachChange) {
    const Case& c = GetParam();
    server_.flags = c.server_flags;
    server_.sensors[0].name_en = platform::text::utf8_to_utf16(c.sensor0_name);
    // A single-camera row takes camera 1 off the server, or inputs would be reported for slot 1 as
    // well.
    if (c.multi_camera)
        link_.config |= RE_CF_MULTI_CAMERA;
    else
        server_.cameras[1] = nullptr;
    link_.selected = c.selected;
    for (const Step& s : c.steps) feed(s);
    EXPECT_EQ(drain(), c.events);
    if (c.steps.front().slot == 16) {
        EXPECT_TRUE(server_.sensors[0].present);
    }
}

// Row names become test names, so they may hold only letters, digits and underscores and must
// differ.
INSTANTIATE_TEST_SUITE_P(Table, MakerInputsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The entry every driver shares: argument checks and the deleted camera.
TEST(InputReportTest, RefusesWhatItCannotReport) {
    CamsvrEntry server;
    // The index counts from 0 here: 0 to 2 are inputs 1 to 3, so -1 and 3 fall outside.
    EXPECT_EQ(re_InputReport(&server, -1, true), -1);
    EXPECT_EQ(re_InputReport(&server, 3, true), -1);
    EXPECT_EQ(re_InputReport(nullptr, 0, true), -1);
    EXPECT_EQ(re_InputReport(&server, 0, false), 0);  // off is the state it starts in
    CameraEntry camera;
    camera.server = &server;
    EXPECT_EQ(re_MotionReport(&camera, 4, true), -1);
    EXPECT_EQ(re_MotionReport(&camera, 0, false), 0);
    // The flag is added to those already set. A deleted camera refuses the report and its motion
    // bits stay as they were, as the 0 below shows.
    camera.flags.store(camera.flags.load() | RE_CAMERA_DELETED);
    EXPECT_EQ(re_MotionReport(&camera, 0, true), -1);
    EXPECT_EQ(camera.camsvr_motion.load(), 0u);
}

}  // namespace
