// Fuzz target: the fragment file writer on arbitrary input boxes (first byte: flags).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "hnvmp4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int fd = memfd_create("fuzz", 0);
    if (fd < 0) return 0;
    auto* f = new hnvmp4_file;
    f->fd = fd;
    hnvmp4_init_part saved;
    // The smallest complete box: a big-endian size of 8 that counts only the header itself, then
    // the type, with no payload.
    saved.bytes.assign({0, 0, 0, 8, 'm', 'o', 'o', 'v'});
    // One byte drives several arguments: 3 sets both booleans and passes 3000 as the number.
    const uint8_t flags = data[0];
    uint32_t len = uint32_t(size - 1);
    uint32_t err = 0;
    (void)hnvmp4_write_frame(f, data + 1, &len, 1000, 0, 5, 0, flags * 1000u, 0, flags & 1, flags & 2, &saved, &err);
    // The first call had len by address, so it is restored before the same bytes are written
    // again.
    len = uint32_t(size - 1);
    (void)hnvmp4_write_frame(f, data + 1, &len, 2000, 0, 5, 0, 70000, 0, false, false, &saved, &err);
    (void)hnvmp4_strerror(err);
    hnvmp4_close(f, &saved, false);
    return 0;
}
