// The colour line writer: level-shifted Y, Cb, Cr samples (stored + 128) to blue-green-red bytes,
// blue = L(Y + trunc(1.772 Cb)), green = L(Y + trunc(-0.34414 Cb) + trunc(-0.71414 Cr)),
// red = L(Y + trunc(1.402 Cr)), L limiting to 0..255. Chroma is read at x >> sx (replicated).
#pragma once

#include <cstdint>

namespace qvjpeg {

// The fastest routine of the processor (chosen once) and the scalar definition; both give the
// same bytes.
void colour_line(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int width, int sx_cb,
                 int sx_cr);
void colour_line_scalar(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out, int width,
                        int sx_cb, int sx_cr);

}  // namespace qvjpeg
