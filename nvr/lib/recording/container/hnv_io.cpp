// Positional file I/O helpers of the container library.
#include "hnv_io.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

namespace {

// Carries out positional reads, writes and hole punching so that a transfer either finishes or
// reports why it stopped, and answers a few questions about files and paths. The transfer loops
// advance a count by what each system call moved, so after a signal or a short transfer they
// resume at the next byte. The vectored write makes its system call through one replaceable atomic
// pointer, the only state shared here; null selects pwritev. The two path helpers split at the
// same last slash, so directory plus name gives the path back.
std::atomic<hnv_pwritev_call> g_pwritev_call{nullptr};

}  // namespace

int64_t hnv_pread_full(int fd, void* buf, size_t n, uint64_t off) {
    auto* p = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, p + done, n - done, off_t(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // End of file: the count so far is returned, and hnv_pread_exact turns a short one into
        // EIO.
        if (r == 0) break;
        done += size_t(r);
    }
    return int64_t(done);
}

bool hnv_pread_exact(int fd, void* buf, size_t n, uint64_t off) {
    int64_t r = hnv_pread_full(fd, buf, n, off);
    if (r < 0) return false;
    if (size_t(r) != n) {
        errno = EIO;
        return false;
    }
    return true;
}

bool hnv_pwrite_full(int fd, const void* buf, size_t n, uint64_t off) {
    auto* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(fd, p + done, n - done, off_t(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that moves nothing sets no errno and could repeat forever, so it ends the loop
        // as EIO.
        if (r == 0) {
            errno = EIO;
            return false;
        }
        done += size_t(r);
    }
    return true;
}

bool hnv_pwritev_full(int fd, iovec* pieces, size_t count, uint64_t off, uint64_t* written) {
    // Loaded once, so a transfer keeps the same call to its end even if another one is installed
    // meanwhile.
    const hnv_pwritev_call call = g_pwritev_call.load(std::memory_order_relaxed);
    const uint64_t start = off;
    if (written) *written = 0;
    auto skip_empty = [&] {
        while (count && pieces->iov_len == 0) ++pieces, --count;
    };
    // A call given only empty pieces would return 0, which the loop takes for a failure; they are
    // dropped before each call.
    skip_empty();
    while (count) {
        const int n = int(std::min<size_t>(count, IOV_MAX));
        const ssize_t r = call ? call(fd, pieces, n, off_t(off)) : ::pwritev(fd, pieces, n, off_t(off));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) {
            errno = EIO;
            return false;
        }
        off += uint64_t(r);
        if (written) *written = off - start;
        size_t done = size_t(r);
        // With pieces of 100 and 50 bytes and r = 120, the first is passed over, done falls to 20,
        // and the second resumes 20 bytes in with 30 left.
        while (count && done >= pieces->iov_len) {
            done -= pieces->iov_len;
            ++pieces, --count;
        }
        if (done) {
            pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + done;
            pieces->iov_len -= done;
        }
        skip_empty();
    }
    return true;
}

void hnv_set_pwritev_call(hnv_pwritev_call call) {
    g_pwritev_call.store(call);
}

bool hnv_punch_hole(int fd, uint64_t off, uint64_t len) {
    // fallocate refuses a length of 0 with EINVAL, so an empty range succeeds without it.
    if (len == 0) return true;
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(off), off_t(len)) == 0) return true;
    // The released bytes are never written, so where holes are not supported
    // they already read as zeros: nothing more to do.
    return errno == EOPNOTSUPP || errno == ENOSYS;
}

int64_t hnv_file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return int64_t(st.st_size);
}

bool hnv_is_network_file(int fd) {
    struct statfs sf {};
    if (::fstatfs(fd, &sf) != 0) return false;
    // The cast keeps the low 32 bits, so 0xFF534D42 still matches where f_type is a signed type.
    switch (uint32_t(sf.f_type)) {
        case 0x6969u:      // NFS
        case 0x517Bu:      // SMB
        case 0xFF534D42u:  // CIFS
        case 0xFE534D42u:  // SMB2
        case 0x65735546u:  // FUSE
            return true;
        default:
            return false;
    }
}

std::string hnv_dir_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string hnv_name_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
