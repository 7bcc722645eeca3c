// The file-access lock between the engines ("Halvi DAZ File Access"): an
// exclusive flock on a lock file in the run folder, waited for with a bound.
// The kernel drops it when its holder dies, so a crashed engine never leaves
// the other one locked out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform::sync {

// One hold of the lock. Releases on destruction, and only when it really
// holds the lock: a caller that went on after a timed-out wait cannot free a
// lock that another holder has.
class LockGuard {
  public:
    LockGuard() = default;
    ~LockGuard() { release(); }
    LockGuard(LockGuard&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    LockGuard& operator=(LockGuard&& other) noexcept;
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    bool owns() const { return fd_ >= 0; }
    explicit operator bool() const { return owns(); }
    void release();

  private:
    friend class NamedLock;
    explicit LockGuard(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A named lock: holds only the lock file's path. Every acquire opens the file
// afresh, so threads of one process exclude each other as processes do. A
// process forked (without exec) while holding shares the hold until both
// have released; exec drops it (the descriptor is close-on-exec).
class NamedLock {
  public:
    // Creates <DAZ_ROOT>/run/<name>.lock when missing (with `mode`).
    [[nodiscard]] static std::error_code open(std::string_view name, NamedLock& out, mode_t mode = 0660);
    // A lock file at a path of its own (created when missing).
    [[nodiscard]] static std::error_code open_file(const std::filesystem::path& path, NamedLock& out,
                                                   mode_t mode = 0660);

    // Waits at most `timeout` (zero: one try). The guard does not own the
    // lock when the wait timed out (`ec` then is timed_out) or failed.
    [[nodiscard]] LockGuard acquire(std::chrono::milliseconds timeout, std::error_code* ec = nullptr) const;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace platform::sync
