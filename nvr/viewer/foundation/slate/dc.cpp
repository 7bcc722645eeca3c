// The device context's mapping and its saved states.
#include "nvr/viewer/foundation/slate/dc.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

// Keeps the mapping between logical and device units together with the drawing state, and a stack
// of saved copies of both. Setters answer the value they replace, so a caller can put it back. The
// mapping mode must be set before the extents, which are accepted only under the anisotropic
// mapping.
int32_t Dc::Scale(int32_t value, int32_t numerator, int32_t denominator) {
    if (numerator == denominator || denominator == 0) return value;
    // The product of two 32-bit values needs 64 bits; the result is clamped on the way back.
    int64_t num = int64_t(value) * numerator;
    int64_t den = denominator;
    if (den < 0) {
        num = -num;
        den = -den;
    }
    // Division truncates towards zero, so negatives are rounded by magnitude: 7 x 1 / 2 gives 4
    // and -7 x 1 / 2 gives -4.
    const int64_t q = num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
    return int32_t(std::clamp<int64_t>(q, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int Dc::SetMapMode(int mode) {
    if (mode != SA_MM_TEXT && mode != SA_MM_ANISOTROPIC) return 0;
    const int previous = std::exchange(state_.mapMode, mode);
    if (mode == SA_MM_TEXT) {
        state_.windowExt = {1, 1};
        state_.viewportExt = {1, 1};
    }
    return previous;
}

SaSize Dc::SetWindowExt(SaSize extent) {
    const SaSize previous = state_.windowExt;
    // One zero component refuses the whole extent, which keeps zero divisors out of the scaling in
    // both directions.
    if (state_.mapMode == SA_MM_ANISOTROPIC && extent.cx != 0 && extent.cy != 0) state_.windowExt = extent;
    return previous;
}

SaSize Dc::SetViewportExt(SaSize extent) {
    const SaSize previous = state_.viewportExt;
    if (state_.mapMode == SA_MM_ANISOTROPIC && extent.cx != 0 && extent.cy != 0) state_.viewportExt = extent;
    return previous;
}

SaPoint Dc::SetWindowOrg(SaPoint p) {
    return std::exchange(state_.windowOrg, p);
}

SaPoint Dc::SetViewportOrg(SaPoint p) {
    return std::exchange(state_.viewportOrg, p);
}

SaPoint Dc::OffsetViewportOrg(int32_t dx, int32_t dy) {
    return SetViewportOrg(state_.viewportOrg + SaPoint{dx, dy});
}

int Dc::SaveDC() {
    saved_.push_back(state_);
    return int(saved_.size());
}

void Dc::RestoreDC(int level) {
    if (saved_.empty()) return;
    // Levels count from 1, and restoring one also drops those saved after it. With three saved, -1
    // picks level 3 and leaves two, while level 1 leaves none; 0 or a level above 3 changes
    // nothing.
    size_t at = level < 0 ? saved_.size() : size_t(level);
    if (at == 0 || at > saved_.size()) return;
    state_ = saved_[at - 1];
    saved_.resize(at - 1);
}

int Dc::SetBkMode(int mode) {
    return std::exchange(state_.bkMode, mode);
}

int Dc::SetROP2(int rop) {
    return std::exchange(state_.rop2, rop);
}

SaColor Dc::SetTextColor(SaColor color) {
    return std::exchange(state_.textColor, color);
}

SaColor Dc::SetBkColor(SaColor color) {
    return std::exchange(state_.bkColor, color);
}

SaFont Dc::SelectFont(const SaFont& font) {
    return std::exchange(state_.font, font);
}
