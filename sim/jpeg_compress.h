// libjpeg-turbo's compressor with its memory destination, freed on every
// path: the simulator's test frames and its md scene are coded through it.
#pragma once

#include <jpeglib.h>

#include <cstdlib>

namespace camsim {

struct CompressOwner {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    ~CompressOwner() {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};

}  // namespace camsim
