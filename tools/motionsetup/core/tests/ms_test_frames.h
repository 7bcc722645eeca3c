// Live frames for the core's tests: a JPEG in a global block, as the camera threads hand it
// over, and the image buffer made from it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dib/dib.h"
#include "tools/motionsetup/core/measure/ms_img_buffer.h"

namespace ms_test {

struct GlobalJpeg {
    explicit GlobalJpeg(const std::vector<uint8_t>& b) : block(platform::dib::global_alloc(b.size())) {
        std::memcpy(platform::dib::global_lock(block), b.data(), b.size());
        platform::dib::global_unlock(block);
    }
    ~GlobalJpeg() { platform::dib::global_free(block); }
    GlobalJpeg(const GlobalJpeg&) = delete;
    GlobalJpeg& operator=(const GlobalJpeg&) = delete;
    DibGlobal block;
};

// The frame of a JPEG; null when it does not decode.
inline std::unique_ptr<CImgBuffer> frame_of(const std::vector<uint8_t>& jpeg) {
    GlobalJpeg g(jpeg);
    auto f = std::make_unique<CImgBuffer>();
    if (!f->SetJpeg(g.block, uint32_t(jpeg.size()))) return nullptr;
    return f;
}

}  // namespace ms_test
