// The simulator's libjpeg-turbo compressor into memory, owned: the test
// frames and the panorama files are made with it.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace camsim {

// A compressor and its output buffer (jpeg_mem_dest), both freed with it.
struct CompressOwner {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    CompressOwner() = default;
    CompressOwner(const CompressOwner&) = delete;
    CompressOwner& operator=(const CompressOwner&) = delete;
    ~CompressOwner() {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};

}  // namespace camsim
