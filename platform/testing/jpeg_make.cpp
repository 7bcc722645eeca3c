// Test JPEGs made with libjpeg-turbo, and its coefficient reader as the oracle.
#include "jpeg_make.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace jpegtest {

namespace {

struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void on_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1); }
void on_message(j_common_ptr) {}

}  // namespace

Bytes picture(int width, int height, int components, uint32_t seed, int sx, int sy, int size, int noise_span) {
    Bytes px(size_t(width) * size_t(height) * size_t(components));
    uint32_t r = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            r = r * 1664525u + 1013904223u;
            const int noise = noise_span > 0 ? int((r >> 8) % uint32_t(noise_span)) - noise_span / 2 : 0;
            const bool in_square = size > 0 && x >= sx && x < sx + size && y >= sy && y < sy + size;
            for (int c = 0; c < components; ++c) {
                int v = (x * 255 / width + y * 128 / height + c * 60 + ((x / 7 + y / 5) % 3) * 30) % 256;
                v += noise;
                if (in_square) v = (c == 0 ? 250 : 30) - ((x - sx) ^ (y - sy)) % 8;
                px[(size_t(y) * size_t(width) + size_t(x)) * size_t(components) + size_t(c)] =
                    uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    return px;
}

Bytes compress(const Options& o, const Bytes& pixels) {
    jpeg_compress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    err.mgr.output_message = on_message;
    unsigned char* mem = nullptr;
    unsigned long mem_size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(mem);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &mem_size);
    cinfo.image_width = JDIMENSION(o.width);
    cinfo.image_height = JDIMENSION(o.height);
    cinfo.input_components = o.components;
    cinfo.in_color_space = o.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, o.quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = o.h;
    cinfo.comp_info[0].v_samp_factor = o.v;
    for (int c = 1; c < cinfo.num_components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    cinfo.optimize_coding = o.optimize ? TRUE : FALSE;
    cinfo.arith_code = o.arithmetic ? TRUE : FALSE;
    cinfo.restart_interval = unsigned(o.restart_interval);
    if (o.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const int stride = o.width * o.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[size_t(cinfo.next_scanline) * size_t(stride)]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(mem, mem + mem_size);
    std::free(mem);
    return out;
}

bool read_coefficients(const Bytes& jpeg, Coefficients* out) {
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    err.mgr.output_message = on_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* coef = jpeg_read_coefficients(&cinfo);
    const jpeg_component_info& y = cinfo.comp_info[0];
    // The array is padded to whole MCUs in interleaved scans.
    const int w = int((y.width_in_blocks + JDIMENSION(y.h_samp_factor) - 1) / JDIMENSION(y.h_samp_factor)) *
                  y.h_samp_factor;
    const int h = int((y.height_in_blocks + JDIMENSION(y.v_samp_factor) - 1) / JDIMENSION(y.v_samp_factor)) *
                  y.v_samp_factor;
    out->w = cinfo.num_components == 1 ? int(y.width_in_blocks) : w;
    out->h = cinfo.num_components == 1 ? int(y.height_in_blocks) : h;
    out->values.assign(size_t(out->w) * size_t(out->h) * 64, 0);
    for (int row = 0; row < out->h; ++row) {
        JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), coef[0],
                                                            JDIMENSION(row), 1, FALSE);
        for (int col = 0; col < out->w; ++col) {
            for (int k = 0; k < 64; ++k) {
                out->values[(size_t(row) * size_t(out->w) + size_t(col)) * 64 + size_t(k)] = rows[0][col][k];
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool decode_pixels(const Bytes& jpeg, Bytes* out) {
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    err.mgr.output_message = on_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    out->resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &(*out)[size_t(cinfo.output_scanline) * stride];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace jpegtest
