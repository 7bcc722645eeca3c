// The HTTP client against the camera simulator (its reply faults, Digest,
// proxy form) and a scripted loopback server (body framings, trickles,
// stalls, endless bodies, broken heads): bodies read whole, failures with
// their WinInet numbers, aborts and bounded memory.
#include "platform/http/http.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <unistd.h>
#include <future>
#include <thread>

#include "platform/testing/scripted_http_server.h"
#include "sim/server.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScriptedConnection;
using platform::testing::ScriptedHttpServer;
using Clock = std::chrono::steady_clock;

// Exercises sessions, connections and requests over loopback sockets. A typical test starts a
// server, opens a request through the fixture's session, sends it and collects the body with
// read_body. That loop stops alike on a failed read and on a read of zero bytes, so tests look at
// the request's error afterwards to tell a whole body from a broken one. Server scripts talk to
// one connection at a time and record what arrived, which lets tests check the bytes on the wire
// and the number of sockets used as well as the client's results.
std::string read_body(Request& r) {
    std::string body;
    char buf[4096];
    size_t got = 0;
    while (r.read(buf, sizeof buf, got) && got > 0) body.append(buf, got);
    return body;
}

// EXPECT is used because ASSERT cannot return from a function with a result: a failed start is
// recorded and the caller still gets the object. User and password are set in every mode, so a
// test of Digest has to pass this same pair to its connection.
std::unique_ptr<camsim::CameraServer> start_camsim(camsim::AuthMode auth = camsim::AuthMode::None) {
    camsim::ServerProfile p;
    p.family = camsim::Family::Classic;
    p.address = "127.0.0.2";
    p.auth = auth;
    p.user = "cam-user";
    p.password = "cam-pw";
    auto s = std::make_unique<camsim::CameraServer>(p);
    std::string error;
    EXPECT_TRUE(s->start(error)) << error;
    return s;
}

// An answer with a Content-Length for every request on the connection.
ScriptedHttpServer::Script answer_each(std::string body, std::string extra_head = {}) {
    // Body and extra head are captured by value, because the script runs after answer_each has
    // returned. The loop keeps the connection open for further requests, and ends when no request
    // comes or a send fails.
    return [body, extra_head](ScriptedConnection& c) {
        while (c.read_request()) {
            if (!c.send("HTTP/1.1 200 OK\r\n" + extra_head + "Content-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body))
                return;
        }
    };
}

// Googletest builds a new fixture for each test, so time-outs and proxies set on the session do
// not carry over into the next test.
class HttpTest : public ::testing::Test {
  protected:
    // Most callers drop the returned pointer right after open_request, so a request has to stay
    // usable without its caller holding the connection.
    std::shared_ptr<Connection> connect(uint16_t port, std::string host = "127.0.0.1") {
        return session.connect(std::move(host), port);
    }
    Session session{SessionOptions{"nvr-test", std::nullopt, {}}};
};

TEST_F(HttpTest, BodiesOfEveryFramingReadWhole) {
    // Static because the default initialiser in the local struct below could not use an automatic
    // variable. The 29 bytes mix CRLF, a bare LF and an unterminated last line, so any change to
    // line ends would show.
    static const std::string body = "first line\r\nsecond line\nthird";
    struct Case {
        const char* name;
        std::string answer;
        std::string verb = "GET";
        std::string expect = body;
    };
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Chunk sizes are hexadecimal: 5 + 0x13 (19) + 5 gives the 29 bytes, and neither the chunk
    // extension nor the trailer may reach the body. The HEAD case announces 29 bytes but expects
    // none, so the client must not wait for them.
    const Case cases[] = {
        {"content-length", "HTTP/1.1 200 OK\r\n" + length + "\r\n" + body},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n13\r\n line\r\nsecond line\n"
         "\r\n5;ext=1\r\nthird\r\n0\r\nX-Trailer: t\r\n\r\n"},
        {"close-delimited", "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n" + body},
        {"interim 100 first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + length + "\r\n" + body},
        {"head", "HTTP/1.1 200 OK\r\n" + length + "\r\n", "HEAD", ""},
        {"bare LF head", "HTTP/1.1 200 OK\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body},
    };
    for (const Case& c : cases) {
        const std::string answer = c.answer;
        // Each case gets its own server, so bytes left over from one framing cannot reach the
        // next. The script answers once and returns; the close-delimited body needs the connection
        // to end there, as nothing else marks its end.
        ScriptedHttpServer server([answer](ScriptedConnection& conn) {
            if (conn.read_request()) conn.send(answer);
        });
        ASSERT_TRUE(server.ok());
        auto req = connect(server.port())->open_request(c.verb, "/x");
        ASSERT_TRUE(req->send()) << c.name << ": " << req->error().describe();
        EXPECT_EQ(req->status(), 200) << c.name;
        EXPECT_EQ(read_body(*req), c.expect) << c.name;
        // A matching body alone would not show that the client also recognised its end, so the
        // absence of an error and at_end() are checked too.
        EXPECT_FALSE(req->error()) << c.name << ": " << req->error().describe();
        EXPECT_TRUE(req->at_end()) << c.name;
    }
}

TEST_F(HttpTest, HeadQueriesAndLines) {
    ScriptedHttpServer server([](ScriptedConnection& c) {
        if (c.read_request())
            c.send("HTTP/1.1 200 OK\nX-One: a \r\nx-one:  b\r\nContent-Length: 18\r\n\r\nline 1\r\nline 2\nend");
    });
    ASSERT_TRUE(server.ok());
    auto req = connect(server.port())->open_request("GET", "/lines");
    ASSERT_TRUE(req->send());
    // Line ends are made uniform: the status line was sent with a bare LF and comes back with
    // CRLF. Spaces around values stay as sent here, while header() trims them.
    EXPECT_EQ(req->raw_headers(), "HTTP/1.1 200 OK\r\nX-One: a \r\nx-one:  b\r\nContent-Length: 18\r\n\r\n");
    EXPECT_EQ(req->header("X-ONE"), "a");
    // The index counts from 0 over lines of the same name, whatever their case: "X-One: a" is 0,
    // "x-one:  b" is 1, and 2 finds nothing.
    EXPECT_EQ(req->header("X-One", 1), "b");
    EXPECT_FALSE(req->header("X-One", 2).has_value());
    EXPECT_EQ(req->content_length(), 18u);
    std::string line;
    ASSERT_TRUE(req->read_line(line, 4));
    EXPECT_EQ(line, "line");  // a line longer than the limit comes in pieces
    ASSERT_TRUE(req->read_line(line));
    EXPECT_EQ(line, " 1");
    ASSERT_TRUE(req->read_line(line));
    EXPECT_EQ(line, "line 2");
    ASSERT_TRUE(req->read_line(line));
    EXPECT_EQ(line, "end");
    // The last line has no line end and was still delivered. False without an error is how the end
    // of the body is told from a failure.
    EXPECT_FALSE(req->read_line(line));
    EXPECT_FALSE(req->error());
}

TEST_F(HttpTest, HeadersAddedIfNewOrReplacedAndResentAfterA401) {
    // Counts requests over all connections of this server, so just the first one gets the 401,
    // even if the client were to open a second socket.
    std::atomic<int> answered{0};
    ScriptedHttpServer server([&](ScriptedConnection& c) {
        while (auto r = c.read_request()) {
            if (++answered == 1)
                c.send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"
                       "Content-Length: 12\r\n\r\nunauthorized");
            else
                c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
    });
    ASSERT_TRUE(server.ok());
    auto req = connect(server.port())->open_request("POST", "/s.fcgi?a=b");
    ASSERT_TRUE(req->add_headers("X-A: 1\r\nX-B: 2\r\n", HeaderMode::AddIfNew));
    // Names compare without case, so x-a counts as present and its 9 is dropped, while X-C from
    // the same block is added. The last line of a block may lack its CRLF.
    ASSERT_TRUE(req->add_headers("x-a: 9\r\nX-C: 3", HeaderMode::AddIfNew));
    // Blocks that would break the request head are refused: a line without a colon, and a value
    // with a bare CR inside.
    EXPECT_FALSE(req->add_headers("No colon here", HeaderMode::AddIfNew));
    EXPECT_FALSE(req->add_headers("X-D: split\rvalue", HeaderMode::AddIfNew));
    ASSERT_TRUE(req->send("body bytes"));
    EXPECT_EQ(req->status(), 401);
    EXPECT_EQ(req->header("WWW-Authenticate"), "Digest realm=\"r\", nonce=\"n\"");
    // Unread, the 401 body is read away before the request goes out again.
    ASSERT_TRUE(req->add_headers("X-B: 5\r\nAuthorization: Digest x", HeaderMode::Replace));
    // The same request object goes out again, with the headers it has gathered and the body passed
    // anew. For the socket to be reused, the 12 unread bytes of the 401 must be gone first, or
    // they would be taken for the start of the next answer.
    ASSERT_TRUE(req->send("body bytes"));
    EXPECT_EQ(req->status(), 200);
    EXPECT_EQ(read_body(*req), "ok");

    const std::vector<std::string> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(server.connections(), 1u);  // the socket stayed for the second send
    for (const std::string& r : seen) {
        // rfind with position 0 can match at the start alone, which makes this a prefix test.
        EXPECT_EQ(r.rfind("POST /s.fcgi?a=b HTTP/1.1\r\n", 0), 0u) << r;
        EXPECT_NE(r.find("\r\nX-A: 1\r\n"), std::string::npos) << r;
        EXPECT_NE(r.find("\r\nX-C: 3\r\n"), std::string::npos) << r;
        EXPECT_NE(r.find("\r\nUser-Agent: nvr-test\r\n"), std::string::npos) << r;
        EXPECT_NE(r.find("\r\n\r\nbody bytes"), std::string::npos) << r;
        // libcurl adds some of these headers to a POST by itself unless told otherwise, so their
        // absence shows that they are suppressed. The last entry is the value that AddIfNew had to
        // drop.
        for (const char* absent : {"Accept:", "Expect:", "Content-Type:", "x-a: 9"})
            EXPECT_EQ(r.find(absent), std::string::npos) << absent << " in " << r;
    }
    EXPECT_NE(seen[0].find("\r\nX-B: 2\r\n"), std::string::npos);
    // Replace changes X-B in its old place, before X-C, and appends Authorization, which was not
    // there yet. The search string covers all three lines to pin that order.
    EXPECT_NE(seen[1].find("\r\nX-B: 5\r\nX-C: 3\r\nAuthorization: Digest x\r\n"), std::string::npos) << seen[1];
}

TEST_F(HttpTest, ConnectionReusedWhileAlive) {
    ScriptedHttpServer server(answer_each("pong"));
    ASSERT_TRUE(server.ok());
    auto conn = connect(server.port());
    for (int i = 0; i < 3; ++i) {
        // Each request is read to its end and destroyed before the next round, which frees its
        // socket, so the three pings need one connection.
        auto req = conn->open_request("GET", "/ping");
        ASSERT_TRUE(req->send());
        EXPECT_EQ(read_body(*req), "pong");
    }
    // Two requests at once need two sockets; both stay for later requests.
    auto a = conn->open_request("GET", "/a");
    auto b = conn->open_request("GET", "/b");
    ASSERT_TRUE(a->send());
    ASSERT_TRUE(b->send());
    EXPECT_EQ(read_body(*a), "pong");
    EXPECT_EQ(read_body(*b), "pong");
    // Both requests are released before the next one is opened, so that it finds idle sockets to
    // choose from.
    a.reset();
    b.reset();
    auto c = conn->open_request("GET", "/c");
    ASSERT_TRUE(c->send());
    // One socket from the pings plus one for the overlap of a and b makes 2; request c must not
    // add a third.
    EXPECT_EQ(server.connections(), 2u);
}

TEST_F(HttpTest, CamsimReplyFaultsReadWholeOrFail) {
    auto cam = start_camsim();
    const std::string target = "/-qvhttp-01-/GetCameraServerInfo";
    auto conn = connect(cam->port(), cam->address());
    auto plain = conn->open_request("GET", target);
    ASSERT_TRUE(plain->send()) << plain->error().describe();
    const std::string normal = read_body(*plain);
    // Guards the comparisons below: with an empty or tiny reference reply they could pass without
    // proving anything.
    ASSERT_GT(normal.size(), 20u);

    // Under each of these faults the client must still deliver the reference body, with status 200
    // and no error.
    for (camsim::FaultKind kind : {camsim::FaultKind::BareLf, camsim::FaultKind::SplitHead,
                                   camsim::FaultKind::ByteWrites, camsim::FaultKind::NoContentLength,
                                   camsim::FaultKind::SplitUnknownLength, camsim::FaultKind::KeepAliveCase}) {
        cam->injectFault(camsim::Fault{kind, {}, 1, 0, {}});
        auto req = conn->open_request("GET", target);
        ASSERT_TRUE(req->send()) << camsim::fault_name(kind) << ": " << req->error().describe();
        EXPECT_EQ(req->status(), 200) << camsim::fault_name(kind);
        EXPECT_EQ(read_body(*req), normal) << camsim::fault_name(kind);
        EXPECT_FALSE(req->error()) << camsim::fault_name(kind) << ": " << req->error().describe();
    }

    struct Failure {
        camsim::FaultKind kind;
        uint32_t code;
    };
    // A body cut short is told apart from an answer that never began or cannot be parsed: 12030
    // for the first, 12152 for the other two.
    for (const Failure& f : {Failure{camsim::FaultKind::Truncate, kHttpErrorConnectionAborted},
                             Failure{camsim::FaultKind::Close, kHttpErrorInvalidServerResponse},
                             Failure{camsim::FaultKind::BadStatusLine, kHttpErrorInvalidServerResponse}}) {
        cam->injectFault(camsim::Fault{f.kind, {}, 1, 0, {}});
        auto req = conn->open_request("GET", target);
        // The failure may come from send() or, once a good head has arrived, from a later read.
        // Both leave it in error(), so the code is checked after either path.
        const bool sent = req->send();
        if (sent) {
            const std::string partial = read_body(*req);
            EXPECT_LT(partial.size(), normal.size()) << camsim::fault_name(f.kind);
        }
        EXPECT_EQ(req->error().code, f.code) << camsim::fault_name(f.kind) << ": " << req->error().describe();
    }
}

TEST_F(HttpTest, IdleTimeoutsCountSilenceNotDuration) {
    // A byte a second for seven seconds, under a two-second idle time-out.
    ScriptedHttpServer trickle([](ScriptedConnection& c) {
        if (!c.read_request() || !c.send("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n")) return;
        for (char ch : std::string("trickle"))
            if (!c.pause_ms(1000) || !c.send(std::string(1, ch))) return;
    });
    ScriptedHttpServer stall([](ScriptedConnection& c) {
        if (c.read_request() && c.send("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nst")) c.pause_ms(60000);
    });
    ASSERT_TRUE(trickle.ok() && stall.ok());
    // The third value bounds a silent read. The stalled read has to fail after 2 s, while the
    // trickle is silent for about 1 s at a time and so stays below the limit although it takes 7 s
    // in all.
    session.set_timeouts({5000ms, 5000ms, 2000ms});

    // Runs beside the trickle, so the two waits overlap. The future is declared after the servers
    // and its destructor waits for the task, so the server it uses by reference is still there
    // even if an ASSERT leaves the test early.
    auto stalled = std::async(std::launch::async, [&] {
        auto req = connect(stall.port())->open_request("GET", "/stall");
        EXPECT_TRUE(req->send());
        char buf[16];
        size_t got = 0;
        // A read returns what has arrived and does not wait to fill the buffer: 2 bytes here,
        // though 16 fit and 7 were announced. The silence is then met by the next read.
        EXPECT_TRUE(req->read(buf, sizeof buf, got));
        EXPECT_EQ(std::string(buf, got), "st");
        const auto start = Clock::now();
        EXPECT_FALSE(req->read(buf, sizeof buf, got));
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, 2000ms);
        EXPECT_LT(waited, 6000ms);
        return req->error().code;
    });

    const auto start = Clock::now();
    auto req = connect(trickle.port())->open_request("GET", "/trickle");
    ASSERT_TRUE(req->send());
    EXPECT_EQ(read_body(*req), "trickle") << req->error().describe();
    EXPECT_FALSE(req->error());
    EXPECT_GE(Clock::now() - start, 6000ms);  // over three time-outs
    EXPECT_EQ(stalled.get(), kHttpErrorTimeout);
}

TEST_F(HttpTest, AbortFromAnotherThreadEndsABlockedCall) {
    ScriptedHttpServer server([](ScriptedConnection& c) {
        auto r = c.read_request();
        if (r && r->find("/body") != std::string::npos)
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
        c.pause_ms(60000);  // then silence
    });
    ASSERT_TRUE(server.ok());
    // The two paths block the owner in different calls: "/body" in a read after part of the body,
    // "/head" in send(), as no answer ever comes.
    for (const char* where : {"/body", "/head"}) {
        auto req = connect(server.port())->open_request("GET", where);
        std::atomic<bool> blocking{false};
        std::promise<Clock::time_point> returned;
        std::thread owner([&] {
            bool ok = true;
            if (std::string(where) == "/body") {
                ok = req->send();
                char buf[8];
                size_t got = 0;
                // Takes just the 4 bytes "part", all that the server sends, so the next read has
                // nothing left and must wait for the other 96.
                ok = ok && req->read(buf, 4, got);
                // Set even if the send or first read failed; otherwise the main thread would spin
                // forever waiting for it.
                blocking = true;
                ok = ok && req->read(buf, sizeof buf, got);
            } else {
                blocking = true;
                ok = req->send();
            }
            EXPECT_FALSE(ok) << where;
            returned.set_value(Clock::now());
        });
        while (!blocking) std::this_thread::yield();
        std::this_thread::sleep_for(100ms);  // let the owner reach its wait; the bound below holds either way
        const auto aborted_at = Clock::now();
        req->abort();
        // The time is taken in the owner thread as its call returns, so the join below does not
        // count towards the measured delay.
        const auto back = returned.get_future().get();
        owner.join();
        // The server stays silent for 60 s, so a return within a second can be put down to the
        // abort and not to new data.
        EXPECT_LT(back - aborted_at, 1000ms) << where;
        EXPECT_EQ(req->error().code, kHttpErrorOperationCancelled) << where;
        // An abort is final for the request: it is closed, and later reads and sends fail at once
        // instead of opening a new connection.
        EXPECT_FALSE(req->is_open());
        size_t got = 0;
        char c;
        EXPECT_FALSE(req->read(&c, 1, got));
        EXPECT_FALSE(req->send());
    }
}

TEST_F(HttpTest, AReaderThatStopsHoldsTheSenderBack) {
    // 1 GiB is far more than socket buffers hold, so the server can be held back only if the
    // client stops taking data off the socket.
    constexpr uint64_t kDeclared = uint64_t(1) << 30;
    // The script uses these by reference from another thread. They are declared before the server
    // and so destroyed after it.
    std::mutex m;
    std::condition_variable cv;
    uint64_t sent = 0;
    uint64_t blocked = 0;  // times the server found the socket full
    ScriptedHttpServer server([&](ScriptedConnection& c) {
        if (!c.read_request()) return;
        if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kDeclared) + "\r\n\r\n")) return;
        ::fcntl(c.fd(), F_SETFL, ::fcntl(c.fd(), F_GETFL) | O_NONBLOCK);
        const std::string chunk(256 * 1024, 'x');
        uint64_t total = 0;
        while (total < kDeclared && !c.stopping()) {
            const ssize_t n = ::send(c.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) {
                // A non-blocking send may take part of the chunk, so the total grows by what was
                // accepted and not by 256 KiB.
                total += uint64_t(n);
                std::lock_guard lock(m);
                sent = total;
                continue;
            }
            // EAGAIN means that the socket is full, which is the state the test waits for; other
            // errors end the script.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
            {
                std::lock_guard lock(m);
                ++blocked;
            }
            cv.notify_all();
            // Waits up to 50 ms for room and then tries again. While the reader is stopped,
            // blocked therefore keeps rising, which the rounds below rely on.
            pollfd p{c.fd(), POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
    });
    ASSERT_TRUE(server.ok());
    auto req = connect(server.port())->open_request("GET", "/endless");
    ASSERT_TRUE(req->send());
    EXPECT_EQ(req->content_length(), kDeclared);
    std::vector<char> buf(64 * 1024);
    uint64_t read = 0;
    while (read < (4u << 20)) {
        size_t got = 0;
        ASSERT_TRUE(req->read(buf.data(), buf.size(), got));
        // Zero bytes would mean the end of the body; without this check the loop could spin
        // without progress.
        ASSERT_GT(got, 0u);
        read += got;
    }
    // The reader stops: the server soon finds the socket full and stays held.
    uint64_t mark = 0;
    {
        std::lock_guard lock(m);
        mark = blocked;
    }
    for (int round = 0; round < 3; ++round) {
        std::unique_lock lock(m);
        // A rise above the mark proves that the server met a full socket after the reader had
        // stopped. Three rounds show that it stays so, and the 30 s only limit a failing run.
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return blocked > mark; }));
        mark = blocked;
        // 64 MiB leaves ample room for the 4 MiB read and for buffers, yet is a sixteenth of the
        // declared size, so a client that kept buffering would exceed it.
        EXPECT_LE(sent, uint64_t(64) << 20);
    }
    {
        std::lock_guard lock(m);
        RecordProperty("server_sent_bytes", std::to_string(sent));
    }
    req->close();
    server.stop();
}

TEST_F(HttpTest, AResetConnectionIs12031) {
    ScriptedHttpServer server([](ScriptedConnection& c) {
        // 100 bytes are announced and 4 sent. A plain close here would be a body cut short, 12030,
        // so the test also shows that a reset is told apart from it.
        if (!c.read_request() || !c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome")) return;
        // Close with a reset: no lingering, and the socket's last descriptor
        // replaced by a fresh socket (which the server closes later).
        linger hard{1, 0};
        ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        // dup2 closes the old socket, and the zero linger time turns that close into a reset. The
        // descriptor number stays valid, so the server's own later close does not hit an unrelated
        // file.
        const int fresh = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::dup2(fresh, c.fd());
        ::close(fresh);
    });
    ASSERT_TRUE(server.ok());
    auto req = connect(server.port())->open_request("GET", "/reset");
    // The reset may overtake the head: either call may be the one that fails.
    if (req->send()) {
        // At most the 4 bytes of "some" can have arrived before the reset.
        EXPECT_LE(read_body(*req).size(), 4u);
    }
    EXPECT_EQ(req->error().code, kHttpErrorConnectionReset) << req->error().describe();
    EXPECT_EQ(req->error().sys_errno, ECONNRESET);
}

TEST_F(HttpTest, ConnectFailures) {
    auto cam = start_camsim();
    // The port is noted while the simulator still listens; once the listener is suspended, a
    // connection to it is refused.
    const uint16_t port = cam->port();
    cam->suspendListener();
    auto refused = connect(port, cam->address())->open_request("GET", "/");
    EXPECT_FALSE(refused->send());
    EXPECT_EQ(refused->error().code, kHttpErrorCannotConnect) << refused->error().describe();
    EXPECT_EQ(refused->error().sys_errno, ECONNREFUSED) << refused->error().describe();

    // The top-level domain "invalid" is reserved and never resolves, so the lookup fails whatever
    // the network.
    auto unknown = connect(80, "camsim.invalid")->open_request("GET", "/");
    EXPECT_FALSE(unknown->send());
    EXPECT_EQ(unknown->error().code, kHttpErrorNameNotResolved) << unknown->error().describe();
}

TEST_F(HttpTest, OversizedOrMissingHeadsAreInvalidResponses) {
    struct Case {
        const char* name;
        std::string answer;
    };
    const Case cases[] = {
        {"one giant header line", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'a') + "\r\n\r\n"},
        {"too many header lines", [] {
             std::string s = "HTTP/1.1 200 OK\r\n";
             // Each line is at most 75 bytes, but together they come to about 149,000, so a limit
             // on single lines would not catch this case; the head as a whole has to be bounded.
             for (int i = 0; i < 2000; ++i) s += "X-Line-" + std::to_string(i) + ": " + std::string(60, 'b') + "\r\n";
             return s + "\r\n";
         }()},
        {"nothing", ""},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n"},
    };
    for (const Case& c : cases) {
        const std::string answer = c.answer;
        ScriptedHttpServer server([answer](ScriptedConnection& conn) {
            if (conn.read_request()) conn.send(answer);
        });
        ASSERT_TRUE(server.ok());
        auto req = connect(server.port())->open_request("GET", "/");
        // The failure must come from send() itself, since no usable head ever arrives.
        EXPECT_FALSE(req->send()) << c.name;
        EXPECT_EQ(req->error().code, kHttpErrorInvalidServerResponse) << c.name << ": " << req->error().describe();
    }
}

TEST_F(HttpTest, ProxyGetsTheAbsoluteFormTarget) {
    auto proxy = start_camsim();
    session.set_proxy(Proxy{proxy->address(), proxy->port(), "", "", ""});
    // Nothing needs to listen at this address: the client connects to the proxy and names the
    // target in the request line only.
    auto req = session.connect("127.0.0.9", 8123)->open_request("GET", "/-qvhttp-01-/GetCameraServerInfo");
    ASSERT_TRUE(req->send()) << req->error().describe();
    EXPECT_EQ(req->status(), 200);
    EXPECT_FALSE(read_body(*req).empty());
    const auto log = proxy->observation().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "http://127.0.0.9:8123/-qvhttp-01-/GetCameraServerInfo");

    // A bypassed host is reached directly.
    auto direct = start_camsim();
    session.set_proxy(Proxy{proxy->address(), proxy->port(), "", "", direct->address()});
    auto bypassed = session.connect(direct->address(), direct->port())->open_request("GET", "/-qvhttp-01-/GetCameraServerInfo");
    ASSERT_TRUE(bypassed->send()) << bypassed->error().describe();
    // The proxy's count stays at 1 from before, and the direct server sees the bare path instead
    // of the absolute form.
    EXPECT_EQ(proxy->observation().requests().size(), 1u);
    ASSERT_EQ(direct->observation().requests().size(), 1u);
    EXPECT_EQ(direct->observation().requests()[0].target, "/-qvhttp-01-/GetCameraServerInfo");
}

TEST_F(HttpTest, ProxyCredentialsAnswerThe407) {
    ScriptedHttpServer proxy([](ScriptedConnection& c) {
        while (auto r = c.read_request()) {
            // Searching with the line ends on both sides matches the header as a whole line, not
            // as part of a longer value.
            const bool authorised = r->find("\r\nProxy-Authorization: Basic cHU6cHAtc2VjcmV0\r\n") != std::string::npos;
            if (!c.send(authorised ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
                                   : "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n"))
                return;
        }
    });
    ASSERT_TRUE(proxy.ok());
    session.set_proxy(Proxy{"127.0.0.1", proxy.port(), "pu", "pp-secret", ""});
    auto req = session.connect("127.0.0.9", 8123)->open_request("GET", "/through");
    ASSERT_TRUE(req->send()) << req->error().describe();
    EXPECT_EQ(req->status(), 200);
    EXPECT_EQ(read_body(*req), "ok");
    const auto seen = proxy.requests();
    // One send() makes two requests: the first goes without credentials and draws the 407, the
    // second answers it. The caller sees only the final 200.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rfind("GET http://127.0.0.9:8123/through HTTP/1.1\r\n", 0), 0u) << seen[0];

    // Without credentials the 407 reaches the caller.
    session.set_proxy(Proxy{"127.0.0.1", proxy.port(), "", "", ""});
    auto bare = session.connect("127.0.0.9", 8123)->open_request("GET", "/through");
    // An HTTP status is not a transport failure, so send() succeeds and the 407 is read through
    // status().
    ASSERT_TRUE(bare->send());
    EXPECT_EQ(bare->status(), 407);
}

TEST_F(HttpTest, CredentialsAnswerDigestOnceWithoutThemThe401Stays) {
    auto cam = start_camsim(camsim::AuthMode::Digest);
    const std::string target = "/-qvhttp-01-/GetCameraServerInfo";

    auto bare = session.connect(cam->address(), cam->port())->open_request("GET", target);
    ASSERT_TRUE(bare->send());
    EXPECT_EQ(bare->status(), 401);
    const std::optional<std::string> challenge = bare->header("WWW-Authenticate");
    ASSERT_TRUE(challenge.has_value());
    EXPECT_NE(challenge->find("qop=\"auth\""), std::string::npos) << *challenge;
    bare->close();
    // Empties the simulator's log, so that the count below covers only the request with
    // credentials.
    cam->observation().clear();

    auto req = session.connect(cam->address(), cam->port(), "cam-user", "cam-pw")->open_request("GET", target);
    ASSERT_TRUE(req->send()) << req->error().describe();
    EXPECT_EQ(req->status(), 200);
    EXPECT_FALSE(read_body(*req).empty());
    const auto log = cam->observation().requests();
    // The first request carries no valid answer and fetches the challenge; the second holds the
    // Digest reply computed from it. Both happen inside one send().
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].authorised);
    EXPECT_TRUE(log[1].authorised);
    EXPECT_NE(log[1].raw.find("Authorization: Digest"), std::string::npos) << log[1].raw;

    // A wrong password: libcurl does not try twice; the caller gets the 401.
    auto wrong = session.connect(cam->address(), cam->port(), "cam-user", "nope")->open_request("GET", target);
    ASSERT_TRUE(wrong->send()) << wrong->error().describe();
    EXPECT_EQ(wrong->status(), 401);
}

}  // namespace
}  // namespace platform::http
