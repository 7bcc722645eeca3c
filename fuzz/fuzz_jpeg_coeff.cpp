// Fuzz target: the JPEG coefficient decoder and marker finder on arbitrary frames.
#include <cstddef>
#include <cstdint>

#include "motion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    motion_state s;
    int32_t sens = 30;
    (void)jpeg_coeff_decode(data, int64_t(size), motion_buffer_alloc, &s, &sens);
    (void)jpeg_find_marker(0xDA, data, int32_t(size > INT32_MAX ? INT32_MAX : size));
    int32_t changed = 0, total = 0;
    (void)motion_detect(&s, data, int64_t(size), &changed, &total, true);
    return 0;
}
