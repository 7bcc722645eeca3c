// CQVBLC: the backlight compensation filter of the tiles, and the level records of the
// settings file's parameter sets.
#include "nvr/viewer/video/decode/cqv_blc.h"

#include <cstring>

#include "nvr/viewer/foundation/nvr_client_settings.h"

// Levels count from 1, so level 1 reads record 0 of the camera type's set. A level outside 1 to
// kNvrBlcLevels returns the default record, without enabled being set here.
CQVBLCLevel BlcLevelFromSettings(const nvr_ClientSettings& settings, int32_t level, uint32_t camera_type) {
    CQVBLCLevel out;
    if (level < 1 || level > kNvrBlcLevels) return out;
    const nvr_BlcParams& p = settings.Blc[BlcSetForCameraType(camera_type)][level - 1];
    out.enabled = 1;
    out.g0 = p.g0.load();
    out.g1 = p.g1.load();
    out.ccpn = p.ccpn.load();
    out.ccpd = p.ccpd.load();
    out.min_gain = p.min_gain.load();
    out.max_gain = p.max_gain.load();
    return out;
}

namespace {

// Bytes per 24-bit row, rounded up to a multiple of 4: width 101 gives 304.
size_t stride_of(int32_t width) { return (size_t(width) * 3 + 3) & ~size_t(3); }

}  // namespace

CQVBLC::CQVBLC() { Reset(); }

CQVBLC::~CQVBLC() { Reset(); }

void CQVBLC::FreeContext() {
    if (context_ != nullptr) (void)blc_Free(context_);
    context_ = nullptr;
}

// output_ keeps its memory; only the context, the remembered parameters and the descriptors go
// back to their start values.
void CQVBLC::Reset() {
    width_ = height_ = 0;
    g0_ = g1_ = -1;
    ccpn_ = 0xFFFF;
    ccpd_ = 256;
    FreeContext();
    desc_ = BLC_ImageDesc{0, 0, 0, 0, 0, 0, BLC_KIND_WHOLE, BLC_LAYOUT_BGR, 8};
    in_ = BLC_Buffer{nullptr, 0, BLC_BUFFER_MEMORY};
    out_ = BLC_Buffer{nullptr, 0, BLC_BUFFER_MEMORY};
}

bool CQVBLC::SetRange(const CQVBLCLevel& level) {
    ccpn_ = uint16_t(level.ccpn);
    ccpd_ = uint16_t(level.ccpd);
    min_gain_ = level.min_gain;
    max_gain_ = level.max_gain;
    const BLC_Range range{ccpn_, ccpd_, uint32_t(max_gain_), uint32_t(min_gain_)};
    ++counts_.ranges;
    // An adjusted range (BLC_ADJUSTED) is not what the level asked for: no compensation.
    if (blc_SetRange(context_, &range) != BLC_OK) {
        // Without a context the next Prepare takes the full path. If it were kept, the values
        // stored above would match the same level and the refused setting would pass as ready.
        FreeContext();
        return false;
    }
    // A new range always sets the strength again too, so Prepare needs only one call for both.
    return SetStrength(level);
}

bool CQVBLC::SetStrength(const CQVBLCLevel& level) {
    g0_ = level.g0;
    g1_ = level.g1;
    ++counts_.tables;
    // Zero and negative strengths are refused before the cast, which would turn -1 into
    // 4294967295.
    if (g0_ <= 0 || g1_ <= 0 || blc_SetStrength(context_, uint32_t(g0_), uint32_t(g1_), 8) != BLC_OK) {
        FreeContext();
        return false;
    }
    return true;
}

// Does the least work that makes the context fit: nothing for an unchanged size and level,
// SetStrength for new g0 or g1, SetRange for new range values, and a new context for another size
// or after a failure.
bool CQVBLC::Prepare(int32_t width, int32_t height, const CQVBLCLevel& level) {
    if (context_ != nullptr && width == width_ && height == height_) {
        // The level is narrowed to 16 bits as SetRange stores it; otherwise a value such as 65537,
        // stored as 1, would look changed on every call.
        if (uint16_t(level.ccpn) != ccpn_ || uint16_t(level.ccpd) != ccpd_ || level.min_gain != min_gain_ ||
            level.max_gain != max_gain_)
            return SetRange(level);
        if (level.g0 == g0_ && level.g1 == g1_) return true;
        return SetStrength(level);
    }
    FreeContext();
    // Sizes the library refuses are refused before any memory is taken for them.
    if (width < BLC_MIN_SIDE || width > BLC_MAX_SIDE || height < BLC_MIN_SIDE || height > BLC_MAX_SIDE) return false;
    const size_t bytes = stride_of(width) * size_t(height);
    // The buffer only grows, so going back to a smaller size allocates nothing.
    if (output_.size() < bytes) output_.resize(bytes);
    width_ = width;
    height_ = height;
    desc_ = BLC_ImageDesc{uint16_t(width), uint16_t(height), 0, 0, 0, 0, BLC_KIND_WHOLE, BLC_LAYOUT_BGR, 8};
    context_ = blc_Create(&desc_, nullptr, 0);
    if (context_ == nullptr) return false;
    ++counts_.contexts;
    return SetRange(level);
}

// Filters the picture in place. pixels must hold height rows of the padded stride, since that many
// bytes are written back.
bool CQVBLC::Process(int32_t width, int32_t height, uint8_t* pixels, const CQVBLCLevel& level) {
    if (pixels == nullptr || !Prepare(width, height, level)) return false;
    in_.data = pixels;
    out_.data = output_.data();
    if (blc_Analyze(context_, &in_, &desc_, nullptr, 0) != BLC_OK) return false;
    if (blc_Apply(context_, &in_, &out_, &desc_, nullptr, 0) != BLC_OK) return false;
    // The result goes to output_ first and is copied back only after both library calls succeed.
    std::memcpy(pixels, output_.data(), stride_of(width) * size_t(height));
    return true;
}
