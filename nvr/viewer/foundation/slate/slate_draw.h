// Small drawing utilities of the slate framework: the rounding its
// pictures are placed with, and the two gradient fills of the camera list,
// event panel and layout windows.
#pragma once

#include <cstdint>

#include "nvr/viewer/foundation/slate/geometry.h"

class Dc;

// The integer nearest to x, halves rounded up: floor(x), plus 1 when the
// fraction is 0.5 or more.
int32_t SaRound(double x);

// Fills the rectangle one row at a time from `top` to `bottom`: row i of n
// gets start + sin(i * pi / 2 / n) * (end - start) in each of red, green and
// blue, truncated. Nothing for an empty rectangle.
void SaFillVerticalGradient(Dc& dc, const SaRect& r, SaColor top, SaColor bottom);
// The same column by column, from `left` to `right`.
void SaFillHorizontalGradient(Dc& dc, const SaRect& r, SaColor left, SaColor right);
