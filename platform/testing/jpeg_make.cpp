// Test JPEGs made with libjpeg-turbo, and libjpeg-turbo as the reference reader.
#include "platform/testing/jpeg_make.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
// clang-format on

// libjpeg-turbo exports its zig-zag table, declared in a header it does not install.
extern "C" const int jpeg_natural_order[];

namespace jpegtest {

namespace {

// Draws repeatable test pictures, encodes pixels or ready-made DCT coefficients as JPEG, reads
// JPEGs back as pixels, coefficients or frame facts, and scores image pairs by PSNR. libjpeg's
// default error handler ends the process, so the codec functions install on_error, which jumps
// back to the setjmp of the running function; that function then cleans up and returns false or an
// empty buffer. The library only knows the address of mgr, so mgr must stay the first member for
// the cast back to ErrorJump to work. StreamDecoder keeps one decompressor across images, whereas
// the free functions build and destroy their own.
struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit never returns. The jump is valid only while the function that
// called setjmp is still running.
void on_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}
// Drops the library's messages. Warnings about recoverable damage do not go through on_error, so a
// reader can still return true after one.
void on_message(j_common_ptr) {}

}  // namespace

// Same arguments, same bytes: a diagonal gradient with small steps and noise, plus an optional
// square. A size of 0 draws no square, and a square reaching past the border is simply cut off.
Bytes picture(int width, int height, int components, uint32_t seed, int sx, int sy, int size,
              int noise_span) {
    Bytes px(size_t(width) * size_t(height) * size_t(components));
    uint32_t r = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Advances once per pixel even without noise, wrapping modulo 2^32.
            r = r * 1664525u + 1013904223u;
            // The low bits of such a generator repeat quickly, so they are shifted out. A span of
            // 9 gives -4..4, a span of 8 gives -4..3; the components of a pixel share the value.
            const int noise = noise_span > 0 ? int((r >> 8) % uint32_t(noise_span)) - noise_span / 2 : 0;
            const bool in_square = size > 0 && x >= sx && x < sx + size && y >= sy && y < sy + size;
            for (int c = 0; c < components; ++c) {
                // The wrap at 256 adds hard edges. In a 64x64 picture, x = y = 32 and c = 1 give
                // 127 + 64 + 60 + 30 = 281, stored as 25 before noise.
                int v = (x * 255 / width + y * 128 / height + c * 60 + ((x / 7 + y / 5) % 3) * 30) % 256;
                v += noise;
                // Replaces the noisy value, giving 243..250 in the first component and 23..30 in
                // the others. The texture is counted from the square's corner, so it moves along
                // with the square.
                if (in_square) v = (c == 0 ? 250 : 30) - ((x - sx) ^ (y - sy)) % 8;
                px[(size_t(y) * size_t(width) + size_t(x)) * size_t(components) + size_t(c)] =
                    uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    return px;
}

// The noise seed is separate from the object position, so two frames can differ in noise alone, in
// object position alone, or in both.
Bytes room_scene(int w, int h, int ox, int oy, int noise, uint32_t noise_seed) {
    Bytes px(size_t(w) * size_t(h) * 3);
    uint32_t r = noise_seed;
    // Used for both directions, so the object is square: 91 pixels at width 640.
    const int object = w / 7;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            r = r * 1664525u + 1013904223u;
            const int n = noise > 0 ? int((r >> 8) % uint32_t(noise + 1)) - noise / 2 : 0;
            // A grid of 8 by 4 tiles, alternately raised by 40, over a vertical ramp. The
            // brightest result, 219 plus 24 for the last component, stays below 255 until noise is
            // added.
            int base = 60 + y * 120 / h + ((x * 8 / w + y * 4 / h) % 2) * 40;
            // A flat area inside the scene: at 640x480 it covers x 201..419 from y 301 down. The
            // object is tested afterwards and so covers it.
            if (y > h * 5 / 8 && x > w * 5 / 16 && x < w * 21 / 32) base = 180;
            const bool in = x >= ox && x < ox + object && y >= oy && y < oy + object;
            for (int c = 0; c < 3; ++c) {
                const int v = (in ? 40 + c * 10 : base + c * 12) + n;
                px[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    return px;
}

// The generator starts from a fixed value, so the size alone determines the picture.
Bytes camera_scene(int width, int height) {
    Bytes rgb(size_t(width) * size_t(height) * 3);
    uint32_t r = 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            r = r * 1664525u + 1013904223u;
            const int noise = int((r >> 16) % 7) - 3;
            const double fx = double(x) / width, fy = double(y) / height;
            int base[3] = {int(90 + 60 * fy + 40 * std::sin(6 * fx)),
                           int(110 + 50 * std::cos(4 * fy + 2 * fx)), int(140 - 70 * fy)};
            // Boxes are 80x60 tiles whose column plus row index divides by 5; stripes are confined
            // to the lower right quarter.
            const bool box = (x / 80 + y / 60) % 5 == 0, stripes = x > width / 2 && y > height / 2;
            for (int c = 0; c < 3; ++c) {
                int value = base[c] + noise;
                // Order matters: a box discards gradient and noise, but the stripes still darken
                // it, so its first component drops from 40 to 5.
                if (box) value = 40 + 50 * c;
                if (stripes && ((x + y) / 3) % 2) value -= 35;
                rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] =
                    uint8_t(std::clamp(value, 0, 255));
            }
        }
    return rgb;
}

// Expects interleaved rows without padding, width * height * components bytes in total. A library
// error yields an empty result.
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
    // The library allocates and enlarges this buffer itself. Pointer and size are final only after
    // jpeg_finish_compress, and the buffer is the caller's to free.
    jpeg_mem_dest(&cinfo, &mem, &mem_size);
    cinfo.image_width = JDIMENSION(o.width);
    cinfo.image_height = JDIMENSION(o.height);
    cinfo.input_components = o.components;
    cinfo.in_color_space = o.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Derives its defaults from the input colour space, which must be set first, and overwrites
    // the other parameters, so every option is applied after it.
    jpeg_set_defaults(&cinfo);
    // Stores RGB without conversion to YCbCr. The call also resets the marker flags and sampling
    // factors, so it has to precede the lines that set them.
    if (o.components == 3 && o.store_rgb) jpeg_set_colorspace(&cinfo, JCS_RGB);
    // An unset option keeps the library's choice for the colour space.
    if (o.jfif) cinfo.write_JFIF_header = *o.jfif ? TRUE : FALSE;
    if (o.adobe) cinfo.write_Adobe_marker = *o.adobe ? TRUE : FALSE;
    // With baseline on, quantiser steps are limited to 255, which matters at low quality settings.
    jpeg_set_quality(&cinfo, o.quality, o.baseline ? TRUE : FALSE);
    cinfo.density_unit = UINT8(o.density_unit);
    cinfo.X_density = UINT16(o.x_density);
    cinfo.Y_density = UINT16(o.y_density);
    // Factors are relative to the largest one: 2x2 here with 1x1 chroma halves the chroma in both
    // directions and makes an MCU of 16x16 pixels.
    cinfo.comp_info[0].h_samp_factor = o.h;
    cinfo.comp_info[0].v_samp_factor = o.v;
    for (int c = 1; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = o.chroma_h;
        cinfo.comp_info[c].v_samp_factor = o.chroma_v;
    }
    cinfo.optimize_coding = o.optimize ? TRUE : FALSE;
    cinfo.arith_code = o.arithmetic ? TRUE : FALSE;
    cinfo.restart_interval = unsigned(o.restart_interval);
    // Builds its scan script from the component count and colour space, so those must be settled
    // by now.
    if (o.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers are accepted only between the start of compression and the first scanline. A
    // payload above 65533 bytes does not fit a marker and raises an error.
    for (const Segment& seg : o.segments)
        jpeg_write_marker(&cinfo, seg.marker, seg.payload.data(), unsigned(seg.payload.size()));
    const int stride = o.width * o.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        // The library's row type is not const, but the compressor only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[size_t(cinfo.next_scanline) * size_t(stride)]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(mem, mem + mem_size);
    std::free(mem);
    return out;
}

// Decodes the entropy-coded data of the whole file but stops short of the inverse DCT, so it tests
// the bit stream without producing pixels.
bool entropy_decode(const Bytes& jpeg) {
    // Zeroed so that the error path can call destroy even if creation fails: destroy releases
    // nothing while the memory manager pointer is null.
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
    const bool read = jpeg_read_coefficients(&cinfo) != nullptr;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return read;
}

// Delivers the first component only: blocks row by row, 64 quantised values each, in row-major and
// not zig-zag order. After a failure, out may be partly filled.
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
    // Rounds up to a multiple of the sampling factor: 5 block rows with factor 2 become 6.
    const int h = int((y.height_in_blocks + JDIMENSION(y.v_samp_factor) - 1) / JDIMENSION(y.v_samp_factor)) *
                  y.v_samp_factor;
    // A lone component is not interleaved, so its size in blocks is taken without padding.
    out->w = cinfo.num_components == 1 ? int(y.width_in_blocks) : w;
    out->h = cinfo.num_components == 1 ? int(y.height_in_blocks) : h;
    out->values.assign(size_t(out->w) * size_t(out->h) * 64, 0);
    for (int row = 0; row < out->h; ++row) {
        // Asks for one block row at a time, read-only; the pointer is good only until the next
        // access.
        JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), coef[0],
                                                            JDIMENSION(row), 1, FALSE);
        for (int col = 0; col < out->w; ++col) {
            for (int k = 0; k < 64; ++k) {
                out->values[(size_t(row) * size_t(out->w) + size_t(col)) * 64 + size_t(k)] = rows[0][col][k];
            }
        }
    }
    // Finishing releases the coefficient arrays, so the copy above has to be complete.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Maps a zig-zag position, 0..63, to its row-major index: position 2 gives 8, the first value of
// the second row.
int natural_order(int k) {
    return jpeg_natural_order[k];
}

// Parses the headers only, up to the first scan, so damage in the image data after that goes
// unnoticed.
bool read_frame(const Bytes& jpeg, FrameInfo* out) {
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
    out->width = int(cinfo.image_width);
    out->height = int(cinfo.image_height);
    out->precision = cinfo.data_precision;
    out->components = cinfo.num_components;
    out->progressive = cinfo.progressive_mode;
    out->arithmetic = cinfo.arith_code;
    // Keeps details of at most four components, while out->components still reports the full
    // count.
    for (int i = 0; i < cinfo.num_components && i < 4; ++i)
        out->component[i] = {cinfo.comp_info[i].component_id, cinfo.comp_info[i].h_samp_factor,
                             cinfo.comp_info[i].v_samp_factor, cinfo.comp_info[i].quant_tbl_no};
    jpeg_destroy_decompress(&cinfo);
    return true;
}

struct StreamDecoder::State {
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
};

// Creates the decompressor once; coefficients() and pixels() then reuse it in any order, which
// tests reuse after both good and broken streams.
StreamDecoder::StreamDecoder() : state_(new State) {
    state_->cinfo.err = jpeg_std_error(&state_->err.mgr);
    state_->err.mgr.error_exit = on_error;
    state_->err.mgr.output_message = on_message;
    jpeg_create_decompress(&state_->cinfo);
}

StreamDecoder::~StreamDecoder() {
    // Must come before the delete, as the library's memory is reached through cinfo inside the
    // state.
    jpeg_destroy_decompress(&state_->cinfo);
    delete state_;
}

bool StreamDecoder::coefficients(const Bytes& jpeg) {
    jpeg_decompress_struct& cinfo = state_->cinfo;
    // Armed anew in each call, because a jump target saved by an earlier call belongs to a
    // function that has returned.
    if (setjmp(state_->err.jump)) {
        // Abort drops the current image but keeps the decompressor, so the next call can start on
        // another stream.
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    const bool read = jpeg_read_coefficients(&cinfo) != nullptr;
    jpeg_finish_decompress(&cinfo);
    return read;
}

// Uses the library's default colours and scale. On failure, out may already be resized and partly
// filled.
bool StreamDecoder::pixels(const Bytes& jpeg, Bytes* out) {
    jpeg_decompress_struct& cinfo = state_->cinfo;
    if (setjmp(state_->err.jump)) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output size is settled by jpeg_start_decompress, so it is read only after that.
    const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    out->resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->data() + size_t(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool decode(const Bytes& jpeg, const DecodeOptions& o, Image* out) {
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
    // These settings belong between the two calls: reading the header resets them to defaults, and
    // starting the decoder fixes them.
    cinfo.dct_method = o.islow ? JDCT_ISLOW : JDCT_IFAST;
    cinfo.do_fancy_upsampling = o.fancy_upsampling ? TRUE : FALSE;
    // Scaled sizes round up, so 1/2 of a width of 641 gives 321; the image therefore takes its
    // size from the output fields.
    cinfo.scale_num = unsigned(o.scale_num);
    cinfo.scale_denom = unsigned(o.scale_denom);
    switch (o.out) {
        // Leaves the library's choice, such as RGB for a YCbCr file and grey for a grayscale one.
        // A conversion the library lacks ends in the error path.
        case DecodeOptions::Out::kDefault:
            break;
        case DecodeOptions::Out::kRgb:
            cinfo.out_color_space = JCS_RGB;
            break;
        case DecodeOptions::Out::kBgr:
            cinfo.out_color_space = JCS_EXT_BGR;
            break;
        case DecodeOptions::Out::kGrey:
            cinfo.out_color_space = JCS_GRAYSCALE;
            break;
        case DecodeOptions::Out::kYcbcr:
            cinfo.out_color_space = JCS_YCbCr;
            break;
    }
    jpeg_start_decompress(&cinfo);
    out->width = int(cinfo.output_width);
    out->height = int(cinfo.output_height);
    out->channels = cinfo.output_components;
    const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    out->pixels.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &out->pixels[size_t(cinfo.output_scanline) * stride];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

namespace {

int max_factor(const CoefficientPicture& p, bool vertical) {
    int m = 1;
    for (const auto& c : p.components) m = std::max(m, vertical ? c.v : c.h);
    return m;
}

}  // namespace

// Whole MCUs: the picture's MCU count times the component's factor.
int blocks_wide(const CoefficientPicture& p, int c) {
    const int hmax = max_factor(p, false);
    // Rounds up to whole MCUs: width 100 with a largest factor of 2 needs 7 MCUs of 16 pixels, so
    // a component with factor 2 gets 14 blocks and one with factor 1 gets 7.
    const int mcus = (p.width + 8 * hmax - 1) / (8 * hmax);
    return p.components.size() == 1 ? (p.width + 7) / 8 : mcus * p.components[size_t(c)].h;
}

int blocks_high(const CoefficientPicture& p, int c) {
    const int vmax = max_factor(p, true);
    const int mcus = (p.height + 8 * vmax - 1) / (8 * vmax);
    // A lone component ignores its factor: height 100 gives 13 block rows, where MCU padding with
    // factor 2 would give 14.
    return p.components.size() == 1 ? (p.height + 7) / 8 : mcus * p.components[size_t(c)].v;
}

// Writes the given coefficients as they are, with no DCT or quantising. Each component must supply
// 64 quantiser steps and 64 values for every block counted by blocks_wide and blocks_high, padding
// included.
Bytes compress_coefficients(const CoefficientPicture& p) {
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
    const int n = int(p.components.size());
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &mem_size);
    cinfo.image_width = JDIMENSION(p.width);
    cinfo.image_height = JDIMENSION(p.height);
    cinfo.input_components = n;
    cinfo.in_color_space = n == 1 ? JCS_GRAYSCALE : (p.store_rgb ? JCS_RGB : JCS_YCbCr);
    jpeg_set_defaults(&cinfo);
    if (n == 3 && p.store_rgb) jpeg_set_colorspace(&cinfo, JCS_RGB);
    cinfo.optimize_coding = p.optimize ? TRUE : FALSE;
    cinfo.restart_interval = unsigned(p.restart_interval);
    std::vector<jvirt_barray_ptr> arrays(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        jpeg_component_info& comp = cinfo.comp_info[c];
        comp.h_samp_factor = p.components[size_t(c)].h;
        comp.v_samp_factor = p.components[size_t(c)].v;
        // Each component gets a table slot of its own, replacing the defaults, so components may
        // differ in their steps.
        comp.quant_tbl_no = c;
        JQUANT_TBL* q = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&cinfo));
        for (int k = 0; k < 64; ++k) q->quantval[k] = p.components[size_t(c)].quant[size_t(k)];
        // Marks the table as not yet written, so that it goes into the file.
        q->sent_table = FALSE;
        cinfo.quant_tbl_ptrs[c] = q;
        // Only reserves the array; memory exists after realize_virt_arrays. The last argument is
        // the number of block rows reachable at once, one MCU row's worth for this component.
        arrays[size_t(c)] = (*cinfo.mem->request_virt_barray)(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, TRUE, JDIMENSION(blocks_wide(p, c)),
            JDIMENSION(blocks_high(p, c)), JDIMENSION(comp.v_samp_factor));
    }
    (*cinfo.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&cinfo));
    for (int c = 0; c < n; ++c) {
        const int bw = blocks_wide(p, c), bh = blocks_high(p, c);
        for (int row = 0; row < bh; ++row) {
            JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                arrays[size_t(c)], JDIMENSION(row), 1, TRUE);
            for (int col = 0; col < bw; ++col)
                for (int k = 0; k < 64; ++k)
                    rows[0][col][k] = p.components[size_t(c)]
                                          .blocks[(size_t(row) * size_t(bw) + size_t(col)) * 64 + size_t(k)];
        }
    }
    // Only registers the arrays. They are encoded during jpeg_finish_compress, so both the arrays
    // and this vector must live until then.
    jpeg_write_coefficients(&cinfo, arrays.data());
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(mem, mem + mem_size);
    std::free(mem);
    return out;
}

// Peak is 255, for 8-bit samples. A difference of 1 in every sample gives about 48.1 dB; equal or
// empty input returns 99, as the formula would divide by zero.
double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0 || n == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

double psnr(const Image& a, const Image& b) {
    // A differing byte count scores 0 instead of reading past the shorter image.
    if (a.pixels.size() != b.pixels.size()) return 0;
    return psnr(a.pixels.data(), b.pixels.data(), a.pixels.size());
}

// Finds the worst square, as a whole-image score dilutes local damage: an 8x8 area off by 16
// scores about 24 dB alone but 44 dB within an otherwise equal 80x80 image. The area must be
// positive or the loops do not advance.
double min_area_psnr(const Image& a, const Image& b, int area) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return 0;
    double lowest = 99;
    const size_t stride = size_t(a.width) * size_t(a.channels);
    for (int y0 = 0; y0 < a.height; y0 += area)
        for (int x0 = 0; x0 < a.width; x0 += area) {
            double sum = 0;
            size_t n = 0;
            for (int y = y0; y < std::min(a.height, y0 + area); ++y)
                for (size_t i = size_t(x0) * size_t(a.channels);
                     i < size_t(std::min(a.width, x0 + area)) * size_t(a.channels); ++i) {
                    const double d =
                        double(a.pixels[size_t(y) * stride + i]) - double(b.pixels[size_t(y) * stride + i]);
                    sum += d * d;
                    // Counted, not computed, because areas at the right and bottom borders may be
                    // smaller.
                    ++n;
                }
            // Equal areas are skipped, so identical images keep the starting value of 99.
            if (sum > 0) lowest = std::min(lowest, 10 * std::log10(255.0 * 255.0 * double(n) / sum));
        }
    return lowest;
}

}  // namespace jpegtest
