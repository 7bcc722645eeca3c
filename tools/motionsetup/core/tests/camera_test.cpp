// The camera HTTP session: the "Moonfield-Status" check and the reply line reader against
// replies written byte by byte, the busy refusal and the abort, and the md session's first
// commands against camsim on one kept-alive connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/ports.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tinyproxy.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "sim/request_order.h"
#include "sim/server.h"
#include "sim/tests/sim_test_util.h"
#include "tools/motionsetup/core/camera/ms_camera_data.h"
#include "tools/motionsetup/core/camera/ms_http_session.h"
#include "tools/motionsetup/core/camera/ms_qv_commands.h"

namespace {

using platform::testing::ScriptedConnection;
using platform::testing::ScriptedHttpServer;

// The request target of a request head.
std::string target_of(const std::string& head) {
    // In "GET /case/3 HTTP/1.1" the first space is at 3, so the target starts at 4 and ends before
    // the second space at 11.
    const size_t a = head.find(' ') + 1;
    return head.substr(a, head.find(' ', a) - a);
}

// The length is counted from the body, so the client knows where the reply ends while the
// connection stays open. A non-empty headers text must end in CR LF, because Content-Length
// follows it directly.
std::string reply(const std::string& status_line, const std::string& headers, const std::string& body) {
    return status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// Serves reply n for "/case/<n>".
class CannedCamera {
  public:
    explicit CannedCamera(std::vector<std::string> replies)
        : replies_(std::move(replies)), server_([this](ScriptedConnection& c) {
              // Loops so that one connection can carry many requests, which the connection count
              // in the status test depends on.
              while (auto req = c.read_request()) {
                  const std::string t = target_of(*req);
                  // "/case/<n>"; any other target gets reply 0.
                  const size_t at = t.rfind("/case/");
                  // The 6 is the length of "/case/", so atoi starts at the number.
                  const size_t n = at == std::string::npos ? 0 : size_t(std::atoi(t.c_str() + at + 6));
                  // A number past the table is answered with 404, so a wrong index shows up as a
                  // failed case. A failed send ends the connection's handler.
                  if (!c.send(n < replies_.size() ? replies_[n] : reply("HTTP/1.1 404 Not Found", "", "")))
                      return;
              }
          }) {}
    CHttpHost host() const { return CHttpHost(u"127.0.0.1", server_.port()); }
    ScriptedHttpServer& server() { return server_; }

  private:
    // Declared before the server because the server's handler reads it: it is built first and
    // destroyed last.
    std::vector<std::string> replies_;
    ScriptedHttpServer server_;
};

// The canned replies of a table of cases.
template <class Cases>
std::vector<std::string> replies_of(const Cases& cases) {
    std::vector<std::string> out;
    // Keeps the table's order, so case i is answered under "/case/i".
    for (const auto& c : cases) out.push_back(c.reply);
    return out;
}

// A session opened on the host; nothing when it cannot be.
std::unique_ptr<CHttpSession> open_session(const CHttpHost& host, std::string agent = {}) {
    auto s = std::make_unique<CHttpSession>(std::move(agent));
    s->SetHost(host);
    if (s->Open() != 1) return nullptr;
    return s;
}

// camsim's md camera on loopback (account "admin", "admin").
std::unique_ptr<camsim::CameraServer> start_md_camera() {
    camsim::ServerProfile p = camsim::test::profile_of(camsim::Family::KxR3, "127.0.0.1");
    // Set before the start, since the server is built from this profile.
    p.md.enabled = true;
    return camsim::test::start_server(p);
}

// A session opened on camsim's camera with its account.
std::unique_ptr<CHttpSession> open_on(const camsim::CameraServer& cam) {
    CHttpHost host(u"127.0.0.1", cam.port());
    (void)host.SetAccount(u"admin", u"admin");
    return open_session(host, CHttpSession::kAgent);
}

// A command of a chosen path that keeps the reply's check and the reply's body lines.
class PathCommand : public CQVHttpCommandBase {
  public:
    explicit PathCommand(std::string path) : path_(std::move(path)) {}
    std::string BuildRequest() override { return path_; }
    // Runs inside SendCommand while the request is still open. The status is checked first and the
    // lines are read whatever it says, so a refused reply's body is kept too.
    int ParseReply(platform::http::Request* r) override {
        const int ok = CheckStatus(r, &error_);
        std::u16string line;
        while (MS_ReadReplyLine(r, &line)) lines.push_back(line);
        // Sends a second command while this one has not yet returned, which is how the busy
        // refusal is brought about on a single thread.
        if (nested) nested_result = nested->SendCommand(*this, true);
        return ok;
    }
    std::vector<std::u16string> lines;
    CHttpSession* nested = nullptr;
    // Starts at -1 so that a refusal, which is 0, can be told from a command that was not tried.
    int nested_result = -1;

  private:
    std::string path_;
};

TEST(MsCameraSession, MoonfieldStatusCheck) {
    struct Case {
        const char* what;
        std::string reply;
        int ok;
        std::string error;
        // The code GetStatusFromText finds in the error text, or -1 when it finds none it knows.
        // Status 0 also gives -1.
        int status;
    };
    // The bare header "Moonfield-Status: " is 18 characters long and counts as missing. 4294967296
    // is 2 to the power of 32, which would turn into 0, and so into success, if it were cut to 32
    // bits.
    const std::vector<Case> cases = {
        {"status 0", reply("HTTP/1.1 200 OK", "Moonfield-Status: 0\r\n", ""), 1, "Moonfield-Status: 0", -1},
        {"in capitals", reply("HTTP/1.1 200 OK", "MOONFIELD-STATUS: 0\r\n", ""), 1, "MOONFIELD-STATUS: 0",
         -1},
        {"missing", reply("HTTP/1.1 200 OK", "X-Other: 1\r\n", ""), 0, "Moonfield-Status is missing", -1},
        {"18 characters are not a status line", reply("HTTP/1.1 200 OK", "Moonfield-Status: \r\n", ""), 0,
         "Moonfield-Status is missing", -1},
        {"HTTP 403", reply("HTTP/1.1 403 Forbidden", "Moonfield-Status: 0\r\n", ""), 0, "HTTP-Status: 403",
         -1},
        {"camera refusal 404", reply("HTTP/1.1 200 OK", "Moonfield-Status: 404 No Notice\r\n", ""), 0,
         "Moonfield-Status: 404 No Notice", 404},
        {"refusal 408", reply("HTTP/1.1 200 OK", "moonfield-status: 408\r\n", ""), 0, "moonfield-status: 408",
         408},
        {"an unknown code", reply("HTTP/1.1 200 OK", "Moonfield-Status: 7\r\n", ""), 0, "Moonfield-Status: 7",
         -1},
        {"an overflowing code", reply("HTTP/1.1 200 OK", "Moonfield-Status: 4294967296\r\n", ""), 0,
         "Moonfield-Status: 4294967296", -1},
        {"the first status line decides",
         reply("HTTP/1.1 200 OK", "Moonfield-Status: 501\r\nMoonfield-Status: 0\r\n", ""), 0,
         "Moonfield-Status: 501", 501},
    };
    CannedCamera cam(replies_of(cases));
    ASSERT_TRUE(cam.server().ok());
    // One session serves the whole table, so a refused or odd reply must leave the connection
    // usable for the next case.
    CHttpSession s(CHttpSession::kAgent);
    s.SetHost(cam.host());
    ASSERT_EQ(s.Open(), 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        PathCommand c("/case/" + std::to_string(i));
        EXPECT_EQ(s.SendCommand(c, true), cases[i].ok);
        // Holds for the refusals as well: it says that a reply came, not that it was good.
        EXPECT_TRUE(c.replied());
        EXPECT_EQ(c.error_text(), cases[i].error);
        // The code is read back from the error text itself. "HTTP-Status: 403" gives -1, because
        // that number comes from HTTP and not from the camera's own status header.
        EXPECT_EQ(CQVHttpCommandBase::GetStatusFromText(c.error_text()), cases[i].status);
    }
    std::string none;
    // With no request there is nothing to read, so the check fails with a text of its own.
    EXPECT_EQ(CQVHttpCommandBase::CheckStatus(nullptr, &none), 0);
    EXPECT_EQ(none, "Internal ERROR");
    // Every request on one kept-alive connection, with the tool's agent.
    EXPECT_EQ(cam.server().connections(), 1u);
    for (const std::string& r : cam.server().requests()) {
        EXPECT_NE(r.find("User-Agent: SuiteLauncherMDSet/2.0\r\n"), std::string::npos);
        EXPECT_NE(r.find("Connection: keep-alive\r\n"), std::string::npos);
    }
}

TEST(MsCameraSession, ReplyLinesAreStrictUtf8OfBoundedLength) {
    // The pieces in order: a CR LF end, a CR inside a line, 1023 characters, 1024 characters, 9000
    // characters, a byte that is not UTF-8, two-byte characters, and a last line without a line
    // end.
    const std::string body = "a\r\nb\rc\n" + std::string(1023, 'x') + "\n" + std::string(1024, 'y') + "\n" +
                             std::string(9000, 'z') + "\n" + "\xff\x41\n" + "\xc3\xa9t\xc3\xa9\n" + "end";
    CannedCamera cam({reply("HTTP/1.1 200 OK", "Moonfield-Status: 0\r\n", body)});
    CHttpSession s;
    s.SetHost(cam.host());
    ASSERT_EQ(s.Open(), 1);
    PathCommand c("/case/0");
    ASSERT_EQ(s.SendCommand(c, false), 1);
    // The CR inside "b\rc" is dropped. The two lines of 1024 characters or more and the broken
    // UTF-8 each become an empty line, so the lines after them keep their place and reading goes
    // on to "end".
    const std::vector<std::u16string> want = {u"a",   u"bc", std::u16string(1023, u'x'), u"", u"", u"",
                                              u"été", u"end"};
    EXPECT_EQ(c.lines, want);
}

TEST(MsCameraSession, BusySessionRefusesAndAbortEndsAStalledReply) {
    // Atomic because this thread sets it while the server's handler reads it.
    std::atomic<bool> stall{false};
    ScriptedHttpServer server([&](ScriptedConnection& c) {
        while (auto req = c.read_request()) {
            if (stall) {
                // The request has been read and so counted, but no byte of a reply is sent. The
                // connection is held open for as long as pause_ms returns true.
                while (c.pause_ms(50)) {
                }
                return;
            }
            if (!c.send(reply("HTTP/1.1 200 OK", "Moonfield-Status: 0\r\n", "one\n"))) return;
        }
    });
    CHttpSession s;
    s.SetHost(CHttpHost(u"127.0.0.1", server.port()));
    // A full minute, so the stalled command below is ended by the abort and not by the clock.
    s.receive_timeout = 60000;
    ASSERT_EQ(s.Open(), 1);
    PathCommand c("/first");
    // Points the command at the session that is sending it, so its ParseReply meets a busy
    // session.
    c.nested = &s;
    EXPECT_EQ(s.SendCommand(c, true), 1);
    EXPECT_EQ(c.nested_result, 0) << "a command while a request is open";
    // Two SendCommand calls were made, but the server saw one request.
    EXPECT_EQ(server.requests().size(), 1u) << "nothing was sent for it";

    EXPECT_EQ(s.AbortRequest(), 0) << "no request open";
    // Switched on after the first reply and before the next command, so the first exchange is
    // normal and the second hangs.
    stall = true;
    // Waits until the server has counted the second request, then repeats AbortRequest for as long
    // as it returns 0, which is its answer when no request is open, as checked above.
    std::thread aborter([&] {
        while (server.requests().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (!s.AbortRequest()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    PathCommand stalled("/stalled");
    EXPECT_EQ(s.SendCommand(stalled, true), 0);
    // Tells an aborted command from a refused one: no reply was taken in.
    EXPECT_FALSE(stalled.replied());
    // Joined before the session and the server go out of scope, since the thread uses both by
    // reference.
    aborter.join();
    server.stop();
}

TEST(MsCameraSession, SessionTextMustBePrintableAscii) {
    const struct {
        std::string body;
        int ok;
    } cases[] = {
        {"connection_id=4F00AA11BB22CC33\n", 1},
        {"\n", 0},
        {"connection_id=ab cd\n", 0},
        {"connection_id=ab\tcd\n", 0},
        {"connection_id=\xc3\xa9\n", 0},
    };
    // The status is 0 in each reply, so a failure below can only come from the session text in the
    // body.
    std::vector<std::string> replies;
    for (const auto& c : cases)
        replies.push_back(reply("HTTP/1.1 200 OK", "Moonfield-Status: 0\r\n", c.body));
    CannedCamera cam(replies);
    CHttpSession s;
    s.SetHost(cam.host());
    ASSERT_EQ(s.Open(), 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].body);
        // A fresh command for each case, so the test for an empty session cannot see text left by
        // an earlier one.
        CQVHttpOpenCServer open;
        const std::string path = "/case/" + std::to_string(i);
        // The given path takes the place of the command's own, which lets the real command parse a
        // canned reply.
        EXPECT_EQ(s.SendCommandTo(open, &path, false), cases[i].ok);
        // A refused text is not kept, so a non-empty session means the open succeeded.
        EXPECT_EQ(open.session.empty(), cases[i].ok == 0);
    }
}

TEST(MsCameraSession, MdSessionOnCamsimKeepsOneConnection) {
    auto cam = start_md_camera();
    CHttpSession s(CHttpSession::kAgent);
    CHttpHost host(u"127.0.0.1", cam->port());
    ASSERT_EQ(host.SetAccount(u"admin", u"admin"), 1);
    s.SetHost(host);
    s.connect_timeout = 10000;
    s.receive_timeout = 20000;
    ASSERT_EQ(s.Open(), 1);
    // Opening again is refused, and the session goes on working with the connection it has.
    EXPECT_EQ(s.Open(), 0) << "opened once";

    CQVHttpOpenCServer open;
    ASSERT_EQ(s.SendCommand(open, true), 1) << open.error_text();
    ASSERT_TRUE(MS_IsValidSessionText(open.session));
    // The camera's one md session is still held by the first command, so this open is answered
    // with 408. The refusal is a normal reply, and the connection is used further.
    CQVHttpOpenCServer second;
    EXPECT_EQ(s.SendCommand(second, true), 0);
    EXPECT_EQ(CQVHttpCommandBase::GetStatusFromText(second.error_text()), 408);
    CQVHttpGetSystemInfo info(false);
    ASSERT_EQ(s.SendCommand(info, true), 1) << info.error_text();
    EXPECT_FALSE(info.version.empty());
    // Needs the session text of the first open; the refused second one has none to close.
    CQVHttpCloseCameraServer close(open.session);
    EXPECT_EQ(s.SendCommand(close, true), 1) << close.error_text();

    // The first request is challenged and answered with the account; the scheme then goes
    // with every later request.
    const auto log = cam->observation().requests();
    ASSERT_EQ(camsim::requests_by_connection(log).size(), 1u);
    // Keeps the requests the camera accepted by account, which leaves out the first one that went
    // without it.
    std::vector<camsim::RequestRecord> accepted;
    for (const auto& r : log)
        if (r.authorised) accepted.push_back(r);
    // One request more than was accepted: the challenge happens once and not before each command.
    EXPECT_EQ(log.size() - accepted.size(), 1u);
    const auto by_connection = camsim::requests_by_connection(accepted);
    // OpenCameraServer stands here twice for the first open and the refused second one. The 408
    // does not remove a request from this list, because its account was accepted. With the
    // challenged request the log holds five.
    const std::vector<std::string> want = {
        "/-qvhttp-01-/OpenCameraServer?client_version=md", "/-qvhttp-01-/OpenCameraServer?client_version=md",
        "/-qvhttp-01-/GetSystemInfo", "/-qvhttp-01-/CloseCameraServer?" + open.session};
    // The first entry is enough, as one connection was found above.
    EXPECT_EQ(by_connection.begin()->second, want);
    // Goes over the full log, so the challenged request must carry the agent as well.
    for (const auto& r : log) {
        EXPECT_EQ(r.version, "HTTP/1.1");
        EXPECT_NE(r.raw.find("User-Agent: SuiteLauncherMDSet/2.0"), std::string::npos);
    }
}

}  // namespace

namespace {

TEST(MsCameraCommands, CameraList) {
    const std::string ok = "Moonfield-Status: 0\r\n";
    // A count of -1 means that none was taken. Cameras are numbered from 129 on the wire, so
    // camera_129 is camera 1 and camera_1 is refused. A claim of five fails before the count is
    // stored, while a bad or missing camera line leaves the count in place.
    const struct {
        const char* what;
        std::string reply;
        int result;
        int32_t count;
        // The names expected, including those read before a failure: a body that ends early still
        // leaves camera 1.
        std::vector<CQVHttpNameData> names;
    } cases[] = {
        {"two cameras",
         reply("HTTP/1.1 200 OK", ok,
               "x=1\nnumber_of_cameras=2\ncamera_129=Gate\r\ncamera_130=Hall \xc3\xa9\n"),
         1,
         2,
         {{1, u"Gate"}, {2, u"Hall é"}}},
        {"none", reply("HTTP/1.1 200 OK", ok, "number_of_cameras=0\n"), 1, 0, {}},
        {"five claimed", reply("HTTP/1.1 200 OK", ok, "number_of_cameras=5\n"), 0, -1, {}},
        {"a camera number of 128 or less",
         reply("HTTP/1.1 200 OK", ok, "number_of_cameras=1\ncamera_1=A\n"),
         0,
         1,
         {}},
        {"no equals sign", reply("HTTP/1.1 200 OK", ok, "number_of_cameras=1\ncamera_129\n"), 0, 1, {}},
        {"the body ends early",
         reply("HTTP/1.1 200 OK", ok, "number_of_cameras=2\ncamera_129=A\n"),
         0,
         2,
         {{1, u"A"}}},
        {"no count", reply("HTTP/1.1 200 OK", ok, "camera_129=A\n"), 0, -1, {}},
        {"no list (401)", reply("HTTP/1.1 200 OK", "Moonfield-Status: 401\r\n", ""), 1, -1, {}},
        {"another refusal", reply("HTTP/1.1 200 OK", "Moonfield-Status: 402\r\n", ""), 0, -1, {}},
    };
    CannedCamera cam(replies_of(cases));
    const auto session = open_session(cam.host());
    ASSERT_TRUE(session);
    CHttpSession& s = *session;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        CQVHttpGetCameraList list("connection_id=1");
        // Checked here because the canned path below replaces the request text when the command is
        // sent.
        EXPECT_EQ(list.BuildRequest(),
                  "/-qvhttp-01-/GetCameraList?connection_id=1&language=en&character_set=unicode");
        const std::string path = "/case/" + std::to_string(i);
        // Status 401 counts as success with nothing read, while 402 fails: a camera without a list
        // is a normal answer.
        EXPECT_EQ(s.SendCommandTo(list, &path, true), cases[i].result);
        EXPECT_EQ(list.number_of_cameras, cases[i].count);
        // Compares the expected names only; entries past them are not looked at.
        for (size_t k = 0; k < cases[i].names.size(); ++k) EXPECT_EQ(list.names[k], cases[i].names[k]);
    }
}

}  // namespace

namespace {

TEST(MsCameraProxy, AbsoluteTargetsAndProxyConnection) {
    // The canned server plays the proxy. It answers by itself and forwards nothing, so the
    // recorded request is exactly what the client sends to a proxy.
    CannedCamera proxy({reply("HTTP/1.1 200 OK", "Moonfield-Status: 0\r\n", "version=2.10\n")});
    CKxsHost host(u"192.0.2.7", 8080);  // never reached: the proxy answers
    ASSERT_EQ(host.SetProxy(u"127.0.0.1", proxy.server().port(), true), 1);
    CHttpSession s(CHttpSession::kAgent);
    s.SetHost(host);
    ASSERT_EQ(s.Open(), 1);
    // With true the request gets "?seq=0", as the target below shows; the direct request in the
    // camsim test has no such part.
    CQVHttpGetSystemInfo info(true);
    ASSERT_EQ(s.SendCommand(info, true), 1) << info.error_text();
    EXPECT_EQ(info.version, u"2.10");
    const auto reqs = proxy.server().requests();
    // Checked before the first entry is read.
    ASSERT_EQ(reqs.size(), 1u);
    // A search backwards from position 0 can only match at the start, so this is a prefix test on
    // the request line. The target names the camera, although the connection goes to the proxy.
    EXPECT_EQ(reqs[0].rfind("GET http://192.0.2.7:8080/-qvhttp-01-/GetSystemInfo?seq=0 HTTP/1.1\r\n", 0), 0u)
        << reqs[0];
    // The leading CR LF ties the match to the start of a header line.
    EXPECT_NE(reqs[0].find("\r\nProxy-Connection: keep-alive\r\n"), std::string::npos) << reqs[0];
}

TEST(MsCameraProxy, ProxyAccountAnswersTinyproxysChallengeOnce) {
    NVR_REQUIRE_TOOL("tinyproxy");
    auto cam = start_md_camera();
    platform::testing::TempDir dir("ms-proxy");
    const uint16_t port = platform::testing::free_loopback_port();
    platform::testing::TinyProxy proxy(dir.path(), port);
    // The proxy runs on its own, so the first request has to wait until its port answers.
    ASSERT_TRUE(platform::testing::wait_listening(port, proxy));

    // Each call makes a new host and session, so no accepted proxy account carries over to the
    // next. The camera account stays the same, which leaves the proxy account as the one thing
    // that differs.
    const auto through = [&](const char16_t* user, const char16_t* password) {
        CKxsHost host(u"127.0.0.1", cam->port());
        (void)host.SetAccount(u"admin", u"admin");
        (void)host.SetProxy(u"127.0.0.1", port, true);
        (void)host.SetProxyAccount(user, password);
        CHttpSession s(CHttpSession::kAgent);
        s.SetHost(host);
        EXPECT_EQ(s.Open(), 1);
        CQVHttpGetSystemInfo info(true);
        const int ok = s.SendCommand(info, true);
        // Gives the command's result together with the last status code, because a command can
        // succeed with 407 as the code last read.
        return std::make_pair(ok, s.GetStatusCode());
    };
    // Counted beforehand, so the growth checked below belongs to the proxied command.
    const size_t before = cam->observation().requests().size();
    // Challenged once (the last status read is the 407), then answered with the proxy account.
    EXPECT_EQ(through(u"proxyuser", u"proxysecret"), std::make_pair(1, 407));
    EXPECT_GT(cam->observation().requests().size(), before) << "the camera was reached through the proxy";
    EXPECT_EQ(through(u"", u"").second, 407) << "no proxy account: the 407 stands";
    // Looks at the result alone; which status a wrong password ends with is left open.
    EXPECT_NE(through(u"proxyuser", u"wrong").first, 1);
}

}  // namespace

namespace {

TEST(MsCameraCommands, RequestTexts) {
    const std::string s = "connection_id=AB";
    // Only the fields that are set become parameters, so this one gives pan and tilt and nothing
    // else. The empty operation in the table gives the bare command.
    CQVDataCamOpe pan_tilt;
    pan_tilt.pan = -100;
    pan_tilt.tilt = 250;
    CQVDataCamOpe all;
    all.camera = 3;
    all.pan = 1;
    all.tilt = 2;
    all.zoom = 3;
    all.back_light = 1;
    all.focus_mode = 3;
    all.focus_value = 40;
    // The focus value is set here too, but it is sent only with the manual mode: mode 3 above
    // writes "focus_value=40", while mode 1 writes "far_fix" and drops it.
    CQVDataCamOpe far;
    far.back_light = 0;
    far.focus_mode = 1;
    far.focus_value = 40;
    // Three of the four keep their default rectangle, level and size, which shows as
    // "0:0:80:60:20:120:0" after the on/off flag.
    CAreaData areas[4];
    areas[0].enabled = 1;
    areas[2] = CAreaData{1, 10, 5, 3, 2, 300, -1, 99, {}, {}};  // stored numbers go as they are
    const std::string p = "/-qvhttp-01-/";
    // The camera number is left out when it is not usable: 0 and 5 for GetCameraInfo and -1 for
    // GetCameraInfoEx give no "camera_id", while 3 and 4 are sent. In the MD text "+" parts the
    // items, and a left edge of 10 with a right edge of 3, level 300 and duration 99 go out
    // unclamped, unlike in MS_AreaFromText.
    const struct {
        std::string got, want;
    } cases[] = {
        {CQVHttpCameraControlRight(s, true).BuildRequest(), p + "GetCameraControl?" + s},
        {CQVHttpCameraControlRight(s, false).BuildRequest(), p + "ReleaseCameraControl?" + s},
        {CQVHttpMDp(s, 5).BuildRequest(), p + "MD?" + s + "&p=5"},
        {CQVHttpOperateCameraOnScreen(s, 320, 240).BuildRequest(),
         p + "OperateCameraOnScreen?" + s + "&pan=320&tilt=240"},
        {CQVHttpOperateCamera(s, {}).BuildRequest(), p + "OperateCamera?" + s},
        {CQVHttpOperateCamera(s, pan_tilt).BuildRequest(), p + "OperateCamera?" + s + "&pan=-100&tilt=250"},
        {CQVHttpOperateCamera(s, all).BuildRequest(),
         p + "OperateCamera?" + s +
             "&camera_id=3&pan=1&tilt=2&zoom=3&back_light=ON&focus_mode=manual&focus_value=40"},
        {CQVHttpOperateCamera(s, far).BuildRequest(),
         p + "OperateCamera?" + s + "&back_light=OFF&focus_mode=far_fix"},
        {CQVHttpExternalIOStatus(s, "0").BuildRequest(),
         p + "ExternalIOStatus?" + s + "&imask=11&omask=111&mmask=0"},
        {CQVHttpGetLiveImage(s, nullptr).BuildRequest(), p + "GetLiveImage?" + s},
        {CQVHttpGetCameraInfo(s, 0).BuildRequest(), p + "GetCameraInfo?" + s},
        {CQVHttpGetCameraInfo(s, 5).BuildRequest(), p + "GetCameraInfo?" + s},
        {CQVHttpGetCameraInfo(s, 3).BuildRequest(), p + "GetCameraInfo?camera_id=3&" + s},
        {CQVHttpGetCameraInfoEx(s, -1).BuildRequest(), p + "GetCameraInfoEx?" + s},
        {CQVHttpGetCameraInfoEx(s, 4).BuildRequest(), p + "GetCameraInfoEx?camera_id=4&" + s},
        {CQVHttpMDParam(s, 2, 300, 1, areas).BuildRequest(),
         p + "MD?" + s + "&p=oc00=2+oc08=300+oi00=1+oi10=1:0:0:80:60:20:120:0+oi20=0:0:0:80:60:20:120:0+" +
             "oi30=1:10:5:3:2:300:-1:99+oi40=0:0:0:80:60:20:120:0+oi11=+oi21=+oi31=+oi41=+oi12=+oi22=+oi32=+"
             "oi42="},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(MsCameraCommands, LiveImageAndInputsOnCamsim) {
    auto cam = start_md_camera();
    const auto session = open_on(*cam);
    ASSERT_TRUE(session);
    CHttpSession& s = *session;
    CQVHttpOpenCServer open;
    // The later commands need this command's session text, so the test stops here if it fails.
    ASSERT_EQ(s.SendCommand(open, false), 1);
    // The first session is still open, so the camera refuses; the code is also kept as a number in
    // the command.
    CQVHttpOpenCServer second;
    EXPECT_EQ(s.SendCommand(second, false), 0);
    EXPECT_EQ(second.failure_code, 408);

    // Set before the status request, so the camera has an active input to report.
    cam->setInput(1, true);
    CQVHttpExternalIOStatus io(open.session, "0");
    ASSERT_EQ(s.SendCommand(io, true), 1) << io.error_text();

    // The test owns the block. The command only writes the image into it, and it is reused by the
    // next command before it is freed at the end.
    DibGlobal block = platform::dib::global_alloc(CQVHttpGetLiveImage::kImageBlockSize);
    CQVHttpGetLiveImage live(open.session, block);
    ASSERT_EQ(s.SendCommand(live, true), 1) << live.error_text();
    EXPECT_FALSE(live.refused);
    const uint8_t* jpeg = platform::dib::global_lock(block);
    // Must come before the byte checks: with a shorter image, length - 2 could wrap or point
    // outside the data.
    ASSERT_GT(live.length, 100u);
    // A JPEG starts with FF D8 and ends with FF D9, so the four checks show that the image is
    // complete and that length is exact.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[live.length - 2], 0xFF);
    EXPECT_EQ(jpeg[live.length - 1], 0xD9);
    // The lock is given back before the block goes to the next command.
    platform::dib::global_unlock(block);

    // A well-formed session text that the camera did not hand out: the camera answers, and the
    // answer is a refusal, which the refused flag tells apart from a lost connection.
    CQVHttpGetLiveImage stale("connection_id=0000000000000000", block);
    EXPECT_EQ(s.SendCommand(stale, true), 0);
    EXPECT_TRUE(stale.refused) << "a reply came and was refused";
    platform::dib::global_free(block);
}

}  // namespace

namespace {

TEST(MsCameraData, LinesOfTheCameraData) {
    CQVHttpCameraData d;
    // Lines are taken with or without a line end. Some keys share a field, such as pan and
    // pan_current_value, so the order of this table decides the values checked below.
    const char16_t* lines[] = {
        u"camera_type=pan_tilt_zoom\r\n",
        u"camera_status=enabled",
        u"camera_id=3",
        u"pan=100",
        u"pan_current_value=-250",
        u"tilt=99999999999",
        u"zoom_current_value=5",
        u"back_light=OFF",
        u"focus_value=7",
        u"focus_mode=manual",
        u"focus_current_value=40",
        u"pan_left_end=-17000",
        u"zoom_wide_end=1500",
        u"tilt_down_limit=9000",
        u"view_tele_boundary=12",
        u"view_focus_mode=auto",
    };
    for (const char16_t* l : lines) EXPECT_TRUE(d.ParseLine(l)) << platform::text::utf16_to_utf8(l);
    // A line that is not recognised returns false, which differs from the known key with an
    // unknown value two lines below.
    EXPECT_FALSE(d.ParseLine(u"Pan=1")) << "keys keep their case";
    EXPECT_FALSE(d.ParseLine(u"other=1"));
    // Comes after "manual", so the mode checked below must still be 3.
    EXPECT_TRUE(d.ParseLine(u"focus_mode=unknown")) << "taken, the mode unchanged";
    EXPECT_EQ(d.type, u"pan_tilt_zoom");
    EXPECT_EQ(d.status, u"enabled");
    EXPECT_EQ(d.operation.camera, 3);
    EXPECT_EQ(d.operation.pan, -250) << "the later line wins";
    // 99999999999 does not fit in 32 bits and stops at the largest value instead of wrapping.
    EXPECT_EQ(d.operation.tilt, INT32_MAX) << "saturated";
    EXPECT_EQ(d.operation.zoom, 5);
    EXPECT_EQ(d.operation.back_light, 0);
    EXPECT_EQ(d.operation.focus_mode, 3);
    EXPECT_EQ(d.operation.focus_value, 40) << "only after the manual mode";
    // The ends, limits and boundaries share one order of places: 0 is left, 3 is down, 4 is tele
    // and 5 is wide.
    EXPECT_EQ(d.ends.values[0], -17000);
    EXPECT_EQ(d.ends.values[5], 1500);
    // A line that did not come leaves its place without a value, which is not the same as 0.
    EXPECT_FALSE(d.ends.values[1].has_value());
    EXPECT_EQ(d.limits.values[3], 9000);
    EXPECT_EQ(d.boundaries.values[4], 12);
    EXPECT_EQ(d.view_focus_mode, u"auto");
    d.Reset();
    // Compared with a new object as a whole, so a field that Reset forgets is caught if the
    // comparison covers it.
    EXPECT_EQ(d, CQVHttpCameraData{});
}

}  // namespace

namespace {

TEST(MsCameraCommands, Notices) {
    // Builds a good reply with the notice code in its header; the body holds the data that belongs
    // to the code.
    const auto notice = [](const char* code, const std::string& body) {
        return reply("HTTP/1.1 200 OK",
                     std::string("Moonfield-Status: 0\r\nMoonfield-Notice: ") + code + "\r\n", body);
    };
    // Code 0 means no notice. A 404 is a success with nothing to report, and 500 and 501 are
    // turned into code 23 although no notice header came. In the last case the code stays 52 while
    // the result is 0, because the body lacks the d1 line.
    const struct {
        const char* what;
        std::string reply;
        int result;
        int32_t code;
    } cases[] = {
        {"no notice (404)", reply("HTTP/1.1 200 OK", "Moonfield-Status: 404\r\n", ""), 1, 0},
        {"service end (500)", reply("HTTP/1.1 200 OK", "Moonfield-Status: 500\r\n", ""), 1, 23},
        {"service end (501)", reply("HTTP/1.1 200 OK", "Moonfield-Status: 501 Unknown Connection ID\r\n", ""),
         1, 23},
        {"another refusal", reply("HTTP/1.1 200 OK", "Moonfield-Status: 408\r\n", ""), 0, 0},
        {"HTTP 403", reply("HTTP/1.1 403 Forbidden", "", ""), 0, 0},
        {"no notice header", reply("HTTP/1.1 200 OK", "Moonfield-Status: 0\r\n", ""), 0, 0},
        {"camera enabled", notice("21", ""), 1, 21},
        {"moving", notice("41", "pan=100\ntilt=-20\n"), 1, 41},
        {"camera data", notice("43", "camera_id=2\ncamera_type=ptz\npan_current_value=5\n"), 1, 43},
        {"inputs", notice("52", "x=1\nd1=1\n"), 1, 52},
        {"inputs without d1", notice("52", "x=1\n"), 0, 52},
    };
    CannedCamera cam(replies_of(cases));
    const auto session = open_session(cam.host());
    ASSERT_TRUE(session);
    CHttpSession& s = *session;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        CQVHttpGetNotice n("connection_id=1", "", 90);
        const std::string path = "/case/" + std::to_string(i);
        EXPECT_EQ(s.SendCommandTo(n, &path, true), cases[i].result);
        EXPECT_EQ(n.notice, cases[i].code);
        CQVDataCamOpe ope;
        // Codes 41 to 44 give a camera operation and the others do not, so GetOperation must
        // answer false for 21, 23 and 52.
        EXPECT_EQ(n.GetOperation(&ope), cases[i].code >= 41 && cases[i].code <= 44);
        if (cases[i].code == 41) EXPECT_EQ(ope.tilt, -20);
        // The camera data of code 43 feeds two places: the number and position go into the
        // operation, the type into the camera record.
        if (cases[i].code == 43) {
            EXPECT_EQ(ope.camera, 2);
            EXPECT_EQ(ope.pan, 5);
            EXPECT_EQ(n.camera.type, u"ptz");
        }
        // The result is tested too, since the case without d1 has code 52 but no input to compare.
        if (cases[i].code == 52 && cases[i].result) EXPECT_EQ(n.input, 1);
    }
    EXPECT_EQ(CQVHttpGetNotice("S", "camera_server_event", 10).BuildRequest(),
              "/-qvhttp-01-/GetNotice?S&timeout=10&notice=camera_server_event");
    // A timeout of -1 and an empty notice name are both left out of the request.
    EXPECT_EQ(CQVHttpGetNotice("S", "", -1).BuildRequest(), "/-qvhttp-01-/GetNotice?S");
}

}  // namespace

namespace {

// GetCameraInfo and GetCameraInfoEx on camsim's md camera: the camera's own numbers read into
// the camera data and the viewer's record; a stale session is refused; 401 reads nothing.
TEST(MsCameraCommands, CameraInfoOnCamsim) {
    camsim::ServerProfile p = camsim::test::profile_of(camsim::Family::KxR3, "127.0.0.1");
    p.md.enabled = true;
    // Camera numbers start at 1, so index 1 is the camera asked for as 2 below. Its values differ
    // from the defaults to show that the right camera was read.
    p.cameras.resize(2);
    p.cameras[1].cameraType = "KX-DOME";
    p.cameras[1].pan = -1234;
    p.cameras[1].panRight = 16000;
    p.cameras[1].zoomBoundary = 250;
    // Started after the changes, since the server takes its cameras from the profile.
    auto cam = camsim::test::start_server(p);
    const auto session = open_on(*cam);
    ASSERT_TRUE(session);
    CHttpSession& s = *session;
    CQVHttpOpenCServer open;
    ASSERT_EQ(s.SendCommand(open, false), 1);

    CQVHttpGetCameraInfo info(open.session, 2);
    ASSERT_EQ(s.SendCommand(info, true), 1) << info.error_text();
    CQVCameraInfo ci;
    // A leftover value, to show that ToCameraInfo overwrites the record: 16000 must stand here
    // afterwards.
    ci.ends[1] = 99;
    info.data.ToCameraInfo(&ci);
    EXPECT_EQ(ci.type, u"KX-DOME");
    EXPECT_EQ(ci.status, u"enabled");
    EXPECT_EQ(ci.operation.camera, 2);
    EXPECT_EQ(ci.operation.pan, -1234);
    EXPECT_EQ(ci.operation.focus_mode, 0);
    EXPECT_FALSE(ci.operation.focus_value) << "an automatic focus keeps no value";
    EXPECT_EQ(ci.ends[0], -17000);
    EXPECT_EQ(ci.ends[1], 16000);
    // The same 16000 is expected for the end and the limit, though the profile sets panRight once.
    EXPECT_EQ(ci.limits[1], 16000);
    EXPECT_EQ(ci.boundaries[3], -9000);
    // The record has plain numbers, so a value that the camera data lacks turns into 0 here.
    EXPECT_EQ(ci.boundaries[4], 0) << "absent: 0";

    CQVHttpGetCameraInfoEx ex(open.session, 2);
    ASSERT_EQ(s.SendCommand(ex, true), 1) << ex.error_text();
    EXPECT_EQ(ex.data.data.digital_zoom_boundary, 250);
    // Number 0 names no camera, so the camera answers for the one selected. Its 10 differs from
    // the 250 of camera 2, which shows the answers are not mixed up.
    CQVHttpGetCameraInfoEx selected(open.session, 0);
    ASSERT_EQ(s.SendCommand(selected, true), 1) << selected.error_text();
    EXPECT_EQ(selected.data.data.digital_zoom_boundary, 10) << "the selected camera, camera 1";

    CQVHttpGetCameraInfo stale("connection_id=0000000000000000", 1);
    EXPECT_EQ(s.SendCommand(stale, true), 0);
    // A refused command leaves its data as newly made.
    EXPECT_EQ(stale.data, CQVHttpCameraData{});

    // The body carries a camera_type line on purpose: with status 401 it must not be read, so the
    // type below has to stay unset.
    CannedCamera refusing({reply("HTTP/1.1 200 OK", "Moonfield-Status: 401\r\n", "camera_type=x\n")});
    const auto rs = open_session(refusing.host());
    ASSERT_TRUE(rs);
    CQVHttpGetCameraInfo none("S", 1);
    EXPECT_EQ(rs->SendCommand(none, true), 1) << "401: no camera data, no failure";
    EXPECT_FALSE(none.data.type);
}

// Notice 43 carries the camera data and clears the extended data; 44 keeps it; only 43 gives the
// viewer's record.
TEST(MsCameraCommands, NoticeCameraInfoOnlyFrom43) {
    CQVHttpGetNotice n("S", "", -1);
    // A marker value: it must survive code 44 and be gone after code 43.
    n.ex.data.digital_zoom_boundary = 7;
    // Feeds the lines straight from memory, so ParseBody is tested without a session or a server.
    MS_BytesLines body44("camera_id=1\npan_left_end=-5\n");
    // Code 44 goes first because 43 clears the extended data, after which the marker could no
    // longer show that 44 keeps it.
    ASSERT_EQ(n.ParseBody(44, body44), 1);
    CQVCameraInfo ci;
    CQVDataCamDataEx ex;
    // The lines were read, yet the record is refused, because the answer depends on the notice
    // code and not on what was parsed.
    EXPECT_FALSE(n.GetCameraInfo(&ci));
    EXPECT_FALSE(n.GetDataEx(&ex));
    EXPECT_EQ(n.ex.data.digital_zoom_boundary, 7);
    // Mixes CR LF, a bare LF and a last line without an end; all three lines must be taken.
    MS_BytesLines body43("camera_id=2\r\ncamera_type=t\npan_left_end=-5");
    ASSERT_EQ(n.ParseBody(43, body43), 1);
    ASSERT_TRUE(n.GetCameraInfo(&ci));
    EXPECT_EQ(ci.operation.camera, 2);
    EXPECT_EQ(ci.type, u"t");
    EXPECT_EQ(ci.ends[0], -5);
    ASSERT_TRUE(n.GetDataEx(&ex));
    // The marker 7 is gone, though the body had no line for the extended data.
    EXPECT_EQ(ex, CQVDataCamDataEx{});
}

}  // namespace

namespace {

// An IPv6 host: the request goes to [::1] and names it so in its Host line.
TEST(MsCameraSession, Ipv6LoopbackInBrackets) {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    // The port stays 0 from the empty initialiser, so the system picks a free one at bind;
    // getsockname then writes it back into the same structure.
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // The socket itself may have failed, so it is closed only if there is one. The test is
        // then skipped, because a machine without IPv6 is no fault of the client.
        if (fd >= 0) close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    std::string head;
    // Serves a single connection. The listen call was made before, so the client can connect even
    // if this thread has not reached accept yet.
    std::thread camera([&] {
        const int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        // The head can arrive in several reads, so they are joined until the blank line that ends
        // it. A closed connection or an error gives 0 or less and ends the loop.
        for (ssize_t n; head.find("\r\n\r\n") == std::string::npos && (n = read(c, buf, sizeof buf)) > 0;)
            head.append(buf, size_t(n));
        const std::string r = reply("HTTP/1.1 200 OK", "Moonfield-Status: 0\r\n", "version=3.1\n");
        (void)!write(c, r.data(), r.size());
        close(c);
    });
    // The port is stored in network byte order and has to be turned before it is used as a number.
    const uint16_t port = ntohs(a.sin6_port);
    const auto s = open_session(CHttpHost(u"::1", port), CHttpSession::kAgent);
    ASSERT_TRUE(s);
    CQVHttpGetSystemInfo info(false);
    EXPECT_EQ(s->SendCommand(info, true), 1) << info.error_text();
    shutdown(fd, SHUT_RDWR);  // ends a wait in accept when nothing came
    // The thread writes head, so it must have ended before the check below reads it.
    camera.join();
    // Closed after the join, so the thread cannot call accept on a descriptor that is already
    // gone.
    close(fd);
    EXPECT_EQ(info.version, u"3.1");
    // The brackets keep the colons of the address apart from the one before the port; the CR LF on
    // both sides makes the match cover the whole header line.
    EXPECT_NE(head.find("\r\nHost: [::1]:" + std::to_string(port) + "\r\n"), std::string::npos) << head;
}

}  // namespace
