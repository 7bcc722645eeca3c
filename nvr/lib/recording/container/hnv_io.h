// Positional file I/O for the container library: whole-buffer reads and writes
// at an offset (EINTR and short transfers handled), hole punching, file size
// and the network-volume test. Positional calls never touch a shared file
// pointer, so one descriptor may serve an index and its self data file.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Reads up to n bytes at off; returns the bytes read (fewer only at the end of
// the file) or -1 with errno set.
[[nodiscard]] int64_t hnv_pread_full(int fd, void* buf, size_t n, uint64_t off);
// Reads exactly n bytes at off; false on a short read (errno EIO) or an error.
[[nodiscard]] bool hnv_pread_exact(int fd, void* buf, size_t n, uint64_t off);
// Writes all n bytes at off; false with errno set otherwise.
[[nodiscard]] bool hnv_pwrite_full(int fd, const void* buf, size_t n, uint64_t off);
// Writes the pieces one after the other from off, in one system call where the
// system takes them all. Short transfers continue where they stopped; on a
// failure the bytes already written stay (a prefix of the pieces, as with one
// write after the other; `written` receives their count when given) and errno
// tells why. The list is used as scratch.
[[nodiscard]] bool hnv_pwritev_full(int fd, iovec* pieces, size_t count, uint64_t off, uint64_t* written = nullptr);
// The call behind hnv_pwritev_full (nullptr: pwritev). Tests put one in its
// place that writes less than asked, or fails part way.
using hnv_pwritev_call = ssize_t (*)(int fd, const iovec* pieces, int count, off_t off);
void hnv_set_pwritev_call(hnv_pwritev_call call);
// Releases [off, off + len) as zeros without changing the size. Returns false
// only on a real failure; file systems without hole punching are skipped.
[[nodiscard]] bool hnv_punch_hole(int fd, uint64_t off, uint64_t len);
// Size of the open file, or -1 with errno set.
[[nodiscard]] int64_t hnv_file_size(int fd);
// True when the file lies on a network file system (NFS, SMB/CIFS, FUSE):
// such files are flushed to the server before they are closed.
bool hnv_is_network_file(int fd);
// Directory part of a path, with its trailing '/' ("" when none).
std::string hnv_dir_of(const std::string& path);
// File name part of a path.
std::string hnv_name_of(const std::string& path);
