// A loopback HTTP server for tests whose answers the test writes byte by byte:
// each connection runs the test's script on a thread of its own, which reads
// the requests and sends whatever bytes the case needs (chunked bodies,
// trickles, stalls, broken heads, endless bodies).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::testing {

class ScriptedHttpServer;

class ScriptedConnection {
  public:
    // The next request as received (head and a body of its Content-Length);
    // nothing when the client closed the connection or the server stops.
    std::optional<std::string> read_request();
    // Writes every byte (blocking); false when the peer has gone or the server stops.
    bool send(std::string_view bytes);
    // Waits, ended early by the server's stop; false when stopping.
    bool pause_ms(int ms);
    bool stopping() const;
    int fd() const { return fd_; }
    // Ordinal of this connection on its server, counted from 1.
    uint64_t number() const { return number_; }

  private:
    friend class ScriptedHttpServer;
    ScriptedConnection(ScriptedHttpServer& server, int fd, uint64_t number)
        : server_(server), fd_(fd), number_(number) {}

    ScriptedHttpServer& server_;
    int fd_;
    uint64_t number_;
    std::string buffer_;
};

class ScriptedHttpServer {
  public:
    using Script = std::function<void(ScriptedConnection&)>;

    // Listens on 127.0.0.1 at an ephemeral port; ok() tells whether it could.
    explicit ScriptedHttpServer(Script script);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    bool ok() const { return listen_fd_ >= 0; }
    uint16_t port() const { return port_; }
    // Every request read so far, over all connections, in order.
    std::vector<std::string> requests() const;
    uint64_t connections() const;
    // Shuts every connection, ends the scripts and joins the threads; safe twice.
    void stop();

  private:
    friend class ScriptedConnection;
    struct Running {
        std::unique_ptr<ScriptedConnection> connection;
        std::thread thread;
    };
    void accept_loop();

    Script script_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    std::vector<std::string> requests_;
    std::list<Running> running_;
    uint64_t count_ = 0;
    std::thread accept_thread_;
};

}  // namespace platform::testing
