// Tables the JPEG standard fixes: the zig-zag scan order and the example quantisation tables
// of Annex K (luminance K.1, chrominance K.2), both in zig-zag order.
#pragma once

#include <cstdint>

namespace qvjpeg {

// Natural (row-major) position of zig-zag position k; 16 extra entries of 63 let a corrupt run
// that passes the end land on the last coefficient instead of outside the block.
extern const uint8_t kZigzagToNatural[80];
extern const uint8_t kQuantK1[64];
extern const uint8_t kQuantK2[64];

}  // namespace qvjpeg
