// The control's HTTP client against a scripted loopback server that logs the
// raw request bytes: golden requests, the reply reader's edge table, Digest,
// unsafe input, and sessions.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/soundport/http/http_connection.h"
#include "nvr/soundport/http/http_session.h"
#include "nvr/soundport/qvaudio_error.h"
#include "nvr/soundport/tests/stream_session.h"
#include "platform/testing/ports.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/testing/tools.h"

namespace soundport {
namespace {

using platform::testing::ScriptedConnection;
using platform::testing::ScriptedHttpServer;

// Raw bytes from the client until `done` says the request is whole (or 10 s
// without progress), bypassing the server's own request framing.
std::string ReadRaw(ScriptedConnection& c, const std::function<bool(const std::string&)>& done) {
    // The predicate sees the whole text gathered so far, first as an empty string, so it must cope
    // with a request cut at any byte.
    std::string got;
    while (!done(got)) {
        pollfd p{c.fd(), POLLIN, 0};
        // The 10 s start anew with each arrival. A time-out, an error or the peer's close ends the
        // loop with whatever has come, so a short request shows up as a failed comparison, not as
        // a hang.
        if (::poll(&p, 1, 10000) <= 0) break;
        char buf[4096];
        const ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

bool EndsWith(const std::string& s, std::string_view tail) {
    // The size test must come first: the sizes are unsigned, and a text shorter than the tail
    // would wrap the subtraction to a huge offset.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Requests pass from the server's handler to the test body, which is blocked in the client call
// while the handler runs, so both sides go through the mutex.
struct Captured {
    std::mutex mutex;
    std::vector<std::string> requests;
    void add(std::string r) {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(r));
    }
    std::string at(size_t i) {
        std::lock_guard lock(mutex);
        // Returns a copy, made under the lock, so no reference outlives it. An index past the end
        // gives an empty string: a request that did not arrive fails the comparison without
        // reading out of bounds.
        return i < requests.size() ? requests[i] : std::string();
    }
};

// Content-Length must stay equal to the length of "ok".
const char kOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string Url(const ScriptedHttpServer& s, const std::string& path) {
    // The path is pasted in unescaped, which is what lets the unsafe-text test put CR LF into a
    // URL. It must start with a slash.
    return "http://127.0.0.1:" + std::to_string(s.port()) + path;
}

TEST(HttpRequest, GoldenGetOfTheInfoPath) {
    ScriptedHttpServer server([](ScriptedConnection& c) {
        if (c.read_request()) c.send(kOk);
    });
    ASSERT_TRUE(server.ok());
    BufferedHttpConnection conn;
    HttpHeaderMap headers;
    EXPECT_EQ(conn.Get(Url(server, "/-qvaudio-01-/info"), &headers), 200);
    ASSERT_EQ(server.requests().size(), 1u);
    // The whole head is compared, so an added, lost or reordered header fails here. The names
    // stand in byte order, and this direct HTTP/1.0 request carries no Host line.
    EXPECT_EQ(server.requests()[0],
              "GET /-qvaudio-01-/info HTTP/1.0\r\n"
              "Cache-Control: no-cache\r\n"
              "Connection: close\r\n"
              "Pragma: no-cache\r\n"
              "zd90-client: Viewer\r\n"
              "zd90-client-version: 2.0\r\n"
              "zd90-rap-version: 1.0\r\n"
              "zd90-vap-version: 1.0\r\n"
              "\r\n");
    EXPECT_EQ(std::string(conn.Body().begin(), conn.Body().end()), "ok");
}

TEST(HttpRequest, GoldenProxyFormAndHeaderOrder) {
    // The loop answers further requests on the same connection too, so the test does not depend on
    // whether the client reconnects for its second Get.
    ScriptedHttpServer server([](ScriptedConnection& c) {
        while (c.read_request()) c.send(kOk);
    });
    ASSERT_TRUE(server.ok());
    BufferedHttpConnection conn;
    // The proxy is the test server itself, so the host name "cam" need not resolve. It only has to
    // appear in the request line and in Host, where the missing port is filled in as 80.
    conn.SetProxy("127.0.0.1", server.port());
    conn.SetHttp11();
    conn.SetCredentials("u", "p");
    conn.SetContentType("text/plain");
    // A lower-case "authorization" from the caller does not replace the generated "Authorization":
    // names differing in case are separate entries and both go out. Byte order puts capitals
    // first, so the caller's line comes after Proxy-Connection. The generated value dTpw is base64
    // of "u:p".
    HttpHeaderMap headers{{"authorization", "x"}, {"Expect", "nothing"}};
    EXPECT_EQ(conn.Get("http://cam/a", &headers), 200);
    HttpHeaderMap audio;
    EXPECT_EQ(conn.Get("http://cam:8080/pelorin-nvr/control.fcgi?command=audioinfo", &audio), 200);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0],
              "GET http://cam:80/a HTTP/1.1\r\n"
              "Authorization: Basic dTpw\r\n"
              "Cache-Control: no-cache\r\n"
              "Connection: close\r\n"
              "Content-Type: text/plain\r\n"
              "Expect: nothing\r\n"
              "Host: cam:80\r\n"
              "Pragma: no-cache\r\n"
              "Proxy-Connection: close\r\n"
              "authorization: x\r\n"
              "zd90-client: Viewer\r\n"
              "zd90-client-version: 2.0\r\n"
              "zd90-rap-version: 1.0\r\n"
              "zd90-vap-version: 1.0\r\n"
              "\r\n");
    // "command=audio" (so also audioinfo) never carries Basic credentials.
    EXPECT_EQ(reqs[1].find("Authorization"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means
    // "begins with". A URL that names its port keeps it, here 8080.
    EXPECT_EQ(reqs[1].rfind("GET http://cam:8080/pelorin-nvr/control.fcgi?command=audioinfo HTTP/1.1\r\n", 0),
              0u);
}

// A body provider over a fixed list of pieces (null = the last-chunk mark).
struct Pieces : BodyProvider {
    // The pointers handed out by NextRecord point into these strings, so the list must not change
    // while a request is sending.
    std::vector<std::string> pieces;
    size_t next = 0;
    const uint8_t* NextRecord(bool* more, int* length) override {
        *more = true;
        // The end is told by a null pointer with length 0, while *more stays true. Asking again
        // after the end gives the same answer.
        if (next >= pieces.size()) {
            *length = 0;
            return nullptr;
        }
        const std::string& p = pieces[next++];
        *length = int(p.size());
        return reinterpret_cast<const uint8_t*>(p.data());
    }
};

// The POST tests judge the bytes sent, so what comes back in the reply is dropped.
struct NullHandler : RecordHandler {
    bool OnRecord(bool, const uint8_t*, int) override { return true; }
    void OnConnectionId(const std::string&) override {}
};

// One server takes three posts, each on a new connection object, and the captures are read by
// index. The blocks therefore depend on their order: a post added in between shifts the later
// indexes.
TEST(HttpRequest, GoldenPostBodies) {
    Captured captured;
    ScriptedHttpServer server([&](ScriptedConnection& c) {
        // Read raw because these bodies are framed in three ways: a last chunk, plain bytes under
        // a chunked header, and a counted batch. The predicate knows the end of each by its
        // closing bytes, so a changed body may need a new ending here.
        const std::string r = ReadRaw(c, [](const std::string& s) {
            const size_t head = s.find("\r\n\r\n");
            if (head == std::string::npos) return false;
            // Only the text after the head is tested. The head itself closes with
            // "zd90-vap-version: 1.0" and an empty line, which ends in the same bytes as a last
            // chunk, so a test of the whole text could stop before the body came.
            const std::string body = s.substr(head + 4);
            return EndsWith(body, "0\r\n\r\n") || EndsWith(body, "BODY") || EndsWith(body, "fff\r\n");
        });
        // Stored before the reply goes out: the client returns once it has the reply, and the test
        // then reads the capture at once.
        captured.add(r);
        c.send(kOk);
    });
    ASSERT_TRUE(server.ok());
    // These names sort behind the other headers in use here, so they close the sorted part of each
    // expected head.
    const std::string head_end =
        "zd90-client: Viewer\r\nzd90-client-version: 2.0\r\nzd90-rap-version: 1.0\r\n"
        "zd90-vap-version: 1.0\r\n";

    {  // Memory body with a caller's Transfer-Encoding: no Content-Length.
        HttpConnection conn;
        HttpHeaderMap h{{"Transfer-Encoding", "chunked"}};
        // The length 4 leaves out the literal's terminating zero. The bytes go out as they are:
        // the caller's header does not make the client chunk a memory body.
        EXPECT_EQ(conn.Post(Url(server, "/up"), &h, reinterpret_cast<const uint8_t*>("BODY"), 4), 200);
        EXPECT_EQ(captured.at(0),
                  "POST /up HTTP/1.0\r\nCache-Control: no-cache\r\nConnection: close\r\nPragma: no-cache\r\n"
                  "Transfer-Encoding: chunked\r\n" +
                      head_end + "\r\nBODY");
    }
    {  // Batches of four; a piece opening with 0 is not on the wire and does not count.
        HttpConnection conn;
        conn.SetBodyStreaming(4096, 4, false);
        Pieces p;
        // The explicit length 2 keeps the piece "\0z" whole; built from the bare literal it would
        // be an empty string. With that piece skipped, a, bb, ccc and dddd fill the first batch of
        // four, e starts the second, and the null after it brings the closing 0 chunk.
        p.pieces = {"a", std::string("\0z", 2), "bb", "ccc", "dddd", "e"};
        NullHandler handler;
        HttpHeaderMap h{{"Transfer-Encoding", "chunked"}};
        EXPECT_EQ(conn.PostStream(Url(server, "/send"), &h, &p, &handler), 200);
        EXPECT_EQ(
            captured.at(1),
            "POST /send HTTP/1.0\r\nCache-Control: no-cache\r\nConnection: close\r\nPragma: no-cache\r\n"
            "Transfer-Encoding: chunked\r\n" +
                head_end + "\r\n" + "1\r\na\r\n2\r\nbb\r\n3\r\nccc\r\n4\r\ndddd\r\n1\r\ne\r\n0\r\n\r\n");
    }
    {  // Deferred length: the header block ends with the batch's Content-Length.
        HttpConnection conn;
        conn.SetBodyStreaming(4096, 2, true);
        Pieces p;
        // Fifteen bytes make the size line "f", which shows that sizes are hexadecimal. The batch
        // is full after two pieces, so "never" must not reach the wire. The second piece is also
        // the ending that the server's predicate waits for.
        p.pieces = {std::string(15, 'x'), "fff", "never"};
        NullHandler handler;
        HttpHeaderMap h;
        EXPECT_EQ(conn.PostStream(Url(server, "/send"), &h, &p, &handler), 200);
        // The length counts the chunk framing too: 3 + 15 + 2 bytes for the first piece and 3 + 3
        // + 2 for the second give 28. No closing 0 chunk follows, as the length already marks the
        // end.
        const std::string batch = "f\r\n" + std::string(15, 'x') + "\r\n3\r\nfff\r\n";
        EXPECT_EQ(
            captured.at(2),
            "POST /send HTTP/1.0\r\nCache-Control: no-cache\r\nConnection: close\r\nPragma: no-cache\r\n" +
                head_end + "Content-Length: " + std::to_string(batch.size()) + "\r\n\r\n" + batch);
    }
}

// Records a stream reader's deliveries.
struct Records : RecordHandler {
    // Split by the reader's own flag, so a test can tell a record that came whole from the rest of
    // one cut off by the connection's end.
    std::vector<std::string> complete, partial;
    std::string connection_id;
    bool OnRecord(bool whole, const uint8_t* data, int n) override {
        (whole ? complete : partial).emplace_back(reinterpret_cast<const char*>(data), size_t(n));
        return true;
    }
    void OnConnectionId(const std::string& v) override { connection_id = v; }
};

// Each row runs against its own server and connection, so no state carries over. The row fixes the
// status Get returns and the records handed over on the way, which may exist even when the status
// is a failure.
TEST(HttpReply, StreamingReaderEdgeTable) {
    struct Case {
        const char* name;
        const char* path;
        // Read the body as chunks even if the reply does not announce them.
        bool forced;
        std::string reply;
        int status;
        std::vector<std::string> complete;
        std::vector<std::string> partial;
    };
    // Just the status line: each row adds its own headers and the empty line, which lets a row
    // leave the head unfinished.
    const std::string head = "HTTP/1.0 200 OK\r\n";
    // Sizes are judged before data is read: 10001 is hexadecimal for 65537, one byte over 64 KiB,
    // and fails with no record. A bad size later on still fails the request, but the records
    // before it, such as "a", have been delivered. A chunk of 4 cut after 2 bytes is no failure:
    // status 200, with "ab" as a partial record. The Server header decides what a 404 means: 404
    // itself from a KX name, -1 otherwise.
    const Case cases[] = {
        {"forced chunked without TE",
         "/r",
         true,
         head + "\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n",
         200,
         {"ab", "c"},
         {}},
        {"TE in another case is not chunked",
         "/r",
         false,
         head + "Transfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         200,
         {},
         {}},
        {"TE chunked",
         "/r",
         false,
         head + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         200,
         {"ab"},
         {}},
        {"first chunk 0", "/r", true, head + "\r\n0\r\n\r\n", -1, {}, {}},
        {"refusal", "/r", true, head + "\r\nInvalid command\r\n", -1, {}, {}},
        {"hostile size", "/r", true, head + "\r\n7fffffff\r\nab", -1, {}, {}},
        {"over 64 KiB", "/r", true, head + "\r\n10001\r\nab", -1, {}, {}},
        {"later hostile size", "/r", true, head + "\r\n1\r\na\r\nfffffff\r\n", -1, {"a"}, {}},
        {"not hex", "/r", true, head + "\r\nzz\r\n", -1, {}, {}},
        {"cut chunk", "/r", true, head + "\r\n4\r\nab", 200, {}, {"ab"}},
        {"404 from a camera", "/r", true, "HTTP/1.0 404 Not Found\r\nServer: KX-Cam\r\n\r\n", 404, {}, {}},
        {"404 from anything else",
         "/r",
         true,
         "HTTP/1.0 404 Not Found\r\nServer: Apache\r\n\r\n",
         -1,
         {},
         {}},
        {"404 without Server", "/r", true, "HTTP/1.0 404 Not Found\r\n\r\n", -1, {}, {}},
        {"ended in the head", "/r", true, head + "Server: x\r\n", 500, {}, {}},
        {"ended before the status", "/r", true, "", -1, {}, {}},
        {"empty lines before the status",
         "/r",
         true,
         "\r\n\r\n" + head + "\r\n1\r\nq\r\n0\r\n\r\n",
         200,
         {"q"},
         {}},
        {"two empty lines end an audio head",
         "/c?command=audio&camera_id=1",
         true,
         head + "Connection-id: 7\r\n\r\nX: y\r\n\r\n1\r\nz\r\n0\r\n\r\n",
         200,
         {"z"},
         {}},
        {"one empty line ends an audioinfo head",
         "/c?command=audioinfo",
         true,
         head + "\r\n1\r\nz\r\n0\r\n\r\n",
         200,
         {"z"},
         {}},
    };
    for (const Case& c : cases) {
        const std::string reply = c.reply;
        // The reply is captured by value, so the handler has its own copy and shares nothing with
        // the loop.
        ScriptedHttpServer server([reply](ScriptedConnection& conn) {
            if (conn.read_request()) conn.send(reply);
        });
        ASSERT_TRUE(server.ok());
        HttpConnection conn;
        conn.SetForcedChunked(c.forced);
        conn.SetReceiveTimeout(20);
        Records r;
        HttpHeaderMap h;
        EXPECT_EQ(conn.Get(Url(server, c.path), &h, &r), c.status) << c.name;
        EXPECT_EQ(r.complete, c.complete) << c.name;
        EXPECT_EQ(r.partial, c.partial) << c.name;
        // Only the audio row has these headers. "X: y" stands after the first empty line, so
        // finding it among the headers proves that the head went on until the second one.
        if (std::string(c.path).find("camera_id") != std::string::npos) {
            EXPECT_EQ(r.connection_id, "7");
            EXPECT_EQ(conn.ResponseHeaders().at("X"), "y");
        }
    }
}

// Two layers of the same framing: the outer chunks must be removed before the inner ones are read
// as records, although the client is also told to expect chunks.
TEST(HttpReply, TransportChunksAroundAnAudioStreamAreUndone) {
    // An HTTP/1.1 server (or proxy) wrapped the engine's bytes in chunks of its own.
    const std::string inner = "Connection-id: 9\r\n\r\n1\r\nA\r\n2\r\nBC\r\n0\r\n\r\n";
    std::string wrapped = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Steps of 5 ignore the inner structure. The 38 inner bytes become seven parts of 5 and one of
    // 3, and the part starting at byte 20 ends between the CR and the LF after "A", so the inner
    // reader has to carry on across outer chunks.
    for (size_t i = 0; i < inner.size(); i += 5) {
        const std::string part = inner.substr(i, 5);
        // A part has at most 5 bytes, so its size is one hexadecimal digit and the buffer has room
        // to spare.
        char size[8];
        std::snprintf(size, sizeof size, "%zx", part.size());
        wrapped += std::string(size) + "\r\n" + part + "\r\n";
    }
    wrapped += "0\r\n\r\n";
    ScriptedHttpServer server([wrapped](ScriptedConnection& c) {
        if (c.read_request()) c.send(wrapped);
    });
    ASSERT_TRUE(server.ok());
    HttpConnection conn;
    conn.SetForcedChunked(true);
    Records r;
    HttpHeaderMap h;
    EXPECT_EQ(conn.Get(Url(server, "/pelorin-nvr/control.fcgi?command=audio&camera_id=1"), &h, &r), 200);
    // The records follow the inner sizes 1 and 2, not the outer cuts of 5.
    EXPECT_EQ(r.complete, (std::vector<std::string>{"A", "BC"}));
    EXPECT_EQ(r.connection_id, "9");
}

TEST(HttpReply, BufferedReaderAndKeepAlive) {
    struct Case {
        const char* name;
        std::string reply;
        // What the client asks for; whether the socket stays open depends on the reply as well.
        bool keep_alive;
        int status;
        std::string body;
        bool open_after;
    };
    // A socket survives only if the client wants it and the reply allows it: HTTP/1.0 must say
    // keep-alive, HTTP/1.1 must not say close, in Connection or Proxy-Connection. The buffered
    // reader stores a chunked body with its framing, unlike the streaming one. A declared length
    // of 2000000 fails from the header alone, as the server sends no body. The 401 comes back as
    // it is, though it offers Digest.
    const Case cases[] = {
        {"length 0", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, 200, "", false},
        {"1.0 keep-alive kept", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok",
         true, 200, "ok", true},
        {"1.0 without Connection closes", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 200, "ok",
         false},
        {"1.1 close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", true, 200, "ok",
         false},
        {"1.1 Proxy-Connection close",
         "HTTP/1.1 200 OK\r\nProxy-Connection: close\r\nContent-Length: 2\r\n\r\nok", true, 200, "ok", false},
        {"1.1 kept", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 200, "ok", true},
        {"chunked stored raw", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         false, 200, "2\r\nok\r\n0\r\n\r\n", false},
        {"declared body over the cap", "HTTP/1.0 200 OK\r\nContent-Length: 2000000\r\n\r\n", false, -1, "",
         false},
        {"401 is not answered",
         "HTTP/1.0 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n", false, 401, "",
         false},
    };
    for (const Case& c : cases) {
        const std::string reply = c.reply;
        ScriptedHttpServer server([reply](ScriptedConnection& conn) {
            if (conn.read_request()) conn.send(reply);
            // A body framed by its length: hold the connection open, so only
            // the client's rules close it.
            if (reply.find("Content-Length") == std::string::npos) return;
            while (conn.pause_ms(20) && !conn.stopping()) {
                char b;
                // A result of 0 means that the client closed its end. With nothing to read, the
                // call returns -1 at once and the wait goes on; the check of stopping() lets the
                // handler leave while the client still holds the socket.
                if (::recv(conn.fd(), &b, 1, MSG_DONTWAIT) == 0) break;
            }
        });
        ASSERT_TRUE(server.ok());
        BufferedHttpConnection conn;
        conn.SetKeepAlive(c.keep_alive);
        conn.SetReceiveTimeout(20);
        HttpHeaderMap h;
        EXPECT_EQ(conn.Get(Url(server, "/t"), &h), c.status) << c.name;
        EXPECT_EQ(std::string(conn.Body().begin(), conn.Body().end()), c.body) << c.name;
        // Read after Get has returned, this shows the client's own decision, since the server
        // holds length-framed replies open.
        EXPECT_EQ(conn.SocketOpen(), c.open_after) << c.name;
    }
}

TEST(HttpReply, AnEndlessBodyStopsAtTheCap) {
    // The reply declares no length, so the client can't refuse it from the head as in the table
    // above; it has to count what arrives.
    ScriptedHttpServer server([](ScriptedConnection& c) {
        if (!c.read_request()) return;
        c.send("HTTP/1.0 200 OK\r\n\r\n");
        const std::string block(65536, 'x');
        // Runs until a send fails, which happens once the client has given up and closed.
        while (c.send(block)) {
        }
    });
    ASSERT_TRUE(server.ok());
    BufferedHttpConnection conn;
    // Must be set before Get, as the limit is applied while the body is read.
    conn.SetBodyLimit(kMaxPictureBody);
    HttpHeaderMap h;
    EXPECT_EQ(conn.Get(Url(server, "/p"), &h), -1);
}

TEST(HttpRequest, UnsafeTextIsRefusedBeforeConnecting) {
    ScriptedHttpServer server([](ScriptedConnection& c) {
        if (c.read_request()) c.send(kOk);
    });
    ASSERT_TRUE(server.ok());
    BufferedHttpConnection conn;
    HttpHeaderMap h;
    EXPECT_EQ(conn.Get(Url(server, "/a\r\nX-Injected: 1"), &h), kHttpUnsafeRequest);
    // The explicit length 3 keeps the zero byte and the "b" behind it; from the bare literal the
    // value would be a harmless "a".
    HttpHeaderMap bad{{"X", std::string("a\0b", 3)}};
    EXPECT_EQ(conn.Get(Url(server, "/a"), &bad), kHttpUnsafeRequest);
    // Set last, because these credentials spoil each later request on the connection and would
    // hide the reason for the refusals above.
    conn.SetCredentials("u\n", "p");
    EXPECT_EQ(conn.Get(Url(server, "/a"), &h), kHttpUnsafeRequest);
    // The status alone would not show when the refusal came; zero connections show that nothing
    // was sent.
    EXPECT_EQ(server.connections(), 0u);
}

// Hashes with the system's tool, so the expected Digest does not rest on the client's own MD5. The
// text goes through the shell in single quotes and must not contain one. printf adds no line end,
// which would change the hash, and the first 32 characters of the output are the digest.
std::string Md5(const std::string& text) {
    int status = 0;
    const std::string out = platform::testing::run("printf '%s' '" + text + "' | md5sum", &status);
    return out.substr(0, 32);
}

TEST(HttpDigest, AnswerOnceAfterA401WhoseBodyHasNoEmptyLine) {
    NVR_REQUIRE_TOOL("md5sum");
    // As Apache answers: a keep-alive 401 with a body and no empty line in it.
    const std::string page = "<html><body>Unauthorized</body></html>";
    ScriptedHttpServer server([page](ScriptedConnection& c) {
        // The first connection gets the 401 and the next one the answer, so the client has to come
        // back on a new connection.
        if (c.number() == 1) {
            if (c.read_request()) {
                c.send(
                    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"HALVINVR\", "
                    "nonce=\"abc\", "
                    "algorithm=MD5\r\nContent-Length: " +
                    std::to_string(page.size()) + "\r\nConnection: keep-alive\r\n\r\n" + page);
            }
            // Holds the socket open after the 401. The client can't wait for the connection's end
            // to finish the body, it must go by the Content-Length or drop the connection.
            while (c.pause_ms(50)) {
            }
            return;
        }
        if (c.read_request()) c.send("HTTP/1.0 200 OK\r\n\r\n1\r\nr\r\n0\r\n\r\n");
    });
    ASSERT_TRUE(server.ok());
    HttpConnection conn;
    conn.SetCredentials("u", "p");
    conn.SetForcedChunked(true);
    conn.SetReceiveTimeout(0);  // a stall would never end
    Records r;
    HttpHeaderMap h;
    const std::string uri = "/pelorin-nvr/control.fcgi?command=audioinfo";
    EXPECT_EQ(conn.Get(Url(server, uri), &h, &r), 200);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Credentials are set, yet the first request goes without them: a "command=audio" URL gets no
    // Basic header, so Digest starts with the server's challenge.
    EXPECT_EQ(reqs[0].find("Authorization"), std::string::npos);
    // The form without qop: MD5 of the hash of user:realm:password, the nonce, and the hash of
    // method:uri, joined by colons. The uri includes its query; hashing the bare path would give
    // another value.
    const std::string response = Md5(Md5("u:HALVINVR:p") + ":abc:" + Md5("GET:" + uri));
    EXPECT_NE(
        reqs[1].find("\r\nAuthorization: Digest username=\"u\", realm=\"HALVINVR\", nonce=\"abc\", uri=\"" +
                     uri + "\", response=\"" + response + "\"\r\n"),
        std::string::npos)
        << reqs[1];
    EXPECT_EQ(r.complete, std::vector<std::string>{"r"});
}

TEST(HttpDigest, WrongPasswordEndsIn401AfterTwoRequests) {
    ScriptedHttpServer server([](ScriptedConnection& c) {
        if (c.read_request()) {
            // The nonce carries the connection's number, so the test can tell which challenge was
            // answered: the second request must use n1, and the n2 it gets back must not lead to a
            // third.
            c.send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"HALVINVR\", nonce=\"n" +
                   std::to_string(c.number()) + "\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n");
        }
    });
    ASSERT_TRUE(server.ok());
    HttpConnection conn;
    conn.SetCredentials("we\"ird\\", "bad");
    conn.SetForcedChunked(true);
    Records r;
    HttpHeaderMap h;
    EXPECT_EQ(conn.Get(Url(server, "/x?command=audioinfo"), &h, &r), 401);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The user name is a quoted string; qop offered: qop=auth with nc and cnonce.
    EXPECT_NE(reqs[1].find("Digest username=\"we\\\"ird\\\\\", realm=\"HALVINVR\", nonce=\"n1\""),
              std::string::npos)
        << reqs[1];
    // The count is 1, as the nonce is used for the first time. The cnonce is the client's choice,
    // so its value is not compared.
    EXPECT_NE(reqs[1].find("qop=auth, nc=00000001, cnonce=\""), std::string::npos) << reqs[1];
}

// The same reply goes to two kinds of session, because they read it differently: error text in a
// 200 body matters to the setting session alone, and a 400 gives each its own code.
TEST(HttpSessions, StatusTables) {
    struct Case {
        std::string reply;
        int text_error;
        int setting_error;
        std::string text_reply;
    };
    // One line end, CR LF or LF, is stripped from the text reply. If the body has both ServerError
    // and SettingError, the server error is reported. A 500 counts as the camera's own only with a
    // KX name in Server; from Apache it gives 10, the code of a failed connection.
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nanswer=1\r\n", 0, 0, "answer=1"},
        {"HTTP/1.0 200 OK\r\n\r\nanswer=1\n", 0, 0, "answer=1"},
        {"HTTP/1.0 200 OK\r\n\r\nSettingError=3", 0, qvaudioErrorSetting, "SettingError=3"},
        {"HTTP/1.0 200 OK\r\n\r\nServerError=1 SettingError=3", 0, qvaudioErrorServerNoAudioSupport,
         "ServerError=1 SettingError=3"},
        {"HTTP/1.0 400 Bad\r\nServer: KX-1\r\n\r\n", 97, 85, ""},
        {"HTTP/1.0 404 No\r\nServer: KX-1\r\n\r\n", 97, 97, ""},
        {"HTTP/1.0 401 No\r\n\r\n", 11, 11, ""},
        {"HTTP/1.0 403 No\r\nServer: KX-1\r\n\r\n", 15, 15, ""},
        {"HTTP/1.0 503 No\r\nServer: KX-1\r\n\r\n", 16, 16, ""},
        {"HTTP/1.0 500 No\r\nServer: KX-1\r\n\r\n", 1, 1, ""},
        {"HTTP/1.0 500 No\r\nServer: Apache\r\n\r\n", 10, 10, ""},
    };
    for (const Case& c : cases) {
        const std::string reply = c.reply;
        ScriptedHttpServer server([reply](ScriptedConnection& conn) {
            if (conn.read_request()) conn.send(reply);
        });
        ASSERT_TRUE(server.ok());
        const std::string host = "127.0.0.1:" + std::to_string(server.port());
        TextRequestSession text;
        text.Initialize();
        text.SetTarget(host);
        ASSERT_TRUE(text.StartRequest("/-qvhttp-01-/open"));
        // The request runs on a worker, so the result may be read only after Wait.
        text.Wait();
        EXPECT_EQ(text.ErrorCode(), c.text_error) << c.reply;
        // The reply text is compared only where the text session succeeded.
        if (c.text_error == 0) {
            EXPECT_EQ(text.Reply(), c.text_reply) << c.reply;
        }

        SettingRequestSession setting;
        setting.Initialize();
        setting.SetTarget(host);
        ASSERT_TRUE(setting.StartRequest("/-set-?pt=4&x=1"));
        setting.Wait();
        EXPECT_EQ(setting.ErrorCode(), c.setting_error) << c.reply;
    }
}

TEST(HttpSessions, StartRequestWhileAWorkerExistsIsIgnored) {
    ScriptedHttpServer server([](ScriptedConnection& c) {
        if (c.read_request()) c.send("HTTP/1.0 200 OK\r\n\r\nfirst\r\n");
    });
    ASSERT_TRUE(server.ok());
    AdminSettingRequestSession s;
    s.SetProxy("127.0.0.1", 1);  // before Initialize: no connection, no effect
    s.Initialize();
    s.SetTarget("127.0.0.1:" + std::to_string(server.port()));
    s.SetAdminRoot("admin");
    ASSERT_TRUE(s.StartRequest("sound?x=1"));
    s.Wait();
    // Wait lets the worker finish but does not clear it away, so the session still counts as
    // started and refuses. Stop is what makes the next start possible.
    EXPECT_FALSE(s.StartRequest("again"));
    s.Stop();
    // Counted after Stop, when no worker is left that could still send the refused request.
    ASSERT_EQ(server.requests().size(), 1u);
    // The path is built from the admin root and the command, joined by slashes: "admin" and
    // "sound?x=1" give /admin/sound?x=1.
    EXPECT_EQ(server.requests()[0].rfind("GET /admin/sound?x=1 HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(server.requests()[0].find("Content-Type: text/plain\r\n"), std::string::npos);
    // A stopped session starts again.
    EXPECT_TRUE(s.StartRequest("again"));
    s.Wait();
}

TEST(HttpSessions, ARefusedConnectionIsError10) {
    // A port on which nothing listens, so the connect is refused; 0 means that none was found.
    const uint16_t port = platform::testing::free_loopback_port();
    ASSERT_NE(port, 0);
    TextRequestSession s;
    s.Initialize();
    s.SetConnectTimeout(3);
    s.SetTarget("127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(s.StartRequest("/-qvhttp-01-/open"));
    // Wait gives the transport's result and ErrorCode the code made from it for the caller, so
    // both are checked.
    EXPECT_EQ(s.Wait(), kHttpNoConnection);
    EXPECT_EQ(s.ErrorCode(), qvaudioErrorConnect);
    // An unknown host name is the same failure.
    TextRequestSession unknown;
    unknown.Initialize();
    // The .invalid domain is reserved and does not resolve, so the failure comes from the name
    // lookup, before a connect.
    unknown.SetTarget("no-such-host.invalid");
    ASSERT_TRUE(unknown.StartRequest("/x"));
    EXPECT_EQ(unknown.Wait(), kHttpNoConnection);
    EXPECT_EQ(unknown.ErrorCode(), qvaudioErrorConnect);
}

TEST(HttpSessions, StopOfAStreamBlockedInReceiveReturnsAtOnce) {
    ScriptedHttpServer server([](ScriptedConnection& c) {
        if (!c.read_request()) return;
        // One whole record without a closing 0 chunk, then silence: the stream stays unfinished
        // and the client goes back to waiting for data.
        c.send("HTTP/1.0 200 OK\r\n\r\n1\r\na\r\n");
        while (c.pause_ms(50)) {
        }
    });
    ASSERT_TRUE(server.ok());
    testing::StreamSession s;
    s.Initialize();
    s.SetReceiveTimeout(30);
    s.SetUrl(Url(server, "/-qvaudio-01-/recv"));
    s.Start();
    // Stop has to meet a running stream. Without this wait it could come before the worker has
    // connected, and the test would prove nothing about a blocked receive.
    ASSERT_TRUE(s.first_record_.wait(std::chrono::seconds(20)));
    const auto before = std::chrono::steady_clock::now();
    // Called from the test's thread while the worker sits in its receive.
    s.Stop();
    // Without the abort the worker would sit out the 30-s receive time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    // Stop is complete when it returns: the state is final, the record received earlier is kept,
    // and the socket is closed.
    EXPECT_EQ(s.GetState(), kSessionFinished);
    EXPECT_EQ(s.Records(), std::vector<std::string>{"a"});
    EXPECT_FALSE(s.Connection()->SocketOpen());
}

}  // namespace
}  // namespace soundport
