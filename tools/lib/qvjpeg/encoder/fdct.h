// The encoder's integer forward DCT: eight times the orthonormal transform of level-shifted
// samples, columns then rows (12-bit constants); both in natural order.
#pragma once

#include <cstdint>

namespace qvjpeg {

// Through the fastest routine of the processor (chosen once), and the scalar definition; both
// give the same coefficients.
void fdct_8x8(const int16_t* in, int32_t* out);
void fdct_8x8_scalar(const int16_t* in, int32_t* out);

}  // namespace qvjpeg
