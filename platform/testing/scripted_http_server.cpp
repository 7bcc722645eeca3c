// The scripted loopback HTTP server (see scripted_http_server.h).
#include "platform/testing/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include "platform/testing/http_head.h"

namespace platform::testing {

// Looks in buffer_ before touching the socket, so when one recv brought two requests, the next
// call returns the second without waiting.
std::optional<std::string> ScriptedConnection::read_request() {
    while (true) {
        size_t end = buffer_.find("\r\n\r\n");
        size_t sep = 4;
        // The earlier head ending wins. With no CRLF ending found, end is npos and so larger than
        // the position of a bare LF pair.
        if (const size_t lf = buffer_.find("\n\n"); lf != std::string::npos && lf < end) {
            end = lf;
            sep = 2;
        }
        if (end != std::string::npos) {
            // A CRLF head ending at 60 with a body length of 10 needs 60 + 4 + 10 = 74 bytes; with
            // fewer the loop reads on.
            const size_t total = end + sep + content_length(std::string_view(buffer_).substr(0, end));
            if (buffer_.size() >= total) {
                std::string request = buffer_.substr(0, total);
                buffer_.erase(0, total);
                std::lock_guard lock(server_.mutex_);
                server_.requests_.push_back(request);
                return request;
            }
        }
        if (stopping()) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        // The short timeout brings the loop back to the stopping() check while the client is
        // silent.
        const int r = ::poll(&p, 1, 50);
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (r <= 0) continue;
        char buf[16384];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed its side; a request received in part is not returned.
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, size_t(n));
    }
}

bool ScriptedConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (stopping()) return false;
        // Without MSG_NOSIGNAL a write to a closed peer would raise SIGPIPE and end the whole test
        // process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

bool ScriptedConnection::pause_ms(int ms) {
    std::unique_lock lock(server_.mutex_);
    // The wait releases the mutex, and the predicate keeps a spurious wake-up from ending the
    // pause early.
    server_.stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return server_.stopping_.load(); });
    return !server_.stopping_.load();
}

bool ScriptedConnection::stopping() const {
    return server_.stopping_.load();
}

ScriptedHttpServer::ScriptedHttpServer(Script script) : script_(std::move(script)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // The port stays zero, so bind picks a free one, and getsockname then reads it back into sa.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(fd);
        return;
    }
    // Set once every call has succeeded, which is what ok() reports, and before the thread starts
    // because accept_loop reads it.
    listen_fd_ = fd;
    port_ = ntohs(sa.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    stop();
}

void ScriptedHttpServer::accept_loop() {
    while (!stopping_.load()) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Held from the check until the entry is complete, so stop() either finds this connection
        // in running_ or it is closed here.
        std::lock_guard lock(mutex_);
        if (stopping_.load()) {
            ::close(fd);
            break;
        }
        running_.push_back(Running{});
        Running& r = running_.back();
        r.connection.reset(new ScriptedConnection(*this, fd, ++count_));
        ScriptedConnection* c = r.connection.get();
        // The script's end shuts the socket down but does not close it: stop() may still use the
        // descriptor, whose number must not be reused before then.
        r.thread = std::thread([this, c] {
            script_(*c);
            ::shutdown(c->fd(), SHUT_RDWR);
        });
    }
}

std::vector<std::string> ScriptedHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

uint64_t ScriptedHttpServer::connections() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void ScriptedHttpServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_.exchange(true)) return;
        // Wakes scripts blocked in send or recv.
        for (Running& r : running_) ::shutdown(r.connection->fd(), SHUT_RDWR);
    }
    stop_cv_.notify_all();
    // Joined first because this thread adds to running_; afterwards the list can be walked without
    // the lock.
    if (accept_thread_.joinable()) accept_thread_.join();
    for (Running& r : running_) {
        // The mutex must be free here, since a script may need it in read_request or pause_ms
        // before it can finish.
        if (r.thread.joinable()) r.thread.join();
        ::close(r.connection->fd());
    }
    running_.clear();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
}

}  // namespace platform::testing
