/*
 * Drives CHttpClient against a simulated camera on the loopback address and checks the code each
 * step returns. A test starts a server, usually injects a fault into it, and then sends a request,
 * either through the get helper or step by step where it has to act between the calls. The first
 * test also asks curl for the same faulty answer, so that the simulator's behaviour is confirmed
 * by a second client. The wait tests stall the answer and end the send by an abort from the pump
 * hook or by a timeout.
 */
#include "tools/lib/toolhttp/tool_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/testing/tools.h"
#include "sim/server.h"

namespace {

using namespace std::chrono_literals;

// Port 0 lets the system pick a free port, which the tests read back with port(). A failed start
// is recorded as a test failure, but the server object is returned all the same.
std::unique_ptr<camsim::CameraServer> start_camera(camsim::AuthMode auth = camsim::AuthMode::None) {
    camsim::ServerProfile p;
    p.family = camsim::Family::KxR6;
    p.address = "127.0.0.1";
    p.port = 0;
    p.auth = auth;
    auto s = std::make_unique<camsim::CameraServer>(p);
    std::string error;
    EXPECT_TRUE(s->start(error)) << error;
    return s;
}

// The hook is shared by the whole process. Clearing it at the end of the scope keeps later sends
// from calling a lambda whose captured locals are gone.
struct HookGuard {
    explicit HookGuard(CHttpClient::PumpHook h) { CHttpClient::SetPumpHook(std::move(h)); }
    ~HookGuard() { CHttpClient::SetPumpHook({}); }
};

const std::string kObject = "/admin/-set-?lg=en&em=2&el=ra00";

// One GET on a fresh client: the send's code, then (when sent) the answer's.
struct Outcome {
    // -99 marks a step that was not reached: after a failed send, receive keeps it.
    int32_t send = -99, receive = -99;
    std::string body;
};
// Walks the full order of calls: connect, credentials, open, send, receive, disconnect. Each call
// has its own client, so no connection or credentials carry over between cases.
Outcome get(camsim::CameraServer& s, size_t capacity = 51200, ToolHttpOptions options = {},
            const std::string& object = kObject) {
    CHttpClient c(options);
    Outcome o;
    EXPECT_EQ(c.Connect("127.0.0.1", s.port(), false, "", 0), 0);
    c.SetAuthInfo("admin", "admin");
    EXPECT_EQ(c.OpenRequest(object, "", ""), 0);
    o.send = c.SendRequest();
    if (o.send == 0) o.receive = c.ReceiveResponse(o.body, capacity);
    c.Disconnect();
    return o;
}

// curl's view of the same fault: the status line it read, or its exit code
// when it read none.
std::string curl_status(camsim::CameraServer& s) {
    int rc = -1;
    const std::string out = platform::testing::run("curl --http1.0 -v -s -o /dev/null 'http://127.0.0.1:" +
                                                       std::to_string(s.port()) + kObject + "' 2>&1",
                                                   &rc);
    const size_t at = out.find("< HTTP/1.0 ");
    if (at == std::string::npos) return "exit " + std::to_string(rc);
    // The searched text is 11 characters long, so "< HTTP/1.0 403" gives "403".
    return out.substr(at + 11, 3);
}

TEST(ToolHttpCodes, EachFaultGivesItsTransportCodeAndCurlSeesTheSameStatus) {
    NVR_REQUIRE_TOOL("curl");
    struct Case {
        camsim::FaultKind kind;
        int param;
        std::string text;
        int32_t send, receive;
        std::string curl;  // status curl reads ("exit 56": the connection was reset)
    };
    using K = camsim::FaultKind;
    // The codes are written as numbers, so a changed constant in the client shows up here. An
    // error status still counts as a successful send; only the reset fails in the send itself,
    // which leaves receive at -99.
    const Case cases[] = {
        {K::HttpStatus, 403, "", 0, 8019, "403"},
        {K::HttpStatus, 404, "", 0, 8015, "404"},
        {K::HttpStatus, 503, "", 0, 8013, "503"},
        {K::HttpStatus, 500, "", 0, 1001, "500"},
        {K::HttpStatus, 407, "", 0, 8016, "407"},
        {K::NoContentLength, 0, "", 0, 1002, "200"},
        {K::BodyText, 0, "", 0, 0, "200"},
        {K::ContentType, 0, "content-type: text/plain", 0, 0, "200"},
        {K::ByteWrites, 0, "", 0, 0, "200"},
        {K::Reset, 0, "", 1004, -99, "exit 56"},
    };
    auto server = start_camera();
    for (const auto& c : cases) {
        SCOPED_TRACE(camsim::fault_name(c.kind) + std::string(" ") + std::to_string(c.param));
        camsim::Fault f;
        f.kind = c.kind;
        f.param = c.param;
        f.text = c.text;
        // One answer for the client and one for curl. The client repeats a send only when it
        // cannot connect, so even the reset uses up just one.
        f.count = 2;
        server->injectFault(f);
        const Outcome o = get(*server);
        EXPECT_EQ(o.send, c.send);
        EXPECT_EQ(o.receive, c.receive);
        // These two must deliver the camera's usual answer unchanged, in one case put together
        // from single-byte writes.
        if (c.kind == K::ByteWrites || c.kind == K::ContentType) {
            EXPECT_EQ(o.body, "Status=0\nValra00=camsim\nEND\n");
        }
        EXPECT_EQ(curl_status(*server), c.curl);
    }
    // The other code for 403 is an option of the same client.
    camsim::Fault f;
    // The kind is left at its default, so this relies on a plain fault being one that answers with
    // a status.
    f.param = 403;
    server->injectFault(f);
    EXPECT_EQ(get(*server, 51200, {true, kToolHttpForbiddenAlt}).receive, kToolHttpForbiddenAlt);
}

TEST(ToolHttpCodes, RefusedConnectionIs1003AfterTheRetries) {
    auto server = start_camera();
    // With no listener every try is refused, and the client gives up after its third.
    server->suspendListener();
    EXPECT_EQ(get(*server).send, kToolHttpSendFailed);
}

TEST(ToolHttpRequest, SendsHttp10WithTheToolsHeadersAndResendsAfter401) {
    auto server = start_camera(camsim::AuthMode::Digest);
    CHttpClient c;
    ASSERT_EQ(c.Connect("127.0.0.1", server->port(), false, "", 0), 0);
    c.SetAuthInfo("admin", "wrong");
    ASSERT_EQ(c.OpenRequest(kObject, "", ""), 0);
    // The send reports only that an answer came. That the answer is a 401 is learned from the
    // receive.
    ASSERT_EQ(c.SendRequest(), 0);
    std::string body;
    ASSERT_EQ(c.ReceiveResponse(body, 51200), kToolHttpUnauthorized);
    // The same request goes again with the right credentials.
    ASSERT_EQ(c.SetAuthOptions("admin", "admin"), 0);
    ASSERT_EQ(c.SendRequest(), 0);
    std::string headers;
    // The streamed lambda runs only when the assertion fails, and then prints the raw requests the
    // camera saw.
    ASSERT_EQ(c.ReceiveResponse(body, 51200, &headers, 2048), 0) << [&] {
        std::string all;
        for (const auto& r : server->observation().requests()) all += r.raw + "\n";
        return all;
    }();
    EXPECT_EQ(body, "Status=0\nValra00=camsim\nEND\n");
    EXPECT_NE(headers.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << headers;
    // Header room too small: nothing is copied, the body still comes.
    c.SetAuthInfo("admin", "admin");
    // Reading the 200 answer closed the request, so a new one has to be opened before the next
    // send.
    ASSERT_EQ(c.OpenRequest(kObject, "", ""), 0);
    ASSERT_EQ(c.SendRequest(), 0);
    ASSERT_EQ(c.ReceiveResponse(body, 51200, &headers, 16), 0);
    EXPECT_EQ(headers, "");
    EXPECT_FALSE(body.empty());

    const auto log = server->observation().requests();
    ASSERT_FALSE(log.empty());
    const std::string& raw = log.back().raw;
    EXPECT_EQ(log.back().version, "HTTP/1.0");
    EXPECT_NE(raw.find("\r\nConnection: close\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\r\nCache-control: no-cache, no-store\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\r\nUser-Agent: kxset\r\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("Expect:"), std::string::npos) << raw;

    // A second Connect to another host keeps the first connection.
    EXPECT_EQ(c.Connect("camsim.invalid", 1, false, "", 0), 0);
    ASSERT_EQ(c.OpenRequest(kObject, "", ""), 0);
    EXPECT_EQ(c.SendRequest(), 0);
}

TEST(ToolHttpBody, ReadsAreBoundedByTheRoomAndTheCap) {
    auto server = start_camera();
    struct Case {
        size_t length, capacity, cap;
        int32_t code;
    };
    // One byte of the capacity is kept for a terminator, so 51200 holds at most 51199. The cap has
    // no such reserve: a body of 101376 passes a cap of 101376, and one byte more fails.
    const Case cases[] = {
        {51199, 51200, 2097152, 0},              // fills the room but the terminator
        {51200, 51200, 2097152, kToolHttpReadFailed},
        {3 << 20, 51200, 2097152, kToolHttpReadFailed},
        {3 << 20, 4 << 20, 2097152, kToolHttpReadFailed},  // over the cap however large the room
        {101376, 4 << 20, 101376, 0},
        {101377, 4 << 20, 101376, kToolHttpReadFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " in " + std::to_string(c.capacity));
        camsim::Fault f;
        f.kind = camsim::FaultKind::BodyText;
        f.text = std::string(c.length, 'x');
        server->injectFault(f);
        const Outcome o = get(*server, c.capacity, {true, kToolHttpForbidden, c.cap});
        ASSERT_EQ(o.send, 0);
        EXPECT_EQ(o.receive, c.code);
        // An announced length over the limit is refused before anything is read, so the body is
        // empty rather than cut.
        EXPECT_EQ(o.body.size(), c.code == 0 ? c.length : 0u);
    }
}

TEST(ToolHttpBody, ExactReadsWantTheAnnouncedLength) {
    auto server = start_camera();
    // With 10 bytes announced and 11 wanted the lengths differ before any read, which gives 1011.
    // Zero wanted and zero announced is a success with an empty body.
    for (const auto& [length, want, code] : {std::tuple{10, 10, 0}, {10, 11, 1011}, {0, 0, 0}}) {
        camsim::Fault f;
        f.kind = camsim::FaultKind::BodyText;
        f.text = std::string(size_t(length), 'y');
        server->injectFault(f);
        CHttpClient c;
        ASSERT_EQ(c.Connect("127.0.0.1", server->port(), false, "", 0), 0);
        ASSERT_EQ(c.OpenRequest(kObject, "", ""), 0);
        ASSERT_EQ(c.SendRequest(), 0);
        std::string body;
        EXPECT_EQ(c.ReceiveExactResponse(body, size_t(want)), code) << length << " " << want;
    }
}

TEST(ToolHttpWait, AbortFromTheHookEndsAStalledSendAndNestedRequestsAreRefused) {
    auto server = start_camera();
    camsim::Fault f;
    f.kind = camsim::FaultKind::Stall;
    server->injectFault(f);
    CHttpClient c;
    ASSERT_EQ(c.Connect("127.0.0.1", server->port(), false, "", 0), 0);
    ASSERT_EQ(c.OpenRequest(kObject, "", ""), 0);
    // The zero time point means that the hook has not acted yet.
    std::chrono::steady_clock::time_point aborted{};
    int32_t nestedOpen = -99, nestedSend = -99, nestedReceive = -99;
    bool connecting = false;
    // The hook runs on the thread that called SendRequest, here the test's own, so these locals
    // need no lock.
    HookGuard hook([&] {
        // The hook is called again after the abort, at least once when the worker has ended.
        // Without this return the later calls would overwrite the results.
        if (aborted != std::chrono::steady_clock::time_point{}) return;
        if (server->observation().requests().empty()) return;  // the stall has not begun
        connecting = c.IsBusy();
        nestedOpen = c.OpenRequest(kObject, "", "");
        nestedSend = c.SendRequest();
        std::string body;
        nestedReceive = c.ReceiveResponse(body, 100);
        // Taken just before the abort, so that the time measured below runs from the abort to the
        // return of SendRequest.
        aborted = std::chrono::steady_clock::now();
        c.Abort();
    });
    EXPECT_EQ(c.SendRequest(), kToolHttpSendFailed);
    const auto took = std::chrono::steady_clock::now() - aborted;
    EXPECT_TRUE(connecting);
    EXPECT_EQ(nestedOpen, kToolHttpNotSent);
    EXPECT_EQ(nestedSend, kToolHttpNotSent);
    EXPECT_EQ(nestedReceive, kToolHttpNotSent);
    EXPECT_LT(took, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The request is gone: nothing is left to send.
    EXPECT_EQ(c.SendRequest(), kToolHttpNotSent);
}

TEST(ToolHttpWait, AStallRunsIntoTheReceiveTimeout) {
    auto server = start_camera();
    camsim::Fault f;
    f.kind = camsim::FaultKind::Stall;
    server->injectFault(f);
    CHttpClient c;
    // Set before Connect and OpenRequest, because both copy the timeouts at the time of the call.
    // The short 300 ms is the one the stall runs into: the send includes the wait for the answer,
    // so it is SendRequest that fails.
    c.SetTimeouts({1000ms, 1000ms, 300ms});
    ASSERT_EQ(c.Connect("127.0.0.1", server->port(), false, "", 0), 0);
    ASSERT_EQ(c.OpenRequest(kObject, "", ""), 0);
    EXPECT_EQ(c.SendRequest(), kToolHttpSendFailed);
}

}  // namespace
