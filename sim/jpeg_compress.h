// The simulator's libjpeg-turbo compressor into memory, owned: the test
// frames, the md scene and the panorama files are made with it.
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
    // Created with its error manager and memory destination, for a picture of width x height.
    CompressOwner(int width, int height) {
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        jpeg_mem_dest(&cinfo, &out, &outSize);
        cinfo.image_width = JDIMENSION(width);
        cinfo.image_height = JDIMENSION(height);
    }
    CompressOwner(const CompressOwner&) = delete;
    CompressOwner& operator=(const CompressOwner&) = delete;
    ~CompressOwner() {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};

}  // namespace camsim
