// The 36-byte picture format record exchanged by the decoder core's components,
// and the stride and image-size rules of its format codes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace framedecoder {

constexpr uint32_t kFormatNone = 0;
constexpr uint32_t kFormatPlanar420 = 83;   // Y, U, V; dimensions padded to 16
constexpr uint32_t kFormatPlanar420Vu = 339;
constexpr uint32_t kFormatPlanar12 = 530;
constexpr uint32_t kFormatDib24 = 2304;
constexpr uint32_t kFormatDib32 = 26880;
constexpr uint32_t kStreamKindMpeg4 = 1537;

struct VideoFormat {
    static constexpr size_t kSize = 36;
    std::array<uint8_t, 4> tag{'V', 'F', 'M', 'T'};
    uint32_t code = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t stride = 0;
    uint32_t reserved1 = 0;
    uint32_t size = 0;
    uint32_t rate = 0;  // frames per 100 seconds, 0 unknown
    uint32_t reserved2 = 0;
    uint32_t reserved3 = 0;

    // Sets the code and recomputes stride and size; an unknown code leaves both unchanged.
    void SetCode(uint32_t c);
    void SetDimensions(uint16_t w, uint16_t h);

    void Store(std::span<uint8_t, kSize> out) const;
    // Reads a record; false when fewer than 36 bytes are given.
    [[nodiscard]] static bool Load(std::span<const uint8_t> in, VideoFormat& out);

private:
    void Recompute();
};

}  // namespace framedecoder
