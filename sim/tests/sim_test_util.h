// Helpers for the simulator's tests: a raw loopback HTTP client that shows
// exactly what a camera server sent, and the outside-tool check.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sim/http.h"
#include "sim/server.h"
#include "platform/testing/tools.h"

namespace camsim::test {

// One TCP connection to a server; closes on destruction.
class RawClient {
  public:
    RawClient(const std::string& address, uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    explicit RawClient(const CameraServer& s) : RawClient(s.address(), s.port()) {}
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool send(const std::string& text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }
    void halfClose() { ::shutdown(fd_, SHUT_WR); }

    // Reads until the peer closes, `limit` bytes arrived, or `ms` passed.
    // Sets closed() when the peer closed.
    std::string read(size_t limit = 1 << 24, int ms = 10000) {
        std::string out;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < limit) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               until - std::chrono::steady_clock::now())
                               .count());
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, std::min(left, 200)) <= 0) continue;
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, limit - out.size()), 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, size_t(n));
        }
        return out;
    }
    // Reads until `text` appears (or the peer closes, or `ms` pass).
    std::string readUntil(const std::string& text, int ms = 10000) {
        std::string out;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        auto found = [&] {
            return out.find(text) != std::string::npos ||
                   (text == "\n\n" && out.find("\r\n\r\n") != std::string::npos);
        };
        while (!found() && std::chrono::steady_clock::now() < until) {
            std::string more = read(1, 200);
            if (more.empty() && closed_) break;
            out += more;
        }
        return out;
    }
    // Returns what one receive delivers (waiting at most `ms` for it).
    std::string readSome(int ms = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return {};
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return {};
        }
        return std::string(buf, size_t(n));
    }
    bool closed() const { return closed_; }

  private:
    int fd_ = -1;
    bool closed_ = false;
};

inline std::string basic(const std::string& user = "admin", const std::string& pw = "admin") {
    return "Authorization: Basic " + base64_encode(user + ":" + pw) + "\r\n";
}

// The request the engine sends: HTTP/1.0 with its fixed header order.
inline std::string engine_request(const std::string& target, const std::string& host = "127.0.0.2",
                                  const std::string& auth = basic()) {
    return "GET " + target + " HTTP/1.0\r\nHost: " + host +
           "\r\nConnection: keep-alive\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n" + auth + "\r\n";
}

struct Response {
    int status = 0;
    std::string head;
    std::string body;
    bool closed = false;
    std::string header(const std::string& name) const {
        size_t pos = 0;
        while ((pos = head.find('\n', pos)) != std::string::npos) {
            ++pos;
            if (head.compare(pos, name.size() + 1, name + ":") == 0) {
                size_t end = head.find_first_of("\r\n", pos);
                std::string v = head.substr(pos + name.size() + 1, end - pos - name.size() - 1);
                return v.substr(v.find_first_not_of(' ') == std::string::npos ? v.size()
                                                                              : v.find_first_not_of(' '));
            }
        }
        return {};
    }
};

// Splits a received reply at its blank line.
inline Response split_response(const std::string& raw, bool closed) {
    Response r;
    r.closed = closed;
    size_t end = raw.find("\r\n\r\n");
    size_t skip = 4;
    if (end == std::string::npos) end = raw.find("\n\n"), skip = 2;
    r.head = raw.substr(0, end == std::string::npos ? raw.size() : end);
    if (end != std::string::npos) r.body = raw.substr(end + skip);
    size_t sp = r.head.find(' ');
    if (sp != std::string::npos) r.status = std::atoi(r.head.c_str() + sp + 1);
    return r;
}

// Reads until the server closes, `limit` bytes arrived or `ms` pass.
inline Response read_all(RawClient& c, size_t limit = 1 << 24, int ms = 10000) {
    std::string raw = c.read(limit, ms);
    return split_response(raw, c.closed());
}

// Reads one reply: its head, then Content-Length bytes, or up to the close
// when the reply has no length (or `ms` pass).
inline Response read_response(RawClient& c, int ms = 10000) {
    std::string raw = c.readUntil("\n\n", ms);
    if (raw.find("\r\n\r\n") == std::string::npos && raw.find("\n\n") == std::string::npos)
        return split_response(raw, c.closed());
    Response head = split_response(raw, c.closed());
    std::string len = head.header("Content-Length");
    if (len.empty()) {
        raw += c.read(1 << 24, ms);
    } else {
        size_t want = size_t(std::stoul(len));
        if (head.body.size() < want) raw += c.read(want - head.body.size(), ms);
    }
    return split_response(raw, c.closed());
}

// One request on a fresh connection.
inline Response get(const CameraServer& s, const std::string& target, const std::string& auth = basic(),
                    int ms = 10000) {
    RawClient c(s);
    EXPECT_TRUE(c.ok());
    c.send(engine_request(target, s.address(), auth));
    return read_response(c, ms);
}

// Cuts chunk-framed records ("<hex>\r\n<record>\r\n") out of an audio body.
inline std::vector<std::string> records_of(const std::string& body) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t eol = body.find("\r\n", pos);
        if (eol == std::string::npos) break;
        size_t len = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
        if (eol + 2 + len + 2 > body.size()) break;
        out.push_back(body.substr(eol + 2, len));
        pos = eol + 2 + len + 2;
    }
    return out;
}

// A started server for a fixture.
inline std::unique_ptr<CameraServer> start_server(ServerProfile p) {
    auto s = std::make_unique<CameraServer>(std::move(p));
    std::string error;
    EXPECT_TRUE(s->start(error)) << error;
    return s;
}

inline ServerProfile profile_of(Family f, const std::string& address = "127.0.0.2") {
    ServerProfile p;
    p.family = f;
    p.address = address;
    return p;
}

}  // namespace camsim::test
