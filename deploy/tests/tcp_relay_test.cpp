// The loopback TCP relay of the end-to-end tests: bytes pass both ways unchanged, what the client
// sent is kept per connection, a client's end of sending reaches the server and the server's close
// the client; the requests in what a client sent, split whole; the Content-Length of a request head.
#include "deploy/testing/tcp_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/testing/http_head.h"
#include "platform/testing/scripted_http_server.h"

namespace {

// A client connection to 127.0.0.1:`port`; -1 when it cannot connect.
int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Everything the peer sends until it closes.
std::string ReadToEnd(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
    return out;
}

}  // namespace

TEST(TcpRelay, PassesBothWaysAndKeepsWhatEachClientSent) {
    // The server answers each request with its length, and closes once the client has sent all.
    platform::testing::ScriptedHttpServer server([](platform::testing::ScriptedConnection& c) {
        while (auto r = c.read_request()) {
            const std::string body = std::to_string(r->size());
            if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                        body))
                return;
        }
    });
    ASSERT_TRUE(server.ok());
    nvr::e2e::TcpRelay relay(server.port());
    ASSERT_TRUE(relay.ok());

    const std::string post = "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
    const std::string get = "GET /b HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int connection = 0; connection < 2; ++connection) {
        const int fd = Connect(relay.port());
        ASSERT_GE(fd, 0);
        const std::string bytes = connection == 0 ? post + get : get;
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        ::shutdown(fd, SHUT_WR);  // the server's read ends, so it closes: the relay passes both on
        const std::string answers = ReadToEnd(fd);
        ::close(fd);
        std::string expected;
        for (const std::string& r : connection == 0 ? std::vector<std::string>{post, get} : std::vector{get})
            expected +=
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(std::to_string(r.size()).size()) +
                "\r\n\r\n" + std::to_string(r.size());
        EXPECT_EQ(answers, expected) << connection;
    }
    EXPECT_EQ(server.requests(), (std::vector<std::string>{post, get, get}));
    EXPECT_EQ(relay.sent(), (std::vector<std::string>{post + get, get}));
    relay.stop();
    relay.stop();
}

TEST(TcpRelay, SplitsWholeRequests) {
    const std::string post = "POST /a HTTP/1.1\r\ncontent-length: 3\r\n\r\nabc";
    const std::string get = "GET /b HTTP/1.1\r\n\r\n";
    struct Case {
        std::string sent;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"", {}},
        {get, {get}},
        {post + get, {post, get}},
        {get + "POST /c HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", {get}},  // a body cut off
        {"GET /d HTTP/1.1\r\nHost: x\r\n", {}},                            // a head cut off
    };
    for (const Case& c : cases) EXPECT_EQ(nvr::e2e::split_http_requests(c.sent), c.requests) << c.sent;
}

TEST(HttpHead, ContentLengthIsReadFromEitherLineEnd) {
    const struct {
        std::string head;
        size_t length;
    } cases[] = {
        {"POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n", 12},
        {"POST /a HTTP/1.1\nCONTENT-LENGTH:7", 7},  // LF alone, the last line unended
        {"POST /a HTTP/1.1\r\ncontent-length: -4\r\n", 0},
        {"POST /a HTTP/1.1\r\nX-Content-Length: 9\r\n", 0},
        {"GET /b HTTP/1.1\r\nHost: x\r\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::testing::content_length(c.head), c.length) << c.head;
}
