// The codec's I/O core: the byte source (a file from a start offset, or the caller's memory)
// and the byte sink (a file created anew, or a growing global block), both in 4096-byte blocks,
// with 64-bit offsets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/lib/qvjpeg/qvjpeg_state.h"

namespace qvjpeg {

// Moves bytes in and out in 4096-byte blocks. Source::get drains the block and calls refill, which
// reads at next and advances it; a negative fd selects the caller's memory instead of a file. The
// end of the data is remembered in ended until seek or open_memory clears it. Sink::put calls
// flush when the block is full, so the owner has to flush the last partial block before close,
// which writes nothing itself.
bool Source::open_file(const std::string& name, uint64_t start) {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    base = start;
    return seek(0);
}

void Source::open_memory(const uint8_t* data, uint64_t len) {
    mem = data;
    mem_len = data ? len : 0;
    base = 0;
    next = 0;
    fill = pos = 0;
    ended = false;
}

void Source::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool Source::seek(uint64_t offset) {
    fill = pos = 0;
    ended = false;
    // Only memory is checked here, and its exact end is allowed; an offset past the end of a file
    // shows up in refill, where pread gives no bytes.
    if (fd < 0 && offset > mem_len) return false;
    next = offset;
    return true;
}

bool Source::length(uint64_t* out) const {
    if (fd < 0) {
        *out = mem_len;
        return true;
    }
    struct stat st {};
    // A file shorter than base fails here, since the unsigned subtraction below would wrap to a
    // huge length.
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) < base) return false;
    *out = uint64_t(st.st_size) - base;
    return true;
}

bool Source::refill() {
    fill = pos = 0;
    if (ended) return false;
    if (fd < 0) {
        const uint64_t left = mem_len > next ? mem_len - next : 0;
        fill = size_t(left < kBlockBytes ? left : kBlockBytes);
        if (fill) std::memcpy(block, mem + next, fill);
    } else {
        ssize_t n;
        do {
            n = ::pread(fd, block, kBlockBytes, off_t(base + next));
        } while (n < 0 && errno == EINTR);
        fill = n > 0 ? size_t(n) : 0;
    }
    next += fill;
    if (fill == 0) ended = true;
    return fill != 0;
}

bool Sink::create_file(const std::string& name) {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd >= 0;
}

void Sink::flush() {
    if (fill == 0) return;
    if (failed) {
        // Dropping the bytes empties the block, so put can go on after a failure without running
        // past its end.
        fill = 0;
        return;
    }
    if (memory) {
        const uint64_t need = out_len + fill;
        // Rounds up to whole blocks: a need of 5000 gives (5000 + 4095) / 4096 = 2 blocks, 8192
        // bytes.
        const uint64_t room = (need + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
        if (!out) {
            out = platform::dib::global_alloc(size_t(room));
            if (!out) failed = true;
        } else if (platform::dib::global_size(out) < need &&
                   !platform::dib::global_resize(out, size_t(room))) {
            failed = true;
        }
        if (!failed) {
            uint8_t* p = platform::dib::global_lock(out);
            std::memcpy(p + out_len, block, fill);
            platform::dib::global_unlock(out);
            out_len = need;
        }
    } else {
        size_t done = 0;
        while (done < fill) {
            const ssize_t n = ::write(fd, block + done, fill - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = true;
                break;
            }
            done += size_t(n);
        }
    }
    fill = 0;
}

void Sink::close() {
    if (fd >= 0 && ::close(fd) != 0) failed = true;
    fd = -1;
}

}  // namespace qvjpeg
