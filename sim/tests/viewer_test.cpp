// The maker's servers as the viewer speaks to them, in process: the control
// right and moves per family, continuous-move notices, bare control.cgi
// items, the setting protocol's round trip and knobs, names in EUC-JP
// (checked by iconv) and malformed requests that change nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <vector>

#include "sim/http.h"
#include "sim/tests/sim_test_util.h"

namespace camsim {
namespace {

using test::get;
using test::RawClient;

std::string value_of(const std::string& text, const std::string& key) {
    size_t p = text.find(key);
    if (p == std::string::npos) return "<none>";
    p += key.size();
    return text.substr(p, text.find('\n', p) - p);
}

std::string open_session(CameraServer& s) {
    return value_of(get(s, "/-qvhttp-01-/OpenCameraServer").body, "connection_id=");
}

// Runs a shell command (fixed text of ours) with `input` on its standard input; its output.
std::string pipe_through(const std::string& command, const std::string& input) {
    char path[] = "/tmp/camsim-viewer-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) return {};
    (void)!::write(fd, input.data(), input.size());
    ::close(fd);
    std::string out;
    if (FILE* p = ::popen((command + " < " + path).c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    ::unlink(path);
    return out;
}

// Each family's forms of claim, move and release, as the viewer sends them.
struct FamilyForms {
    Family family;
    const char* claim;
    const char* move;  // pan to 100
    const char* release;
};
const FamilyForms kForms[] = {
    {Family::Classic, "GetCameraControl?connection_id=", "OperateCamera?pan=100&connection_id=",
     "ReleaseCameraControl?connection_id="},
    {Family::KxR3, "GetCameraControl?connection_id=", "OperateCamera?pan=100&connection_id=",
     "ReleaseCameraControl?connection_id="},
    {Family::KxR6, "claim.cgi?s=", "control.cgi?c=1&pan=100&s=", "yield.cgi?s="},
};

TEST(ViewerForms, ControlRightMoveReleaseAndRefusals) {
    for (const auto& f : kForms) {
        SCOPED_TRACE(family_name(f.family));
        auto server = test::start_server(test::profile_of(f.family));
        const std::string base = "/-qvhttp-01-/", id = open_session(*server);
        EXPECT_EQ(get(*server, base + f.move + id).header("Moonfield-Status"), "301 No Camera Control Right");
        EXPECT_EQ(get(*server, base + f.claim + id).header("Moonfield-Status"), "0");
        EXPECT_EQ(get(*server, base + f.move + id).header("Moonfield-Status"), "0");
        EXPECT_EQ(server->camera(1).pan, 100);
        EXPECT_EQ(get(*server, base + f.release + id).header("Moonfield-Status"), "0");
        // Another client holds the right: 301 until it is ours again.
        server->takeControlAsOther();
        EXPECT_EQ(get(*server, base + f.move + id).header("Moonfield-Status"), "301 No Camera Control Right");
        server->releaseControlAsOther();
        EXPECT_EQ(get(*server, base + "CloseCameraServer?connection_id=" + id).header("Moonfield-Status"), "0");
        EXPECT_EQ(get(*server, base + f.claim + id).header("Moonfield-Status"), "501 Unknown Connection ID");
        // Every reply logged with its status.
        auto log = server->observation().requests();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().moonfieldStatus, "501 Unknown Connection ID");
        EXPECT_EQ(log.back().status, 200);
    }
}

// Notices of a continuous move: 41 at the start and, while it runs, with the
// position it has reached; 42 at the stop with the position where it ended.
TEST(ViewerForms, ContinuousMovePushesItsPositionUntilTheStop42) {
    auto server = test::start_server(test::profile_of(Family::KxR3));
    const std::string id = open_session(*server), base = "/-qvhttp-01-/";
    auto notice = [&] { return get(*server, base + "GetNotice?timeout=5&connection_id=" + id); };
    get(*server, base + "GetCameraControl?connection_id=" + id);
    EXPECT_EQ(notice().header("Moonfield-Notice"), "31");
    ASSERT_EQ(get(*server, base + "OperateCameraEx?connection_id=" + id + "&pan_tilt=left").status, 200);
    EXPECT_EQ(server->moveState(1), "left");
    auto started = notice();
    EXPECT_EQ(started.header("Moonfield-Notice"), "41");
    auto running = notice();  // pushed while the camera moves on
    EXPECT_EQ(running.header("Moonfield-Notice"), "41");
    EXPECT_LT(std::stoi(value_of(running.body, "pan=")), std::stoi(value_of(started.body, "pan=")))
        << running.body;
    ASSERT_EQ(get(*server, base + "OperateCameraEx?connection_id=" + id + "&pan_tilt=stop").status, 200);
    EXPECT_EQ(server->moveState(1), "stop");
    test::Response stopped;
    for (int i = 0; i < 100 && stopped.header("Moonfield-Notice") != "42"; ++i) stopped = notice();
    ASSERT_EQ(stopped.header("Moonfield-Notice"), "42");
    EXPECT_EQ(value_of(stopped.body, "pan="),
              value_of(get(*server, base + "GetCameraInfo?camera_id=1").body, "pan_current_value="));
    // An unknown direction is refused and starts nothing; "&" alone is accepted.
    auto bad = get(*server, base + "OperateCameraEx?connection_id=" + id + "&pan_tilt=sideways");
    EXPECT_EQ(bad.body.rfind("--- Pelorin Moonfield Http Server Error ---\n", 0), 0u);
    EXPECT_EQ(server->moveState(1), "stop");
    EXPECT_EQ(get(*server, base + "OperateCameraEx?connection_id=" + id + "&").header("Moonfield-Status"), "0");
}

// Each family's continuous move: reads show the position advancing while it
// runs (reading does not stop it), and after the stop it stays where it ended.
TEST(ViewerForms, ContinuousMovesAdvanceUntilTheirStop) {
    struct Case {
        Family family;
        const char* claim;  // empty: no control right (Sony)
        const char* start;
        const char* stop;
        int axis;       // 0 pan, 1 tilt, 2 zoom
        int direction;  // the sign of the change
        const char* moving;
    };
    const Case cases[] = {
        {Family::Classic, "GetCameraControl?connection_id=", "OperateCameraEx?pan_tilt=right&connection_id=",
         "OperateCameraEx?pan_tilt=stop&connection_id=", 0, 1, "right"},
        {Family::KxR3, "GetCameraControl?connection_id=", "OperateCameraEx?zoom=tele&connection_id=",
         "OperateCameraEx?zoom=stop&connection_id=", 2, 1, "tele"},
        {Family::KxR6, "claim.cgi?s=", "control.cgi?tilt=down&s=", "control.cgi?tilt=stop&s=", 1, -1, "down"},
        {Family::Sony, "", "/command/ptzf.cgi?Move=left,8", "/command/ptzf.cgi?Move=stop,0", 0, -1, "left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(family_name(c.family));
        ServerProfile p = test::profile_of(c.family);
        p.cameras[0].zoom = 500;
        auto server = test::start_server(p);
        const bool sony = c.family == Family::Sony;
        const std::string base = "/-qvhttp-01-/", id = sony ? "" : open_session(*server);
        auto target = [&](const char* form) { return sony ? std::string(form) : base + form + id; };
        const std::string read = sony ? "/command/inquiry.cgi?inq=ptzf" : base + "GetCameraInfo?camera_id=1";
        auto position = [&](const test::Response& r) {
            if (sony) {
                const std::string v = value_of(r.body, "AbsolutePTZF=");
                return int(int16_t(std::stoul(v.substr(size_t(c.axis) * 5, 4), nullptr, 16)));
            }
            static const char* const kKeys[] = {
                "pan_current_value=", "tilt_current_value=", "zoom_current_value="};
            return std::stoi(value_of(r.body, kKeys[c.axis]));
        };
        if (*c.claim) get(*server, base + c.claim + id);
        const int before = position(get(*server, read));
        const auto started = get(*server, target(c.start));
        ASSERT_TRUE(started.status == 200 || started.status == 204) << started.status;
        ASSERT_TRUE(started.header("Moonfield-Status").empty() || started.header("Moonfield-Status") == "0");
        // Progress, not time: reads until the position has gone on past the first one read.
        const int first = position(get(*server, read));
        int later = first;
        for (int i = 0; i < 2000 && (later - first) * c.direction <= 0; ++i)
            later = position(get(*server, read));
        EXPECT_GT((first - before) * c.direction, 0);
        EXPECT_GT((later - first) * c.direction, 0);
        EXPECT_EQ(server->moveState(1), c.moving);
        get(*server, target(c.stop));
        EXPECT_EQ(server->moveState(1), "stop");
        const int ended = position(get(*server, read));
        EXPECT_GE((ended - later) * c.direction, 0);
        // A read the server holds 300 ms finds the camera where it stopped.
        server->injectFault(Fault{FaultKind::Delay, sony ? "inq=ptzf" : "GetCameraInfo", 1, 300, ""});
        EXPECT_EQ(position(get(*server, read)), ended);
        EXPECT_EQ(server->pendingFaults(), 0u);
    }
}

TEST(ViewerForms, BareControlItemsActOnTheSelectedCamera) {
    ServerProfile p = test::profile_of(Family::KxR6);
    p.cameras.resize(2);
    auto server = test::start_server(p);
    const std::string id = open_session(*server), base = "/-qvhttp-01-/";
    get(*server, base + "claim.cgi?s=" + id);
    RawClient stream(*server);
    stream.send(test::engine_request(base + "info.cgi?s=" + id + "&type=stream&timeout=30"));
    std::string first = stream.readUntil("c.2.ae.shutter.list==", 5000);
    EXPECT_NE(first.find("\nc.1==1\n"), std::string::npos);  // the selection under the viewer's key
    EXPECT_NE(first.find("\nc.2.pan.limit.min==-17000\n"), std::string::npos);
    EXPECT_EQ(get(*server, base + "SelectCamera?connection_id=" + id + "&camera_id=2").status, 200);
    // One block names the selection under both keys.
    EXPECT_NE(stream.readUntil("c:=2\n", 5000).find("c.1:=2\nc:=2\n"), std::string::npos);
    auto r = get(*server, base + "control.cgi?s=" + id + "&pan=left");
    EXPECT_EQ(r.header("Moonfield-Status"), "0");
    EXPECT_NE(r.body.find("c.2.pan=="), std::string::npos) << r.body;
    // The stream pushes the position as the camera moves on.
    std::vector<int> pushed;
    std::string text;
    for (int i = 0; i < 100 && pushed.size() < 2; ++i) {
        text += stream.readSome(5000);
        pushed.clear();
        for (size_t at = 0; (at = text.find("\nc.2.pan:=", at)) != std::string::npos; ++at)
            if (text.find('\n', at + 1) != std::string::npos)
                pushed.push_back(std::stoi(text.substr(at + 10)));
    }
    ASSERT_GE(pushed.size(), 2u) << text;
    EXPECT_LT(pushed[1], pushed[0]);
    EXPECT_EQ(server->moveState(2), "left");
    // Items move their own axis: a tilt joins the pan, one request moves both.
    get(*server, base + "control.cgi?s=" + id + "&tilt=up");
    EXPECT_EQ(server->moveState(2), "up_left");
    get(*server, base + "control.cgi?s=" + id + "&pan=stop&tilt=stop");
    EXPECT_EQ(server->moveState(2), "stop");
    get(*server, base + "control.cgi?s=" + id + "&pan=right&tilt=down");
    EXPECT_EQ(server->moveState(2), "down_right");
    EXPECT_EQ(get(*server, base + "control.cgi?s=" + id + "&wb=fluorescent_h&ae.brightness=2&").status, 200);
    EXPECT_EQ(server->r6Item("c.2.wb"), "fluorescent_h");
    EXPECT_EQ(server->r6Item("c.2.ae.brightness"), "2");
}

// The older forms take the backlight with the position (the viewer's R61 form
// sends it with the focus); the session protocol sets it by an item of its own.
TEST(ViewerForms, OlderFormsTakeTheBacklightWithThePosition) {
    struct Case {
        Family family;
        const char* query;
        bool taken;
    };
    const Case cases[] = {
        {Family::Classic, "&camera_id=1&pan=100&back_light=ON", true},
        {Family::KxR3,
         "&camera_id=1&pan=100&tilt=-562&zoom=300&back_light=ON&focus_mode=manual&focus_value=55", true},
        {Family::KxR3, "&pan=100&back_light=on", false},  // "ON" or "OFF" only
        {Family::KxR6, "&pan=100&back_light=ON", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(family_name(c.family)) + c.query);
        auto server = test::start_server(test::profile_of(c.family));
        const std::string id = open_session(*server), base = "/-qvhttp-01-/";
        get(*server,
            base + (c.family == Family::KxR6 ? "claim.cgi?s=" : "GetCameraControl?connection_id=") + id);
        auto r = get(*server, base + "OperateCamera?connection_id=" + id + c.query);
        EXPECT_EQ(r.body.rfind("--- Pelorin Moonfield Http Server Error ---\n", 0) == 0, !c.taken) << r.body;
        EXPECT_EQ(server->camera(1).backlight, c.taken);
        EXPECT_EQ(server->camera(1).pan, c.taken ? 100 : 0);
        if (c.family != Family::KxR6) {
            EXPECT_EQ(value_of(get(*server, base + "GetCameraInfo?camera_id=1").body, "back_light="),
                      c.taken ? "ON" : "OFF");
        }
    }
}

// Every item of the camera-side motion detection: read, written with values
// of their own ranges, read again.
TEST(ViewerForms, SettingProtocolKeepsEveryWrittenItem) {
    auto server = test::start_server(test::profile_of(Family::KxR3));
    const std::string read =
        "/admin/-set-?em=1&lg=english&el=oa00,oa01,ob00,ob01,ob02,ob03,ob04,ob05,ob06,ob07,ob08,oc00,oc01,oc02,"
        "oc03,oc04,oc05,oc06,oc07,od00,od01,od02,od03,od04,od05,od10,od11,od20,od21";
    auto before = get(*server, read).body;
    ASSERT_EQ(before.rfind("Status=0\n", 0), 0u);
    std::map<std::string, std::string> want;
    std::string write = "/admin/-set-?em=1&lg=english";
    struct Range {
        const char* item;
        int value;
    };
    // A value per item inside its range; area items differ per area.
    const Range ranges[] = {{"oa00", 1}, {"oa01", 1}, {"od00", 1}, {"od02", 1}, {"od01", 0}, {"od03", 4},
                            {"od04", 10}, {"od05", 600}, {"od10", 1}, {"od11", 20}, {"od20", 1}, {"od21", 19}};
    for (const auto& r : ranges) {
        want["Val" + std::string(r.item)] = std::to_string(r.value);
        write += "&" + std::string(r.item) + "=" + std::to_string(r.value);
    }
    const Range area[] = {{"ob00", 1},  {"ob02", -7}, {"ob03", 14}, {"ob04", 50}, {"ob06", -3},
                          {"ob07", 14}, {"ob08", 50}, {"oc00", 0},  {"oc01", 50}, {"oc02", 70},
                          {"oc03", 71}, {"oc04", 51}, {"oc05", 247}, {"oc06", 4791}, {"oc07", 91}};
    for (int k = 0; k <= 8; ++k)
        for (const auto& r : area) {
            const bool flag = std::string(r.item) == "ob00";
            const int v = flag ? k % 2 : r.value < 0 ? r.value + k % 4 : r.value + k;
            const std::string key = std::string(r.item) + "-" + std::to_string(k);
            want["Val" + key] = std::to_string(v);
            write += "&" + key + "=" + std::to_string(v);
        }
    auto w = get(*server, write);
    ASSERT_EQ(w.body.rfind("Status=0\n", 0), 0u) << w.body;
    EXPECT_EQ(get(*server, "/admin/-set-?em=1&lg=english&pt=4").body, "Status=0\n");
    auto after = get(*server, read).body;
    for (const auto& [key, value] : want) EXPECT_EQ(value_of(after, key + "="), value) << key;
    EXPECT_NE(after, before);
    EXPECT_EQ(get(*server, "/admin/-set-?em=1&lg=english&pt=5").body, "Status=0\n");
}

TEST(ViewerForms, SettingKnobsAndNamesInTheirEncodings) {
    NVR_REQUIRE_TOOL("iconv");
    ServerProfile p = test::profile_of(Family::KxR3);
    p.cameras.resize(2);
    p.cameras[0].name = "Gate";
    p.cameras[0].nameJa = "\xE9\x96\x80";  // UTF-8 of the Japanese "gate"
    p.cameras[1].nameJa = "\xE5\xBA\xAD\xE5\x9C\x92";
    auto server = test::start_server(p);
    auto body = get(*server, "/config/-set-?em=1&lg=japanese&el=db01,db02").body;
    const std::pair<const char*, std::string> names[] = {{"Valdb01-0=", "Gate"},
                                                         {"Valdb01-1=", "Camera 2"},
                                                         {"Valdb02-0=", "\xE9\x96\x80"},
                                                         {"Valdb02-1=", "\xE5\xBA\xAD\xE5\x9C\x92"}};
    for (const auto& [key, name] : names)
        EXPECT_EQ(pipe_through("iconv -f EUC-JP -t UTF-8", http_url_decode(value_of(body, key))), name) << key;

    ServerProfile conflict = test::profile_of(Family::KxR3, "127.0.0.3");
    conflict.settingConflict = true;
    auto busy = test::start_server(conflict);
    EXPECT_EQ(get(*busy, "/admin/-set-?em=1&lg=english&oa00=1").body,
              "Status=1\nServerError=5:Conflict+CGI+access\n");
}

// A malformed request is refused and changes nothing.
TEST(ViewerForms, MalformedRequestsChangeNoState) {
    auto server = test::start_server(test::profile_of(Family::KxR6));
    const std::string id = open_session(*server), base = "/-qvhttp-01-/";
    get(*server, base + "claim.cgi?s=" + id);
    const std::string state = get(*server, "/admin/-set-?em=1&lg=english&el=oa00,ob02").body;
    struct Case {
        std::string target;
        int status;  // 400, or 200 with the error page
    };
    const Case cases[] = {
        {base + "control.cgi?s=" + id + "&c.1.wb=auto&c.1.nosuch=1", 200},
        {base + "control.cgi?s=" + id + "&c=5&pan=10", 200},
        {base + "control.cgi?s=" + id + "&pan=10&focus.value=x", 200},
        {base + "OperateCamera?connection_id=" + id + "&pan=10&back_light=ON", 200},
        {base + "SelectCamera?connection_id=" + id + "&camera_id=3", 200},
        {base + "control.cgi?s=" + id + "&pan=%G1", 400},
        {base + "control.cgi?s=" + id + "&pan=10&x=" + std::string(9000, 'a'), 400},
        {"/admin/-set-?em=1&lg=english&oa00=1&ob02-3=5", 200},
        {"/admin/-set-?em=1&lg=english&oa00=1&zz99=1", 200},
    };
    for (const auto& c : cases) {
        auto r = get(*server, c.target);
        EXPECT_EQ(r.status, c.status) << c.target.substr(0, 80);
        if (c.status == 200 && c.target.find("-set-") == std::string::npos) {
            EXPECT_EQ(r.body.rfind("--- Pelorin Moonfield Http Server Error ---\n", 0), 0u) << c.target;
        }
        if (c.target.find("-set-") != std::string::npos) {
            EXPECT_EQ(r.body, "Status=1\n") << c.target;
        }
    }
    EXPECT_EQ(server->camera(1).pan, 0);
    EXPECT_EQ(server->camera(1).whiteBalance, "auto");
    EXPECT_EQ(server->selectedCamera(), 1);
    EXPECT_EQ(get(*server, "/admin/-set-?em=1&lg=english&el=oa00,ob02").body, state);
}

TEST(ViewerForms, CrlfKnobShowsTheDocumentedDegradation) {
    ServerProfile p = test::profile_of(Family::Classic);
    p.crlfBodies = true;
    auto server = test::start_server(p);
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetSystemInfo").body,
              "version=KX-R5i 1.1.0\r\ncamera_control_scheduling=1/0\r\n");
    // UTF-16 lists get 00 0D 00 0A.
    auto list = get(*server, "/-qvhttp-01-/GetCameraList?language=English&character_set=unicode").body;
    EXPECT_NE(list.find(std::string("\0\r\0\n", 4)), std::string::npos);
}

}  // namespace
}  // namespace camsim
