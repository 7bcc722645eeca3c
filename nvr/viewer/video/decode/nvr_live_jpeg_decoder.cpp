// A tile's reused libjpeg-turbo decompressor.
//
// libjpeg-turbo reports errors through a callback that must not return; it jumps back (longjmp)
// into DecodeBands, which keeps nothing with a destructor in its frame (the strip is sized before
// the jump is set), so the jump skips no clean-up. After an error the decompressor is reset with
// jpeg_abort_decompress and serves the next frame.
#include "nvr/viewer/video/decode/nvr_live_jpeg_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "nvr/viewer/foundation/slate/sa_jpeg_errors.h"

namespace {

// Rows decoded before they are handed on: a strip of a 320-pixel picture is 20 KB.
constexpr int32_t kLiveStripRows = 16;
// The largest side a slate picture is decoded at.
constexpr int32_t kLiveMaxSide = 8192;

}  // namespace

struct nvr_LiveJpegDecoder::State {
    jpeg_decompress_struct cinfo;
    SaJpegErrors err;
    bool made = false;
};

namespace {

bool MakeDecompressor(jpeg_decompress_struct& cinfo, SaJpegErrors& err) {
    std::memset(&cinfo, 0, sizeof cinfo);
    SaInitJpegErrors(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kSaJpegMaxCodecMemory;
    return true;
}

// The tables a frame does not define stay in a reused decompressor from the frames before, where
// a fresh one (SaJpeg's) has none or the standard ones: before each header the kept tables are
// marked (a Huffman table's unused count of 0-bit codes, a quantisation table's first value, which
// a table read from a frame sets), and a frame that uses a marked one is left to SaJpeg.
void MarkKeptTables(jpeg_decompress_struct& cinfo) {
    for (int i = 0; i < NUM_QUANT_TBLS; ++i)
        if (JQUANT_TBL* q = cinfo.quant_tbl_ptrs[i]) q->quantval[0] = 0;
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        if (JHUFF_TBL* h = cinfo.dc_huff_tbl_ptrs[i]) h->bits[0] = 1;
        if (JHUFF_TBL* h = cinfo.ac_huff_tbl_ptrs[i]) h->bits[0] = 1;
    }
}

// A baseline frame of one interleaved scan whose tables it defines itself.
bool UsesOwnTables(const jpeg_decompress_struct& cinfo) {
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.comps_in_scan != cinfo.num_components) return false;
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
        const jpeg_component_info& comp = cinfo.comp_info[ci];
        const JQUANT_TBL* q = comp.quant_tbl_no >= 0 && comp.quant_tbl_no < NUM_QUANT_TBLS
                                  ? cinfo.quant_tbl_ptrs[comp.quant_tbl_no]
                                  : nullptr;
        if (!q || q->quantval[0] == 0) return false;
    }
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
        const jpeg_component_info* comp = cinfo.cur_comp_info[i];
        if (!comp || comp->dc_tbl_no < 0 || comp->dc_tbl_no >= NUM_HUFF_TBLS || comp->ac_tbl_no < 0 ||
            comp->ac_tbl_no >= NUM_HUFF_TBLS)
            return false;
        const JHUFF_TBL* dc = cinfo.dc_huff_tbl_ptrs[comp->dc_tbl_no];
        const JHUFF_TBL* ac = cinfo.ac_huff_tbl_ptrs[comp->ac_tbl_no];
        if (!dc || !ac || dc->bits[0] != 0 || ac->bits[0] != 0) return false;
    }
    return true;
}

// `strip` holds `strip_rows` rows of the picture's width.
bool DecodeBands(jpeg_decompress_struct& cinfo, SaJpegErrors& err, const uint8_t* data, size_t length,
                 int32_t reduction, int32_t width, int32_t height, uint8_t* strip, int32_t strip_rows,
                 JSAMPROW* rows, const nvr_LiveJpegDecoder::Band& band, bool* started) {
    if (setjmp(err.jump)) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    MarkKeptTables(cinfo);
    jpeg_mem_src(&cinfo, data, (unsigned long)length);
    jpeg_read_header(&cinfo, TRUE);
    if (!UsesOwnTables(cinfo)) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(reduction);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_calc_output_dimensions(&cinfo);
    if (int32_t(cinfo.output_width) != width || int32_t(cinfo.output_height) != height) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    const int32_t stride = width * 4;
    for (int32_t k = 0; k < strip_rows; ++k) rows[k] = strip + ptrdiff_t(k) * stride;
    while (cinfo.output_scanline < cinfo.output_height) {
        const auto first = int32_t(cinfo.output_scanline);
        int32_t got = 0;
        while (got < strip_rows && cinfo.output_scanline < cinfo.output_height)
            got += int32_t(jpeg_read_scanlines(&cinfo, rows + got, JDIMENSION(strip_rows - got)));
        *started = true;
        if (!band(strip, stride, first, got)) {
            jpeg_abort_decompress(&cinfo);
            return false;
        }
    }
    // Every row is there; what follows the picture (its end marker) is not read.
    jpeg_abort_decompress(&cinfo);
    return true;
}

}  // namespace

nvr_LiveJpegDecoder::nvr_LiveJpegDecoder() : state_(std::make_unique<State>()) {
    state_->made = MakeDecompressor(state_->cinfo, state_->err);
}

nvr_LiveJpegDecoder::~nvr_LiveJpegDecoder() {
    if (state_->made) jpeg_destroy_decompress(&state_->cinfo);
}

int32_t nvr_LiveJpegDecoder::Reduction(int32_t jpeg_width, int32_t jpeg_height, int32_t target_width,
                                       bool full_size) {
    int32_t c = 1;
    if (target_width >= 0)
        while (c < 8 && int64_t(jpeg_width) >= int64_t(target_width) * c * 2) c *= 2;
    if (jpeg_width == 640 && jpeg_height == 240 && !full_size) c = 1;
    return c;
}

bool nvr_LiveJpegDecoder::Decode(const uint8_t* data, size_t length, int32_t reduction, int32_t width,
                                 int32_t height, const Band& band, bool* started, Bands bands) {
    bool ignored = false;
    if (!started) started = &ignored;
    *started = false;
    if (!state_->made || !data || length == 0 || (reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8) ||
        width <= 0 || height <= 0 || width > kLiveMaxSide || height > kLiveMaxSide || !band)
        return false;
    // The strip's rows start where libjpeg-turbo writes them through the cache (sa_jpeg_errors.h).
    const int32_t strip_rows = bands == Bands::kWholePicture ? height : kLiveStripRows;
    const size_t strip = size_t(width) * 4 * size_t(strip_rows) + kSaJpegRowsSlack;
    if (strip_.size() < strip) strip_.resize(strip);
    if (rows_.size() < size_t(strip_rows)) rows_.resize(size_t(strip_rows));
    return DecodeBands(state_->cinfo, state_->err, data, length, reduction, width, height,
                       strip_.data() + SaJpegRowsOffset(strip_.data()), strip_rows, rows_.data(), band, started);
}
