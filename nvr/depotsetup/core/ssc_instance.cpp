// The single-instance lock of DepotSetup.
#include "nvr/depotsetup/core/ssc_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fs/data_root.h"
#include "platform/fs/file_io.h"

// Acquire opens a lock file in the run folder and tries an exclusive flock without waiting. The
// descriptor kept in fd_ is what holds the lock, so it stays open until the destructor closes it.
// A failed attempt closes its own descriptor and leaves fd_ at -1, so Acquire can be called again.
SSC_InstanceLock::~SSC_InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool SSC_InstanceLock::Acquire(pid_t& holder, std::string& error) {
    holder = 0;
    if (fd_ >= 0) return true;
    if (auto ec = platform::fs::ensure_data_dir(platform::fs::DataDir::Run)) {
        error = ec.message();
        return false;
    }
    const auto path = platform::fs::data_dir(platform::fs::DataDir::Run) / "DepotSetup.lock";
    // No O_TRUNC here: the file may belong to a running holder, whose pid is still to be read.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = path.string() + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        // The zeroed last byte ends the text for atol: "4711\n" gives 4711, an empty file 0.
        char buf[32] = {};
        size_t got = 0;
        if (!platform::fs::pread_full(fd, buf, sizeof buf - 1, 0, got)) holder = pid_t(std::atol(buf));
        ::close(fd);
        error = err == EWOULDBLOCK ? "DepotSetup already runs for this storage server (pid " +
                                         std::to_string(holder) + ")"
                                   : path.string() + ": " + std::strerror(err);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || platform::fs::pwrite_full(fd, pid.data(), pid.size(), 0)) {
        error = path.string() + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}
