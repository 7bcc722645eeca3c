// Whole-count positional I/O, atomic replacement, moves with replace and
// zeroed regions.
#include "platform/fs/file_io.h"
#include "platform/common/errno_code.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace platform::fs {
namespace {

// Wraps POSIX file calls so that callers get a std::error_code and either the full count or a
// failure, with EINTR retried inside the read and write loops. AtomicFile builds on the plain
// write loop: open() makes a temporary beside the target, write() fills it and commit() syncs and
// renames it, in that order, with discard() as the shared exit for failures. The cross-device
// branch of move_file feeds pread_full into an AtomicFile. punch_hole falls back to write_zeros,
// which goes through pwrite_full.
bool offset_fits(uint64_t offset, uint64_t len) {
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    // Subtracting from kMax avoids the sum offset + len, which could wrap in 64 bits. With offset
    // equal to kMax, a len of 0 passes and a len of 1 fails, since 1 > 0.
    return offset <= kMax && len <= kMax - offset;
}

}  // namespace

std::error_code pread_full(int fd, void* buf, size_t len, uint64_t offset, size_t& got) {
    got = 0;
    if (!offset_fits(offset, len)) return std::make_error_code(std::errc::invalid_argument);
    auto* p = static_cast<uint8_t*>(buf);
    while (got < len) {
        // The cast cannot overflow off_t: got stays below len here, and offset_fits has already
        // bounded offset + len.
        const ssize_t n = ::pread(fd, p + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_code();
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return {};
}

std::error_code pwrite_full(int fd, const void* buf, size_t len, uint64_t offset) {
    if (!offset_fits(offset, len)) return std::make_error_code(std::errc::invalid_argument);
    const auto* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pwrite(fd, p + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_code();
        }
        // A zero count for a non-empty request makes no progress, so it becomes an error rather
        // than an endless loop.
        if (n == 0) return std::make_error_code(std::errc::io_error);
        done += static_cast<size_t>(n);
    }
    return {};
}

std::error_code write_full(int fd, const void* buf, size_t len) {
    const auto* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, p + done, len - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_code();
        }
        if (n == 0) return std::make_error_code(std::errc::io_error);
        done += static_cast<size_t>(n);
    }
    return {};
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    auto dir = path.parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

std::error_code fsync_dir(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_code();
    std::error_code ec;
    // The error is taken from errno before close(), which may overwrite it.
    if (::fsync(fd) != 0) ec = errno_code();
    ::close(fd);
    return ec;
}

// Collects the data in a local string and moves it to `out` only on success, so a failed read
// leaves the caller's string as it was.
std::error_code read_file(const std::filesystem::path& path, std::string& out, size_t max_size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_code();
    std::string data;
    std::error_code ec;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = errno_code();
            break;
        }
        if (n == 0) break;
        // Tested before the append, so data never grows past max_size. A file of exactly max_size
        // bytes is accepted; one more byte fails.
        if (data.size() + static_cast<size_t>(n) > max_size) {
            ec = std::make_error_code(std::errc::file_too_large);
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ec) out = std::move(data);
    return ec;
}

AtomicFile::~AtomicFile() {
    discard();
}

// Can be called in any state and more than once: each half resets its own member, so a descriptor
// is not closed twice and a name already renamed away is not unlinked.
void AtomicFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

std::error_code AtomicFile::open(const std::filesystem::path& target, mode_t mode) {
    // Reopening drops an uncommitted temporary first; otherwise its descriptor and file would be
    // left behind.
    discard();
    const auto name = target.filename().string();
    // These names do not denote a file to replace; a path ending in a slash, such as "a/b/", has
    // an empty filename.
    if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::invalid_argument);
    // The temporary name stays within NAME_MAX even for a long target name;
    // the leading dot keeps it out of folder listings that skip hidden files.
    std::string tmpl = (folder_of(target) / ("." + name.substr(0, 200) + ".tmp-XXXXXX")).string();
    // mkostemp writes the chosen name over the X characters in place, so it needs a writable,
    // NUL-terminated copy. Afterwards buf holds the real temporary name.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return errno_code();
    fd_ = fd;
    temp_ = buf.data();
    target_ = target;
    // mkostemp creates the file with mode 0600, and fchmod then sets the requested bits regardless
    // of the umask.
    if (::fchmod(fd_, mode) != 0) {
        const auto ec = errno_code();
        discard();
        return ec;
    }
    return {};
}

std::error_code give_owner_like(int fd, const std::filesystem::path& like) {
    struct stat st {};
    if (::stat(like.c_str(), &st) != 0) {
        // Only a missing `like` falls back to its folder; any other stat failure is returned.
        if (errno != ENOENT || ::stat(folder_of(like).c_str(), &st) != 0) return errno_code();
    }
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return errno_code();
    if (mine.st_uid == st.st_uid && mine.st_gid == st.st_gid) return {};
    if (::fchown(fd, st.st_uid, st.st_gid) == 0) return {};
    // Not root: the group alone may still be ours to give.
    if (errno == EPERM) {
        (void)::fchown(fd, uid_t(-1), st.st_gid);
        return {};
    }
    return errno_code();
}

std::error_code AtomicFile::keep_owner() {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    return give_owner_like(fd_, target_);
}

std::error_code AtomicFile::set_owner(uid_t uid, gid_t gid) {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    if (::fchown(fd_, uid, gid) != 0) return errno_code();
    return {};
}

std::error_code AtomicFile::write(const void* data, size_t len) {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    auto ec = write_full(fd_, data, len);
    // A failed write removes the temporary, so a later write() or commit() returns
    // bad_file_descriptor and cannot install a partial file.
    if (ec) discard();
    return ec;
}

std::error_code AtomicFile::commit() {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (::fsync(fd_) != 0) {
        const auto ec = errno_code();
        discard();
        return ec;
    }
    if (::close(fd_) != 0) {
        // The descriptor counts as gone even when close() fails, so discard() must not close that
        // number again: another thread may have been given it.
        fd_ = -1;
        const auto ec = errno_code();
        discard();
        return ec;
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const auto ec = errno_code();
        discard();
        return ec;
    }
    // The temporary name no longer exists after the rename. Clearing it keeps the destructor from
    // unlinking that path.
    temp_.clear();
    return fsync_dir(folder_of(target_));
}

std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view data, mode_t mode) {
    AtomicFile f;
    if (auto ec = f.open(target, mode)) return ec;
    if (auto ec = f.write(data)) return ec;
    return f.commit();
}

std::error_code move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
        // The destination folder is synced before the source folder, so the new entry is made
        // durable before the removal of the old one is forced out.
        auto ec = fsync_dir(folder_of(to));
        if (!ec && folder_of(from) != folder_of(to)) ec = fsync_dir(folder_of(from));
        return ec;
    }
    // EXDEV means the paths lie on different file systems, where rename cannot work; only that
    // case goes on to the copy.
    if (errno != EXDEV) return errno_code();

    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno_code();
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const auto ec = errno_code();
        ::close(in);
        return ec;
    }
    AtomicFile out;
    std::error_code ec = out.open(to, st.st_mode & 07777);
    std::vector<char> buf(1 << 16);
    uint64_t pos = 0;
    // Copies in chunks of 64 KiB until a read returns nothing. On any error the loop ends,
    // commit() is skipped, and the destructor of `out` removes the partial copy while the source
    // stays.
    while (!ec) {
        size_t got = 0;
        ec = pread_full(in, buf.data(), buf.size(), pos, got);
        if (ec || got == 0) break;
        ec = out.write(buf.data(), got);
        pos += got;
    }
    ::close(in);
    if (!ec) ec = out.commit();
    if (ec) return ec;
    // The target is complete and durable before the source goes away.
    if (::unlink(from.c_str()) != 0) return errno_code();
    return fsync_dir(folder_of(from));
}

std::error_code write_zeros(int fd, uint64_t offset, uint64_t length) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno_code();
    const auto size = static_cast<uint64_t>(st.st_size);
    if (offset >= size || length == 0) return {};
    // Comparing with size - offset avoids overflow in offset + length. For size 100, offset 90 and
    // length 50, 50 > 10, so end is 100 and ten bytes are written.
    const uint64_t end = (length > size - offset) ? size : offset + length;
    static const std::vector<char> zeros(1 << 16, 0);
    for (uint64_t pos = offset; pos < end;) {
        // The last chunk is cut to what remains: 150000 bytes go out as 65536, 65536 and 18928.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), end - pos));
        if (auto ec = pwrite_full(fd, zeros.data(), n, pos)) return ec;
        pos += n;
    }
    return {};
}

std::error_code punch_hole(int fd, uint64_t offset, uint64_t length, ZeroMethod* how) {
    // fallocate rejects a zero length with EINVAL, so an empty range succeeds here without a call.
    if (length == 0) {
        if (how) *how = ZeroMethod::Punched;
        return {};
    }
    if (!offset_fits(offset, length)) return std::make_error_code(std::errc::invalid_argument);
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length)) == 0) {
        if (how) *how = ZeroMethod::Punched;
        return {};
    }
    // Only a missing hole-punching facility leads to the fallback. Other errors are returned with
    // `how` untouched.
    if (errno != EOPNOTSUPP && errno != ENOSYS) return errno_code();
    if (how) *how = ZeroMethod::Written;
    return write_zeros(fd, offset, length);
}

}  // namespace platform::fs
