// The backlight compensation entry points: the context block and its level geometry, the
// range and the gain table, the analysis (first stage and the three brightness scales) and the
// apply pass.
#include "nvr/viewer/video/blc/blc.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "nvr/viewer/video/blc/blc_planes.h"

namespace {

// Rescales each pixel's brightness by a gain looked up from its own luma and from the brightness
// around it at three scales. blc_Create places the planes and tables in one block behind the
// context. blc_SetStrength builds the gain table from the limits that blc_SetRange stored, so a
// new range takes effect only at the next blc_SetStrength. blc_Analyze fills the brightness planes
// from a picture, and blc_Apply refuses to run until both table and planes are ready. The table
// serves many pictures, but the planes describe the last one analysed. The context has no locking.
constexpr uint32_t kMagic = 0x44414220;
constexpr uint32_t kVersion = 0x10004;
constexpr size_t kAlign = 64;
constexpr uint32_t kDefaultStrength = 1000;

// Each level is derived from the one before. A 640 x 480 region gives r = 2, a plane of 320 x 240,
// v = 8, cells of 40 x 30, D = 2, blocks of 20 x 15 and a coarse grid of 16 x 12.
struct Geometry {
    int W = 0, H = 0;      // the region
    int r = 1, log2r = 0;  // decimation
    int a = 0, b = 0;      // a' x b'
    int v = 0;             // cell size
    int w = 0, A = 0;      // cells
    int D = 0;             // block of cells
    int E = 0, F = 0;      // blocks
    int h = 0, l = 0;      // coarse grid
    bool landscape = true;
};

// Byte sizes of the context's parts, each rounded up to 64, so parts laid end to end all start
// aligned and the total is a multiple of 64.
struct Layout {
    size_t header = 0, plane = 0, cells = 0, blocks = 0, grid = 0, curves = 0, table = 0, rows = 0, total = 0;
};

}  // namespace

// Sits at the start of the block that its own pointers lead into, so a byte copy of it would still
// point into the old block. The members need no destructor, which lets blc_Free release the memory
// directly.
struct BLC_Context {
    uint32_t magic;
    uint32_t version;
    void* owned_block;  // null when the caller supplied the memory
    void (*first_stage)(BLC_Context*, const uint8_t* region, size_t stride);
    void (*apply)(const BLC_Context*, const uint8_t* src, uint8_t* dst, size_t stride);
    BLC_ImageDesc desc;
    Geometry geo;
    // S is the raw decimated luma, G0 its smoothed form; U1 and U2 are the cell and coarse grids
    // brought up to the same size, so one index serves all three planes in apply.
    uint16_t *S, *G0, *U1, *U2;  // a' x b'
    uint16_t *C1, *G1;           // w x A
    uint16_t* C2;                // E x F
    uint16_t *C2s, *G2;          // h x l
    double* curve_a;             // 256
    double* curve_b;             // 256
    // Row is the surrounding brightness and column the pixel's own luma, both 0 to 255.
    uint16_t* table;             // 256 x 256
    const uint16_t** rows;       // 256 row pointers into the table
    uint32_t g0, g1;
    uint16_t ccpn, ccpd;
    uint32_t max_gain, min_gain;
    // Set by blc_SetStrength and not cleared by blc_SetRange, so the old table stays in use until
    // the strength is set again.
    bool table_ready;
    // Cleared at the start of each analysis and set only at its end.
    bool planes_ready;
};

namespace {

size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
// Rows are padded to a multiple of 4 bytes: a width of 641 takes 1923 bytes and a stride of 1924.
size_t stride_of(const BLC_ImageDesc& d) { return (size_t(d.width) * 3 + 3) & ~size_t(3); }
int ceil_div(int a, int b) { return (a + b - 1) / b; }
// Gives 1 for 0 as well, so callers that must treat 0 differently test for it themselves.
int pow2_floor(int m) {
    int p = 1;
    while (p * 2 <= m) p *= 2;
    return p;
}
// min(long side div 16, short side div 12)
int grid_fit(int x, int y) { return x >= y ? std::min(x / 16, y / 12) : std::min(y / 16, x / 12); }

int32_t check_side(int side) {
    if (side < BLC_MIN_SIDE) return BLC_ERR_TOO_SMALL;
    if (side > BLC_MAX_SIDE) return BLC_ERR_TOO_LARGE;
    return BLC_OK;
}

// Checks a descriptor and gives its region's size.
int32_t check_desc(const BLC_ImageDesc* d, int* W, int* H) {
    if (d == nullptr) return BLC_ERR_ARGUMENT;
    for (int side : {int(d->width), int(d->height)})
        if (int32_t rc = check_side(side); rc != BLC_OK) return rc;
    if (d->bits_per_sample != 8 || d->layout != BLC_LAYOUT_BGR || d->kind != BLC_KIND_WHOLE) return BLC_ERR_ARGUMENT;
    // The start must lie inside the picture before the remaining size is worked out below.
    if (d->x >= d->width || d->y >= d->height) return BLC_ERR_ARGUMENT;
    // A region size of 0 means "up to the edge": width 640 with x = 100 gives 540. The result must
    // itself pass the side limits, which also bound the row scratch arrays.
    const int w = d->region_width ? d->region_width : d->width - d->x;
    const int h = d->region_height ? d->region_height : d->height - d->y;
    if (d->x + w > d->width || d->y + h > d->height) return BLC_ERR_ARGUMENT;
    for (int side : {w, h})
        if (int32_t rc = check_side(side); rc != BLC_OK) return rc;
    *W = w;
    *H = h;
    return BLC_OK;
}

// Compares the fields as given, not the region they describe: a region_width of 0 differs from the
// same width spelled out, so callers must pass the form used at creation.
bool same_desc(const BLC_ImageDesc& a, const BLC_ImageDesc& b) {
    return a.width == b.width && a.height == b.height && a.x == b.x && a.y == b.y &&
           a.region_width == b.region_width && a.region_height == b.region_height && a.kind == b.kind &&
           a.layout == b.layout && a.bits_per_sample == b.bits_per_sample;
}

// The level geometry of a W x H region; false for sizes the levels do not support.
bool make_geometry(int W, int H, Geometry* g) {
    g->W = W;
    g->H = H;
    g->landscape = W >= H;
    // Counts how often 320 x 240, turned to match the region, fits into it. The rounding down to a
    // power of two lets apply find plane rows by shifting.
    const int m = g->landscape ? std::min(W / 320, H / 240) : std::min(H / 320, W / 240);
    g->r = m == 0 ? 1 : pow2_floor(m);
    g->log2r = g->r == 1 ? 0 : g->r == 2 ? 1 : g->r == 4 ? 2 : 3;
    g->a = ceil_div(W, g->r);
    g->b = ceil_div(H, g->r);
    const int u = grid_fit(g->a, g->b);
    // The cell size shrinks with the plane so that at least 32 x 24 cells remain: a fit of 16
    // means 256 x 192 samples and 8-sample cells, a fit of 4 means 64 x 48 and 2-sample cells.
    // Below 4 the region is refused.
    g->v = u >= 16 ? 8 : u >= 8 ? 4 : u >= 4 ? 2 : 0;
    if (g->v == 0) return false;
    g->w = ceil_div(g->a, g->v);
    g->A = ceil_div(g->b, g->v);
    const int mm = grid_fit(g->w, g->A);
    if (mm == 0) return false;
    // The fit is taken on the cells, so the blocks still number at least 16 x 12, turned for
    // portrait.
    g->D = std::min(8, pow2_floor(mm));
    g->E = ceil_div(g->w, g->D);
    g->F = ceil_div(g->A, g->D);
    const int E = g->E, F = g->F;
    if ((E == 16 && F == 12) || (E == 12 && F == 16)) {
        g->h = E;
        g->l = F;
    } else if (g->landscape) {
        // Keeps the shape of E x F while neither side falls below 16 or 12. For 22 x 18 blocks,
        // 744 exceeds 682, so h is 16 and l is 598 / 44 = 13; 20 x 15 ties at 819 and gives 16 x
        // 12.
        if (16384 / E <= 12288 / F) {
            g->h = (24 * E + F) / (2 * F);
            g->l = 12;
        } else {
            g->h = 16;
            g->l = (32 * F + E) / (2 * E);
        }
    } else {
        if (16384 / F <= 12288 / E) {
            g->h = 12;
            g->l = (24 * F + E) / (2 * E);
        } else {
            g->h = (32 * E + F) / (2 * F);
            g->l = 16;
        }
    }
    return g->h > 0 && g->l > 0;
}

Layout make_layout(const Geometry& g) {
    Layout L;
    L.header = round_up(sizeof(BLC_Context));
    L.plane = round_up(size_t(g.a) * size_t(g.b) * sizeof(uint16_t));
    L.cells = round_up(size_t(g.w) * size_t(g.A) * sizeof(uint16_t));
    L.blocks = round_up(size_t(g.E) * size_t(g.F) * sizeof(uint16_t));
    L.grid = round_up(size_t(g.h) * size_t(g.l) * sizeof(uint16_t));
    L.curves = round_up(2 * 256 * sizeof(double));
    L.table = round_up(256 * 256 * sizeof(uint16_t));
    L.rows = round_up(256 * sizeof(const uint16_t*));
    // The factors must match the take calls in blc_Create: four planes, two cell grids, one block
    // grid and two coarse grids. A part added there without a change here would run past the
    // block.
    L.total = L.header + 4 * L.plane + 2 * L.cells + L.blocks + 2 * L.grid + L.curves + L.table + L.rows;
    return L;
}

// The bytes are blue, green, red and the weights add up to 1024, so the sum is 1024 x luma, at
// most 261120 for white.
inline uint32_t luma_sum(const uint8_t* p) { return 601u * p[1] + 306u * p[2] + 117u * p[0]; }

// First stage, layout 0: 16 x luma of each pixel (r = 1) or of each r x r block (r = 2).
BLC_VECTOR_CLONES void first_stage_bgr1(BLC_Context* c, const uint8_t* region, size_t stride) {
    const Geometry& g = c->geo;
    for (int y = 0; y < g.H; ++y) {
        const uint8_t* p = region + size_t(y) * stride;
        uint16_t* s = c->S + size_t(y) * size_t(g.a);
        // Dividing by 64 instead of 1024 keeps four fraction bits: white becomes 4080, which is 16
        // x 255.
        for (int x = 0; x < g.W; ++x, p += 3) s[x] = uint16_t((luma_sum(p) + 32) >> 6);
    }
}

// The pixels' luma sums of a row go to a scratch row first (a pass the compiler turns into
// vector code), then pairs of them are added up.
BLC_VECTOR_CLONES void first_stage_bgr2(BLC_Context* c, const uint8_t* region, size_t stride) {
    const Geometry& g = c->geo;
    const int W = g.W, H = g.H, a = g.a, b = g.b;
    const int pairs = W / 2;  // whole 2 x 2 blocks across
    uint32_t l0[BLC_MAX_SIDE], l1[BLC_MAX_SIDE];
    for (int py = 0; py < b; ++py) {
        const uint8_t* r0 = region + size_t(2 * py) * stride;
        // With an odd height the last plane row has one picture row under it, and reading r1 there
        // would go past the region.
        const bool two_rows = 2 * py + 1 < H;
        const uint8_t* r1 = r0 + stride;
        uint16_t* s = c->S + size_t(py) * size_t(a);
        for (int x = 0; x < W; ++x) l0[x] = luma_sum(r0 + 3 * x);
        if (two_rows) {
            for (int x = 0; x < W; ++x) l1[x] = luma_sum(r1 + 3 * x);
            for (int px = 0; px < pairs; ++px)
                s[px] = uint16_t((l0[2 * px] + l0[2 * px + 1] + l1[2 * px] + l1[2 * px + 1] + 128) >> 8);
            // An odd width leaves a column of single pixels, so two sums are averaged instead of
            // four. The shift drops from 8 to 7 to keep the 16 x luma scale.
            if (pairs < a) s[pairs] = uint16_t((l0[2 * pairs] + l1[2 * pairs] + 64) >> 7);
        } else {
            for (int px = 0; px < pairs; ++px) s[px] = uint16_t((l0[2 * px] + l0[2 * px + 1] + 64) >> 7);
            if (pairs < a) s[pairs] = uint16_t((l0[2 * pairs] + 32) >> 6);
        }
    }
}

inline uint8_t clamp_byte(int32_t v) { return v <= 0 ? 0 : v > 255 ? 255 : uint8_t(v); }

// Apply, layout 0: the luma scaled by g/1024 and the colour difference by (g + 1024)/2048.
// For each channel C: ((Y(g - 1024) + C(g + 1024)) >> 1) + 512) >> 10, which with arithmetic
// shifts equals (Y(g - 1024) + C(g + 1024) + 1024) >> 11. Per row, in passes the compiler can
// turn into vector code where the lookups allow: the lumas; the gains (the table rows of a
// plane row's samples found once per plane row); the three bytes of each pixel. The row
// scratch (about 15 KB) is on the stack.
BLC_VECTOR_CLONES void apply_bgr(const BLC_Context* c, const uint8_t* src, uint8_t* dst, size_t stride) {
    const int W = c->geo.W, H = c->geo.H, shift = c->geo.log2r, a = c->geo.a;
    const uint16_t* const table = c->table;
    uint32_t r0[BLC_MAX_SIDE], r1[BLC_MAX_SIDE], r2[BLC_MAX_SIDE];  // row offsets into the table
    uint16_t luma[BLC_MAX_SIDE];
    int32_t gain[BLC_MAX_SIDE];
    int plane_y = -1;
    for (int y = 0; y < H; ++y) {
        // With r = 2 two picture rows share a plane row, so the offsets are worked out on the
        // first and reused on the second.
        if ((y >> shift) != plane_y) {
            plane_y = y >> shift;
            const size_t at = size_t(plane_y) * size_t(a);
            const uint16_t *g0 = c->G0 + at, *u1 = c->U1 + at, *u2 = c->U2 + at;
            for (int px = 0; px < a; ++px) {
                // Dropping the four fraction bits gives the row number and the shift by 8
                // multiplies it by 256 entries: a sample of 1600 is row 100, offset 25600. Samples
                // must stay below 4096 to remain in the table.
                r0[px] = uint32_t(g0[px] >> 4) << 8;
                r1[px] = uint32_t(u1[px] >> 4) << 8;
                r2[px] = uint32_t(u2[px] >> 4) << 8;
            }
        }
        const uint8_t* p = src + size_t(y) * stride;
        uint8_t* q = dst + size_t(y) * stride;
        // The whole row's luma is taken before any byte of it is written, which allows src and dst
        // to be the same picture.
        for (int x = 0; x < W; ++x) luma[x] = uint16_t((luma_sum(p + 3 * x) + 512) >> 10);
        if (shift == 0) {
            for (int x = 0; x < W; ++x) {
                const uint32_t Y = luma[x];
                // Each scale contributes a third of the gain, so the plain sum is the total in
                // 1/1024.
                gain[x] = int32_t(table[r0[x] + Y]) + table[r1[x] + Y] + table[r2[x] + Y];
            }
        } else {  // r = 2: one plane sample for each pair of pixels, its three rows read once
            const int pairs = W >> 1;
            for (int px = 0; px < pairs; ++px) {
                const uint16_t *t0 = table + r0[px], *t1 = table + r1[px], *t2 = table + r2[px];
                const uint32_t Y0 = luma[2 * px], Y1 = luma[2 * px + 1];
                gain[2 * px] = int32_t(t0[Y0]) + t1[Y0] + t2[Y0];
                gain[2 * px + 1] = int32_t(t0[Y1]) + t1[Y1] + t2[Y1];
            }
            // The last pixel of an odd width has a plane sample to itself, at index pairs, because
            // a was rounded up.
            if (W & 1) {
                const uint32_t Y = luma[W - 1];
                gain[W - 1] = int32_t(table[r0[pairs] + Y]) + table[r1[pairs] + Y] + table[r2[pairs] + Y];
            }
        }
        for (int x = 0; x < W; ++x) {
            // The luma part is shared by the three channels. With luma 100, gain 2048 and a
            // channel of 120, b is 103424 and f is 3072, so the result is 472064 >> 11 = 230: luma
            // doubled to 200 plus the difference of 20 scaled by 1.5.
            const int32_t b = int32_t(luma[x]) * (gain[x] - 1024) + 1024, f = gain[x] + 1024;
            q[3 * x] = clamp_byte((b + int32_t(p[3 * x]) * f) >> 11);
            q[3 * x + 1] = clamp_byte((b + int32_t(p[3 * x + 1]) * f) >> 11);
            q[3 * x + 2] = clamp_byte((b + int32_t(p[3 * x + 2]) * f) >> 11);
        }
    }
}

bool is_context(const BLC_Context* c) { return c != nullptr && c->magic == kMagic && c->version == kVersion; }

// Curve(x, n): (k/(n-1))^x, entry 0 only for negative x, the last entry 1.
void make_curve(double x, int n, double* out) {
    // The last entry is tested first so that n = 1 never divides by zero. For negative x entry 0
    // takes the value of entry 1, since zero to a negative power is infinite.
    for (int k = 0; k < n; ++k) {
        if (k == n - 1)
            out[k] = 1.0;
        else if (k == 0)
            out[k] = x < 0 ? std::pow(1.0 / double(n - 1), x) : 0.0;
        else
            out[k] = std::pow(double(k) / double(n - 1), x);
    }
}

uint8_t* region_start(const BLC_Buffer* b, const BLC_ImageDesc& d) {
    return static_cast<uint8_t*>(b->data) + b->offset + stride_of(d) * d.y + size_t(d.x) * 3;
}

bool is_memory(const BLC_Buffer* b) {
    return b != nullptr && b->data != nullptr &&
           (b->kind == BLC_BUFFER_MEMORY || b->kind == BLC_BUFFER_MEMORY_ALT);
}

// The checks every per-picture call makes, in order: context, descriptor, equal to creation.
int32_t check_call(const BLC_Context* c, const BLC_ImageDesc* d) {
    if (!is_context(c)) return BLC_ERR_ARGUMENT;
    int W = 0, H = 0;
    // Validates the descriptor before comparing it, so a null one is refused here; W and H are not
    // needed further.
    if (int32_t rc = check_desc(d, &W, &H); rc != BLC_OK) return rc;
    return same_desc(*d, c->desc) ? BLC_OK : BLC_ERR_ARGUMENT;
}

const char* const kUnknownName = "BLC_UNKNOWN";

}  // namespace

extern "C" {

// The macro turns each entry of BLC_RESULTS into one comparison, so codes added to that list get
// their name here and their text in blc_ResultMessage. BLC_ADJUSTED is tested separately.
const char* blc_ResultName(int32_t result) {
#define BLC_RESULT_NAME_(name, value, text) \
    if (result == (value)) return #name;
    BLC_RESULTS(BLC_RESULT_NAME_)
#undef BLC_RESULT_NAME_
    if (result == BLC_ADJUSTED) return "BLC_ADJUSTED";
    return kUnknownName;
}

const char* blc_ResultMessage(int32_t result) {
#define BLC_RESULT_TEXT_(name, value, text) \
    if (result == (value)) return text;
    BLC_RESULTS(BLC_RESULT_TEXT_)
#undef BLC_RESULT_TEXT_
    if (result == BLC_ADJUSTED) return "a range value was adjusted";
    return "unknown result";
}

uint32_t blc_ContextSize(const BLC_ImageDesc* desc) {
    int W = 0, H = 0;
    Geometry g;
    if (check_desc(desc, &W, &H) != BLC_OK || !make_geometry(W, H, &g)) return 0;
    // The extra 63 bytes let blc_Create align a buffer that starts at any address. A refused
    // descriptor gives 0.
    return uint32_t(make_layout(g).total + kAlign - 1);
}

BLC_Context* blc_Create(const BLC_ImageDesc* desc, void* work, uint32_t work_size) {
    int W = 0, H = 0;
    Geometry g;
    if (check_desc(desc, &W, &H) != BLC_OK || !make_geometry(W, H, &g)) return nullptr;
    const Layout L = make_layout(g);
    void* owned = nullptr;
    uint8_t* base = nullptr;
    // A null pointer or a size of 0 selects an allocation owned by the context.
    if (work != nullptr && work_size != 0) {
        void* p = work;
        size_t space = work_size;
        // Fails when the space left after moving up to a 64-byte boundary is less than the total,
        // which a buffer of blc_ContextSize bytes avoids.
        if (std::align(kAlign, L.total, p, space) == nullptr) return nullptr;
        base = static_cast<uint8_t*>(p);
    } else {
        owned = std::aligned_alloc(kAlign, L.total);
        if (owned == nullptr) return nullptr;
        base = static_cast<uint8_t*>(owned);
    }
    auto* c = new (base) BLC_Context{};
    c->magic = kMagic;
    c->version = kVersion;
    c->owned_block = owned;
    c->first_stage = g.r == 1 ? first_stage_bgr1 : first_stage_bgr2;
    c->apply = apply_bgr;
    c->desc = *desc;
    c->geo = g;
    uint8_t* p = base + L.header;
    // Hands out consecutive pieces of the block; the sizes are already rounded, so each piece
    // starts aligned.
    auto take = [&p](size_t n) {
        uint8_t* q = p;
        p += n;
        return q;
    };
    c->S = reinterpret_cast<uint16_t*>(take(L.plane));
    c->G0 = reinterpret_cast<uint16_t*>(take(L.plane));
    c->U1 = reinterpret_cast<uint16_t*>(take(L.plane));
    c->U2 = reinterpret_cast<uint16_t*>(take(L.plane));
    c->C1 = reinterpret_cast<uint16_t*>(take(L.cells));
    c->G1 = reinterpret_cast<uint16_t*>(take(L.cells));
    c->C2 = reinterpret_cast<uint16_t*>(take(L.blocks));
    c->C2s = reinterpret_cast<uint16_t*>(take(L.grid));
    c->G2 = reinterpret_cast<uint16_t*>(take(L.grid));
    c->curve_a = reinterpret_cast<double*>(take(L.curves));
    // One curves piece holds both curves of 256 doubles, so only one take is made for them.
    c->curve_b = c->curve_a + 256;
    c->table = reinterpret_cast<uint16_t*>(take(L.table));
    c->rows = reinterpret_cast<const uint16_t**>(take(L.rows));
    for (int i = 0; i < 256; ++i) c->rows[i] = c->table + 256 * i;
    c->g0 = c->g1 = kDefaultStrength;
    c->ccpn = c->ccpd = 1;
    c->max_gain = BLC_MAX_GAIN_LIMIT;
    c->min_gain = 0;
    return c;
}

int32_t blc_SetRange(BLC_Context* ctx, const BLC_Range* range) {
    if (!is_context(ctx) || range == nullptr || range->ccpd == 0) return BLC_ERR_ARGUMENT;
    int32_t rc = BLC_OK;
    ctx->ccpn = range->ccpn;
    ctx->ccpd = range->ccpd;
    // A fraction above one becomes 1/1 and is reported as adjusted, which keeps the curve length
    // in blc_SetStrength at 256 or less.
    if (range->ccpn > range->ccpd) {
        ctx->ccpn = ctx->ccpd = 1;
        rc = BLC_ADJUSTED;
    }
    ctx->max_gain = range->max_gain;
    // 0 asks for the limit and is not reported as an adjustment; a value above the limit is cut to
    // it and is.
    if (range->max_gain == 0) {
        ctx->max_gain = BLC_MAX_GAIN_LIMIT;
    } else if (range->max_gain > BLC_MAX_GAIN_LIMIT) {
        ctx->max_gain = BLC_MAX_GAIN_LIMIT;
        rc = BLC_ADJUSTED;
    }
    ctx->min_gain = range->min_gain;
    return rc;
}

int32_t blc_SetStrength(BLC_Context* ctx, uint32_t g0, uint32_t g1, uint32_t bits_per_sample) {
    if (!is_context(ctx) || g0 == 0 || g1 == 0 || bits_per_sample != 8) return BLC_ERR_ARGUMENT;
    if (ctx->table == nullptr || ctx->curve_a == nullptr) return BLC_ERR_BUFFER;
    ctx->g0 = g0;
    ctx->g1 = g1;
    double* A = ctx->curve_a;
    double* B = ctx->curve_b;
    // A strength of 1000 gives exponent 0 and a flat curve of ones after entry 0; 2000 gives -0.5,
    // which lifts dark values most; 500 gives 1, a straight ramp.
    make_curve(1000.0 / g0 - 1.0, 256, A);
    // Only the first ccpn/ccpd of the rows follow the g1 curve: 1/2 gives 128 entries, and rows
    // 128 to 255 get 1.0. With ccpn = 0 all rows are 1.0.
    const int n = int((uint32_t(ctx->ccpn) * 256u) / ctx->ccpd);
    const int nb = std::min(n, 256);
    if (nb > 0) make_curve(1000.0 / g1 - 1.0, nb, B);
    for (int k = nb; k < 256; ++k) B[k] = 1.0;
    // max_gain is in thousandths, so 4000 caps the factor at 4.
    const double cap = double(ctx->max_gain) * 0.001;
    for (int i = 0; i < 256; ++i) {
        uint16_t* row = ctx->table + 256 * i;
        for (int j = 0; j < 256; ++j) {
            double c = B[i] * A[j];
            // Keeps the scaled luma at 255 or less: a factor of 1.5 at j = 200 would give 300 and
            // is cut to 1.275. Column 0 never gets here, so there is no division by zero.
            if (c * j > 255.0) c = 255.0 / j;
            c = std::min(c, cap);
            // Stores a third of the factor in 1/1024, because apply adds three entries: a factor
            // of 1 is stored as 341 and sums to 1023. A factor of 192 or more would not fit 16
            // bits.
            row[j] = uint16_t(c * 341.3333333333333 + 0.5);
        }
    }
    ctx->table_ready = true;
    return BLC_OK;
}

int32_t blc_Analyze(BLC_Context* ctx, const BLC_Buffer* in, const BLC_ImageDesc* desc, void*, int32_t) {
    if (int32_t rc = check_call(ctx, desc); rc != BLC_OK) return rc;
    if (!is_memory(in)) return BLC_ERR_ARGUMENT;
    // Cleared before the planes are overwritten, so an analysis that fails halfway leaves
    // blc_Apply refusing instead of mixing two pictures.
    ctx->planes_ready = false;
    const Geometry& g = ctx->geo;
    ctx->first_stage(ctx, region_start(in, *desc), stride_of(*desc));
    blc_detail::smooth(ctx->S, ctx->G0, g.a, g.b);
    // The means are taken from S, not from the smoothed G0, and the blocks likewise from C1, so
    // smoothing does not pile up from scale to scale.
    if (int32_t rc = blc_detail::box_mean(ctx->S, g.a, g.b, g.v, ctx->C1); rc != BLC_OK) return rc;
    blc_detail::smooth(ctx->C1, ctx->G1, g.w, g.A);
    if (int32_t rc = blc_detail::box_mean(ctx->C1, g.w, g.A, g.D, ctx->C2); rc != BLC_OK) return rc;
    const uint16_t* coarse = ctx->C2;
    // When the blocks already have the grid's size they are used directly and C2s is left
    // unwritten.
    if (g.h != g.E || g.l != g.F) {
        if (blc_detail::shrink(ctx->C2, g.E, g.F, ctx->C2s, g.h, g.l) != BLC_OK) return BLC_ERR_LEVEL_SIZE;
        coarse = ctx->C2s;
    }
    blc_detail::smooth(coarse, ctx->G2, g.h, g.l);
    blc_detail::upsample(ctx->G1, g.w, g.A, ctx->U1, g.a, g.b);
    blc_detail::upsample(ctx->G2, g.h, g.l, ctx->U2, g.a, g.b);
    ctx->planes_ready = true;
    return BLC_OK;
}

int32_t blc_Apply(BLC_Context* ctx, const BLC_Buffer* in, BLC_Buffer* out, const BLC_ImageDesc* desc, void*,
                  int32_t) {
    if (int32_t rc = check_call(ctx, desc); rc != BLC_OK) return rc;
    if (!is_memory(in) || !is_memory(out)) return BLC_ERR_ARGUMENT;
    // Needs one blc_SetStrength and a completed blc_Analyze, in either order.
    if (!ctx->table_ready || !ctx->planes_ready) return BLC_ERR_BUFFER;
    const size_t stride = stride_of(*desc);
    const uint8_t* src_pic = static_cast<const uint8_t*>(in->data) + in->offset;
    uint8_t* dst_pic = static_cast<uint8_t*>(out->data) + out->offset;
    const size_t bytes = stride * desc->height;
    const uintptr_t s0 = reinterpret_cast<uintptr_t>(src_pic), d0 = reinterpret_cast<uintptr_t>(dst_pic);
    // Separate copying would overwrite input not yet read, so the picture is moved as a whole and
    // then changed in place.
    if (s0 == d0 || (s0 < d0 + bytes && d0 < s0 + bytes)) {
        // In place, or overlapping pictures: the input first becomes the output.
        if (src_pic != dst_pic) std::memmove(dst_pic, src_pic, bytes);
        ctx->apply(ctx, region_start(out, *desc), region_start(out, *desc), stride);
        return BLC_OK;
    }
    // Separate pictures: what lies outside the region is copied, the region written from the
    // input directly.
    const Geometry& g = ctx->geo;
    const size_t left = size_t(desc->x) * 3, inside = size_t(g.W) * 3;
    std::memcpy(dst_pic, src_pic, stride * desc->y);
    for (size_t y = desc->y; y < size_t(desc->y) + size_t(g.H); ++y) {
        const size_t row = stride * y;
        std::memcpy(dst_pic + row, src_pic + row, left);
        // Covers what lies right of the region and the row's padding, so the output matches the
        // input in every byte outside the region.
        std::memcpy(dst_pic + row + left + inside, src_pic + row + left + inside, stride - left - inside);
    }
    const size_t below = stride * (size_t(desc->y) + size_t(g.H));
    std::memcpy(dst_pic + below, src_pic + below, bytes - below);
    ctx->apply(ctx, region_start(in, *desc), region_start(out, *desc), stride);
    return BLC_OK;
}

int32_t blc_Free(BLC_Context* ctx) {
    if (!is_context(ctx)) return BLC_ERR_ARGUMENT;
    // Read before the memory goes. It is null for a caller's buffer, where free does nothing and
    // the caller keeps the memory.
    void* owned = ctx->owned_block;
    // Clearing the marks makes later calls on a context in the caller's own buffer fail with
    // BLC_ERR_ARGUMENT.
    ctx->magic = 0;
    ctx->version = 0;
    std::free(owned);
    return BLC_OK;
}

int32_t blc_GetGeometry(const BLC_Context* ctx, BLC_Geometry* out) {
    if (!is_context(ctx) || out == nullptr) return BLC_ERR_ARGUMENT;
    const Geometry& g = ctx->geo;
    *out = BLC_Geometry{uint16_t(g.W), uint16_t(g.H), uint16_t(g.r), uint16_t(g.a), uint16_t(g.b),
                        uint16_t(g.v), uint16_t(g.w), uint16_t(g.A), uint16_t(g.D), uint16_t(g.E),
                        uint16_t(g.F), uint16_t(g.h), uint16_t(g.l)};
    return BLC_OK;
}

int32_t blc_GetRange(const BLC_Context* ctx, BLC_Range* out) {
    if (!is_context(ctx) || out == nullptr) return BLC_ERR_ARGUMENT;
    *out = BLC_Range{ctx->ccpn, ctx->ccpd, ctx->max_gain, ctx->min_gain};
    return BLC_OK;
}

int32_t blc_GetGain(const BLC_Context* ctx, int32_t row, int32_t column) {
    // -1 cannot be mistaken for a gain, since entries are unsigned. The value returned is one
    // scale's third, so a factor of 1 reads as 341.
    if (!is_context(ctx) || !ctx->table_ready || row < 0 || row > 255 || column < 0 || column > 255) return -1;
    return ctx->rows[row][column];
}

}  // extern "C"
