// The maker's classic and KX-R3 camera interface as the engine speaks it:
// information requests, sessions, notices, the control right, operations,
// the setting protocol, credentials and the connection rules.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/endian/endian.h"
#include "sim/tests/sim_test_util.h"

namespace camsim {
namespace {

using test::get;
using test::RawClient;

// A fresh server is started for each test, so session counts, the control right and the request
// log begin empty. Derived fixtures change only profile(), while open() and notice() stay usable
// wherever the server accepts a null_host session and the default credentials.
class MakerServer : public ::testing::Test {
  protected:
    // profile() is called here and not in a constructor: a virtual call from the base constructor
    // would not reach a derived fixture's override.
    void SetUp() override { server = test::start_server(profile()); }
    // The second camera is what requests with camera_id=2 or mux=2 and the setting keys ending in
    // -1 refer to, so dropping it breaks several tests below.
    virtual ServerProfile profile() {
        ServerProfile p = test::profile_of(Family::Classic);
        p.cameras.resize(2);
        return p;
    }
    // Opens a session and returns its id, the text from just behind "connection_id=" (14
    // characters) up to the end of that line. The checks are EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    std::string open() {
        auto r = get(*server, "/-qvhttp-01-/OpenCameraServer?vc_host=null_host");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Moonfield-Status"), "0");
        size_t eq = r.body.find("connection_id=");
        EXPECT_NE(eq, std::string::npos);
        return r.body.substr(eq + 14, r.body.find('\n') - eq - 14);
    }
    // One call fetches one notice. A test that expects two, such as 43 and then 42, calls this
    // twice in that order, and a skipped call shifts every later expectation for that session.
    test::Response notice(const std::string& id, int timeout = 5) {
        return get(*server,
                   "/-qvhttp-01-/GetNotice?connection_id=" + id + "&timeout=" + std::to_string(timeout));
    }
    std::unique_ptr<CameraServer> server;
};

TEST_F(MakerServer, InformationReplies) {
    struct Case {
        const char* target;
        std::string expect;
    };
    // The port is known only once the server runs, so the expected text is built from it. The same
    // port is expected for cc_port and vc_port.
    const std::string port = std::to_string(server->port());
    const Case cases[] = {
        {"/-qvhttp-01-/GetProtocolVersion", "2\n"},
        {"/-qvhttp-01-/GetSystemInfo", "version=KX-R5i 1.1.0\ncamera_control_scheduling=1/0\n"},
        {"/-qvhttp-01-/GetCameraServerInfo",
         "cc_port=" + port + "\nvc_port=" + port +
             "\nmodelNumber=KX-R5i\nfirmVersion=1.1.0\nnumber_of_image_sizes=2\nimage_size=320x240\n"
             "image_size=640x480\n"},
    };
    for (const auto& c : cases) {
        auto r = get(*server, c.target);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.header("Moonfield-Status"), "0") << c.target;
        EXPECT_EQ(r.body, c.expect) << c.target;
        // Compares the announced length with the bytes that really arrived, so a reply cut short
        // or a wrong header shows up here.
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    }
}

TEST_F(MakerServer, SessionRequestsNeedAKnownSession) {
    std::string id = open();
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(server->sessionCount(), 1u);
    // Asks for camera 2 by its number. The request with item= below names no camera and is
    // answered for camera 1, with that single line only.
    auto info = get(*server, "/-qvhttp-01-/GetCameraInfo?connection_id=" + id + "&camera_id=2");
    EXPECT_NE(info.body.find("camera_id=2\ncamera_type="), std::string::npos);
    EXPECT_NE(info.body.find("back_light=OFF\n"), std::string::npos);
    EXPECT_NE(info.body.find("zoom_wide_limit="), std::string::npos);
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetCameraInfo?connection_id=" + id + "&item=camera_id").body,
              "camera_id=1\n");
    // All three masks are zero, yet the reply still lists the state of every input, output and
    // motion line.
    EXPECT_EQ(
        get(*server, "/-qvhttp-01-/ExternalIOStatus?connection_id=" + id + "&mmask=0&imask=00&omask=000")
            .body,
        "i1=0\ni2=0\ni3=0\no1=0\no2=0\no3=0\nd1=0\n");
    // An unknown session: Moonfield-Status 501; a lenient server reads with an empty id.
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetPresetList?connection_id=FFFF").header("Moonfield-Status"),
              "501 Unknown Connection ID");
    // An empty id passes here because this profile is lenient. KnobServer turns lenientSessions
    // off and expects 501 for the same request.
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetPresetList?connection_id=").header("Moonfield-Status"), "0");
    EXPECT_EQ(get(*server, "/-qvhttp-01-/CloseCameraServer?connection_id=" + id).body, "OK\n");
    EXPECT_EQ(server->sessionCount(), 0u);
    // A closed id is treated like one that was never given out: it gets the same 501 as FFFF
    // above.
    EXPECT_EQ(
        get(*server, "/-qvhttp-01-/Priority?connection_id=" + id + "&priority=3").header("Moonfield-Status"),
        "501 Unknown Connection ID");
}

// Sessions no request names for the idle time end, as a camera server's do
// (a client killed without closing its sessions leaves none for good): their
// control right goes with them, while a session waiting on a notice is in use
// however long it waits.
TEST(MakerSessions, IdleSessionsEndAndFreeTheirPlaceAndRightButAWaitingOneStays) {
    ServerProfile p = test::profile_of(Family::Classic);
    // With room for two sessions only, the third open must fail while both live and succeed once
    // one has ended, which shows that the place is really freed.
    p.maxSessions = 2;
    // Ten minutes on the server's lease clock, which the test moves ahead: however slow the
    // machine, nothing ends before the test says.
    p.sessionIdleMs = 600000;
    auto server = test::start_server(p);
    const auto open = [&] { return get(*server, "/-qvhttp-01-/OpenCameraServer?vc_host=null_host"); };
    const auto id_of = [](const test::Response& r) {
        const size_t eq = r.body.find("connection_id=");
        return eq == std::string::npos ? std::string() : r.body.substr(eq + 14, 16);
    };
    const std::string waiting = id_of(open()), idle = id_of(open());
    ASSERT_EQ(waiting.size(), 16u);
    ASSERT_EQ(idle.size(), 16u);
    EXPECT_EQ(open().header("Moonfield-Status"), "503");
    // The idle session takes the control right so that its end has a right to give back;
    // controlHolder() must be empty afterwards.
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetCameraControl?connection_id=" + idle).status, 200);
    EXPECT_EQ(server->controlHolder(), idle);
    test::Response notice;
    // GetNotice does not return until there is a notice, so it runs on its own thread. That thread
    // writes `notice`, which may be read only after join().
    std::thread poll([&] { notice = get(*server, "/-qvhttp-01-/GetNotice?connection_id=" + waiting + "&timeout=60"); });
    // Once the notice waits, the idle one ends with its lease; the waiting one does not.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The clock may move only after the server counts the session as waiting; before that its
    // lease would run out like the idle one's. The 30 seconds keep a failure from hanging the
    // test.
    while (server->waitingSessionCount() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // From the start of the thread to its join the checks are EXPECT on purpose: a failing ASSERT
    // would return with the thread still joinable, and its destructor would end the whole process.
    EXPECT_EQ(server->waitingSessionCount(), 1u);
    EXPECT_EQ(server->sessionCount(), 2u);
    // One millisecond more than the idle time of 600000, so the idle session's lease has run out
    // however little real time has passed.
    server->advanceLeaseClock(600001);
    EXPECT_EQ(server->sessionCount(), 1u);
    EXPECT_EQ(server->controlHolder(), "");
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetPresetList?connection_id=" + idle).header("Moonfield-Status"),
              "501 Unknown Connection ID");
    // The same request that was refused with 503 above now gets an id, although the waiting
    // session still holds its place.
    EXPECT_EQ(id_of(open()).size(), 16u);
    // The waiting session still hears its notices.
    server->setInput(1, true);
    // Setting the input is what lets the poll return; without it the join would last until the
    // notice times out.
    poll.join();
    EXPECT_EQ(notice.header("Moonfield-Notice"), "52");
}

TEST_F(MakerServer, NoticesOfInputsOutputsAndMotion) {
    std::string id = open();
    server->setInput(2, true);
    auto r = notice(id);
    EXPECT_EQ(r.header("Moonfield-Notice"), "52");
    // Notice 52 carries the full state and not just the change, so the inputs and outputs that did
    // not change are listed too.
    EXPECT_EQ(r.body, "i1=0\ni2=1\ni3=0\no1=0\no2=0\no3=0\nd1=0\n");
    server->setMotion(1, true);
    EXPECT_NE(notice(id).body.find("d1=1"), std::string::npos);
    // ExternalIO carries no session; every session hears of it.
    auto io = get(*server, "/-qvhttp-01-/ExternalIO?o=-1");
    // In o=-1 the dash leaves output 1 at 0 and the 1 turns on output 2. Output 3 is not named and
    // stays 0.
    EXPECT_EQ(io.body, "o1=0\no2=1\no3=0\n");
    EXPECT_TRUE(server->output(2));
    EXPECT_NE(notice(id).body.find("o2=1"), std::string::npos);
    // A changed IO configuration: notice 51 lists what is present now.
    server->setIoCount(1, 2);
    // With one input and two outputs left, input 2 vanishes from the list although it was on,
    // while output 2 keeps the 1 it was given above. Unlike notice 52, this list has no d1 line.
    auto config = notice(id);
    EXPECT_EQ(config.header("Moonfield-Notice"), "51");
    EXPECT_EQ(config.body, "i1=0\no1=0\no2=1\n");
    EXPECT_EQ(get(*server, "/-qvhttp-01-/ExternalIOConfig?connection_id=" + id).body,
              "i1=0\no1=0\no2=1\n");
}

// With frame_count=1 the body is the picture itself, not a multipart stream, so offsets can be
// counted from its first byte.
TEST_F(MakerServer, FrameTimesFollowTheCameraClock) {
    // Camera time in the "KX" segment equals the frame log's camera time.
    auto r = get(*server, "/-qvhttp-01-/GetOneShot?frame_count=1");
    auto frames = server->observation().frames();
    ASSERT_EQ(frames.size(), 1u);
    // The last field read ends at 2 + 38 + 2 = 42 bytes, so a shorter body must stop the test
    // before the loads below.
    ASSERT_GT(r.body.size(), 42u);
    // Skips the two bytes that start a JPEG, so the offsets 16 and 38 count from the segment's
    // marker.
    const auto* seg = reinterpret_cast<const uint8_t*>(r.body.data()) + 2;
    // The time is split into whole seconds and the remaining milliseconds, both big-endian:
    // 1700000000123 ms would be stored as 1700000000 and 123.
    EXPECT_EQ(platform::endian::load_be32(seg + 16), uint32_t(frames[0].cameraTimeMs / 1000));
    EXPECT_EQ(platform::endian::load_be16(seg + 38), uint16_t(frames[0].cameraTimeMs % 1000));
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    EXPECT_NEAR(double(frames[0].cameraTimeMs), double(now.count()), 60000.0);

    ServerProfile p = test::profile_of(Family::KxR3, "127.0.0.3");
    p.clockOffsetSeconds = -86400;
    auto late = test::start_server(p);
    get(*late, "/-qvhttp-01-/GetOneShot?frame_count=1");
    ASSERT_EQ(late->observation().frames().size(), 1u);
    // An offset of -86400 seconds is one day, or 86400000 ms, behind. `now` was taken before this
    // server started, which the tolerance of one minute absorbs.
    EXPECT_NEAR(double(late->observation().frames()[0].cameraTimeMs), double(now.count() - 86400000),
                60000.0);
}

// The HTTP status stays 200 and the timeout shows only in Moonfield-Status, with no
// Moonfield-Notice header. KnobServer covers the other form, where both headers are 0.
TEST_F(MakerServer, NoticeTimeoutAnswersStatus404) {
    std::string id = open();
    auto r = notice(id, 1);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Moonfield-Status"), "404");
    EXPECT_EQ(r.header("Moonfield-Notice"), "");
}

TEST_F(MakerServer, PendingNoticeEndsWhenTheSessionCloses) {
    std::string id = open();
    // A raw connection lets the test send the poll and go on. get() would wait for the reply,
    // which is due only after the close sent on a second connection.
    RawClient poll(*server);
    poll.send(test::engine_request("/-qvhttp-01-/GetNotice?connection_id=" + id));
    get(*server, "/-qvhttp-01-/CloseCameraServer?connection_id=" + id);
    auto r = test::read_response(poll, 5000);
    EXPECT_EQ(r.header("Moonfield-Status"), "501 Unknown Connection ID");
}

TEST_F(MakerServer, ControlRightGrantWaitStealAndRelease) {
    // Each session has its own queue of notices. The test reads both step by step, since a notice
    // left unread would be returned by the next call in place of the expected one.
    std::string a = open(), b = open();
    const std::string op = "/-qvhttp-01-/OperateCamera?connection_id=";
    // Without the right an operation is refused with 301.
    EXPECT_EQ(get(*server, op + a + "&pan=100").header("Moonfield-Status"), "301 No Camera Control Right");
    get(*server, "/-qvhttp-01-/GetCameraControl?connection_id=" + a);
    EXPECT_EQ(notice(a).header("Moonfield-Notice"), "31");
    EXPECT_EQ(server->controlHolder(), a);
    // B waits with a wait time, and gets the right when A releases it.
    get(*server, "/-qvhttp-01-/GetCameraControl?connection_id=" + b);
    auto wait = notice(b);
    EXPECT_EQ(wait.header("Moonfield-Notice"), "33");
    EXPECT_NE(wait.body.find("wait_time="), std::string::npos);
    // A moves the camera: every session hears of the new position (clamped to the limits).
    EXPECT_EQ(get(*server, op + a + "&camera_id=2&pan=99999&tilt=-100&zoom=500&back_light=ON").status, 200);
    auto moved = notice(a);
    EXPECT_EQ(moved.header("Moonfield-Notice"), "43");  // camera 2 selected on a one-camera-at-a-time server
    moved = notice(a);
    EXPECT_EQ(moved.header("Moonfield-Notice"), "42");
    // The pan of 99999 is cut to the limit of 17000, while tilt and zoom lie within theirs and
    // stay as asked. The request's ON comes back in lower case.
    EXPECT_EQ(moved.body, "pan=17000\ntilt=-100\nzoom=500\nback_light=on\nnight_mode=off\n");
    EXPECT_EQ(server->camera(2).pan, 17000);
    // B has no control right but still hears both notices of A's move, in the same order.
    EXPECT_EQ(notice(b).header("Moonfield-Notice"), "43");
    EXPECT_EQ(notice(b).header("Moonfield-Notice"), "42");
    get(*server, "/-qvhttp-01-/ReleaseCameraControl?connection_id=" + a);
    EXPECT_EQ(notice(b).header("Moonfield-Notice"), "31");
    EXPECT_EQ(server->controlHolder(), b);
    // Another client takes the right: B loses it (32); ExternalIO is refused meanwhile.
    server->takeControlAsOther();
    EXPECT_EQ(notice(b).header("Moonfield-Notice"), "32");
    EXPECT_EQ(get(*server, "/-qvhttp-01-/ExternalIO?o=1").header("Moonfield-Status"), "301 No Camera Control Right");
    get(*server, "/-qvhttp-01-/GetCameraControl?connection_id=" + b);
    EXPECT_EQ(notice(b).header("Moonfield-Notice"), "33");
    server->releaseControlAsOther();
    // B's request made while the other client held the right was kept, so the release alone grants
    // it; B does not ask again.
    EXPECT_EQ(notice(b).header("Moonfield-Notice"), "31");
}

TEST_F(MakerServer, TooManySessionsAnswerStatus503) {
    // The limit comes from the profile, so the test holds if that number changes. open() itself
    // checks that every session up to the limit is accepted.
    for (int i = 0; i < server->profile().maxSessions; ++i) open();
    auto r = get(*server, "/-qvhttp-01-/OpenCameraServer");
    EXPECT_EQ(r.header("Moonfield-Status"), "503");
    EXPECT_EQ(r.body.find("connection_id"), std::string::npos);
}

TEST_F(MakerServer, SettingProtocolReadAndWrite) {
    // Keys with several values answer one line per index, counted from 0: the db keys have one for
    // each of the two cameras, the fa keys one for each of three inputs or outputs.
    auto r = get(*server, "/admin/-set-?lg=English&em=1&el=da03,bd00,db00,db05,db06,fa06,fa07,fa08,fa09");
    EXPECT_EQ(r.body,
              "Status=0\nValda03=0\nValbd00=camsim\nValdb00-0=1\nValdb00-1=1\nValdb05-0=1\nValdb05-1=1\n"
              "Valdb06-0=3\nValdb06-1=3\nValfa06-0=Input1\nValfa06-1=Input2\nValfa06-2=Input3\n"
              "Valfa07-0=%C6%FE%CE%CF1\nValfa07-1=%C6%FE%CE%CF2\nValfa07-2=%C6%FE%CE%CF3\n"
              "Valfa08-0=Output1\nValfa08-1=Output2\nValfa08-2=Output3\n"
              "Valfa09-0=%BD%D0%CE%CF1\nValfa09-1=%BD%D0%CE%CF2\nValfa09-2=%BD%D0%CE%CF3\n");
    // Although el=db05 names the key for both cameras, the reply to a write lists only the entry
    // that was written.
    EXPECT_EQ(get(*server, "/admin/-set-?lg=English&pt=4&em=1&el=db05&db05-1=0").body,
              "Status=0\nValdb05-1=0\n");
    // The key's index starts at 0 and camera numbers at 1, so db05-1 belongs to camera 2.
    EXPECT_EQ(server->camera(2).sizeCode, 0);
    EXPECT_EQ(get(*server, "/admin/-set-?lg=English&em=1&pt=4&el=oa00&oa00=1").body,
              "Status=0\nValoa00=1\n");
    EXPECT_EQ(get(*server, "/admin/-set-?lg=English&em=1&el=oa00").body, "Status=0\nValoa00=1\n");
    // A size code outside the list is refused.
    EXPECT_EQ(get(*server, "/admin/-set-?lg=English&pt=4&em=1&el=db05&db05-0=7").body, "Status=1\n");
}

TEST_F(MakerServer, CredentialsBasicAndChanged) {
    auto bad = get(*server, "/-qvhttp-01-/GetSystemInfo", test::basic("admin", "wrong"));
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(bad.header("WWW-Authenticate"), "Basic realm=\"camsim\"");
    // An empty third argument sends no credentials at all; leaving it out sends the default pair,
    // admin and admin.
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetSystemInfo", "").status, 401);
    // New credentials count at once on the running server, so the default pair that get() sends is
    // refused from the next request on.
    server->setCredentials("op", "secret");
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetSystemInfo").status, 401);
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetSystemInfo", test::basic("op", "secret")).status, 200);
}

TEST_F(MakerServer, KeepAliveOnlyForTheExactValueAndCloseOnHalfClose) {
    RawClient c(*server);
    c.send(test::engine_request("/-qvhttp-01-/GetProtocolVersion"));
    std::string first = c.readUntil("2\n", 5000);
    EXPECT_NE(first.find("Connection: keep-alive\r\n"), std::string::npos);
    EXPECT_FALSE(c.closed());
    EXPECT_TRUE(server->observation().endedConnections().empty());
    // The next request on the same connection, then the engine's half-close.
    c.send(test::engine_request("/-qvhttp-01-/GetProtocolVersion"));
    // Ends only the client's sending side. The second reply can still be read, and the server
    // closes once it has been sent.
    c.halfClose();
    std::string rest = c.read(1 << 16, 5000);
    EXPECT_NE(rest.find("HTTP/1.0 200 OK"), std::string::npos);
    EXPECT_TRUE(c.closed());
    const uint64_t first_connection = server->observation().requests().front().connection;
    // Exactly one ended connection, the one of the first request, shows that both requests
    // travelled on it.
    EXPECT_EQ(server->observation().endedConnections(), std::vector<uint64_t>{first_connection});

    RawClient other(*server);
    other.send("GET /-qvhttp-01-/GetProtocolVersion HTTP/1.0\r\nConnection: close\r\n" + test::basic() +
               "\r\n");
    std::string reply = other.read(1 << 16, 5000);
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(other.closed());
}

TEST_F(MakerServer, ProxyFormAndRequestLog) {
    auto r = get(*server, server->url() + "/-qvhttp-01-/GetProtocolVersion");
    EXPECT_EQ(r.body, "2\n");
    auto log = server->observation().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/-qvhttp-01-/GetProtocolVersion");
    // The path is logged without the proxy form's server part, while the raw text keeps the
    // request line as sent. rfind with position 0 tests only the start of the text.
    EXPECT_EQ(log[0].raw.rfind("GET " + server->url(), 0), 0u);
    EXPECT_NE(log[0].raw.find("Pragma: no-cache\r\n"), std::string::npos);
    // Credentials never reach the log; whether they were accepted does.
    EXPECT_NE(log[0].raw.find("Authorization: Basic ***\r\n"), std::string::npos);
    EXPECT_EQ(log[0].raw.find(base64_encode("admin:admin")), std::string::npos);
    EXPECT_TRUE(log[0].authorised);
    EXPECT_GT(log[0].peerPort, 0);
    EXPECT_EQ(log[0].connection, 1u);
}

TEST_F(MakerServer, StreamAndStillOfTheSelectedOrMuxedCamera) {
    RawClient c(*server);
    c.send(test::engine_request(
        "/-qvhttp-01-/GetOneShot?frame_count=2&frame_rate=30000&mux=2&image_size=320x240"));
    auto r = test::read_all(c, 1 << 24, 10000);
    EXPECT_EQ(r.header("Content-Type"), "multipart/x-mixed-replace;boundary=MoonfieldImage");
    EXPECT_EQ(r.body.rfind("--MoonfieldImage\r\nContent-Type: image/jpeg\r\nContent-Length: ", 0), 0u);
    EXPECT_NE(r.body.find("--MoonfieldImage--\r\n"), std::string::npos);
    auto frames = server->observation().frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].camera, 2);
    // The bytes of each part are those of the frame log.
    size_t pos = r.body.find("\r\n\r\n") + 4;
    // The body begins with the first boundary, so the first blank line ends that part's headers
    // and the picture follows directly. Its length is taken from the frame log.
    std::string part = r.body.substr(pos, frames[0].length);
    EXPECT_EQ(sha256_hex(reinterpret_cast<const uint8_t*>(part.data()), part.size()), frames[0].sha256);
    EXPECT_EQ(uint8_t(part[7 + 2]), 2);  // the "KX" segment names camera 2

    auto bad = get(*server, "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=1000&image_size=100x100");
    EXPECT_NE(bad.body.find("--- Pelorin Moonfield Http Server Error ---"), std::string::npos);
    // The next request names no camera, so it goes to the selected one, camera 1, which has just
    // been disabled. The request before it failed on its image size instead.
    server->setCameraEnabled(1, false);
    bad = get(*server, "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=1000");
    EXPECT_NE(bad.body.find("--- Pelorin Moonfield Http Server Error ---"), std::string::npos);
}

// The noisy pattern and the camera view: camera-sized frames, each its own picture, each with
// the frame's own "KX" segment in the picture the process made once.
TEST_F(MakerServer, NoisyCameraSendsCameraSizedFramesWithTheirOwnKxSegment) {
    JpegForm noisy, view;
    noisy.noise = 16;
    view.cameraView = true;
    for (const JpegForm& form : {noisy, view}) {
        SCOPED_TRACE(form.cameraView ? "camera view" : "noisy pattern");
        ServerProfile p = profile();
        // Index 1 is camera 2, which the request below picks with mux=2.
        p.cameras[1].jpegForm = form;
        server = test::start_server(p);
        RawClient c(*server);
        c.send(test::engine_request(
            "/-qvhttp-01-/GetOneShot?frame_count=3&frame_rate=30000&mux=2&image_size=640x480"));
        auto r = test::read_all(c, 1 << 24, 10000);
        auto frames = server->observation().frames();
        ASSERT_EQ(frames.size(), 3u);
        // Each search starts behind the previous picture, so a blank-line byte sequence inside
        // picture data cannot be mistaken for the end of a part's headers.
        size_t pos = 0;
        std::string before;
        for (const FrameRecord& f : frames) {
            EXPECT_GT(f.length, 25000u);
            pos = r.body.find("\r\n\r\n", pos);
            ASSERT_NE(pos, std::string::npos);
            pos += 4;
            const std::string part = r.body.substr(pos, f.length);
            pos += f.length;
            EXPECT_EQ(sha256_hex(reinterpret_cast<const uint8_t*>(part.data()), part.size()), f.sha256);
            ASSERT_EQ(part.compare(2, 2, "\xFF\xE0"), 0);
            EXPECT_EQ(part.compare(6, 2, "KX"), 0);
            EXPECT_EQ(uint8_t(part[7 + 2]), 2);  // camera 2
            EXPECT_EQ(
                int64_t(platform::endian::load_be32(reinterpret_cast<const uint8_t*>(part.data()) + 2 + 16)),
                f.cameraTimeMs / 1000);
            // The picture after the "KX" segment is not the one before.
            const size_t picture = 2 + kKxSegmentLength;
            // Only the bytes behind the segment are compared, because the segment holds the time
            // and could differ on its own. In the first round `before` is empty, and std::min
            // keeps substr from throwing on a position past its end.
            EXPECT_NE(part.substr(picture), before.substr(std::min(before.size(), picture)));
            before = part;
        }
    }
}

class KxR3Server : public MakerServer {
  protected:
    // Replaces the whole profile, so the base fixture's second camera is not added here and the
    // tests address camera 1.
    ServerProfile profile() override { return test::profile_of(Family::KxR3); }
};

TEST_F(KxR3Server, FocusWhiteBalanceAndNightMode) {
    std::string id = open();
    get(*server, "/-qvhttp-01-/GetCameraControl?connection_id=" + id);
    EXPECT_EQ(notice(id).header("Moonfield-Notice"), "31");
    get(*server, "/-qvhttp-01-/OperateCamera?connection_id=" + id + "&focus_mode=manual");
    auto n = notice(id);
    EXPECT_EQ(n.header("Moonfield-Notice"), "42");
    // Switching the focus to manual is enough to make the notice carry a focus value as well, 0 at
    // first.
    EXPECT_NE(n.body.find("focus_mode=manual\nfocus_value=0\n"), std::string::npos);
    EXPECT_EQ(
        get(*server, "/-qvhttp-01-/OperateCameraEx?connection_id=" + id + "&b=432&w=manual&r=100-120").body,
        "b=432\nw=manual\nr=100-120\n");
    // A refused value starts the reply with the marker line.
    auto refused = get(*server, "/-qvhttp-01-/OperateCameraEx?connection_id=" + id + "&b=300");
    EXPECT_EQ(refused.body.rfind("--- Pelorin Moonfield Http Server Error ---\n", 0), 0u);
    EXPECT_EQ(get(*server, "/-qvhttp-01-/NightMode?connection_id=" + id + "&night_mode=ON").body,
              "auto_dn=manual\nnight_mode=ON\n");
    auto info = get(*server, "/-qvhttp-01-/GetCameraInfo?connection_id=" + id + "&camera_id=1");
    // The values set through OperateCameraEx as w and r are read back here under their long names,
    // after a refused request and a night mode change in between.
    EXPECT_NE(info.body.find("white_balance=manual\nrb_gain=100-120\n"), std::string::npos);
    EXPECT_EQ(get(*server, "/-qvhttp-01-/Exposure?connection_id=" + id + "&iris=5&shutter=auto&gain=2").body,
              "iris=5\nshutter=auto\ngain=2\n");
}

class OldFirmwareServer : public MakerServer {
  protected:
    // open() does not work with this profile: it asks with vc_host=null_host, which is refused
    // here, and sends Basic credentials where Digest is required.
    ServerProfile profile() override {
        ServerProfile p = test::profile_of(Family::Classic);
        p.firmware = "1.0";
        p.ignoreFirstNightWrite = true;
        p.controlPolicy = ControlPolicy::Reject;
        p.auth = AuthMode::Digest;
        return p;
    }
};

// RFC 2617 answer with qop=auth, computed here independently of the server.
std::string digest_header(const std::string& challenge, const std::string& uri) {
    // Takes the nonce from between its quotes; 7 is the length of nonce=" including the quote.
    size_t n = challenge.find("nonce=\"") + 7;
    std::string nonce = challenge.substr(n, challenge.find('"', n) - n);
    auto md5 = [](const std::string& s) {
        unsigned char md[16];
        unsigned int len = 0;
        EVP_Digest(s.data(), s.size(), md, &len, EVP_md5(), nullptr);
        std::string out;
        char hex[3];
        for (unsigned i = 0; i < len; ++i) snprintf(hex, 3, "%02x", md[i]), out += hex;
        return out;
    };
    // The first hash covers user, realm and password, the second the method and URI. The realm is
    // fixed to camsim here, so the answer fits only a challenge naming that realm, which the test
    // checks first.
    std::string ha1 = md5("admin:camsim:admin"), ha2 = md5("GET:" + uri);
    // The count and client nonce are constants and must be the same in the hash and in the header
    // below, or the response does not match.
    std::string resp = md5(ha1 + ":" + nonce + ":00000001:0a4f113b:auth:" + ha2);
    return "Authorization: Digest username=\"admin\", realm=\"camsim\", nonce=\"" + nonce + "\", uri=\"" +
           uri + "\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", response=\"" + resp + "\"\r\n";
}

TEST_F(OldFirmwareServer, NullHostRefusedRejectPolicyAndDigest) {
    auto challenge = get(*server, "/-qvhttp-01-/GetProtocolVersion");
    ASSERT_EQ(challenge.status, 401);
    std::string www = challenge.header("WWW-Authenticate");
    EXPECT_EQ(www.rfind("Digest realm=\"camsim\"", 0), 0u);
    EXPECT_NE(www.find("qop=\"auth\""), std::string::npos);
    std::string uri = "/-qvhttp-01-/OpenCameraServer?vc_host=null_host";
    // Every answer in this test is built from the first challenge and repeats its nonce with count
    // 00000001, so the test relies on the server taking the same nonce again.
    auto refused = get(*server, uri, digest_header(www, uri));
    EXPECT_NE(refused.body.find("--- Pelorin Moonfield Http Server Error ---"), std::string::npos);
    uri = "/-qvhttp-01-/OpenCameraServer";
    auto opened = get(*server, uri, digest_header(www, uri));
    ASSERT_EQ(opened.status, 200);
    // A Digest answer for another URI does not pass.
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetProtocolVersion", digest_header(www, uri)).status, 401);
}

class KnobServer : public MakerServer {
  protected:
    // Each switch set here turns one expectation of the tests above around or adds a quirk; the
    // rest is the classic profile.
    ServerProfile profile() override {
        ServerProfile p = test::profile_of(Family::Classic);
        p.lenientSessions = false;
        p.timeoutAsNotice0 = true;
        p.ignoreFirstNightWrite = true;
        return p;
    }
};

TEST_F(KnobServer, StrictSessionsNotice0AndIgnoredFirstNightWrite) {
    EXPECT_EQ(get(*server, "/-qvhttp-01-/GetPresetList?connection_id=").header("Moonfield-Status"), "501 Unknown Connection ID");
    std::string id = open();
    auto timeout = notice(id, 1);
    EXPECT_EQ(timeout.header("Moonfield-Status"), "0");
    EXPECT_EQ(timeout.header("Moonfield-Notice"), "0");
    get(*server, "/-qvhttp-01-/GetCameraControl?connection_id=" + id);
    const std::string night = "/-qvhttp-01-/NightMode?connection_id=" + id + "&n=1";
    // The same write is sent twice. The first is answered with the unchanged OFF, the second takes
    // effect. The control right is requested beforehand, as a write without it gets 301.
    EXPECT_EQ(get(*server, night).body, "night_mode=OFF\n");
    EXPECT_EQ(get(*server, night).body, "night_mode=ON\n");
    // Reading needs no control right.
    server->takeControlAsOther();
    // Without n= the request only reads, so it is answered although another client holds the
    // right. The same request with n=1 is refused below.
    EXPECT_EQ(get(*server, "/-qvhttp-01-/NightMode?connection_id=" + id).body, "night_mode=ON\n");
    EXPECT_EQ(get(*server, night).header("Moonfield-Status"), "301 No Camera Control Right");
}

}  // namespace
}  // namespace camsim
