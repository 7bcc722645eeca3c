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
    // A pipe opened by popen for reading carries only the command's output, so the input goes
    // through a temporary file that the shell redirects. The array must be writable, because
    // mkstemp replaces the X's with the name it chose.
    char path[] = "/tmp/camsim-viewer-XXXXXX";
    int fd = ::mkstemp(path);
    // A failure gives an empty string, as does a popen that fails below; comparing with the
    // expected non-empty text then reports it.
    if (fd < 0) return {};
    (void)!::write(fd, input.data(), input.size());
    ::close(fd);
    // The bytes are appended with their count, so output holding NUL bytes or cut inside a
    // multi-byte character at a buffer's end still comes out whole.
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
    // Every form ends with the parameter that takes the session id, so a request is the base path,
    // the form and the id joined in that order.
    Family family;
    const char* claim;
    const char* move;  // pan to 100
    const char* release;
};
// Sony and Axis are absent, as they are asked at paths of their own without a session id.
const FamilyForms kForms[] = {
    {Family::Classic, "GetCameraControl?connection_id=", "OperateCamera?pan=100&connection_id=",
     "ReleaseCameraControl?connection_id="},
    {Family::KxR3, "GetCameraControl?connection_id=", "OperateCamera?pan=100&connection_id=",
     "ReleaseCameraControl?connection_id="},
    {Family::KxR6, "claim.cgi?s=", "control.cgi?c=1&pan=100&s=", "yield.cgi?s="},
};

// Walks one session through refusal, claim, move, release, loss of the right to another client,
// and closing. The order matters: the first move must come before the claim to be refused, and the
// id must be closed before the last claim to be unknown.
TEST(ViewerForms, ControlRightMoveReleaseAndRefusals) {
    for (const auto& f : kForms) {
        SCOPED_TRACE(family_name(f.family));
        auto server = test::start_server(test::profile_of(f.family));
        const std::string base = "/-qvhttp-01-/", id = open_session(*server);
        // The session is valid here but holds no right yet, so this separates 301 (known session,
        // no right) from the 501 at the end (session no longer known).
        EXPECT_EQ(get(*server, base + f.move + id).header("Moonfield-Status"), "301 No Camera Control Right");
        EXPECT_EQ(get(*server, base + f.claim + id).header("Moonfield-Status"), "0");
        EXPECT_EQ(get(*server, base + f.move + id).header("Moonfield-Status"), "0");
        // The reply's status alone would not prove a move; the server's own camera must have
        // reached the requested 100.
        EXPECT_EQ(server->camera(1).pan, 100);
        EXPECT_EQ(get(*server, base + f.release + id).header("Moonfield-Status"), "0");
        // Another client holds the right: 301 until it is ours again.
        server->takeControlAsOther();
        EXPECT_EQ(get(*server, base + f.move + id).header("Moonfield-Status"), "301 No Camera Control Right");
        server->releaseControlAsOther();
        EXPECT_EQ(get(*server, base + "CloseCameraServer?connection_id=" + id).header("Moonfield-Status"), "0");
        // The closed session's id is no longer accepted, even for a claim, which needs no right
        // beforehand.
        EXPECT_EQ(get(*server, base + f.claim + id).header("Moonfield-Status"), "501 Unknown Connection ID");
        // Every reply logged with its status.
        auto log = server->observation().requests();
        // ASSERT rather than EXPECT, because back() on an empty vector would be undefined
        // behaviour.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().moonfieldStatus, "501 Unknown Connection ID");
        // The refusal travels in the Moonfield-Status header while the HTTP status stays 200, so a
        // test that looked at the HTTP status alone would miss it.
        EXPECT_EQ(log.back().status, 200);
    }
}

// Notices of a continuous move: 41 at the start and, while it runs, with the
// position it has reached; 42 at the stop with the position where it ended.
TEST(ViewerForms, ContinuousMovePushesItsPositionUntilTheStop42) {
    // One session does all of this in sequence, since each GetNotice takes the next notice. A step
    // added between two calls of notice() can shift which one is read where.
    auto server = test::start_server(test::profile_of(Family::KxR3));
    const std::string id = open_session(*server), base = "/-qvhttp-01-/";
    // Captures the server, base and id by reference, so it must not outlive them; each call is a
    // fresh request that passes timeout=5.
    auto notice = [&] { return get(*server, base + "GetNotice?timeout=5&connection_id=" + id); };
    get(*server, base + "GetCameraControl?connection_id=" + id);
    // The claim itself raises notice 31. It has to be taken here, or it would be read as the first
    // notice of the move below.
    EXPECT_EQ(notice().header("Moonfield-Notice"), "31");
    ASSERT_EQ(get(*server, base + "OperateCameraEx?connection_id=" + id + "&pan_tilt=left").status, 200);
    EXPECT_EQ(server->moveState(1), "left");
    auto started = notice();
    EXPECT_EQ(started.header("Moonfield-Notice"), "41");
    auto running = notice();  // pushed while the camera moves on
    EXPECT_EQ(running.header("Moonfield-Notice"), "41");
    // Moving left lowers the pan value, so a later position must be strictly smaller: for example
    // -40 after -20 passes, while the same value twice means the camera was not moving.
    EXPECT_LT(std::stoi(value_of(running.body, "pan=")), std::stoi(value_of(started.body, "pan=")))
        << running.body;
    ASSERT_EQ(get(*server, base + "OperateCameraEx?connection_id=" + id + "&pan_tilt=stop").status, 200);
    EXPECT_EQ(server->moveState(1), "stop");
    test::Response stopped;
    // Notices with 41 may still come before the one for the stop, so they are read and dropped
    // until 42 appears. The limit of 100 turns a stop that is never announced into a failed
    // assertion instead of an endless loop.
    for (int i = 0; i < 100 && stopped.header("Moonfield-Notice") != "42"; ++i) stopped = notice();
    ASSERT_EQ(stopped.header("Moonfield-Notice"), "42");
    // The notice and a separate read must agree, which shows that the position in notice 42 is the
    // final one and not one from shortly before the stop.
    EXPECT_EQ(value_of(stopped.body, "pan="),
              value_of(get(*server, base + "GetCameraInfo?camera_id=1").body, "pan_current_value="));
    // An unknown direction is refused and starts nothing; "&" alone is accepted.
    auto bad = get(*server, base + "OperateCameraEx?connection_id=" + id + "&pan_tilt=sideways");
    // rfind with start position 0 can only match at the very beginning, so this is a "starts with"
    // test; it is used the same way throughout the file.
    EXPECT_EQ(bad.body.rfind("--- Pelorin Moonfield Http Server Error ---\n", 0), 0u);
    EXPECT_EQ(server->moveState(1), "stop");
    EXPECT_EQ(get(*server, base + "OperateCameraEx?connection_id=" + id + "&").header("Moonfield-Status"), "0");
}

// Each family's continuous move: reads show the position advancing while it
// runs (reading does not stop it), and after the stop it stays where it ended.
TEST(ViewerForms, ContinuousMovesAdvanceUntilTheirStop) {
    // One continuous move for each family: how to start and stop it, which position to watch and
    // which way it should change. The same checks then run on all of them through the two lambdas
    // `target` and `position`.
    struct Case {
        Family family;
        const char* claim;  // empty: no control right (Sony)
        const char* start;
        const char* stop;
        // Indexes two things in `position`: the hexadecimal field of a Sony reply and the key name
        // in GetCameraInfo. The order pan, tilt, zoom must therefore hold in both.
        int axis;       // 0 pan, 1 tilt, 2 zoom
        // Multiplying a difference by this makes progress positive whichever way the camera moves:
        // from -20 to -25 with direction -1 gives 5.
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
        // Gives the zoom a known start for the case that moves towards tele and expects the value
        // to rise. Set for each family, it does not affect the pan and tilt cases.
        p.cameras[0].zoom = 500;
        auto server = test::start_server(p);
        const bool sony = c.family == Family::Sony;
        // A Sony server is asked without a session, so the id stays empty and none is opened.
        const std::string base = "/-qvhttp-01-/", id = sony ? "" : open_session(*server);
        // Sony forms are whole paths already; the others need the base in front and the session id
        // behind.
        auto target = [&](const char* form) { return sony ? std::string(form) : base + form + id; };
        const std::string read = sony ? "/command/inquiry.cgi?inq=ptzf" : base + "GetCameraInfo?camera_id=1";
        auto position = [&](const test::Response& r) {
            if (sony) {
                const std::string v = value_of(r.body, "AbsolutePTZF=");
                // Each field is four hexadecimal digits followed by one separator, hence the step
                // of 5: tilt (axis 1) starts at character 5. The digits are a 16-bit two's
                // complement number, so FFF6 parses as 65526 and only the cast to int16_t makes it
                // -10.
                return int(int16_t(std::stoul(v.substr(size_t(c.axis) * 5, 4), nullptr, 16)));
            }
            static const char* const kKeys[] = {
                "pan_current_value=", "tilt_current_value=", "zoom_current_value="};
            return std::stoi(value_of(r.body, kKeys[c.axis]));
        };
        // An empty claim means the family has no control right to take, and the request is
        // skipped.
        if (*c.claim) get(*server, base + c.claim + id);
        // Read before the start request, so that the first read after it can be compared with a
        // camera at rest.
        const int before = position(get(*server, read));
        const auto started = get(*server, target(c.start));
        // Sony answers its commands with 204 and no body, the other families with 200.
        ASSERT_TRUE(started.status == 200 || started.status == 204) << started.status;
        // A reply without this header gives an empty string, which is accepted here because Sony
        // has no such status; where the header exists it must say "0".
        ASSERT_TRUE(started.header("Moonfield-Status").empty() || started.header("Moonfield-Status") == "0");
        // Progress, not time: reads until the position has gone on past the first one read.
        const int first = position(get(*server, read));
        int later = first;
        // Stops at the first read that lies beyond `first` in the expected direction. Slow
        // machines just need more rounds, and the 2000 limit ends the loop if the camera never
        // moves, leaving the failure to the second EXPECT_GT below.
        for (int i = 0; i < 2000 && (later - first) * c.direction <= 0; ++i)
            later = position(get(*server, read));
        EXPECT_GT((first - before) * c.direction, 0);
        EXPECT_GT((later - first) * c.direction, 0);
        EXPECT_EQ(server->moveState(1), c.moving);
        get(*server, target(c.stop));
        EXPECT_EQ(server->moveState(1), "stop");
        const int ended = position(get(*server, read));
        // The camera may travel on between the last read and the stop request, so `ended` may
        // equal `later` or lie beyond it, but never behind it.
        EXPECT_GE((ended - later) * c.direction, 0);
        // A read the server holds 300 ms finds the camera where it stopped.
        server->injectFault(Fault{FaultKind::Delay, sony ? "inq=ptzf" : "GetCameraInfo", 1, 300, ""});
        // If the stop had only been recorded while the position still followed the clock, the
        // delay would show here as a different value.
        EXPECT_EQ(position(get(*server, read)), ended);
        // No fault left over means that the delay really was applied to the read above; without
        // this check a mismatched pattern would make the comparison meaningless.
        EXPECT_EQ(server->pendingFaults(), 0u);
    }
}

// Sends items without a camera number in their names and checks that they reach camera 2 once it
// is selected. The info stream stays open beside the requests and shows the same changes as pushed
// lines.
TEST(ViewerForms, BareControlItemsActOnTheSelectedCamera) {
    ServerProfile p = test::profile_of(Family::KxR6);
    p.cameras.resize(2);
    auto server = test::start_server(p);
    const std::string id = open_session(*server), base = "/-qvhttp-01-/";
    get(*server, base + "claim.cgi?s=" + id);
    // The stream needs its own connection that stays open, while the get() calls go on beside it.
    RawClient stream(*server);
    stream.send(test::engine_request(base + "info.cgi?s=" + id + "&type=stream&timeout=30"));
    // Reads on to a late key of camera 2, so the text is known to hold both the selection and
    // camera 2's limits checked next. Values in this first listing are written with "==", later
    // changes with ":=".
    std::string first = stream.readUntil("c.2.ae.shutter.list==", 5000);
    EXPECT_NE(first.find("\nc.1==1\n"), std::string::npos);  // the selection under the viewer's key
    EXPECT_NE(first.find("\nc.2.pan.limit.min==-17000\n"), std::string::npos);
    EXPECT_EQ(get(*server, base + "SelectCamera?connection_id=" + id + "&camera_id=2").status, 200);
    // One block names the selection under both keys.
    EXPECT_NE(stream.readUntil("c:=2\n", 5000).find("c.1:=2\nc:=2\n"), std::string::npos);
    // The item says only "pan"; the reply names it "c.2.pan", which shows that the selection made
    // through SelectCamera decides the camera for control.cgi too.
    auto r = get(*server, base + "control.cgi?s=" + id + "&pan=left");
    EXPECT_EQ(r.header("Moonfield-Status"), "0");
    EXPECT_NE(r.body.find("c.2.pan=="), std::string::npos) << r.body;
    // The stream pushes the position as the camera moves on.
    std::vector<int> pushed;
    // Collects all that the stream has sent, since one read may end in the middle of a line. The
    // list of positions is rebuilt from the whole text after each read, so a line completed later
    // is counted once and with its full number.
    std::string text;
    for (int i = 0; i < 100 && pushed.size() < 2; ++i) {
        text += stream.readSome(5000);
        pushed.clear();
        // The match starts at a newline, so the search for the line's end begins one further on. A
        // line without its end is left out, because "-125" cut after "-12" would parse as a wrong
        // position. The offset 10 is the length of "\nc.2.pan:=".
        for (size_t at = 0; (at = text.find("\nc.2.pan:=", at)) != std::string::npos; ++at)
            if (text.find('\n', at + 1) != std::string::npos)
                pushed.push_back(std::stoi(text.substr(at + 10)));
    }
    ASSERT_GE(pushed.size(), 2u) << text;
    // Two pushed positions with the second further left prove that the camera moved between the
    // pushes, not only that the start was announced.
    EXPECT_LT(pushed[1], pushed[0]);
    EXPECT_EQ(server->moveState(2), "left");
    // Items move their own axis: a tilt joins the pan, one request moves both.
    get(*server, base + "control.cgi?s=" + id + "&tilt=up");
    // The pan is still running from the earlier request and the tilt request does not mention it,
    // so the combined state shows that each axis is kept by itself.
    EXPECT_EQ(server->moveState(2), "up_left");
    get(*server, base + "control.cgi?s=" + id + "&pan=stop&tilt=stop");
    EXPECT_EQ(server->moveState(2), "stop");
    get(*server, base + "control.cgi?s=" + id + "&pan=right&tilt=down");
    EXPECT_EQ(server->moveState(2), "down_right");
    // The "&" at the end adds an empty piece, which must be accepted. Both items lack a camera
    // number and are looked up below under the selected camera's full names.
    EXPECT_EQ(get(*server, base + "control.cgi?s=" + id + "&wb=fluorescent_h&ae.brightness=2&").status, 200);
    EXPECT_EQ(server->r6Item("c.2.wb"), "fluorescent_h");
    EXPECT_EQ(server->r6Item("c.2.ae.brightness"), "2");
}

// The older forms take the backlight with the position (the viewer's R61 form
// sends it with the focus); the session protocol sets it by an item of its own.
TEST(ViewerForms, OlderFormsTakeTheBacklightWithThePosition) {
    // A query, and whether the server must take it. A refused query must leave the pan alone as
    // well, although its pan value is valid, so each request counts as a whole.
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
        // A new server for every case, so the backlight and pan start from the profile's values
        // and nothing set by an earlier case can make a refused one look accepted.
        auto server = test::start_server(test::profile_of(c.family));
        const std::string id = open_session(*server), base = "/-qvhttp-01-/";
        get(*server,
            base + (c.family == Family::KxR6 ? "claim.cgi?s=" : "GetCameraControl?connection_id=") + id);
        auto r = get(*server, base + "OperateCamera?connection_id=" + id + c.query);
        // The bool on the left is "the reply is the error page", so one line covers both outcomes:
        // the page must be there when the query is refused and must not be there when it is taken.
        EXPECT_EQ(r.body.rfind("--- Pelorin Moonfield Http Server Error ---\n", 0) == 0, !c.taken) << r.body;
        EXPECT_EQ(server->camera(1).backlight, c.taken);
        // In the refused cases pan=100 stands before the bad backlight piece, so a server that
        // applied pieces as it read them would show 100 here instead of 0.
        EXPECT_EQ(server->camera(1).pan, c.taken ? 100 : 0);
        // For the two older families the value must also show in the text reply; the session
        // protocol's form is refused, so there is no new value to read back.
        if (c.family != Family::KxR6) {
            EXPECT_EQ(value_of(get(*server, base + "GetCameraInfo?camera_id=1").body, "back_light="),
                      c.taken ? "ON" : "OFF");
        }
    }
}

// Every item of the camera-side motion detection: read, written with values
// of their own ranges, read again.
TEST(ViewerForms, SettingProtocolKeepsEveryWrittenItem) {
    // The test builds one write request and, beside it, the map of what the next read has to show.
    // Items are written as "oa00=1" and come back as "Valoa00=1", hence the "Val" in front of the
    // map's keys.
    auto server = test::start_server(test::profile_of(Family::KxR3));
    // The same request runs before and after the write, so the two replies list the same items and
    // can be compared directly. It also asks for items that are not written below, such as ob01.
    const std::string read =
        "/admin/-set-?em=1&lg=english&el=oa00,oa01,ob00,ob01,ob02,ob03,ob04,ob05,ob06,ob07,ob08,oc00,oc01,oc02,"
        "oc03,oc04,oc05,oc06,oc07,od00,od01,od02,od03,od04,od05,od10,od11,od20,od21";
    auto before = get(*server, read).body;
    ASSERT_EQ(before.rfind("Status=0\n", 0), 0u);
    std::map<std::string, std::string> want;
    std::string write = "/admin/-set-?em=1&lg=english";
    // An item and the value to write. For the area items further down, the value is only the base
    // from which each area's own value is derived.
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
    // The bases leave room for the offset of up to 8 that is added per area: 247 ends at 255, 4791
    // at 4799 and 91 at 99. A larger base may carry the last areas out of their item's range and
    // make the server refuse the whole write.
    const Range area[] = {{"ob00", 1},  {"ob02", -7}, {"ob03", 14}, {"ob04", 50}, {"ob06", -3},
                          {"ob07", 14}, {"ob08", 50}, {"oc00", 0},  {"oc01", 50}, {"oc02", 70},
                          {"oc03", 71}, {"oc04", 51}, {"oc05", 247}, {"oc06", 4791}, {"oc07", 91}};
    // Nine areas, numbered 0 to 8, each with its own copy of these items, named by the area number
    // after a dash, as in "ob02-3".
    for (int k = 0; k <= 8; ++k)
        for (const auto& r : area) {
            // This item only takes 0 or 1, so adding the area number would leave its range; it
            // alternates instead and is 1 for the odd areas.
            const bool flag = std::string(r.item) == "ob00";
            // Negative bases cycle through four values so that they do not rise above zero: -3
            // gives -3, -2, -1, 0 and then -3 again for area 4. Others grow by the area number, so
            // 50 gives 50 to 58. Neighbouring areas thus differ, and a server that stored a value
            // in the wrong area would be noticed.
            const int v = flag ? k % 2 : r.value < 0 ? r.value + k % 4 : r.value + k;
            const std::string key = std::string(r.item) + "-" + std::to_string(k);
            want["Val" + key] = std::to_string(v);
            write += "&" + key + "=" + std::to_string(v);
        }
    auto w = get(*server, write);
    // Must hold before the read below means anything: a refused write would otherwise show up as a
    // long list of wrong values instead of its cause.
    ASSERT_EQ(w.body.rfind("Status=0\n", 0), 0u) << w.body;
    EXPECT_EQ(get(*server, "/admin/-set-?em=1&lg=english&pt=4").body, "Status=0\n");
    auto after = get(*server, read).body;
    // The "=" added to the key makes the name match to its end.
    for (const auto& [key, value] : want) EXPECT_EQ(value_of(after, key + "="), value) << key;
    // Guards against a list of values that the server had from the start, which would pass the
    // loop above even if nothing were stored.
    EXPECT_NE(after, before);
    EXPECT_EQ(get(*server, "/admin/-set-?em=1&lg=english&pt=5").body, "Status=0\n");
}

TEST(ViewerForms, SettingKnobsAndNamesInTheirEncodings) {
    // The replies carry the Japanese names in EUC-JP, and the external program is what turns them
    // back into UTF-8 for the comparison.
    NVR_REQUIRE_TOOL("iconv");
    ServerProfile p = test::profile_of(Family::KxR3);
    p.cameras.resize(2);
    // Only camera 0 of the vector gets a plain name; the other one keeps its default, which the
    // table below expects as "Camera 2".
    p.cameras[0].name = "Gate";
    p.cameras[0].nameJa = "\xE9\x96\x80";  // UTF-8 of the Japanese "gate"
    p.cameras[1].nameJa = "\xE5\xBA\xAD\xE5\x9C\x92";
    auto server = test::start_server(p);
    auto body = get(*server, "/config/-set-?em=1&lg=japanese&el=db01,db02").body;
    // The item numbers cameras from 0 while the default name counts from 1, so "db01-1" belongs
    // with "Camera 2".
    const std::pair<const char*, std::string> names[] = {{"Valdb01-0=", "Gate"},
                                                         {"Valdb01-1=", "Camera 2"},
                                                         {"Valdb02-0=", "\xE9\x96\x80"},
                                                         {"Valdb02-1=", "\xE5\xBA\xAD\xE5\x9C\x92"}};
    // Two layers are removed in order: first the percent-encoding, which gives back the EUC-JP
    // bytes, then the character set. The plain names are ASCII and pass through iconv unchanged.
    for (const auto& [key, name] : names)
        EXPECT_EQ(pipe_through("iconv -f EUC-JP -t UTF-8", http_url_decode(value_of(body, key))), name) << key;

    // The first server is still running, so this one gets an address of its own.
    ServerProfile conflict = test::profile_of(Family::KxR3, "127.0.0.3");
    conflict.settingConflict = true;
    auto busy = test::start_server(conflict);
    // The conflict is reported in the body as Status=1 with a second line, whose spaces are
    // written as "+".
    EXPECT_EQ(get(*busy, "/admin/-set-?em=1&lg=english&oa00=1").body,
              "Status=1\nServerError=5:Conflict+CGI+access\n");
}

// A malformed request is refused and changes nothing.
TEST(ViewerForms, MalformedRequestsChangeNoState) {
    auto server = test::start_server(test::profile_of(Family::KxR6));
    const std::string id = open_session(*server), base = "/-qvhttp-01-/";
    get(*server, base + "claim.cgi?s=" + id);
    // Saved as the whole reply text, so that the last check compares every listed item at once.
    const std::string state = get(*server, "/admin/-set-?em=1&lg=english&el=oa00,ob02").body;
    struct Case {
        std::string target;
        int status;  // 400, or 200 with the error page
    };
    // Several requests carry a valid piece before the bad one, such as pan=10 before focus.value=x
    // or oa00=1 before an unknown item. They would change something if the server applied pieces
    // before it had checked them all.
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
        // The failure text is cut to 80 characters because one target carries a run of 9000.
        EXPECT_EQ(r.status, c.status) << c.target.substr(0, 80);
        // Three kinds of refusal are told apart here: a 400 is checked by its status alone, the
        // setting protocol answers in its own "Status=1" form, and the remaining ones get the
        // error page.
        if (c.status == 200 && c.target.find("-set-") == std::string::npos) {
            EXPECT_EQ(r.body.rfind("--- Pelorin Moonfield Http Server Error ---\n", 0), 0u) << c.target;
        }
        if (c.target.find("-set-") != std::string::npos) {
            EXPECT_EQ(r.body, "Status=1\n") << c.target;
        }
    }
    // Every pan sent above was 10, so any request applied even in part would show here.
    EXPECT_EQ(server->camera(1).pan, 0);
    EXPECT_EQ(server->camera(1).whiteBalance, "auto");
    // Both c=5 and camera_id=3 name cameras that do not exist here and must not move the
    // selection.
    EXPECT_EQ(server->selectedCamera(), 1);
    EXPECT_EQ(get(*server, "/admin/-set-?em=1&lg=english&el=oa00,ob02").body, state);
}

// Asked without a camera, GetCameraInfo names the selected camera; a
// multi-camera server showing no one camera names camera 0 there, while a
// camera asked by number keeps its own id.
TEST(ViewerForms, NoSelectedCameraKnobNamesCameraZero) {
    std::string error;
    // Two sections that differ only in the last key, so any difference between the two rounds
    // comes from that knob. Camera 1 gets manual focus to make its values distinguishable from
    // those of camera 2.
    const auto profiles = profile_parse(
        "[server]\nfamily = kx-r3\ncameras = 2\ncamera.1.focus_mode = manual\n"
        "[server]\nfamily = kx-r3\ncameras = 2\ncamera.1.focus_mode = manual\nno_selected_camera = 1\n",
        error);
    // Stops the test before the dereference below if the text does not parse, and shows the
    // parser's message.
    ASSERT_TRUE(profiles) << error;
    // By value, since the profiles are const and each round changes the address and the
    // multi-camera flag of its own copy. The server of one round is gone before the next starts,
    // so both can use the same address.
    for (ServerProfile p : *profiles) {
        const bool none = p.noSelectedCamera;
        SCOPED_TRACE(none ? "no camera selected" : "camera 2 selected");
        p.address = "127.0.0.2";
        p.multiCamera = true;
        auto server = test::start_server(p);
        const std::string id = open_session(*server), base = "/-qvhttp-01-/";
        get(*server, base + "SelectCamera?connection_id=" + id + "&camera_id=2");
        // The selection is stored in both rounds; the knob changes only what GetCameraInfo says
        // when it is asked without a camera.
        ASSERT_EQ(server->selectedCamera(), 2);
        const std::string selected = get(*server, base + "GetCameraInfo?connection_id=" + id).body;
        EXPECT_EQ(value_of(selected, "camera_id="), none ? "0" : "2");
        // The id must be the first line, which is also why it is looked up without a leading
        // newline above.
        EXPECT_EQ(selected.rfind("camera_id=", 0), 0u) << selected;
        // The values that go with it: camera 1's when none is selected.
        EXPECT_EQ(value_of(selected, "\nfocus_mode="), none ? "manual" : "auto");
        EXPECT_EQ(get(*server, base + "GetCameraInfo?connection_id=" + id + "&item=camera_id").body,
                  none ? "camera_id=0\n" : "camera_id=2\n");
        // An explicit camera_id overrides the knob: both rounds must give camera 2 with its own
        // focus mode.
        const std::string second = get(*server, base + "GetCameraInfo?camera_id=2&connection_id=" + id).body;
        EXPECT_EQ(value_of(second, "camera_id="), "2");
        EXPECT_EQ(value_of(second, "\nfocus_mode="), "auto");
    }
}

TEST(ViewerForms, CrlfKnobShowsTheDocumentedDegradation) {
    ServerProfile p = test::profile_of(Family::Classic);
    p.crlfBodies = true;
    auto server = test::start_server(p);
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetSystemInfo").body,
              "version=KX-R5i 1.1.0\r\ncamera_control_scheduling=1/0\r\n");
    // UTF-16 lists get 00 0D 00 0A.
    auto list = get(*server, "/-qvhttp-01-/GetCameraList?language=English&character_set=unicode").body;
    // The length is given explicitly because the text begins with a NUL, and a plain C string
    // would end there and match anything.
    EXPECT_NE(list.find(std::string("\0\r\0\n", 4)), std::string::npos);
}

// Every key a reply must hold, each at the start of a line.
void expect_keys(const test::Response& r, std::initializer_list<const char*> keys, const std::string& what) {
    // The added newline lets the first line match like any other. Anchoring at line starts
    // matters, as "shutter_ex=" would otherwise be found inside "auto_slow_shutter_ex=". A key may
    // include a value or the beginning of one, as in "back_light=OFF".
    const std::string body = "\n" + r.body;
    for (const char* key : keys)
        EXPECT_NE(body.find(std::string("\n") + key), std::string::npos) << what << " " << key;
    // These replies end their lines with a bare newline, so one carriage return anywhere is a
    // failure.
    EXPECT_EQ(r.body.find('\r'), std::string::npos) << what;
}

// The older forms' reads, each with every key the viewer reads, and their
// setters, each shown by the read that follows it.
TEST(ViewerForms, OlderFormReadsAndTheirSetters) {
    // Reads come first, then setters, then refusals, all on one server and one session. State
    // carries over from step to step, so moving or adding a setter can change what later checks
    // see.
    ServerProfile p = test::profile_of(Family::KxR3);
    p.model = "R61";
    p.cameras.resize(2);
    auto server = test::start_server(p);
    const std::string id = open_session(*server), base = "/-qvhttp-01-/";
    // Appends with "&", so each op must already contain its "?"; that is why requests without
    // parameters are written with a bare "?" at the end.
    auto ask = [&](const std::string& op) { return get(*server, base + op + "&connection_id=" + id); };
    get(*server, base + "GetCameraControl?connection_id=" + id);

    struct Read {
        const char* op;
        // The backing array of a list initialised in place like this lives as long as `reads`. A
        // Read copied out of this test would point to keys that are gone.
        std::initializer_list<const char*> keys;
    };
    const Read reads[] = {
        {"GetCameraInfo?camera_id=2", {"camera_id=2",         "camera_type=",        "camera_status=enabled",
                                       "back_light=OFF",      "pan_current_value=",  "tilt_current_value=",
                                       "zoom_current_value=", "pan_left_end=",       "pan_right_end=",
                                       "tilt_up_end=",        "tilt_down_end=",      "zoom_tele_end=",
                                       "zoom_wide_end=",      "pan_left_limit=",     "pan_right_limit=",
                                       "tilt_up_limit=",      "tilt_down_limit=",    "zoom_tele_limit=",
                                       "zoom_wide_limit=",    "view_left_boundary=", "view_right_boundary=",
                                       "view_up_boundary=",   "view_down_boundary=", "focus_mode=",
                                       "focus_value=",        "white_balance=",      "rb_gain="}},
        {"GetCameraInfoEx?camera_id=1",
         {"camera_id=1",
          "far_fixed_focus=available",
          "dome_focus=",
          "one_shot_focus=",
          "shutter_ex=",
          "shutter_speed_1=",
          "aperture_ex=",
          "gain_ex=",
          "gain_min=",
          "gain_max=",
          "gain_res=",
          "manual_ex=",
          "auto_slow_shutter_ex=",
          "slow_shutter_boundary=",
          "night_mode=",
          "digital_zoom=1",
          "digital_zoom_boundary=",
          "ir0=",
          "iris_min=",
          "iris_max=",
          "iris_res="}},
        {"GetPanoramaList?",
         {"number_of_panorama_images=2",
          "panorama_id=2",
          "camera_id=",
          "pano_left=",
          "pano_top=",
          "pano_width=",
          "pano_height=",
          "image_width=",
          "image_height=",
          "image_quality=",
          "image_size=",
          "date_and_time=",
          "year=",
          "month=",
          "day_of_week=",
          "day=",
          "hour=",
          "minute=",
          "second=",
          "time_zone="}},
        {"GetPTZSpeedInfo?",
         {"point_p=", "point_t=", "point_z=", "point_p_max=", "point_t_max=", "point_z_max=", "point_p_min=",
          "point_t_min=", "point_z_min=", "direction_p=", "direction_t=", "direction_z=", "direction_p_max=",
          "direction_t_max=", "direction_z_max=", "direction_p_min=", "direction_t_min=", "direction_z_min=",
          "allow_diagonal_move="}},
        {"ExternalIOStatus?", {"i1=", "i2=", "o1=", "o2=", "o3="}},
        {"NightMode?camera_id=1", {"night_mode=OFF", "auto_dn=manual"}},
        {"Exposure?camera_id=1", {"iris=auto", "shutter=auto", "gain=auto"}},
        {"GetSystemInfo?", {"version=R61 "}},
    };
    for (const auto& read : reads) {
        auto r = ask(read.op);
        EXPECT_EQ(r.header("Moonfield-Status"), "0") << read.op;
        expect_keys(r, read.keys, read.op);
    }

    // Setters and the read that shows each; requests without a reply body answer empty.
    struct Set {
        const char* op;
        const char* reply;  // nullptr: not compared
        const char* read;
        const char* shown;
    };
    // Run in this order. The OperateCameraEx entries name no camera and act on the selected one,
    // so they come before SelectCamera while camera 1, which their reads ask for, is still
    // selected.
    const Set sets[] = {
        {"SetPTZSpeed?mode=point&pan=5000&tilt=4000&zoom=3", nullptr, "GetPTZSpeedInfo?",
         "point_p=5000\npoint_t=4000\npoint_z=3\n"},
        {"SetPTZSpeed?mode=direction&pan=7&tilt=6&zoom=2", nullptr, "GetPTZSpeedInfo?",
         "direction_p=7\ndirection_t=6\ndirection_z=2\n"},
        {"ChangeImageSize?image_size=640x480", "", "GetVideoInfo?item=image_width", "image_width=640\n"},
        {"ExternalIO?output=1-1", "o1=1\no2=0\no3=1\n", "ExternalIOStatus?", "o1=1\no2=0\no3=1\n"},
        {"OperateCameraEx?mode=manual", nullptr, "GetCameraInfo?camera_id=1", "focus_mode=manual\n"},
        {"OperateCameraEx?white_balance=fluorescent_h", nullptr, "GetCameraInfo?camera_id=1",
         "white_balance=fluorescent_h\n"},
        {"OperateCameraEx?rb_gain=10-20", nullptr, "GetCameraInfo?camera_id=1", "rb_gain=10-20\n"},
        {"NightMode?camera_id=1&night_mode=ON", nullptr, "NightMode?camera_id=1", "night_mode=ON\n"},
        {"Exposure?camera_id=1&iris=5&shutter=100&gain=2", nullptr, "Exposure?camera_id=1",
         "iris=5\nshutter=100\ngain=2\n"},
        {"VideoMode?mux=15", "", "GetVideoInfo?item=image_size", "image_width=640\n"},
        {"SelectCamera?camera_id=2", "", "GetCameraInfo?item=camera_id", "camera_id=2\n"},
    };
    for (const auto& set : sets) {
        auto w = ask(set.op);
        EXPECT_EQ(w.header("Moonfield-Status"), "0") << set.op << "\n" << w.body;
        if (set.reply) {
            EXPECT_EQ(w.body, set.reply) << set.op;
        }
        // Only the expected lines have to occur somewhere in the reply; the rest is covered by the
        // key lists above.
        EXPECT_NE(ask(set.read).body.find(set.shown), std::string::npos) << set.op;
    }
    // Camera 2 has been selected by the last setter, so the shutter and brightness land there and
    // are checked on the server itself.
    EXPECT_EQ(ask("OperateCameraEx?shutter_speed=60").header("Moonfield-Status"), "0");
    EXPECT_EQ(server->camera(2).shutter, "60");
    EXPECT_EQ(ask("OperateCameraEx?brightness=3").header("Moonfield-Status"), "0");
    EXPECT_EQ(server->camera(2).brightness, 3);
    // Requests that are accepted and only logged.
    for (const char* op : {"CameraReset?camera_id=1", "LenzReset?camera_id=1", "PlatformReset?camera_id=2",
                           "NRLevel?nr_level=2", "Priority?priority=3"}) {
        auto r = ask(op);
        EXPECT_EQ(r.status, 200) << op;
        EXPECT_EQ(r.header("Moonfield-Status"), "0") << op;
        EXPECT_EQ(r.body, "") << op;
    }
    // The infrared light needs no session.
    EXPECT_EQ(get(*server, base + "IrLight?ir_id=2&status=ON").body, "status=ON\n");
    EXPECT_TRUE(server->camera(2).ir);
    EXPECT_EQ(get(*server, base + "IrLight?ir_id=2").body, "status=ON\n");

    // A refused piece changes nothing, whatever came before it in the request.
    const CameraProfile before = server->camera(2);
    const std::string speeds = ask("GetPTZSpeedInfo?").body;
    // Most of these put a valid piece before the refused one: pan_tilt=left must not start because
    // mode=sideways is wrong. "on" in lower case is refused as well, though the light already is
    // on, so it is the error page that shows it.
    for (const char* op :
         {"OperateCameraEx?pan_tilt=left&mode=sideways", "OperateCameraEx?zoom=tele&rb_gain=5",
          "OperateCameraEx?white_balance=auto&brightness=x", "Exposure?iris=3&shutter=fast",
          "SetPTZSpeed?mode=point&pan=100&tilt=x", "IrLight?ir_id=2&status=on",
          "ChangeImageSize?image_size=100x100"}) {
        auto r = ask(op);
        EXPECT_EQ(r.body.rfind("--- Pelorin Moonfield Http Server Error ---\n", 0), 0u) << op << "\n"
                                                                                        << r.body;
    }
    const CameraProfile after = server->camera(2);
    // Neither the left move nor the zoom towards tele may have started, so camera 2 must still be
    // at rest.
    EXPECT_EQ(server->moveState(2), "stop");
    EXPECT_EQ(after.pan, before.pan);
    EXPECT_EQ(after.zoom, before.zoom);
    EXPECT_EQ(after.focusMode, before.focusMode);
    EXPECT_EQ(after.redGain, before.redGain);
    EXPECT_EQ(after.whiteBalance, before.whiteBalance);
    EXPECT_EQ(after.iris, before.iris);
    EXPECT_EQ(after.ir, before.ir);
    EXPECT_EQ(after.sizeCode, before.sizeCode);
    // The speeds are not among the camera's fields compared above, so the whole reply is compared
    // with the one taken before the refused requests.
    EXPECT_EQ(ask("GetPTZSpeedInfo?").body, speeds);
}

// Knobs of the older forms' lists and speeds.
TEST(ViewerForms, HybridListAndSpecialDirectionSpeeds) {
    ServerProfile p = test::profile_of(Family::Classic);
    // In the expected text the first line has 20 characters, so 40 bytes in UTF-16BE. The count is
    // passed because the literal is full of NULs, and "\08" is a NUL followed by the digit 8,
    // since 8 cannot continue an octal escape.
    p.listHybrid = true;
    // With this knob the direction speeds have no range left: value, maximum and minimum are all 1
    // for pan and tilt, and all 0 for zoom.
    p.ptzDirectionSpecial = true;
    auto server = test::start_server(p);
    const std::string id = open_session(*server), base = "/-qvhttp-01-/";
    // The first line in UTF-16BE names UTF-8; the rest is UTF-8 bytes.
    EXPECT_EQ(
        get(*server, base + "GetCameraList?connection_id=" + id + "&language=English&character_set=unicode")
            .body,
        std::string("\0c\0h\0a\0r\0a\0c\0t\0e\0r\0_\0s\0e\0t\0=\0u\0t\0f\0-\08\0\n", 40) +
            "number_of_cameras=1\ncamera_129=Camera 1\n");
    EXPECT_NE(
        get(*server, base + "GetPTZSpeedInfo?connection_id=" + id)
            .body.find("direction_p=1\ndirection_t=1\ndirection_z=0\ndirection_p_max=1\ndirection_t_max=1\n"
                       "direction_z_max=0\ndirection_p_min=1\ndirection_t_min=1\ndirection_z_min=0\n"),
        std::string::npos);
}

// The session protocol's knobs the viewer reads: the plain waiting value,
// the info stream's end at its time-out, the panorama list without status.
TEST(ViewerForms, SessionProtocolKnobs) {
    ServerProfile p = test::profile_of(Family::KxR6);
    p.model = "KX-R9";
    p.plainWaiting = true;
    p.infoStreamEnd = true;
    p.cameras[0].nameJa = "\xE9\x96\x80";
    p.presets = {{"Gate", 100, -200, 300}};
    auto server = test::start_server(p);
    // Two sessions are needed for the waiting state: b takes the right first, so that a's claim
    // has to wait while a's info stream watches.
    const std::string a = open_session(*server), b = open_session(*server), base = "/-qvhttp-01-/";
    EXPECT_EQ(get(*server, base + "GetSystemInfo").body.rfind("version=KX-R9 ", 0), 0u);
    // The 2008 lists: bytes with UTF-8 names, presets without separator lines.
    EXPECT_EQ(
        get(*server, base + "GetCameraList?connection_id=" + a + "&language=japanese&character_set=unicode")
            .body,
        "number_of_cameras=1\ncamera_129=\xE9\x96\x80\n");
    EXPECT_EQ(
        get(*server, base + "GetPresetList?connection_id=" + a + "&language=english&character_set=unicode")
            .body,
        "number_of_camera_positions=1\nposition_1=Gate\ncamera_id=1\npan=100\ntilt=-200\nzoom=300\n"
        "back_light=OFF\nfocus_mode=auto\n");
    // The 2008 camera information: no backlight, white balance in its own names.
    const std::string info = get(*server, base + "GetCameraInfo?camera_id=1&connection_id=" + a).body;
    EXPECT_EQ(info.find("back_light="), std::string::npos);
    EXPECT_NE(info.find("\nwhite_balance=auto\n"), std::string::npos) << info;
    // The header lookup gives an empty string for a header that is not there, so this checks that
    // the list comes without a status, unlike the other family's list above.
    auto list = get(*server, base + "GetPanoramaList?connection_id=" + a);
    EXPECT_EQ(list.header("Moonfield-Status"), "");
    EXPECT_EQ(list.body.rfind("number_of_panorama_images=1\n", 0), 0u);
    RawClient stream(*server);
    stream.send(test::engine_request(base + "info.cgi?s=" + a + "&type=stream&timeout=2"));
    // Reads past the first listing before anyone claims, so the later search sees only changes. At
    // this point the right is still free and a's control state is "disabled".
    EXPECT_NE(stream.readUntil("v.list==", 5000).find("s.control==disabled\n"), std::string::npos);
    get(*server, base + "claim.cgi?s=" + b);
    // The same news reaches a twice: in this reply, written with "==", and on its stream, written
    // with ":=".
    EXPECT_EQ(get(*server, base + "claim.cgi?s=" + a).body, "s.control==waiting\nwait_time=10000\n");
    std::string waiting = stream.readUntil("s.control:=waiting", 5000);
    // Reads on to the end of the line, so the check below sees the complete value; anything
    // following "waiting" on that line would make it fail.
    waiting += stream.readUntil("\n", 5000);
    EXPECT_NE(waiting.find("s.control:=waiting\n"), std::string::npos) << waiting;
    // Nothing changes for the time-out: the stream ends.
    const std::string rest = stream.read(1 << 20, 30000);
    // Checked after the read, which has to run until the server ends the stream. The closing
    // boundary below shows a proper end and not merely a dropped connection.
    EXPECT_TRUE(stream.closed());
    EXPECT_NE(rest.find("--MoonfieldInfo--\r\n"), std::string::npos) << rest;
}

// Sony and Axis as the viewer asks them.
TEST(ViewerForms, SonyAndAxisForms) {
    // A model, an optional firmware, whether it can move, and the version text it must report. An
    // empty firmware keeps the profile's own, which the table expects as 1.20.
    struct SonyCase {
        const char* model;
        const char* firmware;
        bool moves;
        const char* version;
    };
    for (const SonyCase& c : {SonyCase{"SNC-P5", "", true, "Version=1.20&"},
                              SonyCase{"SNC-DF40N", "1.01", false, "Version=1.01&"},
                              SonyCase{"SNC-DF40P", "", false, "Version=1.20&"}}) {
        SCOPED_TRACE(c.model);
        ServerProfile p = test::profile_of(Family::Sony);
        p.model = c.model;
        if (*c.firmware) p.firmware = c.firmware;
        auto server = test::start_server(p);
        EXPECT_NE(get(*server, "/command/inquiry.cgi?inq=system").body.find(c.version), std::string::npos);
        auto probe = get(*server, "/command/inquiry.cgi?inq=alarmdata");
        EXPECT_EQ(probe.status, 200);
        EXPECT_FALSE(probe.body.empty());
        // The change is answered without a body, so the inquiry that follows is what shows it was
        // stored.
        EXPECT_EQ(get(*server, "/command/camera.cgi?ImageCodec=mpeg4").status, 204);
        EXPECT_NE(get(*server, "/command/inquiry.cgi?inq=camera").body.find("ImageCodec=mpeg4"),
                  std::string::npos);
        // Models that cannot move answer 204 all the same; only the server's state tells the
        // difference.
        EXPECT_EQ(get(*server, "/command/ptzf.cgi?Move=right,8").status, 204);
        EXPECT_EQ(server->moveState(1), c.moves ? "right" : "stop");
        EXPECT_EQ(get(*server, "/command/ptzf.cgi?Move=stop,0").status, 204);
        // Compares two bools: a model that moves must have gone right of zero by the time of the
        // stop, and a fixed one must not have.
        EXPECT_EQ(server->camera(1).pan > 0, c.moves);
    }
    ServerProfile p = test::profile_of(Family::Axis);
    p.model = "AXIS 241QA";
    // The exact comparison of the product name below depends on this, as it expects the line to
    // end with "\r\n".
    p.crlfBodies = true;
    auto axis = test::start_server(p);
    const std::string list = "/axis-cgi/admin/param.cgi?action=list&group=";
    EXPECT_EQ(get(*axis, list + "root.Brand.ProdShortName").body, "root.Brand.ProdShortName=AXIS 241QA\r\n");
    EXPECT_EQ(
        get(*axis, list + "root.ImageSource.NbrOfSources").body.rfind("root.ImageSource.NbrOfSources=", 0),
        0u);
    // Only the name before the "=" is compared, so the version in the profile may change without
    // touching this test.
    EXPECT_EQ(get(*axis, list + "root.Properties.Firmware.Version")
                  .body.rfind("root.Properties.Firmware.Version=", 0),
              0u);
}

// Unpaced image streams send every part at once (benchmarks): three parts
// asked at one each 10 s arrive together.
TEST(ViewerForms, UnpacedStreamSendsWithoutPause) {
    ServerProfile p = test::profile_of(Family::Classic);
    p.unpacedStreams = true;
    auto server = test::start_server(p);
    RawClient c(*server);
    // Paced at one part each 10 s, the third would come about 20 s after the first.
    c.send(test::engine_request("/-qvhttp-01-/GetOneShot?frame_count=3&frame_rate=100"));
    auto r = test::read_all(c, 1 << 24, 10000);
    EXPECT_TRUE(r.closed);
    EXPECT_NE(r.body.find("--MoonfieldImage--\r\n"), std::string::npos);
    // The closing boundary proves only that the stream ended; the server's own record shows that
    // all three frames went out before it.
    EXPECT_EQ(server->observation().frames().size(), 3u);
}

}  // namespace
}  // namespace camsim
