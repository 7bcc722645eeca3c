// Positional file I/O for the container library: whole-buffer reads and writes
// at an offset (EINTR and short transfers handled), hole punching, file size
// and the network-volume test. Positional calls never touch a shared file
// pointer, so one descriptor may serve an index and its self data file.
#pragma once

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
