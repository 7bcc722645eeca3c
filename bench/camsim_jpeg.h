// The simulator's camera-like VGA frames, and the plain libjpeg-turbo decode the viewer
// benchmarks measure themselves against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "sim/media.h"

namespace nvrbench {

// The simulator's camera view at 640 x 480 with its camera segment, as a camera sends it at
// quality code 3 (70, 4:2:0, about 42 KB): its 30 distinct pictures, the car once round.
inline const std::vector<std::vector<uint8_t>>& camsim_vga_frames() {
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> f;
        camsim::KxSegment kx;
        camsim::JpegForm view;
        view.cameraView = true;
        for (uint32_t i = 0; i < camsim::kCameraViewPictures; ++i)
            f.push_back(camsim::jpeg_test_frame(640, 480, i, 70, &kx, view));
        return f;
    }();
    return frames;
}

// Decodes a frame at 1/denom into pixels (grown as needed), rows packed in the
// colour space's pixel size, the first `at` bytes left out. A baseline passes
// SaJpegRowsOffset (sa_jpeg_errors.h) there, in a buffer made large enough
// before: libjpeg-turbo streams rows that start on a 16-byte boundary to memory,
// slower on a busy machine, and where a buffer lands would otherwise decide.
inline void libjpeg_decode(const std::vector<uint8_t>& frame, unsigned denom, J_COLOR_SPACE space,
                           std::vector<uint8_t>& pixels, size_t at = 0) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, frame.data(), (unsigned long)frame.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    cinfo.out_color_space = space;
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    if (pixels.size() < at + stride * cinfo.output_height) pixels.resize(at + stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + at + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

}  // namespace nvrbench
