// Fuzz target: the fragment file reader and the crash scan on arbitrary file contents.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hnvmp4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("fuzz", 0);
    if (fd < 0) return 0;
    if (write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    auto* f = new hnvmp4_file;
    f->fd = fd;
    std::vector<hnvmp4_frame*> frames(16);
    // Rounds 0 to 3 already pass all four pairs of the two flags: true/true, false/false,
    // true/false, false/true.
    for (int round = 0; round < 8; ++round) {
        // Set anew each round, because the call gets n by address and the free below uses what it
        // left there.
        uint32_t n = uint32_t(frames.size());
        const int rc = hnvmp4_read_frames(f, frames.data(), &n, round % 2 == 0, round % 3 == 0);
        // Frees before the result is tested, so a round that ends the loop still gives back its
        // frames.
        hnvmp4_free_frames(frames.data(), n);
        if (rc == hnvmp4_end || rc == hnvmp4_bad_box) break;
    }
    (void)hnvmp4_seek_offset(f, size > 4 ? data[size - 1] * 1000u : 0);
    hnvmp4_time t;
    (void)hnvmp4_fragment_time(f, 3, &t);
    (void)hnvmp4_check(f);
    std::tm first{}, last{};
    (void)hnvmp4_scan(f, &first, &last);
    hnvmp4_close(f);
    return 0;
}
