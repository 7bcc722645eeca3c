// CQVBLC: backlight compensation of a tile's decoded 24-bit BGR pictures in place, keeping one
// library context for the current picture size and parameters and rebuilding only what
// changed; and the level record a tile hands it, taken from the settings file's parameter sets.
//
// One context per picture size; a changed range or strength rebuilds the table only, the same
// parameters nothing; output memory only grows; every failure leaves the pixels.
// BlcLevelFromSettings picks level 1..4 of the camera type's set: "BLC_KX-2008" for type 15,
// "BLC_KX-300" for type 11 (the settings file's name for the KX-R3 family's section), else "BLC".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nvr/viewer/video/blc/blc.h"

class nvr_ClientSettings;

// What a tile hands to CQVBLC::Process: strengths in thousandths (1000 neutral), the share
// ccpn/ccpd of local-brightness levels that get extra gain, the gain cap in thousandths (0:
// 63000). The minimum gain is carried and has no effect.
struct CQVBLCLevel {
    int32_t enabled = 0;
    int32_t g0 = 0;
    int32_t g1 = 0;
    int16_t ccpn = 0;
    int16_t ccpd = 0;
    int32_t min_gain = 0;
    int32_t max_gain = 0;
};

// The record of backlight level 0..4 for a camera of the given server type: level 0 (or one
// outside 0..4) is off; 1..4 copy the Low, Med, High, Extreme row of the type's parameter set
// ("BLC_KX-2008" for type 15, the KX-R3 family's "BLC_KX-R3" / "BLC_KX-300" for type 11, "BLC"
// otherwise) with enabled 1.
CQVBLCLevel BlcLevelFromSettings(const nvr_ClientSettings& settings, int32_t level, uint32_t camera_type);

// No lock of its own: its owner serialises the calls (the decode thread and the UI thread of a
// tile never run Process on one object at once).
class CQVBLC {
  public:
    // What was rebuilt since construction (a test hook).
    struct RebuildCounts {
        int32_t contexts = 0;  // blc_Create: no context yet or another size
        int32_t ranges = 0;    // blc_SetRange
        int32_t tables = 0;    // blc_SetStrength
    };

    CQVBLC();
    virtual ~CQVBLC();
    CQVBLC(const CQVBLC&) = delete;
    CQVBLC& operator=(const CQVBLC&) = delete;

    // Compensates the picture (rows of width x 3 bytes rounded up to 4) in place. False when
    // anything failed (a side outside 64..800, a library error, a range the library had to
    // adjust): the pixels are then unchanged.
    [[nodiscard]] bool Process(int32_t width, int32_t height, uint8_t* pixels, const CQVBLCLevel& level);
    // Forgets the size and parameters and frees the context (the output memory stays).
    void Reset();

    const RebuildCounts& rebuild_counts() const { return counts_; }
    // Bytes of output memory held: grows to the largest picture seen, never shrinks.
    size_t output_capacity() const { return output_.size(); }

  private:
    bool Prepare(int32_t width, int32_t height, const CQVBLCLevel& level);
    bool SetRange(const CQVBLCLevel& level);
    bool SetStrength(const CQVBLCLevel& level);
    void FreeContext();

    int32_t width_ = 0, height_ = 0;
    int32_t g0_ = -1, g1_ = -1;
    uint16_t ccpn_ = 0xFFFF, ccpd_ = 256;
    int32_t min_gain_ = 0, max_gain_ = 0;
    BLC_Context* context_ = nullptr;
    BLC_ImageDesc desc_{};
    BLC_Buffer in_{};
    BLC_Buffer out_{};
    std::vector<uint8_t> output_;
    RebuildCounts counts_;
};
