// File helpers the stores build on: whole-count positional I/O, atomic
// replacement (temporary file, fsync, rename, fsync of the folder), moves with
// replace, and zeroed regions by hole punching.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::fs {

// Owns a file descriptor (-1 for none) and closes it at the end of its scope.
struct UniqueFd {
    int fd = -1;
    explicit UniqueFd(int f = -1) : fd(f) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads until `len` bytes or end of file, retrying on EINTR and short counts.
// `got` receives the count (less than len only at end of file).
[[nodiscard]] std::error_code pread_full(int fd, void* buf, size_t len, uint64_t offset, size_t& got);
// Writes all `len` bytes or fails.
[[nodiscard]] std::error_code pwrite_full(int fd, const void* buf, size_t len, uint64_t offset);
[[nodiscard]] std::error_code write_full(int fd, const void* buf, size_t len);

// fsync of a folder, so that a rename or a new entry in it survives a crash.
[[nodiscard]] std::error_code fsync_dir(const std::filesystem::path& dir);
// The folder that holds `path` ("." for a bare name): the one to fsync after a change to it.
std::filesystem::path folder_of(const std::filesystem::path& path);

// Reads a whole file; fails with file_too_large beyond max_size.
[[nodiscard]] std::error_code read_file(const std::filesystem::path& path, std::string& out,
                                        size_t max_size = 64u << 20);

// Gives the open file `fd` the owner and group of `like`, or of its folder when
// it does not exist, as far as this process may (see AtomicFile::keep_owner).
[[nodiscard]] std::error_code give_owner_like(int fd, const std::filesystem::path& like);

// A new version of a file, written beside it and put in its place only by
// commit(). Until then readers see the old file; after a crash at any point the
// target is either the old or the complete new file. The temporary file is
// removed on every failure and when the object dies uncommitted.
class AtomicFile {
  public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // `mode` is applied exactly (not narrowed by the umask): 0600 for files
    // that hold credentials.
    [[nodiscard]] std::error_code open(const std::filesystem::path& target, mode_t mode = 0644);
    // Gives the new file the owner and group of the file it replaces, or of
    // its folder when there is none yet, so that a reader with that account
    // (a web server's workers) still reads it. Only root can give a file away:
    // for any other process a differing owner stays its own, without error.
    [[nodiscard]] std::error_code keep_owner();
    // Gives the new file this owner and group; failing when it cannot.
    [[nodiscard]] std::error_code set_owner(uid_t uid, gid_t gid);
    [[nodiscard]] std::error_code write(const void* data, size_t len);
    [[nodiscard]] std::error_code write(std::string_view data) { return write(data.data(), data.size()); }
    // fsync, rename over the target, fsync of the folder. An error from the
    // last step means the new file is in place but may not survive a crash.
    [[nodiscard]] std::error_code commit();
    void discard();

    int fd() const { return fd_; }
    const std::filesystem::path& temp_path() const { return temp_; }

  private:
    int fd_ = -1;
    std::filesystem::path target_;
    std::filesystem::path temp_;
};

[[nodiscard]] std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                                mode_t mode = 0644);

// Moves a file, replacing the target. Across file systems it copies into a
// temporary file beside the target, replaces the target and then removes the
// source. The folders are synced.
[[nodiscard]] std::error_code move_file(const std::filesystem::path& from, const std::filesystem::path& to);

enum class ZeroMethod { Punched, Written };

// Makes [offset, offset+length) read as zeros without changing the file size:
// a hole where the file system can punch one, else zeros written (only up to
// the current end of file). `how` tells which was done.
[[nodiscard]] std::error_code punch_hole(int fd, uint64_t offset, uint64_t length, ZeroMethod* how = nullptr);
// The fallback alone: writes zeros over the range, clamped to the file size.
[[nodiscard]] std::error_code write_zeros(int fd, uint64_t offset, uint64_t length);

}  // namespace platform::fs
