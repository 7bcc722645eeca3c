// Sample writes cut short on purpose: a stand-in for the pwritev call behind
// the container's vectored writes that writes at most some bytes a call, or
// stops with ENOSPC (a full disk) after some bytes.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "nvr/lib/recording/container/hnv_io.h"

namespace hnvtest {

// In place while it lives: at most `most` bytes a call (0: all that is asked),
// and after `until_failure` bytes (negative: never) every call fails.
struct ShortWrites {
    static inline std::atomic<size_t> per_call{0};
    static inline std::atomic<int64_t> budget{-1};
    static ssize_t call(int fd, const iovec* pieces, int count, off_t off) {
        size_t cap = per_call.load() != 0 ? per_call.load() : SIZE_MAX;
        const int64_t left = budget.load();
        if (left == 0) {
            errno = ENOSPC;
            return -1;
        }
        if (left > 0) cap = std::min<size_t>(cap, size_t(left));
        std::vector<iovec> part;
        for (int i = 0; i < count && cap > 0; ++i) {
            const size_t n = std::min(cap, pieces[i].iov_len);
            part.push_back({pieces[i].iov_base, n});
            cap -= n;
        }
        const ssize_t r = ::pwritev(fd, part.data(), int(part.size()), off);
        if (r > 0 && left > 0) budget -= r;
        return r;
    }
    ShortWrites(size_t most, int64_t until_failure) {
        per_call = most;
        budget = until_failure;
        hnv_set_pwritev_call(&call);
    }
    ~ShortWrites() { hnv_set_pwritev_call(nullptr); }
    ShortWrites(const ShortWrites&) = delete;
    ShortWrites& operator=(const ShortWrites&) = delete;
};

}  // namespace hnvtest
