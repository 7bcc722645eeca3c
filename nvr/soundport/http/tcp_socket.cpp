// TcpSocket over POSIX sockets: non-blocking descriptor, poll with an abort
// eventfd, MSG_NOSIGNAL (a camera closing never raises SIGPIPE), full sends.
#include "nvr/soundport/http/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace soundport {

// Wraps one non-blocking TCP descriptor so that a worker can block on it with timeouts while
// another thread is able to interrupt it. Connect, Send and Receive do their waiting in WaitFor,
// which polls the socket together with an eventfd. Abort sets a flag, signals that eventfd and
// shuts the connection down, but leaves closing to the owner. abort_mutex_ keeps Abort and Close
// from working on the descriptor at the same time.
TcpSocket::TcpSocket() {
    abort_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TcpSocket::~TcpSocket() {
    Close();
    if (abort_fd_ >= 0) ::close(abort_fd_);
}

bool TcpSocket::Create() {
    Close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        ::close(fd);
        return false;
    }
    fd_.store(fd, std::memory_order_release);
    // The descriptor is published before the flag is read under the lock. An Abort on another
    // thread thus either finds the new descriptor or has its flag seen here.
    std::lock_guard lock(abort_mutex_);
    if (aborted_.load()) ::shutdown(fd, SHUT_RDWR);
    return true;
}

void TcpSocket::Adopt(int fd) {
    Close();
    const int flags = ::fcntl(fd, F_GETFL);
    // Send and Receive count on EAGAIN instead of blocking, as a blocking call would not notice
    // the eventfd.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    fd_.store(fd, std::memory_order_release);
}

// Returns 1 when the socket has an event, 0 on timeout and -1 on abort or failure. A timeout of 0
// or less waits without limit. Socket errors also give 1, and the caller's next call on the socket
// reports them.
int TcpSocket::WaitFor(short events, int timeout_ms) {
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0 || aborted_.load(std::memory_order_acquire)) return -1;
    pollfd fds[2] = {{fd, events, 0}, {abort_fd_, POLLIN, 0}};
    const int nfds = abort_fd_ >= 0 ? 2 : 1;
    for (;;) {
        const int n = ::poll(fds, nfds, timeout_ms <= 0 ? -1 : timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        // Looked at first, so an abort wins over data that arrived with it. The eventfd is not
        // read here and stays signalled for later waits.
        if (nfds == 2 && fds[1].revents) return -1;
        return 1;
    }
}

bool TcpSocket::Connect(const std::string& host, int port, int timeout_s) {
    host_ = host;
    port_ = port;
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0 || port <= 0 || port > 65535) return false;

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    }

    // A timeout of 5 makes five passes of up to 1000 ms each. A timeout of 0 makes one pass with a
    // wait of 0, which WaitFor takes as no limit.
    int passes = timeout_s > 0 ? timeout_s : 1;
    const int wait_ms = timeout_s > 0 ? 1000 : 0;
    while (passes-- > 0) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
        // An attempt begun in an earlier pass has completed in the meantime.
        if (errno == EISCONN) return true;
        if (errno != EINPROGRESS && errno != EALREADY && errno != EINTR) {
            // Refused or unreachable: the next pass tries again.
            if (WaitFor(0, 1) < 0) return false;
            continue;
        }
        const int ready = WaitFor(POLLOUT, wait_ms);
        if (ready < 0) return false;
        if (ready == 0) continue;
        int err = 0;
        socklen_t len = sizeof err;
        // A failed attempt also makes the socket writable, so only SO_ERROR tells success from
        // failure. After an error the next pass tries again.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
            last_activity_ = ::time(nullptr);
            return true;
        }
    }
    return false;
}

// All or nothing for the caller: the full length, or 0 on failure, although part of the data may
// have gone out by then. The timeout applies to each wait, not to the whole send.
int TcpSocket::Send(const void* data, int length, int timeout_ms) {
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0 || length < 0) return 0;
    const char* p = static_cast<const char*>(data);
    int sent = 0;
    while (sent < length) {
        if (aborted_.load(std::memory_order_acquire)) return 0;
        const ssize_t n = ::send(fd, p + sent, size_t(length - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitFor(POLLOUT, timeout_ms) <= 0) return 0;
            continue;
        }
        return 0;
    }
    last_activity_ = ::time(nullptr);
    return sent;
}

int TcpSocket::Receive(void* buffer, int capacity, int timeout_ms) {
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0 || capacity < 2) return -1;
    for (;;) {
        if (WaitFor(POLLIN, timeout_ms) <= 0) return -1;
        // One byte of the buffer stays unused, so 1024 receives at most 1023; hence the minimum
        // capacity of 2. A result of 0 means the peer closed, while timeout, abort and error all
        // give -1.
        const ssize_t n = ::recv(fd, buffer, size_t(capacity - 1), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return -1;
        last_activity_ = ::time(nullptr);
        return int(n);
    }
}

int TcpSocket::Close() {
    std::lock_guard lock(abort_mutex_);
    // The exchange lets only one caller close the descriptor. Under the lock, Abort cannot shut
    // down a number the system has already given to something else.
    const int fd = fd_.exchange(-1, std::memory_order_acq_rel);
    if (fd < 0) return -1;
    ::shutdown(fd, SHUT_WR);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return 0;
}

void TcpSocket::Abort() {
    std::lock_guard lock(abort_mutex_);
    // The flag stops calls that have yet to begin, the eventfd wakes a poll under way. Neither
    // Create nor Close clears the flag.
    aborted_.store(true, std::memory_order_release);
    if (abort_fd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(abort_fd_, &one, sizeof one);
    }
    // The descriptor stays open: its owner closes it after the worker ended.
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace soundport
