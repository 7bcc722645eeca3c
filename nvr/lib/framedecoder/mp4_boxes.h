// Reading MP4 boxes out of a block held in memory, and the decoder-specific information of an
// esds box, found by walking its descriptors (7-bit continuation lengths).
#pragma once

#include <cstddef>
#include <cstdint>

namespace framedecoder::playback {

constexpr uint32_t BoxType(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

struct BoxHeader {
    uint32_t type = 0;
    size_t size = 0;                // the whole box, header included
    const uint8_t* data = nullptr;  // the payload behind the 8-byte header
    size_t dataSize = 0;
};

// The box at the start of [p, p + available): false when fewer than 8 bytes are there or its
// size is below 8 or runs past them.
[[nodiscard]] bool ReadBoxHeader(const uint8_t* p, size_t available, BoxHeader& box);

// The decoder-specific information inside an esds payload (version and flags first): false
// when a descriptor is malformed, runs past its parent or the information is missing.
[[nodiscard]] bool FindDecoderSpecificInfo(const uint8_t* data, size_t size, const uint8_t*& info,
                                           size_t& length);

}  // namespace framedecoder::playback
