// Fuzz target for the MPEG-4 export's header reads: the VOL parse up to the
// picture size and the scan for the first GOV or VOP, on bytes of exactly the
// input's length (a read past them is a finding).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "nvr/lib/recording/container/hnv_mpeg4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    // A copy of the exact length, so that even a zero-length input is a buffer of its own.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    if (size) std::memcpy(bytes.get(), data, size);
    const auto length = uint32_t(size);
    const hnv_picture_size picture = hnv_mpeg4_picture_size(bytes.get(), length);
    if (picture.width == 0 || picture.height == 0) {
        std::fprintf(stderr, "a picture size of 0\n");
        std::abort();
    }
    const int64_t first = hnv_mpeg4_first_picture(bytes.get(), length);
    if (first < -1 || (first >= 0 && (uint64_t(first) + 4 > length || bytes[first] != 0 || bytes[first + 1] != 0 ||
                                      bytes[first + 2] != 1 || (bytes[first + 3] != 0xB3 && bytes[first + 3] != 0xB6)))) {
        std::fprintf(stderr, "the first picture at %lld is no GOV or VOP start code\n", (long long)first);
        std::abort();
    }
    // The configuration is the part in front of the picture: its size alone.
    if (first > 0) (void)hnv_mpeg4_picture_size(bytes.get(), uint32_t(first));
    return 0;
}
