// The storage-server request helper on a scripted server: the header block,
// the version rules, one Digest answer (responses pinned from Python's
// hashlib), and the cases that must not be retried.
#include "nvr/viewer/foundation/nvr_server_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/digest/digest.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/text/utf.h"

namespace {

using platform::http::Connection;
using platform::http::Request;
using platform::http::Session;
using platform::testing::ScriptedConnection;
using platform::testing::ScriptedHttpServer;

constexpr char kObject[] = "/pelorin-nvr/re_get.fcgi?action=redetails";
// Each line ends in \r\n because reply() puts its head straight before the Content-Length line.
constexpr char kVersion[] = "zd90-server: Recording Engine\r\nzd90-server-version: 2.0mn\r\n";

// A server that answers the n-th request of every connection with answers[n]
// (the last one again past the end).
ScriptedHttpServer::Script answers(std::vector<std::string> list) {
    // The script runs after answers() has returned, so the lambda keeps its own copy of the list.
    // The list must hold at least one answer: size() - 1 of an empty one wraps round and the index
    // runs out of bounds.
    return [list](ScriptedConnection& c) {
        // n starts at 0 for each connection, so a list of a 401 and a 200 gives the 200 only to a
        // second request on the same connection; a retry on a new one would meet the 401 again.
        for (size_t n = 0; c.read_request(); ++n)
            if (!c.send(list[std::min(n, list.size() - 1)])) return;
    };
}

// `head` must be empty or end in \r\n. The default body of one byte gives Content-Length: 1, so
// even a plain refusal has a body to be read away.
std::string reply(int status, const std::string& head, const std::string& body = "x") {
    return "HTTP/1.1 " + std::to_string(status) + " S\r\n" + head + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The value of one field of an Authorization header ("response" -> digits).
std::string field(const std::string& request, const std::string& name) {
    // The blank before the name keeps a search for nonce from stopping inside cnonce.
    const size_t at = request.find(" " + name + "=");
    if (at == std::string::npos) return {};
    // Steps over the blank, the name and the equals sign: for qop that is 3 + 2 = 5 characters,
    // which lands on the value or its opening quote.
    size_t start = at + name.size() + 2;
    const bool quoted = request[start] == '"';
    if (quoted) ++start;
    // A quoted value may hold commas, so it runs to the next quote; a bare one such as nc=00000001
    // ends at a comma or the end of the line.
    const size_t end = request.find_first_of(quoted ? "\"" : ",\r", start);
    return request.substr(start, end - start);
}

// Each run() scripts a server of its own, sends one request through the helper and hands back the
// helper's result with the raw requests the server saw, so the tests can check both ends.
class ServerRequest : public ::testing::Test {
  protected:
    struct Outcome {
        bool ok = false;
        // -1 is no status a test expects, so a helper that fails to set it shows up.
        int32_t status = -1;
        std::vector<std::string> requests;
    };
    // The defaults give a GET with a working login. `own_headers` go in before the helper runs, as
    // a caller's own would, so that the helper finds them already there.
    Outcome run(std::vector<std::string> list, const std::string& verb = "GET", const std::string& object = kObject,
                std::u16string user = u"operator", std::u16string password = u"op-pw",
                const std::string& body = {}, const std::string& own_headers = {}) {
        ScriptedHttpServer server(answers(std::move(list)));
        EXPECT_TRUE(server.ok());
        auto req = session.connect("127.0.0.1", server.port())->open_request(verb, object);
        if (!own_headers.empty()) {
            EXPECT_TRUE(req->add_headers(own_headers, platform::http::HeaderMode::AddIfNew));
        }
        Outcome o;
        o.ok = SendStorageServerRequest(*req, body.empty() ? nullptr : body.data(), body.size(), user, password,
                                        o.status);
        // The requests are copied out while the server still lives; it ends with this call.
        o.requests = server.requests();
        return o;
    }
    Session session;
};

TEST_F(ServerRequest, VersionRulesOfA200) {
    struct Case {
        std::string head;
        int32_t status;
    };
    // The field name must match in its exact case and from the start of a line, blanks round the
    // value are dropped, and the value must be the whole 2.0mn. Anything else turns the 200 into a
    // 505.
    const Case cases[] = {
        {kVersion, 200},
        {"zd90-server-version:   2.0mn  \r\n", 200},
        {"zd90-server-version:2.0mn\r\n", 200},
        {"zd90-server-version: 2.0\r\n", 505},
        {"", 505},
        {"ZD90-SERVER-VERSION: 2.0mn\r\n", 505},
        {"x-zd90-server-version: 2.0mn\r\n", 505},
        {"zd90-server-version: 1.0\r\nzd90-server-version: 2.0mn\r\n", 505},  // the first line decides
    };
    for (const Case& c : cases) {
        const Outcome o = run({reply(200, c.head)});
        // The call succeeds even when the version is refused: `ok` tells that an answer came, and
        // the status carries the verdict.
        EXPECT_TRUE(o.ok) << c.head;
        EXPECT_EQ(o.status, c.status) << c.head;
    }
    // These answers have no version line and still keep their status, so the version rule touches
    // a 200 alone.
    for (int status : {404, 500, 302}) {
        const Outcome o = run({reply(status, "Location: /pelorin-nvr/elsewhere\r\n")});  // not followed
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.status, status);
        EXPECT_EQ(o.requests.size(), 1u);
    }
}

TEST_F(ServerRequest, HeaderBlockAddedWhereNew) {
    const Outcome o = run({reply(200, kVersion)}, "GET", kObject, u"operator", u"op-pw", {}, "zd90-client: Other\r\n");
    ASSERT_EQ(o.requests.size(), 1u);
    const std::string& r = o.requests[0];
    // The \r\n at both ends makes each match a whole header line, not a part of a longer one.
    for (const char* line : {"\r\nzd90-vap-version: 1.0\r\n", "\r\nzd90-rap-version: 1.0\r\n",
                             "\r\nzd90-client-version: 2.0mn\r\n", "\r\nPragma: no-cache\r\n",
                             "\r\nCache-Control: no-cache\r\n", "\r\nzd90-client: Other\r\n"})
        EXPECT_NE(r.find(line), std::string::npos) << line << " in " << r;
    EXPECT_EQ(r.find("zd90-client: Viewer"), std::string::npos) << r;

    // The request above carried the header lines while this shared block was still empty, so the
    // helper does not depend on it. The check must come before the Init call and holds only if
    // nothing earlier in the process has made that call.
    EXPECT_EQ(GetRequestHeaderBlock(), u"");
    InitRequestHeaderBlock();
    EXPECT_EQ(GetRequestHeaderBlock(), kNvrClientHeaderBlock);
}

TEST_F(ServerRequest, OneDigestAnswerPinnedResponses) {
    struct Case {
        const char* name;
        std::string challenge;
        std::string verb;
        std::string object;
        std::u16string user;
        std::u16string password;
        std::string authorization;  // the second request's header, exactly
    };
    // No challenge here offers qop, so the response is the MD5 of HA1, nonce and HA2 and holds
    // nothing random; that is why it can be pinned. The first challenge names algorithm=MD5, and
    // the answer does not repeat it.
    const Case cases[] = {
        {"Apache's form without qop", "Digest realm=\"HALVINVR\", nonce=\"MTIzNDU2Nzg5MA==abc\", algorithm=MD5", "GET",
         kObject, u"operator", u"op-pw",
         "Authorization: Digest username=\"operator\", realm=\"HALVINVR\", nonce=\"MTIzNDU2Nzg5MA==abc\", "
         "uri=\"/pelorin-nvr/re_get.fcgi?action=redetails\", response=\"1e9f7f0a59ceea5ef25fddbc77de3b39\"\r\n"},
        {"realm and nonce with blanks and commas, UTF-8 credentials",
         "Digest realm=\"private area, 2nd floor\", nonce=\"a,b c\"", "POST", "/pelorin-nvr/re_set.fcgi?action=add",
         u"j\u00fcrgen", u"p\u00e4ssw\u00f6rd",
         "Authorization: Digest username=\"j\xc3\xbcrgen\", realm=\"private area, 2nd floor\", nonce=\"a,b c\", "
         "uri=\"/pelorin-nvr/re_set.fcgi?action=add\", response=\"db87f45a50524becc0a8c7400f1d3b71\"\r\n"},
        {"a user name with a quote and a backslash", "Digest realm=\"HALVINVR\", nonce=\"n1\"", "GET",
         "/pelorin-nvr/control.fcgi?command=keepalive", u"o\"brien\\", u"pw",
         "Authorization: Digest username=\"o\\\"brien\\\\\", realm=\"HALVINVR\", nonce=\"n1\", "
         "uri=\"/pelorin-nvr/control.fcgi?command=keepalive\", response=\"3178d3a280e1beaa39295d3ba5e4fafd\"\r\n"},
    };
    for (const Case& c : cases) {
        const std::string body = c.verb == "POST" ? "<DAZ/>" : "";
        const Outcome o = run({reply(401, "WWW-Authenticate: " + c.challenge + "\r\n"), reply(200, kVersion)}, c.verb,
                              c.object, c.user, c.password, body);
        EXPECT_TRUE(o.ok) << c.name;
        EXPECT_EQ(o.status, 200) << c.name;
        ASSERT_EQ(o.requests.size(), 2u) << c.name;
        // The login goes out only once the server has asked for it.
        EXPECT_EQ(o.requests[0].find("Authorization:"), std::string::npos) << c.name;
        EXPECT_NE(o.requests[1].find("\r\n" + c.authorization), std::string::npos) << c.name << ": " << o.requests[1];
        // rfind from position 0 is a test for a prefix: the retry must repeat the same verb and
        // object.
        EXPECT_EQ(o.requests[1].rfind(c.verb + " " + c.object + " HTTP/1.1\r\n", 0), 0u) << c.name;
        // The retry has to send the body a second time, so the last bytes of the second request
        // must be the whole POST body.
        if (!body.empty()) {
            EXPECT_EQ(o.requests[1].substr(o.requests[1].size() - body.size()), body) << c.name;
        }
    }
}

TEST_F(ServerRequest, QopChallengeGetsClientNonceAndCount) {
    const Outcome o =
        run({reply(401, "WWW-Authenticate: Digest realm=\"HALVINVR\", nonce=\"qn\", opaque=\"op\", qop=\"auth\"\r\n"),
             reply(200, kVersion)});
    ASSERT_EQ(o.requests.size(), 2u);
    const std::string& r = o.requests[1];
    EXPECT_EQ(field(r, "qop"), "auth");
    EXPECT_EQ(field(r, "nc"), "00000001");
    EXPECT_EQ(field(r, "opaque"), "op");
    // The client nonce differs from run to run, so the response can't be pinned. It is computed
    // again below from the nonce that was really sent.
    const std::string cnonce = field(r, "cnonce");
    EXPECT_EQ(cnonce.size(), 32u);
    using platform::digest::md5_hex;
    const std::string ha1 = md5_hex("operator:HALVINVR:op-pw");
    const std::string ha2 = md5_hex(std::string("GET:") + kObject);
    // With qop the hash also takes in the count, the client nonce and the word auth, between the
    // server's nonce and HA2.
    EXPECT_EQ(field(r, "response"), md5_hex(ha1 + ":qn:00000001:" + cnonce + ":auth:" + ha2)) << r;
    EXPECT_EQ(o.status, 200);
}

TEST_F(ServerRequest, NoSecondTryWhereNoneBelongs) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        std::u16string user;
        size_t requests;
    };
    const std::string digest = reply(401, "WWW-Authenticate: Digest realm=\"HALVINVR\", nonce=\"n\"\r\n");
    // The script repeats its last answer, so one request too many would be answered and counted.
    // After the two 401s a 200 lies in wait that a third try would turn into a success. The last
    // two names can't be put into a header, one for its carriage return and one for having no
    // UTF-8 form, so the 401 stands after one request.
    const Case cases[] = {
        {"Basic", {reply(401, "WWW-Authenticate: Basic realm=\"HALVINVR\"\r\n")}, u"operator", 1},
        {"no challenge", {reply(401, "")}, u"operator", 1},
        {"a second 401 is final", {digest, digest, reply(200, kVersion)}, u"operator", 2},
        {"SHA-256", {reply(401, "WWW-Authenticate: Digest realm=r, nonce=n, algorithm=SHA-256\r\n")}, u"operator", 1},
        {"a control character in the user name", {digest}, u"oper\u000dator", 1},
        {"a lone surrogate in the user name", {digest}, std::u16string(1, char16_t(0xD800)), 1},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.answers, "GET", kObject, c.user);
        EXPECT_TRUE(o.ok) << c.name;
        EXPECT_EQ(o.status, 401) << c.name;
        EXPECT_EQ(o.requests.size(), c.requests) << c.name;
    }
}

TEST_F(ServerRequest, FailedSendsAndAClosedRequest) {
    // Nothing listens: false, status 0.
    uint16_t port = 0;
    {
        // The server lives just long enough to give a free port; at the end of the block it is
        // gone and the connection is refused.
        ScriptedHttpServer gone(answers({reply(200, kVersion)}));
        port = gone.port();
    }
    auto refused = session.connect("127.0.0.1", port)->open_request("GET", kObject);
    int32_t status = -1;
    EXPECT_FALSE(SendStorageServerRequest(*refused, nullptr, 0, u"operator", u"op-pw", status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(refused->error().code, platform::http::kHttpErrorCannotConnect);

    // The caller's other thread closes the request while it holds the lock:
    // the helper gives up once it gets the lock.
    ScriptedHttpServer server(answers({reply(200, kVersion)}));
    auto req = session.connect("127.0.0.1", server.port())->open_request("GET", kObject);
    std::mutex lock;
    // Taken before the thread starts, so the helper can't get the lock until the request has been
    // aborted.
    std::unique_lock held(lock);
    // Starts as true, so the false expected at the end must come from the helper.
    std::atomic<bool> result{true};
    std::thread sender([&] {
        int32_t s = -1;
        result = SendStorageServerRequest(*req, nullptr, 0, u"operator", u"op-pw", s, &lock);
        EXPECT_EQ(s, 0);
    });
    while (server.requests().empty()) std::this_thread::yield();
    // The order matters: the server has seen the request, so the send is under way; the abort
    // falls while the lock is held, and only then is the lock released for the helper to find the
    // request closed.
    req->abort();
    held.unlock();
    // The thread uses the request, the lock and the result by reference, so it must end before
    // they are read or go out of scope.
    sender.join();
    EXPECT_FALSE(result.load());
}

TEST(BuildDigestAuthorization, OnlyDigestChallenges) {
    EXPECT_FALSE(BuildDigestAuthorization(u"GET", u"/", u"Basic realm=\"HALVINVR\"", u"u", u"p").has_value());
    EXPECT_FALSE(BuildDigestAuthorization(u"GET", u"/", u"", u"u", u"p").has_value());
    // The result lacks the leading word Digest, which the header on the wire has. The response
    // equals the first pinned one above although this challenge names no algorithm, since MD5 is
    // the default.
    EXPECT_EQ(BuildDigestAuthorization(u"GET", u"/pelorin-nvr/re_get.fcgi?action=redetails",
                                       u"Digest realm=\"HALVINVR\", nonce=\"MTIzNDU2Nzg5MA==abc\"", u"operator",
                                       u"op-pw"),
              u"username=\"operator\", realm=\"HALVINVR\", nonce=\"MTIzNDU2Nzg5MA==abc\", "
              u"uri=\"/pelorin-nvr/re_get.fcgi?action=redetails\", response=\"1e9f7f0a59ceea5ef25fddbc77de3b39\"");
}

}  // namespace
