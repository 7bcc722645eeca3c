// A loopback TCP relay for end-to-end tests: clients connect to it instead of a server, it passes
// every byte on both ways unchanged, and keeps what each client sent, so that a test can read the
// requests the server received whole (bodies included, which no access log shows).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nvr::e2e {

class TcpRelay {
  public:
    // Listens on 127.0.0.1 at a free port; each connection accepted is passed on to 127.0.0.1 at
    // `target_port`. ok() tells whether it listens.
    explicit TcpRelay(uint16_t target_port);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    bool ok() const { return listen_fd_ >= 0 && wake_fd_ >= 0; }
    uint16_t port() const { return port_; }
    // The bytes each client sent so far, one string per connection in the order accepted.
    std::vector<std::string> sent() const;
    // Closes every connection and joins the threads; safe twice.
    void stop();

  private:
    struct Link {
        int client = -1;
        int server = -1;
        std::string sent;  // guarded by the relay's mutex
        std::thread thread;
    };
    void accept_loop();
    void pump(Link& link);

    uint16_t target_port_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;  // readable once the relay stops
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::list<Link> links_;
    std::thread accept_thread_;
};

// The HTTP requests in what one client sent, whole (head and a body of its Content-Length); a
// request cut off at the end is left out.
std::vector<std::string> split_http_requests(const std::string& sent);

}  // namespace nvr::e2e
