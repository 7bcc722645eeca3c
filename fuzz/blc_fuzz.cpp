// Fuzz target of the backlight compensation library: descriptors (sizes, regions, kinds,
// layouts, bits), ranges and strengths from the input, then analysis and apply on pictures of
// exactly the bytes the descriptor describes (in place and into a second buffer with an
// offset), and a second descriptor against the context. The picture's bytes are the rest of
// the input, repeated.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nvr/viewer/video/blc/blc.h"

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    uint16_t u16() {
        uint16_t v = 0;
        for (int i = 0; i < 2; ++i) v = uint16_t(v << 8 | take());
        return v;
    }
    uint8_t take() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

// Mostly small sides (fast inputs that still reach every edge rule), sometimes sides around
// both limits or anything up to 1023.
uint16_t side(Reader& r) {
    const uint16_t v = r.u16();
    const uint16_t rest = uint16_t(v >> 3);
    switch (v & 7) {
        case 0: return uint16_t(56 + rest % 16);   // 56..71
        case 6: return uint16_t(792 + rest % 16);  // 792..807
        case 7: return uint16_t(rest & 0x3FF);
        default: return uint16_t(64 + rest % 64);  // 64..127
    }
}

BLC_ImageDesc desc_from(Reader& r) {
    BLC_ImageDesc d{};
    d.width = side(r);
    d.height = side(r);
    d.x = uint16_t(r.take() % 64);
    d.y = uint16_t(r.take() % 64);
    const uint8_t region = r.take();
    d.region_width = (region & 1) ? side(r) : 0;
    d.region_height = (region & 2) ? side(r) : 0;
    static const uint16_t kKinds[4] = {BLC_KIND_WHOLE, BLC_KIND_WHOLE, BLC_KIND_BANDS, BLC_KIND_FILE};
    static const uint8_t kLayouts[4] = {BLC_LAYOUT_BGR, BLC_LAYOUT_BGR, BLC_LAYOUT_YCBCR, BLC_LAYOUT_GREY};
    d.kind = kKinds[(region >> 2) & 3];
    d.layout = kLayouts[(region >> 4) & 3];
    d.bits_per_sample = (region & 0x40) ? 16 : 8;
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    const BLC_ImageDesc d = desc_from(r);
    const uint8_t flags = r.take();
    const BLC_Range range{r.u16(), r.u16(), uint32_t(r.u16()) * 2, 0};
    const uint32_t g0 = uint32_t(r.u16()) % 8000, g1 = uint32_t(r.u16()) % 8000;
    const BLC_ImageDesc other = (flags & 1) ? desc_from(r) : d;

    // Work memory of the library's own or the caller's (exactly the size it asks for).
    std::vector<uint8_t> work;
    BLC_Context* c = nullptr;
    if (flags & 2) {
        const uint32_t need = blc_ContextSize(&d);
        if (need != 0) {
            work.resize(need);
            c = blc_Create(&d, work.data(), need);
        }
    } else {
        c = blc_Create(&d, nullptr, 0);
    }
    if (c == nullptr) return 0;
    (void)blc_SetRange(c, &range);
    (void)blc_SetStrength(c, g0, g1, (flags & 4) ? 7 : 8);

    // The pictures hold exactly what the descriptor describes.
    const size_t stride = (size_t(d.width) * 3 + 3) & ~size_t(3);
    const size_t bytes = stride * d.height;
    const int32_t offset = int32_t(flags >> 4);
    std::vector<uint8_t> in(bytes), out(bytes + size_t(offset));
    for (size_t i = 0; i < bytes;) {
        const size_t n = r.n ? std::min(r.n, bytes - i) : 1;
        if (r.n) std::memcpy(&in[i], r.p, n);
        else in[i] = uint8_t(i * 37);
        i += n;
    }
    BLC_Buffer src{in.data(), 0, BLC_BUFFER_MEMORY};
    BLC_Buffer dst{out.data(), offset, uint16_t((flags & 8) ? BLC_BUFFER_MEMORY_ALT : BLC_BUFFER_MEMORY)};
    if (blc_Analyze(c, &src, &other, nullptr, 0) == BLC_OK) {
        (void)blc_Apply(c, &src, &dst, &other, nullptr, 0);
        (void)blc_Apply(c, &src, &src, &other, nullptr, 0);
    }
    (void)blc_Free(c);
    return 0;
}
