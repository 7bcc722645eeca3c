// Fuzz target of DctProbe: arbitrary bytes as a frame. Besides the sanitizers' findings, the
// record must hold a block of exactly blocks across x down x 128 bytes on success and none on
// failure. Pictures are capped at 4 Mpixel.
#include <cstddef>
#include <cstdint>

#include "platform/dib/dib.h"
#include "tools/lib/dctprobe/dctprobe.h"
#include "tools/lib/qvjpeg/qvjpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;
    static const bool capped = (qvjpeg_set_pixel_cap(uint64_t(1) << 22), true);
    (void)capped;
    SjCoeffInfo info{};
    int16_t app0 = 0;
    const int r = SjGetQuantizedDCTCoeff(data, int(size), &info, &app0);
    if (r != 0) {
        if (info.coefficients) __builtin_trap();
        return 0;
    }
    if (platform::dib::global_size(info.coefficients) !=
        size_t(info.blocks_across) * size_t(info.blocks_down) * 128)
        __builtin_trap();
    platform::dib::global_free(info.coefficients);
    return 0;
}
