// FIFO-backed named auto-reset events.
#include "platform/sync/named_event.h"
#include "platform/common/errno_code.h"
#include "platform/common/deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sync/object_name.h"

namespace platform::sync {
namespace {

int open_fifo(const std::filesystem::path& path, int access) {
    for (;;) {
        const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// A file placed where the event belongs that is no FIFO is refused rather than
// written into.
bool is_fifo(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

NamedEvent::NamedEvent(NamedEvent&& other) noexcept
    : fd_(other.fd_), can_wait_(other.can_wait_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        can_wait_ = other.can_wait_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

void NamedEvent::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    can_wait_ = false;
}

std::error_code NamedEvent::create(std::string_view name, NamedEvent& out, const EventAccess& access,
                                   bool* created) {
    std::filesystem::path path;
    if (auto ec = object_path(name, ".event", path)) return ec;
    // The holder reads and writes; only the bits for others come from the caller.
    const mode_t mode = (access.mode & 0777) | 0600;
    bool made = ::mkfifo(path.c_str(), mode) == 0;
    if (!made && errno != EEXIST) return errno_code();
    const int fd = open_fifo(path, O_RDWR);
    if (fd < 0) return errno_code();
    if (!is_fifo(fd)) {
        ::close(fd);
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (made) {
        // mkfifo narrowed the mode by the umask; the access asked for is exact.
        if (::fchmod(fd, mode) != 0 ||
            (access.group && ::fchown(fd, static_cast<uid_t>(-1), *access.group) != 0)) {
            const auto ec = errno_code();
            ::close(fd);
            ::unlink(path.c_str());
            return ec;
        }
    }
    out.close();
    out.fd_ = fd;
    out.can_wait_ = true;
    out.path_ = std::move(path);
    if (created) *created = made;
    return {};
}

std::error_code NamedEvent::open(std::string_view name, NamedEvent& out) {
    std::filesystem::path path;
    if (auto ec = object_path(name, ".event", path)) return ec;
    bool can_wait = true;
    int fd = open_fifo(path, O_RDWR);
    if (fd < 0 && errno == EACCES) {
        // Write-only access: a set-only handle. It opens only while a holder
        // keeps the FIFO open for reading (ENXIO otherwise).
        can_wait = false;
        fd = open_fifo(path, O_WRONLY);
    }
    if (fd < 0) return errno_code();
    if (!is_fifo(fd)) {
        ::close(fd);
        return std::make_error_code(std::errc::invalid_argument);
    }
    out.close();
    out.fd_ = fd;
    out.can_wait_ = can_wait;
    out.path_ = std::move(path);
    return {};
}

std::error_code NamedEvent::set() {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    const char byte = 1;
    for (;;) {
        if (::write(fd_, &byte, 1) == 1) return {};
        if (errno == EINTR) continue;
        // A full pipe holds many unconsumed sets: the event is set already.
        if (errno == EAGAIN) return {};
        return errno_code();
    }
}

bool NamedEvent::try_consume() {
    if (!can_wait()) return false;
    bool got = false;
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EAGAIN: drained
    }
    return got;
}

WaitResult NamedEvent::wait(std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    if (!can_wait()) return WaitResult::Failed;
    const auto deadline = deadline_after(timeout);
    const bool forever = deadline == clock::time_point::max();
    for (;;) {
        int wait_ms = -1;
        if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
            wait_ms = left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
        }
        struct pollfd p {
            fd_, POLLIN, 0
        };
        const int r = ::poll(&p, 1, wait_ms);
        if (r < 0 && errno != EINTR) return WaitResult::Failed;
        // Another waiter may have drained it between poll and read: then wait on.
        if (r > 0 && try_consume()) return WaitResult::Signalled;
        if (r == 0 && wait_ms == 0) return WaitResult::TimedOut;
        if (!forever && clock::now() >= deadline) {
            return try_consume() ? WaitResult::Signalled : WaitResult::TimedOut;
        }
    }
}

}  // namespace platform::sync
