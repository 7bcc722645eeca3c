// The camera tools' side of the maker's servers, in process: the golden
// request sequences of the preset and view restriction tools played as raw
// requests, one view restriction for both setting forms and for
// CameraPosition, and CameraPosition's selections, notices and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/panorama.h"
#include "sim/request_order.h"
#include "sim/tests/sim_test_util.h"

namespace camsim::test {
namespace {

ServerProfile tools_profile(const char* name, Family family = Family::KxR6) {
    ServerProfile p = profile_of(family);
    EXPECT_TRUE(apply_tool_profile(p, name)) << name;
    return p;
}

// The value of the line `key` ("camera_id=") in a body of lines; "<none>" without it.
std::string line_value(const std::string& body, const std::string& key) {
    size_t at = 0;
    if (body.compare(0, key.size(), key) != 0) {
        at = body.find("\n" + key);
        if (at == std::string::npos) return "<none>";
        ++at;
    }
    const size_t start = at + key.size();
    return body.substr(start, body.find('\n', start) - start);
}

// The targets the server logged from entry `from` on.
std::vector<std::string> targets_since(CameraServer& s, size_t from) {
    std::vector<std::string> out;
    const auto log = s.observation().requests();
    for (size_t i = from; i < log.size(); ++i) out.push_back(log[i].target);
    return out;
}

void expect_order(CameraServer& s, size_t from, OrderScript script) {
    std::string why;
    EXPECT_TRUE(order_matches(targets_since(s, from), golden_order(script), false, why))
        << order_script_name(script) << ": " << why;
}

// The preset and view restriction tools start, apply, save and close as the
// golden tables say; the camera's replies and store are what the tools read.
TEST(ToolRequests, GoldenSequencesLeaveTheStoreAndReplies) {
    auto server = start_server(tools_profile("dome"));
    CameraServer& s = *server;
    const std::string set = "/admin/-set-?lg=en&em=2&", http = "/-qvhttp-01-/";
    auto body = [&](const std::string& target) { return get(s, target).body; };
    const std::string probe =
        set +
        "el=cb00,ce00,cg00,fb00,fc00,hb00,hb10,hp10,oa00,ra04,ra05,db11,db12,db13,db14,ra06,so11,sp11,oj11,"
        "db20,ea09,ec11&tl=cb00,ce00,cg00,fb00,fc00,hb00,hb10,hp10,oa00,ra04,ra05,db11,db12,db13,db14,ra06,"
        "so11,sp11,oj11,db20,ea09,ec11";
    const std::string ranges =
        http +
        "GetCameraInfo?camera_id=1&item=camera_type&item=zoom_tele_end&item=zoom_wide_end&"
        "item=pan_left_end&item=pan_right_end&item=tilt_up_end&item=tilt_down_end";
    const std::string cameraKeys = set + "el=db00-0,db07-0,db20-0,db21-0,db22-0,db23-0,db24-0,db25-0,db26-0";
    const std::string rangeLines =
        "camera_type=SIM-PTZ\nzoom_tele_end=250\nzoom_wide_end=5500\npan_left_end=-17500\npan_right_end="
        "17500\n"
        "tilt_up_end=1000\ntilt_down_end=-9000\n";

    // PositionSetup's start.
    size_t from = s.observation().requests().size();
    EXPECT_EQ(body(set + "pt=1"), "Status=0\nEND\n");
    const std::string capabilities = body(probe);
    for (const char* line :
         {"Valec11=1%3A3%3A10%2C2%3A3%3A10\n", "Valdb20=0\n", "Typdb11=fixed%28%2D175%2E00%2C175%2E00%29\n",
          "Typdb20=int%280%2C1%29\n", "Typea09=int%280%2C3%29\n", "Valra04=20\n"})
        EXPECT_NE(capabilities.find(line), std::string::npos) << line << capabilities;
    EXPECT_EQ(body(set + "el=ra00"), "Status=0\nValra00=KX%2DR6\nEND\n");
    EXPECT_EQ(body(set + "el=ra04"), "Status=0\nValra04=20\nEND\n");
    EXPECT_EQ(body(set + "el=ra03"), "Status=0\nValra03=1\nEND\n");
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i),
                          reply = body(set + "el=ea00-" + n + ",ea01-" + n + ",ea02-" + n + ",ea03-" + n +
                                       ",ea04-" + n + ",ea05-" + n + ",ea06-" + n + ",ea07-" + n + ",ea09-" +
                                       n + ",ea10-" + n);
        if (i == 0)
            EXPECT_EQ(reply,
                      "Status=0\nValea00-0=1\nValea01-0=Gate\nValea02-0=\nValea03-0=0\nValea04-0=%2D45%2E00\n"
                      "Valea05-0=%2D10%2E00\nValea06-0=40%2E00\nValea07-0=0\nValea09-0=0\nValea10-0=\nEND\n");
        else
            EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 12) << reply;
    }
    EXPECT_EQ(body(set + "el=db11-0,db12-0,db13-0,db14-0,db27-0,db28-0"),
              "Status=0\nValdb11-0=0%2E00\nValdb12-0=0%2E00\nValdb13-0=55%2E00\nValdb14-0=0\nValdb27-0=0\n"
              "Valdb28-0=\nEND\n");
    EXPECT_EQ(body(set + "el=ec10,ec11"), "Status=0\nValec10=0\nValec11=1%3A3%3A10%2C2%3A3%3A10\nEND\n");
    EXPECT_EQ(body(cameraKeys),
              "Status=0\nValdb00-0=1\nValdb07-0=1\nValdb20-0=0\nValdb21-0=\nValdb22-0=\n"
              "Valdb23-0=\nValdb24-0=\nValdb25-0=\nValdb26-0=\nEND\n");
    const std::string info = body(http + "GetPanoramaInfo?camera_id=1");
    EXPECT_EQ(std::count(info.begin(), info.end(), '\n'), 19) << info;
    const Response picture = get(s, http + "GetPanoramaImage?camera_id=1");
    EXPECT_EQ(picture.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(line_value(info, "image_size="), std::to_string(picture.body.size()));
    EXPECT_EQ(body(ranges), rangeLines);
    EXPECT_EQ(line_value(body(http + "GetCameraInfoEx?camera_id=1"), "digital_zoom_boundary="), "250");
    EXPECT_EQ(body(ranges), rangeLines);
    EXPECT_EQ(body(set + "el=db03"), "Status=0\nValdb03=0\nEND\n");
    expect_order(s, from, OrderScript::PositionSetupStart);

    // Its writes, in effect at once; the save keeps them past the close.
    struct Write {
        OrderScript script;
        std::string query;
        std::vector<std::pair<const char*, const char*>> stored;
    };
    const Write writes[] = {
        {OrderScript::PresetApply,
         "ea00-2=1&ea01-2=Gate&ea03-2=0&ea04-2=12%2E34&ea05-2=%2D5%2E00&ea06-2=30%2E00&ea07-2=2&ea09-2=3&"
         "ea10-2=",
         {{"ea01-2", "Gate"},
          {"ea04-2", "12.34"},
          {"ea05-2", "-5.00"},
          {"ea06-2", "30.00"},
          {"ea07-2", "2"},
          {"ea09-2", "3"},
          {"ea10-2", ""}}},
        {OrderScript::HomeApply,
         "db11-0=10%2E00&db12-0=%2D20%2E00&db13-0=2%2E50&db14-0=2&db27-0=3&db28-0=120",
         {{"db11-0", "10.00"}, {"db13-0", "2.50"}, {"db27-0", "3"}, {"db28-0", "120"}}},
        {OrderScript::RestrictionApply,
         "db20-0=1&db21-0=30%2E00&db22-0=&db23-0=%2D90%2E00&db24-0=90%2E00&db25-0=&db26-0=",
         {{"db20-0", "1"}, {"db21-0", "30.00"}, {"db22-0", ""}, {"db23-0", "-90.00"}}},
        {OrderScript::TourApply,
         "ec10=1&ec11=4%3A39%3A15%2C2%3A3%3A10",
         {{"ec10", "1"}, {"ec11", "4:39:15,2:3:10"}}},
    };
    for (const Write& w : writes) {
        from = s.observation().requests().size();
        EXPECT_EQ(body(set + w.query), "Status=0\nEND\n") << w.query;
        expect_order(s, from, w.script);
        for (auto [name, value] : w.stored) EXPECT_EQ(s.settingValue(name), value) << name;
    }
    from = s.observation().requests().size();
    EXPECT_EQ(body(set + "pt=4"), "Status=0\nEND\n");
    expect_order(s, from, OrderScript::SettingSave);
    from = s.observation().requests().size();
    EXPECT_EQ(body(set + "pt=5"), "Status=0\nEND\n");
    expect_order(s, from, OrderScript::SettingClose);
    EXPECT_EQ(s.settingValue("ec11"), "4:39:15,2:3:10");
    EXPECT_EQ(s.settingValue("db21-0"), "30.00");

    // LimitSetup's start sees what was saved: the preset and the restriction.
    from = s.observation().requests().size();
    EXPECT_EQ(body(set + "pt=1"), "Status=0\nEND\n");
    body(probe);
    EXPECT_EQ(body(set + "el=ra04"), "Status=0\nValra04=20\nEND\n");
    EXPECT_EQ(body(set + "el=ra03"), "Status=0\nValra03=1\nEND\n");
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i),
                          reply = body(set + "el=ea00-" + n + ",ea01-" + n + ",ea02-" + n + ",ea03-" + n +
                                       ",ea04-" + n + ",ea05-" + n + ",ea06-" + n + ",ea07-" + n);
        if (i == 2)
            EXPECT_NE(reply.find("Valea04-2=12%2E34\nValea05-2=%2D5%2E00\nValea06-2=30%2E00\n"),
                      std::string::npos);
    }
    EXPECT_EQ(body(set + "el=db11-0,db12-0,db13-0,db14-0"),
              "Status=0\nValdb11-0=10%2E00\nValdb12-0=%2D20%2E00\nValdb13-0=2%2E50\nValdb14-0=2\nEND\n");
    EXPECT_EQ(line_value(body(cameraKeys), "Valdb21-0="), "30%2E00");
    body(http + "GetPanoramaInfo?camera_id=1");
    body(http + "GetPanoramaImage?camera_id=1");
    EXPECT_EQ(body(ranges), rangeLines);
    expect_order(s, from, OrderScript::LimitSetupStart);
}

// One view restriction: the tools' form writes it, the viewer's form and the
// viewer's camera information read it, CameraPosition keeps to it; a close
// takes it back; the viewer's form writes it for the tools to read.
TEST(ToolRequests, ViewRestrictionIsOneForBothFormsAndTheCamera) {
    auto server = start_server(tools_profile("dome"));
    CameraServer& s = *server;
    const std::string set = "/admin/-set-?lg=en&em=2&";
    const std::string id = line_value(get(s, "/-qvhttp-01-/OpenCameraServer").body, "connection_id=");
    auto limits = [&] {
        const std::string info =
            get(s, "/-qvhttp-01-/GetCameraInfo?connection_id=" + id + "&camera_id=1").body;
        std::string out;
        for (const char* key : {"pan_left_limit=", "pan_right_limit=", "tilt_up_limit=", "tilt_down_limit=",
                                "zoom_tele_limit=", "zoom_wide_limit="})
            out += line_value(info, key) + " ";
        return out;
    };
    auto move = [&](const std::string& query) {
        return get(s, "/-qvhttp-01-/CameraPosition?camera_id=1&" + query).header("Moonfield-Status");
    };
    EXPECT_EQ(limits(), "-17500 17500 1000 -9000 250 5500 ");
    EXPECT_EQ(get(s, set + "pt=1").body, "Status=0\nEND\n");
    EXPECT_EQ(get(s, set + "db20-0=1&db21-0=0%2E00&db24-0=10%2E00&db25-0=5%2E00").body, "Status=0\nEND\n");
    EXPECT_EQ(limits(), "-17500 1000 0 -9000 500 5500 ");
    EXPECT_EQ(get(s, "/admin/-set-?em=1&lg=english&el=db20,db21,db24").body,
              "Status=0\nValdb20-0=1\nValdb21-0=0.00\nValdb24-0=10.00\n");
    // The view frame must lie inside: at zoom 10.00 its half width is 5.00 and half height 3.76.
    EXPECT_EQ(move("pan=1500&tilt=-1000&zoom=1000"), "302");
    EXPECT_EQ(move("pan=500&tilt=-376&zoom=1000"), "0");
    EXPECT_EQ(move("pan=501&tilt=-376&zoom=1000"), "302");
    EXPECT_EQ(move("pan=0&tilt=-374&zoom=1000"), "302");
    EXPECT_EQ(move("pan=0&tilt=-1000&zoom=499"), "302");
    EXPECT_EQ(s.camera(1).pan, 500);
    const auto log = s.positionLog();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].pan, 1500);
    EXPECT_EQ(log[0].moonfieldStatus, 302);
    EXPECT_EQ(log[1].moonfieldStatus, 0);
    // The close takes the unsaved restriction back.
    EXPECT_EQ(get(s, set + "pt=5").body, "Status=0\nEND\n");
    EXPECT_EQ(limits(), "-17500 17500 1000 -9000 250 5500 ");
    EXPECT_EQ(move("pan=1500"), "0");
    // The viewer's form writes, the tools read.
    EXPECT_EQ(get(s, "/admin/-set-?em=1&lg=english&db20-0=1&db23-0=-20.00").body,
              "Status=0\nValdb20-0=1\nValdb23-0=-20.00\n");
    EXPECT_EQ(get(s, set + "el=db20-0,db23-0").body, "Status=0\nValdb20-0=1\nValdb23-0=%2D20%2E00\nEND\n");
    EXPECT_EQ(limits(), "-2000 17500 1000 -9000 250 5500 ");
    // The session protocol's first block names the same limits.
    RawClient stream(s);
    stream.send(engine_request("/-qvhttp-01-/info.cgi?s=" + id + "&type=stream&timeout=90"));
    const std::string first = stream.readUntil("m.1.name.asc==", 5000);
    EXPECT_NE(first.find("c.1.pan.limit.min==-2000\nc.1.pan.limit.max==17500\n"), std::string::npos) << first;
}

// "Four cameras": CameraPosition with a camera alone selects it (notice 43
// and the info stream's selection block), moves only cameras the tools may
// steer, holds each axis to the camera's ends and refuses bad values.
TEST(ToolRequests, CameraPositionSelectsMovesAndRefuses) {
    auto server = start_server(tools_profile("four-cameras"));
    CameraServer& s = *server;
    const std::string http = "/-qvhttp-01-/";
    const std::string viewer = line_value(get(s, http + "OpenCameraServer").body, "connection_id=");
    const std::string session = line_value(get(s, http + "OpenCameraServer").body, "connection_id=");
    RawClient stream(s);
    stream.send(engine_request(http + "info.cgi?s=" + session + "&type=stream&timeout=90"));
    EXPECT_NE(stream.readUntil("v.list==", 5000).find("c==2\n"), std::string::npos);
    auto notice = [&] {
        const Response r = get(s, http + "GetNotice?connection_id=" + viewer + "&timeout=5");
        return r.header("Moonfield-Notice") + ":" + r.body;
    };
    EXPECT_EQ(line_value(get(s, http + "CameraPosition?").body, "camera_id="), "2");
    for (const char* camera : {"1", "2"}) {
        const Response r = get(s, http + "CameraPosition?camera_id=" + camera);
        EXPECT_EQ(r.header("Moonfield-Status"), "0");
        EXPECT_EQ(line_value(r.body, "camera_id="), camera);
        EXPECT_EQ(notice(), std::string("43:camera_id=") + camera + "\n");
        const std::string previous = camera[0] == '1' ? "2" : "1";
        const std::string block = "c." + previous + ":=" + camera + "\nc:=" + camera + "\n";
        EXPECT_NE(stream.readUntil(block, 5000).find(block), std::string::npos) << block;
    }
    // Camera 2 has no camera, camera 3 cannot be steered, camera 4 is disabled.
    for (const char* camera : {"2", "3", "4"}) {
        const Response r = get(s, http + "CameraPosition?camera_id=" + std::string(camera) + "&pan=100");
        EXPECT_EQ(r.header("Moonfield-Status"), "302") << camera;
        EXPECT_EQ(r.body.rfind("--- Pelorin Moonfield Http Server Error ---\n", 0), 0u) << camera;
    }
    EXPECT_EQ(s.selectedCamera(), 2);  // a refused request changes nothing
    const Response moved =
        get(s, http +
                   "CameraPosition?camera_id=1&pan=99999&tilt=-0500&zoom=1000&back_light=2&"
                   "focus_mode=manual&focus_value=7");
    EXPECT_EQ(moved.body,
              "camera_id=1\npan_current_value=17500\ntilt_current_value=-500\nzoom_current_value=1000\n"
              "back_light=ON\nfocus_mode=manual\nfocus_value=7\nfocus_current_value=7\n");
    EXPECT_EQ(notice(), "43:camera_id=1\n");
    EXPECT_EQ(notice().substr(0, 3), "42:");
    EXPECT_EQ(get(s, http + "CameraPosition?").body, moved.body);
    const auto log = s.positionLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].pan, 17500);
    EXPECT_EQ(log[3].moonfieldStatus, 0);
    for (const char* bad :
         {"camera_id=5", "camera_id=1&pan=1e3", "camera_id=1&focus_mode=dome", "back_light=3"}) {
        const Response r = get(s, http + "CameraPosition?" + bad);
        EXPECT_EQ(r.header("Moonfield-Status"), "500") << bad;
    }
    EXPECT_EQ(get(s, http + "GetCameraInfo?camera_id=2&item=camera_type&item=pan_left_end").body,
              "camera_type=none\npan_left_end=-17500\n");
}

// The tools' reads name no session at all and pass on a strict server too;
// an empty session id there still answers 501.
TEST(ToolRequests, SessionlessReadsPassWhateverTheLenienceKnobSays) {
    ServerProfile p = tools_profile("dome");
    p.lenientSessions = false;
    auto server = start_server(p);
    for (const char* target : {"GetCameraInfo?camera_id=1&item=camera_type", "GetCameraInfoEx?camera_id=1",
                               "GetPanoramaInfo?camera_id=1", "GetPanoramaImage?camera_id=1", "CameraPosition?"})
        EXPECT_EQ(get(*server, std::string("/-qvhttp-01-/") + target).header("Moonfield-Status"), "0") << target;
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetCameraInfo?connection_id=&camera_id=1").header("Moonfield-Status"),
              "501 Unknown Connection ID");
}

// A user without access privilege signs in and gets 403 to everything; the
// request log names each request's user. The controls set a camera's
// position (held to its ends) and the selected camera.
TEST(ToolRequests, NoPrivilegeUserAndTheControls) {
    ServerProfile p = tools_profile("dome");
    p.limitedUser = "guest", p.limitedPassword = "visit";
    auto server = start_server(p);
    CameraServer& s = *server;
    const std::string read = "/admin/-set-?lg=en&em=2&el=ra04";
    EXPECT_EQ(get(s, read).status, 200);
    EXPECT_EQ(get(s, read, basic("guest", "visit")).status, 403);
    EXPECT_EQ(get(s, "/-qvhttp-01-/CameraPosition?", basic("guest", "visit")).status, 403);
    EXPECT_EQ(get(s, read, basic("guest", "wrong")).status, 401);
    const auto log = s.observation().requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].user, "admin");
    EXPECT_EQ(log[1].user, "guest");
    EXPECT_TRUE(log[1].authorised);
    EXPECT_FALSE(log[3].authorised);

    s.setPosition(1, 20000, -500, 100);
    EXPECT_EQ(get(s, "/-qvhttp-01-/CameraPosition?").body,
              "camera_id=1\npan_current_value=17500\ntilt_current_value=-500\nzoom_current_value=250\n"
              "back_light=OFF\nfocus_mode=auto\nfocus_value=0\nfocus_current_value=0\n");
    ServerProfile four = tools_profile("four-cameras");
    auto other = start_server(four);
    other->selectCamera(3);
    EXPECT_EQ(line_value(get(*other, "/-qvhttp-01-/CameraPosition?").body, "camera_id="), "3");
}

}  // namespace
}  // namespace camsim::test

namespace camsim::test {
namespace {

// The panorama tool's connection is one per server and ends 60 s after its
// last request, on the lease clock the control moves, even where other
// sessions never idle: a second panorama client is refused while the lease
// holds and admitted once 60 s pass unused.
TEST(ToolRequests, PanoramaConnectionLeaseEndsSixtySecondsUnused) {
    ServerProfile p = tools_profile("dome");
    p.sessionIdleMs = 0;
    auto server = start_server(p);
    CameraServer& s = *server;
    const std::string http = "/-qvhttp-01-/", open = http + "OpenCameraServer?client_version=panorama";
    const std::string first = line_value(get(s, open).body, "connection_id=");
    ASSERT_EQ(first.size(), 16u);
    struct Step {
        int64_t aheadMs;  // the lease clock moves this far ahead first
        bool useFirst;    // then the first connection makes a request
        bool admitted;    // a second panorama client then gets a connection
    };
    // 55 s: a margin for the real time a request takes on a loaded machine.
    const Step steps[] = {{55000, false, false}, {0, true, false}, {55000, false, false}, {5000, false, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.aheadMs);
        s.advanceLeaseClock(step.aheadMs);
        if (step.useFirst) EXPECT_EQ(get(s, http + "GetCameraControl?connection_id=" + first).status, 200);
        const std::string reply = get(s, open).body;
        EXPECT_EQ(reply.find("connection_id="), step.admitted ? 0u : std::string::npos) << reply;
        if (!step.admitted) EXPECT_NE(reply.find("Panorama Connection In Use"), std::string::npos) << reply;
    }
}

}  // namespace
}  // namespace camsim::test
