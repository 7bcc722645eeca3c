// Reading a 256 MiB body through platform/http beside a plain blocking socket
// reading the same answer from the same loopback server, in the same run.
// Counters: "MiB_per_s" (ours), "socket_MiB_per_s" and "vs_socket", ours
// divided by the socket's (best of interleaved rounds of each, so that a
// loaded machine slows both alike). The target is a "vs_socket" of 0.5 or more.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kBody = 256ull << 20;
// Both readers share one buffer of this size, so neither gains from larger reads.
constexpr size_t kReadBuffer = 256 * 1024;

// Answers every request on every connection with a kBody-byte body.
class BodyServer {
  public:
    // Binds to port 0, so the kernel picks a free port and getsockname() reads it back. If any
    // step fails, `port_` stays 0 and no thread starts; callers check port() for that. `port_` is
    // set before the thread begins.
    BodyServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // shutdown() wakes the accept4() that serve() is blocked in, and the descriptor is closed only
    // after the join, so the thread never uses a closed one. The join also waits for every
    // connection thread, so clients must have closed their connections first or it blocks.
    ~BodyServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }

  private:
    // One thread per connection: platform/http keeps its socket open between requests.
    void serve() {
        std::vector<std::thread> connections;
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) break;
            connections.emplace_back([c] { answer(c); });
        }
        // Finished connection threads stay in the list until here, one for each accepted
        // connection.
        for (std::thread& t : connections) t.join();
    }
    // Owns `c` and closes it on both ways out: the client closing or failing between requests, or
    // a failed send.
    static void answer(int c) {
        const std::string chunk(1 << 20, 'v');
        std::string in;
        char buf[4096];
        while (true) {
            while (in.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                in.append(buf, size_t(n));
            }
            // Bytes after the blank line stay in `in` as the start of the next request. Requests
            // are taken to have no body.
            in.erase(0, in.find("\r\n\r\n") + 4);
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
            bool ok = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
            for (uint64_t sent = 0; ok && sent < kBody;) {
                // A send may take only part of the chunk. Restarting at the chunk's beginning is
                // fine because all its bytes are equal. MSG_NOSIGNAL turns a client's early close
                // into an error instead of a SIGPIPE that would end the process.
                const ssize_t n = ::send(c, chunk.data(), std::min<uint64_t>(chunk.size(), kBody - sent), MSG_NOSIGNAL);
                ok = n > 0;
                // A failed send returns -1, which must not be added to the unsigned count.
                sent += ok ? uint64_t(n) : 0;
            }
            if (!ok) break;
        }
        ::close(c);
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The plain baseline: one request, then recv() into a buffer until the body is in.
bool read_by_socket(uint16_t port, std::vector<char>& buf) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    const std::string req = "GET /body HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ok = ok && ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size());
    std::string head;
    uint64_t body = 0;
    // The server keeps the connection open after the body, so the end is found by counting bytes,
    // not by waiting for recv() to return 0.
    while (ok && body < kBody) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            // Still in the head: find where it ends in this piece.
            size_t i = 0;
            while (i < size_t(n) && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0))
                head += buf[i++];
            // Only what follows the head counts. The head here is 46 bytes, so a first piece of
            // 1000 bytes gives 954 of body; a piece that ends inside the head gives 0.
            body += uint64_t(n) - i;
        } else {
            body += uint64_t(n);
        }
        benchmark::DoNotOptimize(buf.data());
    }
    ::close(fd);
    return ok;
}

bool read_by_http(platform::http::Connection& conn, std::vector<char>& buf) {
    auto req = conn.open_request("GET", "/body");
    if (!req->send() || req->status() != 200) return false;
    uint64_t body = 0;
    size_t got = 0;
    while (req->read(buf.data(), buf.size(), got) && got > 0) {
        body += got;
        benchmark::DoNotOptimize(buf.data());
    }
    // A body cut short would look like a fast read, so the full length is required.
    return !req->error() && body == kBody;
}

void BM_HttpRead(benchmark::State& state) {
    // Declared before the session and connection, so it is destroyed after them: its destructor
    // waits for their connection's thread to end.
    BodyServer server;
    if (server.port() == 0) {
        state.SkipWithError("no loopback listener");
        return;
    }
    platform::http::Session session;
    auto conn = session.connect("127.0.0.1", server.port());
    std::vector<char> buf(kReadBuffer);
    double ours = 1e9, socket = 1e9;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!read_by_http(*conn, buf)) {
            state.SkipWithError("platform/http read failed");
            return;
        }
        auto t1 = Clock::now();
        if (!read_by_socket(server.port(), buf)) {
            state.SkipWithError("socket read failed");
            return;
        }
        auto t2 = Clock::now();
        // The minimum keeps each side's fastest round. The socket's time includes its connect, as
        // it opens a new connection each round.
        ours = std::min(ours, std::chrono::duration<double>(t1 - t0).count());
        socket = std::min(socket, std::chrono::duration<double>(t2 - t1).count());
    }
    const double mib = double(kBody) / (1 << 20);
    state.counters["MiB_per_s"] = mib / ours;
    state.counters["socket_MiB_per_s"] = mib / socket;
    // Times are inverse to rates, so the socket's time goes on top: 0.2 s for ours and 0.1 s for
    // the socket give 1280 and 2560 MiB/s, a ratio of 0.5.
    state.counters["vs_socket"] = socket / ours;
}

// Each iteration holds one read of both kinds, so the time the library reports is their sum; the
// counters hold the separate results.
BENCHMARK(BM_HttpRead)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
