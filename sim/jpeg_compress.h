// The simulator's libjpeg-turbo compressor into memory, owned: the test
// frames, the md scene and the panorama files are made with it.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "sim/media.h"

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
    // Starts the picture; with `app0` (a whole segment from its FF E0) that
    // segment stands first behind the start marker, in place of the JFIF header.
    void start(const Bytes* app0) {
        if (app0) cinfo.write_JFIF_header = FALSE;
        jpeg_start_compress(&cinfo, TRUE);
        if (app0) jpeg_write_marker(&cinfo, JPEG_APP0, app0->data() + 4, unsigned(app0->size() - 4));
    }
    // Writes the rows (input_components samples a pixel) and gives the finished file.
    Bytes finish(const uint8_t* pixels) {
        const size_t stride = size_t(cinfo.image_width) * size_t(cinfo.input_components);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<uint8_t*>(pixels) + size_t(cinfo.next_scanline) * stride;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        return Bytes(out, out + outSize);
    }
};

// RGB rows (width x height) as a baseline JPEG (4:2:0) at `quality`, with
// `app0` first as CompressOwner::start places it.
inline Bytes compress_rgb(const std::vector<uint8_t>& rgb, int width, int height, int quality,
                          const Bytes* app0) {
    CompressOwner c(width, height);
    c.cinfo.input_components = 3;
    c.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c.cinfo);
    jpeg_set_quality(&c.cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
    c.start(app0);
    return c.finish(rgb.data());
}

}  // namespace camsim
