// The KX-R6 session table's request texts and reply parsers, row by row,
// on a socket record that is never connected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "nvr/recordingengine/camera/re_http.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/camera/re_session.h"
#include "nvr/recordingengine/camera/re_sock.h"

namespace {

// One server of type 15 with one camera in slot 0, its link and one socket.
struct Rig {
    // The members point at each other: camera, link and sock hold the address of server, and sock
    // holds that of link. A Rig must therefore stay where it was built; a copy would still point
    // into the old one.
    CamsvrEntry server;
    CameraEntry camera;
    ReCamLink link;
    CamSocket sock;
    // The socket kind selects the request form in several slots, and an image socket also gets its
    // camera set. Command and event sockets work without one, through the camera mask.
    explicit Rig(uint32_t kind = RE_SOCK_COMMAND) {
        ::setenv("LANG", "C", 1);
        server.type = NVR_CAMSVR_TYPE_KX_R6;
        server.host = "127.0.0.1";
        // build() looks for exactly this text in the Authorization line of whatever is sent, so
        // the two literals must change together.
        server.basic = "YWRtaW46YWRtaW4=";
        camera.server = &server;
        camera.slot = 0;
        server.cameras[0] = &camera;
        link.server = &server;
        // Appears in the expected targets as s=S1 or connection_id=S1. The image session is a
        // separate field and starts out unset here.
        link.session = "S1";
        // Both flags are on by default; cases that need a one-camera server or an open without
        // null_host clear them in their setup.
        link.config = RE_CF_MULTI_CAMERA | RE_CF_NULL_HOST;
        link.selected = 0;
        sock.server = &server;
        sock.link = &link;
        sock.kind = kind;
        if (kind == RE_SOCK_IMAGE) sock.camera = &camera;
        link.cams[0].image = &sock;  // the camera slot is in use
    }
    // The three accessors are fixed to slot 0. Checks on another camera go to link.cams directly.
    ReSessionCamera& r6() { return link.r6.cams[0]; }
    ReLinkCamera& lc() { return link.cams[0]; }
    ReCamSetting& set() { return link.cams[0].set; }
    // The request target the slot's request text carries ("" when nothing is sent).
    std::string build(int slot, uint32_t mask = 1) {
        // The slot number is the row of the request table. Mask 1 stands for the camera in slot 0,
        // which the requests name c=1.
        sock.request = slot;
        sock.cameraMask = mask;
        // Cleared first, because an empty buffer afterwards is how a slot shows it has nothing to
        // send; text left from an earlier build would hide that.
        sock.sendBuffer.clear();
        // Having nothing to send still counts as success: the builder returns 0 and leaves the
        // buffer empty.
        EXPECT_EQ(re_HttpBuildRequest(&sock), 0);
        if (sock.sendBuffer.length == 0) return {};
        const std::string text(sock.sendBuffer.data.get(), sock.sendBuffer.length);
        // Every request of the maker's servers carries the credentials.
        EXPECT_NE(text.find("\r\nAuthorization: Basic YWRtaW46YWRtaW4=\r\n"), std::string::npos) << text;
        // The target lies between "GET " (4 characters) and the version: "GET
        // /-qvhttp-01-/claim.cgi?s=S1 HTTP/1.0" gives "/-qvhttp-01-/claim.cgi?s=S1". If the
        // version is not found the whole text is returned, so the failed comparison shows it.
        const size_t end = text.find(" HTTP/1.0\r\n");
        EXPECT_EQ(text.rfind("GET ", 0), 0u);
        return end == std::string::npos ? text : text.substr(4, end - 4);
    }
    // Runs the slot's parser on `body` as the reply.
    void parse(int slot, const std::string& body, uint32_t mask = 1) {
        // Slot and mask are set as if the request had just gone out, since parsers take the camera
        // and the sent values from the socket and link, not only from the body.
        sock.request = slot;
        sock.cameraMask = mask;
        ReGrowBuffer& b = sock.recvBuffer;
        b.clear();
        // The 16 spare bytes leave room for the terminator behind the body. A failed ASSERT here
        // leaves only parse(); the calling test goes on.
        ASSERT_TRUE(b.reserve(static_cast<uint32_t>(body.size()) + 16));
        std::memcpy(b.data.get(), body.data(), body.size());
        // The length has to be in place before terminate(), which takes no argument and so depends
        // on the buffer's own state.
        b.length = static_cast<uint32_t>(body.size());
        b.terminate();
        sock.bodyStart = 0;
        // With bodyStart 0 and the content length equal to the buffer length, the whole buffer is
        // the body and no reply headers are needed. The parser's return value is dropped; tests
        // judge it by the state it leaves in link and camera.
        sock.contentLength = static_cast<int32_t>(body.size());
        (void)re_ReqTableFor(15)[slot].parse(&sock);
    }
};

// The rows fix the lookup rules: a ":=" value beats "==" wherever it stands, an empty value counts
// as absent and lets the other form answer, and the name must start a line and be followed
// directly by the operator. The last line may lack its line end.
TEST(SessionItemTest, ChangedFormFirstThenCurrentAtLineStarts) {
    struct Case {
        const char* text;
        const char* name;
        const char* value;  // nullptr: not found
    } cases[] = {
        {"c.1.pan:=100\r\nc.1.pan==50\r\n", "c.1.pan", "100"},
        {"c.1.pan:=\r\nc.1.pan==50\r\n", "c.1.pan", "50"},
        {"c.1.pan==50\r\nc.1.pan:=100\r\n", "c.1.pan", "100"},
        {"c.1.pan.speed==7\r\n", "c.1.pan", nullptr},
        {"xc.1.pan==7\r\n", "c.1.pan", nullptr},
        {"s.control==waiting:3000\r\n", "s.control", "waiting:3000"},
        {"C.1.PAN==5\r\n", "c.1.pan", nullptr},  // case counts
        {"c.1.pan==\r\n", "c.1.pan", nullptr},
        {"c==2", "c", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string v;
        const bool found = re_SessionItem(c.text, std::strlen(c.text), c.name, &v);
        // ASSERT ends the test at the first wrong row, so v is compared only when a value was both
        // expected and found.
        ASSERT_EQ(found, c.value != nullptr);
        if (found) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// Each row sets up a fresh link, builds one slot and compares the whole target, so the order of
// parameters counts as well as their values.
TEST(SessionTableTest, RequestTexts) {
    struct Case {
        const char* what;
        int slot;
        uint32_t kind;
        std::function<void(Rig&)> setup;
        const char* expected;  // the target behind the path; "" nothing is sent
    } cases[] = {
        {"jpeg without image session", 2, RE_SOCK_IMAGE,
         [](Rig& r) {
             // Without the size list the size field stays empty, which gives the three colons in
             // jpg:::10000.
             r.link.config &= ~RE_CF_SIZE_LIST;
             r.link.cams[0].streamRate = 10000;
         },
         "video.cgi?v=jpg:::10000&type=live"},
        {"jpeg with session, size and recording streams", 2, RE_SOCK_IMAGE,
         [](Rig& r) {
             // A known image session adds s=IMG7, which the row above goes without.
             r.link.imageSession = "IMG7";
             r.link.config |= RE_CF_SIZE_LIST;
             r.link.sizes[0] = {320, 240};
             r.link.sizes[2] = {1280, 960};
             // sizes[1] has not been filled, so code 1 falls back to sizes[0], 320x240, and not up
             // to sizes[2], 1280x960.
             r.link.cams[0].sizeCode = 1;  // no medium entry: the smaller one
             r.link.cams[0].streamRate = 5000;
             r.server.rec_stream_in_force = 1;
         },
         "video.cgi?s=IMG7&v=jpg:320x240::5000&type=rec"},
        {"open on the event socket", 8, RE_SOCK_EVENT, {}, "OpenCameraServer?vc_host=null_host&priority=0"},
        {"open on the image socket", 8, RE_SOCK_IMAGE, {}, "OpenCameraServer?priority=0"},
        {"open without the null host", 8, RE_SOCK_EVENT, [](Rig& r) { r.link.config &= ~RE_CF_NULL_HOST; },
         "OpenCameraServer"},
        {"close on the image socket", 9, RE_SOCK_IMAGE, [](Rig& r) { r.link.imageSession = "IMG7"; },
         "CloseCameraServer?connection_id=IMG7"},
        {"close on the event socket", 9, RE_SOCK_EVENT, {}, "CloseCameraServer?connection_id=S1"},
        {"settings", 5, RE_SOCK_COMMAND, {},
         "-set-?lg=english&em=1&el=db00,db01,db02,db05,fa06,fa07,fa08,db16,oi12,oi11,oi22,oi21,oi32,oi31,"
         "oi42,oi41,de05"},
        {"event stream", 18, RE_SOCK_EVENT, {}, "info.cgi?s=S1&type=stream&timeout=90"},
        {"claim", 20, RE_SOCK_COMMAND, {}, "claim.cgi?s=S1"},
        {"yield", 21, RE_SOCK_COMMAND, {}, "yield.cgi?s=S1"},
        {"position", 22, RE_SOCK_COMMAND,
         [](Rig& r) {
             // The position bit goes together with one bit per axis. Zoom is not asked for, so
             // only pan and tilt appear; preset -1 lets the axis values be sent.
             r.lc().wanted = RE_WANT_POSITION | RE_WANT_PAN | RE_WANT_TILT;
             r.set().preset = -1;
             r.lc().wantedPan = 100;
             r.lc().wantedTilt = -20;
         },
         "control.cgi?s=S1&c=1&pan=100&tilt=-20"},
        {"manual focus", 22, RE_SOCK_COMMAND,
         [](Rig& r) {
             r.lc().wanted = RE_WANT_FOCUS;
             // Current mode 0 differs from wanted mode 1, so the mode name goes out, and manual
             // focus brings its value along.
             r.set().curFocusMode = 0;
             r.set().focusMode = 1;
             r.set().focusValue = 300;
         },
         "control.cgi?s=S1&c=1&focus=manual&focus.value=300"},
        {"focus restore goes alone", 22, RE_SOCK_COMMAND,
         [](Rig& r) {
             r.lc().wanted = RE_WANT_POSITION | RE_WANT_PAN;
             // A pending restore takes the whole request: the stored mode 2 goes out as "dome" and
             // the wanted pan is left out of it.
             r.set().focusRestore = true;
             r.set().curFocusMode = 0;
             r.set().storedFocusMode = 2;
         },
         "control.cgi?s=S1&c=1&focus=dome"},
        {"one-camera server with its own id", 22, RE_SOCK_COMMAND,
         [](Rig& r) {
             r.link.config &= ~RE_CF_MULTI_CAMERA;
             // On a server without the multi-camera flag the camera number comes from ownId,
             // counted from one: 2 becomes c=3, although the camera sits in slot 0.
             r.set().ownId = 2;
             r.lc().wanted = RE_WANT_POSITION | RE_WANT_ZOOM;
             r.set().preset = -1;
             r.lc().wantedZoom = 40;
         },
         "control.cgi?s=S1&c=3&zoom=40"},
        {"brightness", 23, RE_SOCK_COMMAND,
         [](Rig& r) {
             r.lc().wanted = RE_WANT_BACKLIGHT | RE_WANT_WB;
             // Brightness travels as a signed level, not as the internal number: 5 is sent as -4,
             // and 2 as 4 in a later test. White balance is wanted too but has to wait for its own
             // request.
             r.lc().wantedBacklight = 5;
             r.set().wb = 3;
         },
         "control.cgi?s=S1&c.1.ae.brightness=-4"},
        {"white balance", 23, RE_SOCK_COMMAND,
         [](Rig& r) {
             r.lc().wanted = RE_WANT_WB;
             r.set().wb = 8;
             // The current white balance differs from the wanted one, so the mode name goes first,
             // without the gains.
             r.set().curWb = 0;
         },
         "control.cgi?s=S1&c.1.wb=manual"},
        {"white-balance gains", 23, RE_SOCK_COMMAND,
         [](Rig& r) {
             r.lc().wanted = RE_WANT_WB;
             // Mode 8 is already current, so the request carries the red and blue gains as one
             // pair, 120-130, in place of the name.
             r.set().wb = r.set().curWb = 8;
             r.set().red = 120;
             r.set().blue = 130;
         },
         "control.cgi?s=S1&c.1.wb.value=120-130"},
        {"auto to manual exposure", 29, RE_SOCK_COMMAND,
         [](Rig& r) {
             // A change of mode sends the new mode's name and, for manual, all three values under
             // c.1.me.
             r.set().curExposureMode = 0;
             r.set().exposureMode = 1;
             r.set().iris = 3;
             r.set().shutter = 5;
             r.set().gain = 2;
         },
         "control.cgi?s=S1&c.1.exp=manual&c.1.me.iris=3&c.1.me.shutter=5&c.1.me.gain=2"},
        {"to tv exposure", 29, RE_SOCK_COMMAND,
         [](Rig& r) {
             r.set().curExposureMode = 0;
             // Mode 3 has only a shutter value, and it goes under c.1.ae.shutter, not the
             // c.1.me.shutter of manual mode.
             r.set().exposureMode = 3;
             r.set().shutter = 7;
         },
         "control.cgi?s=S1&c.1.exp=tv&c.1.ae.shutter=7"},
        {"tv shutter only", 29, RE_SOCK_COMMAND,
         [](Rig& r) {
             // With equal modes the name is left out and just the value is sent.
             r.set().curExposureMode = r.set().exposureMode = 3;
             r.set().shutter = 9;
         },
         "control.cgi?s=S1&c.1.ae.shutter=9"},
        {"pan/tilt and zoom speed", 30, RE_SOCK_COMMAND,
         [](Rig& r) {
             // One pan/tilt speed fills both pan and tilt. The zoom speed is sent one lower, 4 as
             // zoom=3, and 1 as zoom=0 in the next row.
             r.set().ptSpeed = 50;
             r.set().zoomSpeed = 4;
         },
         "SetPTZSpeed?connection_id=S1&mode=point&pan=50&tilt=50&zoom=3"},
        {"zoom speed only", 30, RE_SOCK_COMMAND, [](Rig& r) { r.set().zoomSpeed = 1; },
         "SetPTZSpeed?connection_id=S1&mode=direction&&zoom=0"},
        {"external output", 24, RE_SOCK_COMMAND,
         [](Rig& r) {
             r.link.set.outputs[0].state = RE_OUT_PRESENT;
             r.link.set.outputs[0].onRequest = 1;
         },
         "ExternalIO?o=1"},
        {"night mode read", 25, RE_SOCK_COMMAND, {}, "NightMode?connection_id=S1&camera_id=1"},
        {"night mode by the setting protocol", 31, RE_SOCK_COMMAND, [](Rig& r) { r.set().night = 3; },
         "-set-?lg=english&pt=4&em=1&db36-0=1"},
        {"video information", 32, RE_SOCK_COMMAND, {}, "GetVideoInfo"},
        {"MPEG-4 stream", 34, RE_SOCK_IMAGE,
         [](Rig& r) {
             r.link.cams[0].sizeCode = 16;
             // The stream is asked for when the working settings hold R as 16 and the size code is
             // 16 too; the next row keeps R and changes the code to 1, and nothing is sent.
             r.camera.working.present |= RE_SET_R;
             r.camera.working.m.r = 16;
         },
         "video.cgi?v=mp4&type=live"},
        {"no MPEG-4 stream for a JPEG size", 34, RE_SOCK_IMAGE,
         [](Rig& r) {
             r.link.cams[0].sizeCode = 1;
             r.camera.working.present |= RE_SET_R;
             r.camera.working.m.r = 16;
         },
         ""},
        {"shade off", 35, RE_SOCK_COMMAND, [](Rig& r) { r.set().shade = -1; },
         "control.cgi?s=S1&c.1.shade=off"},
        {"shade on", 35, RE_SOCK_COMMAND, [](Rig& r) { r.set().shade = 5; },
         "control.cgi?s=S1&c.1.shade=on&c.1.shade.param=5"},
        {"photometry", 36, RE_SOCK_COMMAND, [](Rig& r) { r.set().photometry = 2; },
         "control.cgi?s=S1&c.1.ae.photometry=spot"},
        {"no photometry outside the list", 36, RE_SOCK_COMMAND, [](Rig& r) { r.set().photometry = 3; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(c.kind);
        // Rows written with {} hold an empty std::function, and calling one would throw.
        if (c.setup) c.setup(r);
        const std::string got = r.build(c.slot);
        if (*c.expected == 0) {
            EXPECT_EQ(got, "");
        } else {
            // Slots 5 and 31 use the setting protocol and live under /admin/; the other rows go
            // under /-qvhttp-01-/.
            EXPECT_EQ(got, std::string("/") + (c.slot == 5 || c.slot == 31 ? "admin" : "-qvhttp-01-") + "/" + c.expected);
        }
    }
}

// Building a request is not free of side effects: it marks link.progress at once, before a reply
// has come. The state replies of slots 18 and 20 take these marks off again.
TEST(SessionTableTest, ClaimSetsThePendingMarkAndControlMarksTheOperation) {
    Rig r;
    (void)r.build(20);
    EXPECT_TRUE(r.link.progress & RE_PG_CONTROL_PENDING);
    r.lc().wanted = RE_WANT_POSITION | RE_WANT_PAN;
    r.set().preset = -1;
    (void)r.build(22);
    EXPECT_TRUE(r.link.progress & RE_PG_OPERATING);
}

// Walks through build, reply, build. The test leaves lc.wanted alone, so progress shows only in
// the current values catching up with the wanted ones.
TEST(SessionTableTest, BrightnessAndWhiteBalanceGoInTwoRequestsBrightnessFirst) {
    Rig r;
    ReLinkCamera& lc = r.lc();
    ReCamSetting& c = r.set();
    lc.wanted = RE_WANT_BACKLIGHT | RE_WANT_WB;
    lc.backlight = 0;
    lc.wantedBacklight = 2;
    c.curWb = 0;
    c.wb = 2;
    EXPECT_NE(r.build(23).find("&c.1.ae.brightness=4"), std::string::npos);
    r.parse(23, "OK\r\n");
    // The reply is a bare OK, so the parser must work out what was sent: brightness differed from
    // its wanted level, hence only brightness becomes current.
    EXPECT_EQ(lc.backlight, 2);
    EXPECT_EQ(c.curWb, 0);  // not sent yet
    EXPECT_NE(r.build(23).find("&c.1.wb=inside"), std::string::npos);
    r.parse(23, "OK\r\n");
    EXPECT_EQ(c.curWb, 2);
    // The wanted bits were not touched by the test, yet nothing is sent, because both current
    // values now equal the wanted ones.
    EXPECT_EQ(r.build(23), "");
}

// Slot 20 gives the waiting time in a line of its own, slot 18 joins it to the state as
// waiting:3000. Either way 3000 arms a retry of 5500 ms and 9000 one of 9500 ms.
TEST(SessionTableTest, ControlStates) {
    struct Case {
        const char* what;
        int slot;
        const char* body;
        uint32_t before;
        // Bits that must be on and bits that must be off afterwards. Bits named in neither are
        // left out of the comparison.
        uint32_t set, clear;
        int32_t retry_ms;  // 0: no retry armed
    } cases[] = {
        {"claim enabled", 20, "s.control==enabled\r\n", RE_PG_CONTROL_PENDING | RE_PG_PRIORITY | RE_PG_OPERATING,
         RE_PG_CONTROL | RE_PG_CONTROL_ASKED, RE_PG_CONTROL_PENDING | RE_PG_PRIORITY | RE_PG_OPERATING, 0},
        {"claim waiting 3000", 20, "s.control==waiting\r\nwait_time=3000\r\n", RE_PG_CONTROL_PENDING | RE_PG_OPERATING,
         RE_PG_CONTROL | RE_PG_CONTROL_ASKED, RE_PG_CONTROL_PENDING | RE_PG_OPERATING, 5500},
        {"claim waiting 9000", 20, "s.control==waiting\r\nwait_time=9000\r\n", RE_PG_CONTROL_PENDING,
         RE_PG_CONTROL | RE_PG_CONTROL_ASKED, RE_PG_CONTROL_PENDING, 9500},
        {"claim rejected", 20, "s.control==rejected\r\n", RE_PG_CONTROL_PENDING | RE_PG_CONTROL | RE_PG_SYSINFO, 0,
         RE_PG_CONTROL_PENDING | RE_PG_CONTROL | RE_PG_SYSINFO, 5000},
        {"claim disabled", 20, "s.control==disabled\r\n", RE_PG_CONTROL_PENDING | RE_PG_SYSINFO, 0,
         RE_PG_CONTROL_PENDING | RE_PG_SYSINFO, 5000},
        {"info waiting 3000", 18, "s.control:=waiting:3000\r\n", RE_PG_CONTROL_PENDING,
         RE_PG_CONTROL | RE_PG_CONTROL_ASKED, RE_PG_CONTROL_PENDING, 5500},
        {"info waiting 9000", 18, "s.control:=waiting:9000\r\n", 0, RE_PG_CONTROL | RE_PG_CONTROL_ASKED, 0, 9500},
        {"info enabled", 18, "s.control:=enabled\r\n", RE_PG_CONTROL_PENDING | RE_PG_OPERATING,
         RE_PG_CONTROL | RE_PG_CONTROL_ASKED, RE_PG_CONTROL_PENDING | RE_PG_OPERATING, 0},
        {"info disabled after holding", 18, "s.control:=disabled\r\n", RE_PG_CONTROL | RE_PG_SYSINFO, 0,
         RE_PG_CONTROL | RE_PG_SYSINFO, 5000},
        // The state block of a client that never asked for the right.
        {"info disabled, never asked", 18, "s.control==disabled\r\n", RE_PG_SYSINFO, RE_PG_SYSINFO, 0, 0},
        // Notices that came together in one part are taken in turn: the last state holds.
        {"info given and given back in one part", 18, "s.control:=enabled\r\ns.control:=disabled\r\n",
         RE_PG_CONTROL_PENDING, 0, RE_PG_CONTROL | RE_PG_CONTROL_PENDING, 5000},
        {"info given back and given again in one part", 18, "s.control:=disabled\r\ns.control:=enabled\r\n",
         RE_PG_CONTROL, RE_PG_CONTROL | RE_PG_CONTROL_ASKED, 0, 5000},
        {"yield", 21, "s.control==disabled\r\n", RE_PG_CONTROL | RE_PG_OPERATING | RE_PG_PRIORITY, 0,
         RE_PG_CONTROL | RE_PG_OPERATING | RE_PG_PRIORITY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(c.slot == 18 ? RE_SOCK_EVENT : RE_SOCK_COMMAND);
        // Replaces the whole mark word, so that only the row's own bits are on before the reply.
        r.link.progress = c.before;
        r.parse(c.slot, c.body);
        EXPECT_EQ(r.link.progress & c.set, c.set);
        EXPECT_EQ(r.link.progress & c.clear & ~c.set, 0u);
        // A state of enabled arms no retry but does not cancel one either: in the row where the
        // right is given back and given again, the 5000 ms armed by "disabled" remain.
        EXPECT_EQ(r.link.set.retryMs, c.retry_ms);
    }
}

// The parses build on each other: the later, shorter blocks are checked against values that the
// first, full block left behind.
TEST(SessionTableTest, InfoCameraItems) {
    Rig r(RE_SOCK_EVENT);
    ReSessionCamera& m = r.r6();
    ReCamSetting& c = r.set();
    ReLinkCamera& lc = r.link.cams[0];
    // Both flags are set beforehand so that the check below can see the block clear them.
    lc.flags = RE_CAMF_INFO | RE_CAMF_NIGHT_KNOWN;
    r.link.progress = RE_PG_OPERATING;
    r.parse(18,
            "c.1.pan:=100\r\nc.1.pan==50\r\nc.1.tilt==-30\r\nc.1.zoom==7\r\nc.1.ae.brightness==-4\r\n"
            "c.1.dn.mode==auto\r\nc.1.dn==off\r\nc.1.focus==Manual\r\nc.1.focus.value==250\r\n"
            "c.1.shade==Off\r\nc.1.shade.param==3\r\nc.1.exp==flickerfree\r\nc.1.me.iris==4\r\n"
            "c.1.me.shutter==6\r\nc.1.me.gain==2\r\nc.1.ae.photometry==spot\r\nc.1.wb==fluorescent_h\r\n"
            "c.1.wb.value==120-130\r\nv.list==jpg:640x480,mp4:320x240:4:10000\r\n"
            "c.2.pan==999\r\n");
    // The ":=" value wins over the 50 in the line after it.
    EXPECT_EQ(lc.pan, 100);
    EXPECT_EQ(lc.tilt, -30);
    EXPECT_EQ(lc.zoom, 7);
    // The reverse of the request side: -4 on the wire is level 5.
    EXPECT_EQ(lc.backlight, 5);
    EXPECT_EQ(c.curNight, 0);
    EXPECT_EQ(c.curNight2, 0);
    EXPECT_EQ(lc.flags & (RE_CAMF_INFO | RE_CAMF_NIGHT_KNOWN), 0u);
    // The value "Manual" is accepted with its capital, while item names must match in case.
    EXPECT_EQ(c.curFocusMode, 1);
    EXPECT_EQ(c.curFocusValue, 250);
    EXPECT_EQ(c.curShade, -1);  // off: its parameter does not count
    EXPECT_EQ(c.curExposureMode, 2);
    EXPECT_EQ(c.curIris, 4);
    EXPECT_EQ(c.curShutter, 6);
    EXPECT_EQ(c.curGain, 2);
    EXPECT_EQ(c.curPhotometry, 2);
    EXPECT_EQ(c.curWb, 10);
    EXPECT_EQ(c.curRed, 120);
    EXPECT_EQ(c.curBlue, 130);
    // Taken from the mp4 entry of v.list, 320x240:4:10000: quality code 4 becomes 70 and the last
    // field is the rate. The jpg entry has neither.
    EXPECT_EQ(m.mp4Quality, 70);
    EXPECT_EQ(m.mp4Rate, 10000u);
    EXPECT_EQ(lc.quality, 70);
    EXPECT_EQ(r.link.progress & RE_PG_OPERATING, 0u);
    EXPECT_EQ(r.link.cams[1].pan, 0);  // camera 2 is not the selected one

    // Unknown names: exposure and photometry kept, white balance -1; a
    // brightness level outside the list changes nothing.
    r.parse(18, "c.1.exp==bright\r\nc.1.ae.photometry==Spot\r\nc.1.wb==sunny\r\nc.1.ae.brightness==3\r\n");
    EXPECT_EQ(c.curExposureMode, 2);
    EXPECT_EQ(c.curPhotometry, 2);
    EXPECT_EQ(c.curWb, -1);
    EXPECT_EQ(lc.backlight, 5);
    // Shade on: its parameter is the current value.
    r.parse(18, "c.1.shade:=on\r\nc.1.shade.param:=7\r\n");
    EXPECT_EQ(c.curShade, 7);
    // Only the video list and the gains: no operation ends.
    r.link.progress = RE_PG_OPERATING;
    r.parse(18, "v.list==jpg:640x480\r\nc.1.wb.value==1-2\r\n");
    // A position or setting item ended the operation in the first block; these two items must not,
    // or a move still running would be taken as finished.
    EXPECT_EQ(r.link.progress & RE_PG_OPERATING, RE_PG_OPERATING);
}

TEST(SessionTableTest, InfoSelectedCameraAndOutputs) {
    Rig r(RE_SOCK_EVENT);
    // On a one-camera server the "c" item tells which camera is selected, counted from one: c==2
    // gives index 1. The camera state still lives in cams[0].
    r.link.config &= ~RE_CF_MULTI_CAMERA;
    r.link.cams[0].flags = RE_CAMF_INFO;
    r.parse(18, "c==2\r\no.1==1\r\no.3:=0\r\n");
    EXPECT_EQ(r.link.selected, 1);
    EXPECT_TRUE(r.link.progress & RE_PG_SELECTED_OK);
    EXPECT_EQ(r.link.cams[0].flags & RE_CAMF_INFO, 0u);
    EXPECT_EQ(r.link.set.outputs[0].state & RE_OUT_ON, RE_OUT_ON);
    // Set by hand to stand for a switch on its way, so that the later check can see it cleared.
    r.link.set.outputs[0].state |= RE_OUT_PENDING;
    // While a switch is unanswered the stream's state is not taken.
    r.link.set.switchesSent = 1;
    r.parse(18, "o.1:=0\r\n");
    EXPECT_EQ(r.link.set.outputs[0].state & RE_OUT_ON, RE_OUT_ON);
    // Sent and answered counts are equal again, so the next o.1 is taken: it turns the output off
    // and also ends the pending mark.
    r.link.set.switchesAnswered = 1;
    r.parse(18, "o.1:=0\r\nc==9\r\n");
    EXPECT_EQ(r.link.set.outputs[0].state & (RE_OUT_ON | RE_OUT_PENDING), 0u);
    // Number 9 is no usable camera, which leaves the selection at -1 and not at the former index.
    EXPECT_EQ(r.link.selected, -1);
    // An empty block changes nothing.
    r.parse(18, "");
    EXPECT_EQ(r.link.selected, -1);
}

TEST(SessionTableTest, CommandReplies) {
    Rig r;
    ReCamSetting& c = r.set();
    ReLinkCamera& lc = r.link.cams[0];
    // Slot 29: equal modes take the values, different ones the mode.
    c.curExposureMode = 0;
    c.exposureMode = 1;
    c.iris = 3;
    r.parse(29, "");
    EXPECT_EQ(c.curExposureMode, 1);
    // The first reply answers the mode change, so only the mode becomes current. Once the modes
    // are equal, the second reply takes the iris of 3.
    EXPECT_EQ(c.curIris, 0);
    r.parse(29, "");
    EXPECT_EQ(c.curIris, 3);
    // Slot 32: sizes and quality codes 0..4; other values as sent.
    r.parse(32, "image_width=640\r\nimage_height=480\r\nimage_quality=2\r\n");
    EXPECT_EQ(lc.width, 640);
    EXPECT_EQ(lc.height, 480);
    // Quality code 2 stands for 50. The 7 sent below lies outside the codes and is stored
    // unchanged.
    EXPECT_EQ(lc.quality, 50);
    EXPECT_TRUE(lc.flags & RE_CAMF_VIDEO_INFO);
    r.parse(32, "image_quality=7\r\n");
    EXPECT_EQ(lc.quality, 7);
    // Slot 22: what was sent is current.
    lc.wanted = RE_WANT_POSITION | RE_WANT_PAN | RE_WANT_FOCUS;
    c.preset = -1;
    lc.wantedPan = 44;
    c.focusMode = 1;
    c.focusValue = 12;
    r.parse(22, "OK\r\n");
    EXPECT_EQ(lc.pan, 44);
    EXPECT_EQ(c.curFocusMode, 1);
    EXPECT_EQ(c.curFocusValue, 12);
    // Slots 35, 36.
    c.shade = 4;
    c.photometry = 1;
    r.parse(35, "");
    r.parse(36, "");
    EXPECT_EQ(c.curShade, 4);
    EXPECT_EQ(c.curPhotometry, 1);
    // Slot 14: no backlight here; white balance and gains of this protocol.
    lc.backlight = 3;
    r.parse(14, "camera_id=1\r\nback_light=ON\r\nwhite_balance=sodium\r\nrb_gain=100-90\r\n");
    // The reply says back_light=ON, and the level of 3 must survive it.
    EXPECT_EQ(lc.backlight, 3);
    EXPECT_EQ(c.curWb, 5);
    EXPECT_EQ(c.curRed, 100);
    EXPECT_EQ(c.curBlue, 90);
    // Slot 14 sets this flag; a camera block from the event stream in slot 18 clears it.
    EXPECT_TRUE(lc.flags & RE_CAMF_INFO);
    // Slot 24: numbered output lines.
    r.parse(24, "o2=1\r\n");
    // This reply writes "o2=1" where the event stream writes "o.1==1"; both count outputs from
    // one, so o2 is outputs[1].
    EXPECT_EQ(r.link.set.outputs[1].state & RE_OUT_ON, RE_OUT_ON);
}

TEST(SessionTableTest, ImageSessionsAndSettings) {
    Rig image(RE_SOCK_IMAGE);
    image.parse(8, "connection_id=0123456789ABCDEF01234567\r\n");
    // The id is cut to 20 characters; the reply carries 24.
    EXPECT_EQ(image.link.imageSession, "0123456789ABCDEF0123");
    EXPECT_EQ(image.link.session, "S1");  // the event session is another one
    image.link.closeImageSession = true;
    image.parse(9, "OK\r\n");
    // The reply to a close forgets the session and also drops the close request, so it is not sent
    // a second time.
    EXPECT_TRUE(image.link.imageSession.empty());
    EXPECT_FALSE(image.link.closeImageSession);

    // Slot 8 on the event socket: the event session, default speeds.
    Rig event(RE_SOCK_EVENT);
    event.parse(8, "connection_id=ABCDEF\r\n");
    EXPECT_EQ(event.link.session, "ABCDEF");
    EXPECT_TRUE(event.link.progress & RE_PG_SESSION);
    // The reply names no speeds, so 8000 and 8 are what opening the event session puts in as
    // current.
    EXPECT_EQ(event.set().curPtSpeed, 8000);
    EXPECT_EQ(event.set().curZoomSpeed, 8);
    EXPECT_TRUE(event.link.imageSession.empty());

    // Slot 5: an MPEG-4 camera with a wanted size gets size code 16; a
    // JPEG camera its db05 value; the server addresses cameras by id.
    Rig r;
    CameraEntry second;
    second.server = &r.server;
    second.slot = 1;
    r.server.cameras[1] = &second;
    // Starts with no flags, so the multi-camera flag checked below can only come from the reply.
    r.link.config = 0;
    r.camera.working.present |= RE_SET_R;
    r.camera.working.m.r = 16;
    r.parse(5,
            "Valdb00-0=1\r\nValdb00-1=1\r\nValdb05-0=1\r\nValdb05-1=2\r\nValde05-0=1\r\nValde05-1=0\r\n"
            "Valdb16-1=3\r\nValfa06-0=Door%20A\r\nValfa08-2=Lamp%20B\r\nValoi12-0=Area+1\r\n");
    // Camera 0 reports db05 as 1, but de05 is 1 and the working R is 16, so 16 wins. Camera 1 has
    // de05 at 0 and keeps its db05 value of 2.
    EXPECT_EQ(r.link.cams[0].sizeCode, 16);
    EXPECT_EQ(r.link.cams[1].sizeCode, 2);
    EXPECT_EQ(r.link.enabledCount, 2);
    EXPECT_EQ(r.link.cams[1].set.storedFocusMode, 3);
    EXPECT_EQ(r.link.r6.inputNames[0][0], "Door A");
    // Output names are kept as they came, while the input and motion names are decoded: %20 and +
    // both become a space.
    EXPECT_EQ(r.link.r6.outputNames[2], "Lamp%20B");
    EXPECT_EQ(r.link.r6.motionNames[0][1], "Area 1");
    EXPECT_TRUE(r.link.config & RE_CF_MULTI_CAMERA);
    EXPECT_TRUE(r.link.progress & RE_PG_SETTINGS);
    // second is declared after r and so is destroyed before it; the pointer is taken out first so
    // that the server does not keep the address of a dead camera.
    r.server.cameras[1] = nullptr;
}

}  // namespace
