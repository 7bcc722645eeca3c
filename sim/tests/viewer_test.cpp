// The maker's servers as the viewer speaks to them, in process: the control
// right and moves per family, continuous-move notices, bare control.cgi
// items, the setting protocol's round trip and knobs, names in EUC-JP
// (checked by iconv) and malformed requests that change nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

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

TEST(ViewerForms, ContinuousMoveGivesNotice41ThenItsStop42) {
    auto server = test::start_server(test::profile_of(Family::KxR3));
    const std::string id = open_session(*server), base = "/-qvhttp-01-/";
    get(*server, base + "GetCameraControl?connection_id=" + id);
    EXPECT_EQ(get(*server, base + "GetNotice?timeout=5&connection_id=" + id).header("Moonfield-Notice"), "31");
    ASSERT_EQ(get(*server, base + "OperateCameraEx?connection_id=" + id + "&pan_tilt=left").status, 200);
    EXPECT_EQ(server->moveState(1), "left");
    auto moving = get(*server, base + "GetNotice?timeout=5&connection_id=" + id);
    EXPECT_EQ(moving.header("Moonfield-Notice"), "41");
    ASSERT_EQ(get(*server, base + "OperateCameraEx?connection_id=" + id + "&pan_tilt=stop").status, 200);
    EXPECT_EQ(server->moveState(1), "stop");
    auto stopped = get(*server, base + "GetNotice?timeout=5&connection_id=" + id);
    EXPECT_EQ(stopped.header("Moonfield-Notice"), "42");
    EXPECT_LT(std::stoi(value_of(stopped.body, "pan=")), 0) << stopped.body;  // it moved left
    // An unknown direction is refused and starts nothing; "&" alone is accepted.
    auto bad = get(*server, base + "OperateCameraEx?connection_id=" + id + "&pan_tilt=sideways");
    EXPECT_EQ(bad.body.rfind("--- Pelorin Moonfield Http Server Error ---\n", 0), 0u);
    EXPECT_EQ(server->moveState(1), "stop");
    EXPECT_EQ(get(*server, base + "OperateCameraEx?connection_id=" + id + "&").header("Moonfield-Status"), "0");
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
    EXPECT_NE(stream.readUntil("c.2.pan:=", 5000).find("c.2.pan:="), std::string::npos);
    EXPECT_EQ(server->moveState(2), "left");
    EXPECT_EQ(get(*server, base + "control.cgi?s=" + id + "&wb=fluorescent_h&ae.brightness=2&").status, 200);
    EXPECT_EQ(server->r6Item("c.2.wb"), "fluorescent_h");
    EXPECT_EQ(server->r6Item("c.2.ae.brightness"), "2");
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
        {base + "SelectCamera?connection_id=" + id + "&camera_id=3", 200},
        {base + "control.cgi?s=" + id + "&pan=%G1", 400},
        {base + "control.cgi?s=" + id + "&pan=10&x=" + std::string(9000, 'a'), 400},
        {"/admin/-set-?em=1&lg=english&oa00=1&ob02-3=5", 200},
        {"/admin/-set-?em=1&lg=english&oa00=1&zz99=1", 200},
    };
    for (const auto& c : cases) {
        auto r = get(*server, c.target);
        EXPECT_EQ(r.status, c.status) << c.target.substr(0, 80);
        if (c.status == 200 && c.target.find("-set-") == std::string::npos)
            EXPECT_EQ(r.body.rfind("--- Pelorin Moonfield Http Server Error ---\n", 0), 0u) << c.target;
        if (c.target.find("-set-") != std::string::npos) EXPECT_EQ(r.body, "Status=1\n") << c.target;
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
