// Opening a session on every simulated camera family the way the session's
// main thread does, and what the record holds afterwards; the request order
// in the simulator's log against the viewer's golden opening order; the
// probes of a server registered without its model; Sony firmware refusal;
// the close nobody waits for.
#include <gtest/gtest.h>

#include <chrono>

#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "platform/http/background.h"
#include "platform/text/utf.h"
#include "sim/request_order.h"
#include "sim/server.h"

namespace {

using kxc_testing::narrow;
using kxc_testing::wide;
using kxc_testing::record_for;

using kxc_testing::builder_settings;

using enum camsim::StepCount;

// The viewer's opening order on the main thread's connection, per family:
// identity, session, authentication, priority, server information, identity.
constexpr camsim::OrderStep kClassicOpen[] = {
    {"/-qvhttp-01-/GetSystemInfo"},
    {"/-qvhttp-01-/OpenCameraServer"},
    {"/-qvhttp-01-/GetCameraInfo"},
    {"/-qvhttp-01-/Priority?connection_id=*&priority=20"},
    {"/-qvhttp-01-/GetCameraServerInfo"},
    {"/-qvhttp-01-/GetSystemInfo"},
};
// Differs from kClassicOpen in one step: the priority already travels with OpenCameraServer, yet
// the separate Priority request is still expected after GetCameraInfo.
constexpr camsim::OrderStep kR6Open[] = {
    {"/-qvhttp-01-/GetSystemInfo"},
    {"/-qvhttp-01-/OpenCameraServer?priority=20"},
    {"/-qvhttp-01-/GetCameraInfo"},
    {"/-qvhttp-01-/Priority?connection_id=*&priority=20"},
    {"/-qvhttp-01-/GetCameraServerInfo"},
    {"/-qvhttp-01-/GetSystemInfo"},
};
// No step here stands for SetPriority or VH_GetCameraServerInfo, though open_like_main_thread
// calls both: for Sony the first is expected to succeed and the second to return 0.
constexpr camsim::OrderStep kSonyOpen[] = {
    {"/command/inquiry.cgi?inq=system"},  // the model hint's version request
    {"/command/inquiry.cgi?inq=system"},  // the model probe
    {"/command/inquiry.cgi?inq=camera"},  // the codec
    {"/command/inquiry.cgi?inq=alarmdata"},
    {"/command/inquiry.cgi?inq=system"},
};
// The NbrOfSources step is where the image source count is asked for, which the Axis row expects
// in camera_count. As with Sony there is no priority request, although SetPriority must still
// report success.
constexpr camsim::OrderStep kAxisOpen[] = {
    {"/axis-cgi/admin/param.cgi?action=list&group=root.Properties.Firmware.Version"},
    {"/axis-cgi/admin/param.cgi?action=list&group=root.Brand.ProdShortName"},
    {"/axis-cgi/admin/param.cgi?action=list&group=root.ImageSource.NbrOfSources"},
    {"/axis-cgi/admin/param.cgi?action=list&group=root.Properties.Firmware.Version"},
};

// What one opening returned and left behind, so that the test can check it after the sequence has
// run.
struct Opened {
    // -1 means the call was never made. The calls themselves are expected to give 0 or 1, so a
    // failed check shows whether a step failed or was not reached.
    int32_t open = -1, authenticated = -1, priority = -1, server_info = -1, version = -1;
    int32_t server_class = 0;
    KXC_CameraServerInfo record;
    std::u16string connection_id;
};

// The main thread's opening sequence.
Opened open_like_main_thread(kxc_HttpCommand& cmd, KXC_CameraServerInfo r) {
    // r is this function's own copy, so the calls below fill it without touching the caller's
    // record. The result reaches the test only through o.record.
    Opened o;
    cmd.Connect(&r, r.host, r.port, r.address, r.user, r.password, 120000);
    o.open = cmd.OpenCameraServer(&r, nullptr);
    // The four calls below need an open session. When the open fails they are skipped and keep
    // their -1.
    if (o.open == 1) {
        o.authenticated = cmd.VH_Authenticate(r);
        o.priority = cmd.SetPriority(r, 20) ? 1 : 0;
        // The record's own port fields receive the result, video first and then control. Both are
        // strings, so the compiler would not notice if they were swapped.
        o.server_info = cmd.VH_GetCameraServerInfo(r, r.video_port, r.control_port);
        // The version request comes last, as in the order tables, and writes its text into the
        // record's server_model.
        o.version = cmd.GetServerVersion(r, r.server_model);
    }
    // Class and connection id are read whether or not the open succeeded, and before the copy, so
    // o describes the client as the sequence left it.
    o.server_class = cmd.GetServerClass(r);
    o.connection_id = cmd.connection_id();
    KXC_CopyServerInfo(r, o.record);
    return o;
}

// The requests the server answered (the first one's unauthorised try, which
// the challenge answers, left out), in order.
std::vector<std::string> answered(camsim::CameraServer& server) {
    std::vector<std::string> out;
    for (const camsim::RequestRecord& r : server.observation().requests()) {
        if (r.authorised) out.push_back(r.target);
    }
    return out;
}

// Puts each target on a line of its own, so that a failed order check prints the whole log in
// readable form.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
}

TEST(SessionOpen, EveryFamilyIdentifiesItself) {
    // The owner is a process-wide setting that changes how a Sony server with another codec is
    // opened, so it is fixed before any case runs.
    SetCameraControlOwner(NVR_CAMCTRL_OWNER_MAIN_VIEW);
    struct Case {
        camsim::Family family;
        const char* model;
        const char16_t* hint;
        int32_t cameras;
        int32_t server_class;
        // Maker servers store model and firmware joined by a space, such as "KX-R5i 2.01". Sony
        // and Axis rows expect the bare model.
        const char* stored_model;
        // Empty for Sony and Axis, although their simulators do have a firmware version: the
        // opening is not expected to fill this field for them.
        const char* firmware;  // the record's firmware text
        bool ports;            // control and video port read
        int32_t camera_count;  // Axis: the image sources
        // A view of one of the constant tables above, which live as long as the program, so
        // nothing is copied.
        std::span<const camsim::OrderStep> order;
    } cases[] = {
        {camsim::Family::Classic, "KX-R5i", u"", 1, 1, "KX-R5i 2.01", "2.01", true, 0, kClassicOpen},
        {camsim::Family::Classic, "KX-R5Fi", u"", 1, 2, "KX-R5Fi 2.01", "2.01", true, 0, kClassicOpen},
        {camsim::Family::KxR3, "KX-R3", u"", 1, 4, "KX-R3 2.01", "2.01", true, 0, kClassicOpen},
        {camsim::Family::KxR3, "R61", u"", 1, 4, "R61 2.01", "2.01", true, 0, kClassicOpen},
        {camsim::Family::KxR6, "KX-R6", u"", 1, 5, "KX-R6 2.01", "2.01", true, 0, kR6Open},
        {camsim::Family::Sony, "SNC-P5", u"SNC-P5", 1, 6, "SNC-P5", "", false, 0, kSonyOpen},
        {camsim::Family::Sony, "SNC-DF40N", u"SNC-P5", 1, 7, "SNC-DF40N", "", false, 0, kSonyOpen},
        {camsim::Family::Axis, "AXIS 241QA", u"AXIS", 4, 8, "AXIS 241QA", "", false, 4, kAxisOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        camsim::ServerProfile profile;
        profile.family = c.family;
        profile.model = c.model;
        // Sony needs a version that the opening accepts: SonyFirmwareAndCodecRules has 1.01
        // refused and 1.02 accepted, so 1.20 passes. The maker rows spell out 2.01 in their
        // expected texts and must change along with it.
        profile.firmware = c.family == camsim::Family::Sony ? "1.20" : "2.01";
        profile.cameras.assign(size_t(c.cameras), camsim::CameraProfile{});
        profile.multiCamera = c.cameras > 1;
        camsim::CameraServer server(profile);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;

        // Each row has its own simulator and client, so the request log and the connection count
        // below cover this one opening.
        kxc_HttpCommand cmd(builder_settings);
        const Opened o = open_like_main_thread(cmd, record_for(server, c.hint));
        EXPECT_EQ(o.open, 1);
        EXPECT_EQ(o.authenticated, 1);
        EXPECT_EQ(o.priority, 1);
        // The condition reads as (ports or count above 0), then 1 or 0. KX-R5i has ports and gives
        // 1, SNC-P5 has neither and gives 0, and AXIS 241QA has no ports but 4 sources and gives
        // 1.
        EXPECT_EQ(o.server_info, c.ports || c.camera_count > 0 ? 1 : 0);
        EXPECT_EQ(o.server_class, c.server_class);
        EXPECT_EQ(narrow(o.record.server_model), c.stored_model);
        EXPECT_EQ(narrow(o.record.firmware_version), c.firmware);
        EXPECT_EQ(o.record.failure_reason, 0);
        EXPECT_EQ(o.record.address, u"127.0.0.2");
        const std::u16string port = wide(std::to_string(server.port()));
        EXPECT_EQ(o.record.control_port, c.ports ? port : u"");
        EXPECT_EQ(o.record.video_port, c.ports ? port : u"");
        if (c.family == camsim::Family::Axis) {
            EXPECT_EQ(o.record.camera_count, c.camera_count);
        }
        // A maker session takes its id from the server, already in the form of a query parameter.
        // Axis shares the other branch with Sony and also ends with the text "SONY".
        if (camsim::is_maker(c.family)) {
            EXPECT_TRUE(o.connection_id.starts_with(u"connection_id=")) << narrow(o.connection_id);
        } else {
            EXPECT_EQ(o.connection_id, u"SONY");  // nothing replaced it
        }

        const std::vector<std::string> sent = answered(server);
        std::string why;
        EXPECT_TRUE(camsim::order_matches(sent, c.order, false, why)) << why << "\n" << joined(sent);
        // This counts over the unfiltered log, so the unauthorised first try must have used the
        // same connection too.
        EXPECT_EQ(camsim::requests_by_connection(server.observation().requests()).size(), 1u)
            << "one connection carries the whole opening";
        server.stop();
    }
}

// A failed open on a maker server leads to the two other identity requests before it gives up.
// Without a hint in the record, the client still starts with the maker's own requests.
TEST(SessionOpen, MakerServerAnswering404IsProbedAsSonyThenAxis) {
    camsim::ServerProfile profile;
    profile.family = camsim::Family::Classic;
    profile.model = "KX-R5i";
    camsim::CameraServer server(profile);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    camsim::Fault not_found;
    not_found.kind = camsim::FaultKind::HttpStatus;
    // The fault matches on part of the target, so GetSystemInfo before it is still answered and
    // the model is known by the time the open fails.
    not_found.match = "OpenCameraServer";
    not_found.param = 404;
    server.injectFault(not_found);

    kxc_HttpCommand cmd(builder_settings);
    KXC_CameraServerInfo r = record_for(server, u"");
    cmd.Connect(&r, r.host, r.port, r.address, r.user, r.password, 120000);
    // The HTTP status is an optional result: the other tests pass a null pointer in its place.
    int32_t status = 0;
    EXPECT_EQ(cmd.OpenCameraServer(&r, &status), 0);
    EXPECT_EQ(status, 404);
    // Reason 1 stands for this failed open, while a refused Sony firmware gives 2 in the next
    // test.
    EXPECT_EQ(r.failure_reason, 1);
    const camsim::OrderStep order[] = {
        {"/-qvhttp-01-/GetSystemInfo"},
        {"/-qvhttp-01-/OpenCameraServer"},
        {"/command/inquiry.cgi?inq=system"},
        {"/axis-cgi/admin/param.cgi?action=list&group=root.Brand.ProdShortName"},
    };
    const std::vector<std::string> sent = answered(server);
    std::string why;
    EXPECT_TRUE(camsim::order_matches(sent, order, false, why)) << why << "\n" << joined(sent);
    // The probes gave nothing: the class is the model's again.
    EXPECT_EQ(cmd.GetServerClass(r), 1);
}

// The firmware is judged before the codec. 1.01 is refused with reason 2 unless SkipModelCheck is
// 1. After that an mpeg4 camera fails under the main view, but is switched to jpeg and opened
// under the add-camera owner.
TEST(SessionOpen, SonyFirmwareAndCodecRules) {
    struct Case {
        const char* firmware;
        const char* codec;
        int32_t owner;
        int32_t skip;
        int32_t open;
        // 0 does not mean success: the mpeg4 row under the main view expects open 0 together with
        // reason 0.
        int32_t reason;
        bool codec_switch;  // "ImageCodec=jpeg" was sent
    } cases[] = {
        {"1.01", "jpeg", NVR_CAMCTRL_OWNER_MAIN_VIEW, 0, 0, 2, false},
        {"1.01", "jpeg", NVR_CAMCTRL_OWNER_MAIN_VIEW, 1, 1, 0, false},
        {"1.02", "jpeg", NVR_CAMCTRL_OWNER_MAIN_VIEW, 0, 1, 0, false},
        {"2.00", "jpeg", NVR_CAMCTRL_OWNER_MAIN_VIEW, 0, 1, 0, false},
        {"1.20", "mpeg4", NVR_CAMCTRL_OWNER_MAIN_VIEW, 0, 0, 0, false},
        {"1.20", "mpeg4", NVR_CAMCTRL_OWNER_ADD_CAMERA, 0, 1, 0, true},
        {"1.01", "mpeg4", NVR_CAMCTRL_OWNER_ADD_CAMERA, 0, 0, 2, false},  // refused firmware stays refused
    };
    nvr_ClientSettings owned;  // the viewer settings SkipModelCheck is read from
    nvr_ClientSettings* settings = GetClientSettings();
    // Constructing the object must make it the one that GetClientSettings returns, otherwise the
    // SkipModelCheck values set below would not reach the opening. It has to live until the last
    // row is done.
    ASSERT_EQ(settings, &owned);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.firmware) + " " + c.codec + " owner " + std::to_string(c.owner));
        // Both settings outlast a row, so each row sets them again before it opens.
        settings->SkipModelCheck = c.skip;
        SetCameraControlOwner(c.owner);
        camsim::ServerProfile profile;
        profile.family = camsim::Family::Sony;
        profile.model = "SNC-P5";
        profile.firmware = c.firmware;
        profile.cameras[0].codec = c.codec;
        camsim::CameraServer server(profile);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        kxc_HttpCommand cmd(builder_settings);
        KXC_CameraServerInfo r = record_for(server, u"SNC-P5");
        cmd.Connect(&r, r.host, r.port, r.address, r.user, r.password, 120000);
        EXPECT_EQ(cmd.OpenCameraServer(&r, nullptr), c.open);
        EXPECT_EQ(r.failure_reason, c.reason);
        // Unauthorised tries count here too, so the rows that expect no switch show that the
        // command was not even attempted.
        bool switched = false;
        for (const auto& q : server.observation().requests())
            switched = switched || q.target == "/command/camera.cgi?ImageCodec=jpeg";
        EXPECT_EQ(switched, c.codec_switch);
    }
    // Puts the process-wide owner back, since the last row leaves it at the add-camera value.
    SetCameraControlOwner(NVR_CAMCTRL_OWNER_MAIN_VIEW);
}

TEST(SessionOpen, CloseIsSentOnlyForMakerSessions) {
    for (const auto family : {camsim::Family::Classic, camsim::Family::Sony}) {
        camsim::ServerProfile profile;
        profile.family = family;
        profile.model = family == camsim::Family::Sony ? "SNC-P5" : "KX-R3";
        profile.firmware = "1.20";
        camsim::CameraServer server(profile);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        {
            kxc_HttpCommand cmd(builder_settings);
            KXC_CameraServerInfo r = record_for(server, family == camsim::Family::Sony ? u"SNC-P5" : u"");
            cmd.Connect(&r, r.host, r.port, r.address, r.user, r.password, 120000);
            ASSERT_EQ(cmd.OpenCameraServer(&r, nullptr), 1);
            // Taken before the close, which empties the client's id. The expected request further
            // down is built from this copy.
            const std::u16string id = cmd.connection_id();
            // Sony has no close request to send, so the call returns 0, but the id is cleared for
            // both families.
            EXPECT_EQ(cmd.VH_CloseCameraConnection(), family == camsim::Family::Sony ? 0 : 1);
            EXPECT_EQ(cmd.connection_id(), u"");
            // The close runs in the background and the call returns without waiting for it.
            // Counting or stopping the server before it is finished could miss the request.
            ASSERT_TRUE(platform::http::wait_background_requests(std::chrono::seconds(30)));
            size_t closes = 0;
            for (const auto& q : server.observation().requests()) {
                // Its own connection is challenged once, then answered.
                if (q.target.find("CloseCameraServer") == std::string::npos || !q.authorised) continue;
                ++closes;
                // The id already reads "connection_id=" and a value, so it follows the question
                // mark as it is, with no parameter name added.
                EXPECT_EQ(q.target, "/-qvhttp-01-/CloseCameraServer?" + narrow(id));
            }
            EXPECT_EQ(closes, family == camsim::Family::Sony ? 0u : 1u);
        }
        server.stop();
    }
}

}  // namespace

namespace {

// Replies the simulator cuts short, sends without a length or with a broken
// status line fail their operation clearly, and nothing is handed on.
TEST(SessionOpen, BrokenRepliesFailClearly) {
    camsim::ServerProfile profile;
    profile.model = "KX-R5i";
    camsim::CameraServer server(profile);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    kxc_HttpCommand cmd(builder_settings);
    KXC_CameraServerInfo r = record_for(server, u"");
    cmd.Connect(&r, r.host, r.port, r.address, r.user, r.password, 20000);
    // The session is opened before any fault is set, because the opening itself sends
    // GetSystemInfo, which the last fault matches. All the faults then run on this one session.
    ASSERT_EQ(cmd.OpenCameraServer(&r, nullptr), 1);
    const std::pair<camsim::FaultKind, const char*> faults[] = {
        {camsim::FaultKind::Truncate, "truncate"},
        {camsim::FaultKind::NoContentLength, "no content length"},
        {camsim::FaultKind::BadStatusLine, "bad status line"},
    };
    for (const auto& [kind, what] : faults) {
        SCOPED_TRACE(what);
        camsim::Fault f;
        f.kind = kind;
        f.match = "GetPanoramaImage";
        // The test relies on a fault being spent by the first matching request: the second call
        // below succeeds although nothing removes the fault.
        server.injectFault(f);
        std::unique_ptr<uint8_t[]> bytes;
        // Starts at -1 so that the 0 expected after the failure proves the call wrote it.
        int32_t size = -1;
        EXPECT_EQ(cmd.VH_GetPanoramaImage(r, 1, bytes, size), 0);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(size, 0);
        // The failed reply must not leave a request held by the client, or the next call could not
        // start afresh.
        EXPECT_FALSE(cmd.has_request());
        // The channel goes on working.
        EXPECT_EQ(cmd.VH_GetPanoramaImage(r, 1, bytes, size), 1);
        EXPECT_GT(size, 0);
    }
    camsim::Fault bad;
    bad.kind = camsim::FaultKind::BadStatusLine;
    bad.match = "GetSystemInfo";
    server.injectFault(bad);
    // A marker text: a failed version request must leave the caller's string as it was and not
    // clear it.
    std::u16string model = u"kept";
    EXPECT_EQ(cmd.GetServerVersion(r, model), 0);
    EXPECT_EQ(model, u"kept");
}

// With CR LF line ends the readers that end a line at CR see an empty line
// after each one, which ends their reading: the lists read as unreadable.
TEST(SessionOpen, CrLfBodiesDegradeAsDocumented) {
    camsim::ServerProfile profile;
    profile.model = "KX-R5i";
    profile.crlfBodies = true;
    camsim::CameraServer server(profile);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    kxc_HttpCommand cmd(builder_settings);
    KXC_CameraServerInfo r = record_for(server, u"");
    cmd.Connect(&r, r.host, r.port, r.address, r.user, r.password, 20000);
    ASSERT_EQ(cmd.OpenCameraServer(&r, nullptr), 1);
    // GetServerVersion is not called in this test, so the opening alone has filled server_model.
    EXPECT_EQ(narrow(r.server_model), "KX-R5i 1.1.0");  // the first line before its CR
    kxc_CameraNameMap names;
    int32_t count = 0;
    // The request itself succeeds, so the call returns 1. Only the count of -1 tells an unreadable
    // list from an empty one, which is why callers must look at both.
    EXPECT_EQ(cmd.VH_GetCameraList(&r, names, 1033, count), 1);
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(names.empty());
    // The port lines are read with a reader that skips the empty lines.
    std::u16string video, control;
    // The same line ends do no harm here: the control port must come back equal to the port the
    // simulator listens on.
    EXPECT_EQ(cmd.VH_GetCameraServerInfo(r, video, control), 1);
    EXPECT_EQ(narrow(control), std::to_string(server.port()));
}

}  // namespace
