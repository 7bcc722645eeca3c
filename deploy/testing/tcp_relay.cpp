// The loopback TCP relay (see tcp_relay.h).
#include "deploy/testing/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/testing/http_head.h"

namespace nvr::e2e {
namespace {

// Relays TCP connections on the loopback interface and records the client's half of each. One
// thread accepts and opens a matching connection to the target; every accepted pair becomes a Link
// with its own thread in pump(), which copies both directions. All of these threads also poll
// wake_fd_, which stop() writes once and nobody reads, so it stays readable and wakes them all.
// mutex_ guards the recorded bytes and the growth of links_, and split_http_requests() cuts such a
// record into requests.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Writes every byte (blocking); false when the peer has gone.
bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

TcpRelay::TcpRelay(uint16_t target_port) : target_port_(target_port) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return;
    // Port 0 lets the system choose a free port; getsockname then writes the chosen one back into
    // the same structure.
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
}

TcpRelay::~TcpRelay() {
    stop();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::vector<std::string> TcpRelay::sent() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Link& l : links_) out.push_back(l.sent);
    return out;
}

void TcpRelay::stop() {
    // The exchange lets only the first call through, so the destructor may follow an explicit
    // stop().
    if (stopping_.exchange(true)) return;
    if (wake_fd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
    }
    // The accept thread goes first: once it is joined links_ no longer grows, and the last loop
    // can walk it without the lock. That loop must not hold mutex_, because a pump thread may need
    // it before it can end.
    if (accept_thread_.joinable()) accept_thread_.join();
    {
        // Ends sends blocked on a peer that does not read.
        std::lock_guard lock(mutex_);
        for (Link& l : links_) {
            if (l.client >= 0) ::shutdown(l.client, SHUT_RDWR);
            if (l.server >= 0) ::shutdown(l.server, SHUT_RDWR);
        }
    }
    for (Link& l : links_) {
        // Descriptors are closed only after the join, so a pump thread cannot touch a number that
        // has been reused.
        if (l.thread.joinable()) l.thread.join();
        if (l.client >= 0) ::close(l.client);
        if (l.server >= 0) ::close(l.server);
        l.client = l.server = -1;
    }
}

void TcpRelay::accept_loop() {
    while (!stopping_.load()) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        if ((p[0].revents & POLLIN) == 0) continue;
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = loopback(target_port_);
        // If the target cannot be reached the client is simply closed, and no Link or sent() entry
        // is made for it.
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            continue;
        }
        std::lock_guard lock(mutex_);
        // links_ is a std::list, so this reference stays valid for the thread while later
        // connections are added.
        Link& link = links_.emplace_back();
        link.client = client;
        link.server = server;
        link.thread = std::thread([this, &link] { pump(link); });
    }
}

void TcpRelay::pump(Link& link) {
    bool client_open = true, server_open = true;
    char buf[16384];
    while ((client_open || server_open) && !stopping_.load()) {
        // An ended side is passed as -1, which poll ignores; otherwise its end of file would be
        // reported again and again and the loop would spin. The other direction goes on until it
        // ends too.
        pollfd p[3] = {{client_open ? link.client : -1, POLLIN, 0},
                       {server_open ? link.server : -1, POLLIN, 0},
                       {wake_fd_, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[2].revents != 0) return;
        for (int side = 0; side < 2; ++side) {
            if (p[side].revents == 0) continue;
            const int from = side == 0 ? link.client : link.server;
            const int to = side == 0 ? link.server : link.client;
            const ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                if (side == 0) {
                    // Recorded before it is forwarded, so once a client has the server's reply,
                    // sent() already holds the request.
                    std::lock_guard lock(mutex_);
                    link.sent.append(buf, size_t(n));
                }
                if (send_all(to, buf, size_t(n))) continue;
            }
            // This side ended (or its peer did): the other learns no more comes.
            ::shutdown(to, SHUT_WR);
            (side == 0 ? client_open : server_open) = false;
        }
    }
}

std::vector<std::string> split_http_requests(const std::string& sent) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < sent.size()) {
        const size_t end = sent.find("\r\n\r\n", at);
        if (end == std::string::npos) break;
        const size_t body = platform::testing::content_length(std::string_view(sent).substr(at, end - at));
        // The blank line's 4 bytes belong to the head. "GET / HTTP/1.1" ends at 14, so from at = 0
        // and with a body of 5 the total is 14 + 4 - 0 + 5 = 23, and the next request starts at
        // 23.
        const size_t total = end + 4 - at + body;
        if (sent.size() - at < total) break;
        out.push_back(sent.substr(at, total));
        at += total;
    }
    return out;
}

}  // namespace nvr::e2e
