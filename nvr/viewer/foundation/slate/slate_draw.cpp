// Rounding and gradient fills.
#include "nvr/viewer/foundation/slate/slate_draw.h"

#include <cmath>
#include <numbers>

#include "nvr/viewer/foundation/slate/dc.h"

// Rounds picture coordinates and paints gradients as a run of solid strips, each one unit thick.
// Both fills use the rectangle's height or width as the step count and take each strip's colour
// from the same helper, so they differ only in direction.
int32_t SaRound(double x) {
    const double f = std::floor(x);
    return int32_t(f) + (x - f >= 0.5 ? 1 : 0);
}

namespace {

// The colour of step i of n between two colours.
SaColor GradientStep(int32_t i, int32_t n, SaColor from, SaColor to) {
    // The sine changes fast at first and flattens towards the end: with n = 4, step 2 gives f =
    // 0.707, so a channel going from 0 to 200 is already at 141.
    const double f = std::sin(i * std::numbers::pi / 2 / n);
    auto channel = [f](uint8_t a, uint8_t b) { return uint8_t(int(a + f * (int(b) - int(a)))); };
    return SaRgb(channel(SaRed(from), SaRed(to)), channel(SaGreen(from), SaGreen(to)),
                 channel(SaBlue(from), SaBlue(to)));
}

}  // namespace

void SaFillVerticalGradient(Dc& dc, const SaRect& r, SaColor top, SaColor bottom) {
    const int32_t n = r.Height();
    // An empty rectangle never enters the loop, so GradientStep never divides by n = 0.
    for (int32_t i = 0; i < n; ++i)
        dc.FillSolidRect(SaRect{r.left, r.top + i, r.right, r.top + i + 1}, GradientStep(i, n, top, bottom));
}

void SaFillHorizontalGradient(Dc& dc, const SaRect& r, SaColor left, SaColor right) {
    const int32_t n = r.Width();
    for (int32_t i = 0; i < n; ++i)
        dc.FillSolidRect(SaRect{r.left + i, r.top, r.left + i + 1, r.bottom}, GradientStep(i, n, left, right));
}
