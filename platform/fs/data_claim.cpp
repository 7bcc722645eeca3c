// The data folder claim: a non-blocking flock on run/<name>.lock holding the
// holder's process id as text.
#include "platform/fs/data_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/fs/data_root.h"
#include "platform/fs/file_io.h"

namespace platform::fs {

DataFolderClaim& DataFolderClaim::operator=(DataFolderClaim&& other) noexcept {
    // Without this test, assigning a claim to itself would close its own descriptor and lose the
    // lock.
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void DataFolderClaim::release() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the flock
    fd_ = -1;
}

std::error_code claim_data_folder(std::string_view name, DataFolderClaim& out, pid_t* holder) {
    if (holder != nullptr) *holder = 0;
    // The name becomes a file name below run/, so a slash or a leading dot, and with it "..", is
    // refused.
    if (name.empty() || name.find('/') != std::string_view::npos || name.front() == '.')
        return std::make_error_code(std::errc::invalid_argument);
    if (auto ec = ensure_data_dir(DataDir::Run)) return ec;
    const std::string path = (data_dir(DataDir::Run) / (std::string(name) + ".lock")).string();
    // Opened without O_TRUNC, since at this point the file may still carry the id of a living
    // holder.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.fd < 0) return {errno, std::generic_category()};
    while (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Saved first, because the pread below may overwrite errno.
        const int err = errno;
        if (err == EWOULDBLOCK && holder != nullptr) {
            char text[32] = {};
            // Reads one byte less than the zeroed buffer holds, so strtol always finds a
            // terminator.
            const ssize_t n = ::pread(fd.fd, text, sizeof text - 1, 0);
            if (n > 0) *holder = pid_t(std::strtol(text, nullptr, 10));
        }
        return err == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                  : std::error_code(err, std::generic_category());
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied only once the lock is held. Otherwise writing "99\n" over "12345\n" would leave old
    // digits behind.
    if (::ftruncate(fd.fd, 0) != 0) return {errno, std::generic_category()};
    if (auto ec = pwrite_full(fd.fd, pid.data(), pid.size(), 0)) return ec;
    // Reached only after every step has succeeded, so a failed call leaves a claim already in out
    // untouched.
    out.release();
    out.fd_ = fd.fd;
    fd.fd = -1;
    return {};
}

}  // namespace platform::fs
