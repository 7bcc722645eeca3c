// flock-based named lock with a bounded wait.
#include "platform/sync/file_lock.h"
#include "platform/common/errno_code.h"
#include "platform/common/deadline.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/sync/object_name.h"

namespace platform::sync {
namespace {

// Provides an exclusive lock between processes and threads through flock on a file. Opening a
// NamedLock creates and checks the file but keeps just its path; acquire opens a descriptor of its
// own and hands it to a LockGuard once locked. Closing that descriptor ends the hold, and the file
// itself stays in place for the next user.
int open_lock_file(const std::filesystem::path& path, mode_t mode) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

}  // namespace

LockGuard& LockGuard::operator=(LockGuard&& other) noexcept {
    if (this != &other) {
        // A lock already held is given up before the other one is taken over; without the
        // self-check, a self-move would drop its own hold.
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void LockGuard::release() {
    if (fd_ >= 0) {
        // Closing the only descriptor of this open file drops the flock.
        ::close(fd_);
        fd_ = -1;
    }
}

std::error_code NamedLock::open(std::string_view name, NamedLock& out, mode_t mode) {
    std::filesystem::path path;
    if (auto ec = object_path(name, ".lock", path)) return ec;
    return open_file(path, out, mode);
}

std::error_code NamedLock::open_file(const std::filesystem::path& path, NamedLock& out, mode_t mode) {
    const int fd = open_lock_file(path, mode);
    if (fd < 0) return errno_code();
    struct stat st {};
    // O_NOFOLLOW has already refused a symbolic link; this refuses FIFOs, devices and the like.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return std::make_error_code(std::errc::invalid_argument);
    out.path_ = path;
    return {};
}

LockGuard NamedLock::acquire(std::chrono::milliseconds timeout, std::error_code* ec) const {
    using clock = std::chrono::steady_clock;
    std::error_code local;
    std::error_code& err = ec ? *ec : local;
    err.clear();
    if (path_.empty()) {
        err = std::make_error_code(std::errc::bad_file_descriptor);
        return {};
    }
    // A lock file removed since open() is created again here.
    const int fd = open_lock_file(path_, 0660);
    if (fd < 0) {
        err = errno_code();
        return {};
    }
    // flock has no time-out of its own: try, then sleep in growing steps of
    // at most 10 ms, so a free lock is taken soon after its release.
    const auto deadline = deadline_after(timeout);
    auto step = std::chrono::microseconds(500);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockGuard(fd);
        // An interrupted try is treated like a busy lock, so it still meets the deadline check.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            err = errno_code();
            break;
        }
        const auto now = clock::now();
        // Checked after the try, so a zero timeout still gets one attempt.
        if (now >= deadline) {
            err = std::make_error_code(std::errc::timed_out);
            break;
        }
        // Steps run 0.5, 1, 2, 4, 8, then 10 ms. With a 5 ms timeout the fourth sleep is cut to
        // the roughly 1.5 ms left.
        std::this_thread::sleep_for(std::min<clock::duration>(step, deadline - now));
        step = std::min<std::chrono::microseconds>(step * 2, std::chrono::milliseconds(10));
    }
    ::close(fd);
    return {};
}

}  // namespace platform::sync
