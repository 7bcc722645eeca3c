// The block tracker's arithmetic (see block_tracker_grid.h).
#include "nvr/viewer/config/controls/block_tracker_grid.h"

#include <algorithm>

namespace {

// v rounded down / up to a multiple of `step` (> 0), negative values included.
int32_t FloorTo(int32_t v, int32_t step) {
    // Integer division truncates toward zero, which is already up for negatives: -5 with step 8
    // gives q = 0, corrected to -1, so the result is -8.
    const int32_t q = v / step;
    return (q * step > v ? q - 1 : q) * step;
}

int32_t CeilTo(int32_t v, int32_t step) {
    // Mirror case: 5 with step 8 gives q = 0, corrected to 1, so 8; -5 gives 0 without correction.
    const int32_t q = v / step;
    return (q * step < v ? q + 1 : q) * step;
}

// a x b / c in 64 bits, truncating, as the 32-bit result it must be.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    return static_cast<int32_t>(int64_t(a) * b / c);
}

int32_t FloorDiv(int32_t v, int32_t d) {
    return FloorTo(v, d) / d;
}

}  // namespace

bool BlockTrackerGrid::SetBlockSize(int32_t cx, int32_t cy) {
    // A positive block keeps FloorTo and CeilTo from dividing by zero. The current rectangle is
    // not snapped again to a new block size.
    if (cx <= 0 || cy <= 0) return false;
    block_ = {cx, cy};
    return true;
}

bool BlockTrackerGrid::SetScale(const SaSize* image, const SaSize* display) {
    const auto smallerThanBlock = [this](const SaSize& s) { return s.cx < block_.cx || s.cy < block_.cy; };
    if (!image || !display) {
        // At 1 x 1 the scale cancels out, so the display rectangle is the image rectangle moved by
        // the offset.
        image_ = display_ = {1, 1};
        base_ = current_.Offset(offset_);
        return true;
    }
    if (*image == *display) {
        if (smallerThanBlock(*image)) return false;
        image_ = display_ = *image;
        base_ = current_.Offset(offset_);
        return true;
    }
    if (smallerThanBlock(*image) || smallerThanBlock(*display)) return false;
    image_ = *image;
    display_ = *display;
    if (current_.left < current_.right) base_ = ToDisplay(current_);
    return true;
}

bool BlockTrackerGrid::SetBounds(const SaRect& r) {
    if (r.IsEmpty()) return false;
    // Only the near edges are aligned. The far edges may end inside a block, which is why the
    // snapping below cuts far edges to the bounds after rounding.
    bounds_ = {FloorTo(r.left, block_.cx), FloorTo(r.top, block_.cy), r.right, r.bottom};
    current_ = bounds_;
    base_ = ToDisplay(current_);
    return true;
}

bool BlockTrackerGrid::SetImageRect(const SaRect& r) {
    if (r.IsEmpty() || bounds_.IsEmpty()) return false;
    // With blocks of 8 and bounds 0..100, a span 5..21 becomes 0..24, and a far edge of 97 rounds
    // to 104 and is cut to 100.
    current_ = {ClampNear(kX, r.left), ClampNear(kY, r.top), ClampFar(kX, r.right), ClampFar(kY, r.bottom)};
    base_ = ToDisplay(current_);
    return true;
}

bool BlockTrackerGrid::SetBlockRect(const SaRect& blocks) {
    if (blocks.IsEmpty() || bounds_.IsEmpty()) return false;
    // The block side is multiplied in before the division by the frame size, so only one
    // truncation happens. For an image 320 wide, column 10 gives 10 x 2560 / 640 = 40.
    const int32_t w = kBlockFrameBlock * image_.cx, h = kBlockFrameBlock * image_.cy;
    return SetImageRect({MulDiv(blocks.left, w, kBlockFrameWidth), MulDiv(blocks.top, h, kBlockFrameHeight),
                         MulDiv(blocks.right, w, kBlockFrameWidth),
                         MulDiv(blocks.bottom, h, kBlockFrameHeight)});
}

SaRect BlockTrackerGrid::GetBlockRect() const {
    if (image_.cx <= 0 || image_.cy <= 0) return {-1, -1, -1, -1};
    const auto frameX = [this](int32_t x) { return MulDiv(x, kBlockFrameWidth, image_.cx); };
    const auto frameY = [this](int32_t y) { return MulDiv(y, kBlockFrameHeight, image_.cy); };
    // Adding 7 before the floor division rounds the far edges up. At image width 320, a right edge
    // of 41 is 82 in the frame, and 89 / 8 gives column 11.
    const int32_t last = kBlockFrameBlock - 1;
    return {FloorDiv(frameX(current_.left), kBlockFrameBlock),
            FloorDiv(frameY(current_.top), kBlockFrameBlock),
            FloorDiv(frameX(current_.right) + last, kBlockFrameBlock),
            FloorDiv(frameY(current_.bottom) + last, kBlockFrameBlock)};
}

// Member pointers let one set of functions serve both directions; x and y differ only in the
// fields named here.
const BlockTrackerGrid::Axis BlockTrackerGrid::kX{&SaRect::left, &SaRect::right, &SaSize::cx, &SaPoint::x};
const BlockTrackerGrid::Axis BlockTrackerGrid::kY{&SaRect::top, &SaRect::bottom, &SaSize::cy, &SaPoint::y};

int32_t BlockTrackerGrid::ToImage(const Axis& a, int32_t v) const {
    // The inverse of ToDisplay, but both truncate, so a round trip can lose units: 33 shown at
    // half size is 16, which comes back as 32.
    return MulDiv(v - offset_.*a.origin, image_.*a.extent, display_.*a.extent);
}

int32_t BlockTrackerGrid::ToDisplay(const Axis& a, int32_t v) const {
    return offset_.*a.origin + MulDiv(v, display_.*a.extent, image_.*a.extent);
}

SaRect BlockTrackerGrid::ToDisplay(const SaRect& r) const {
    return {ToDisplay(kX, r.left), ToDisplay(kY, r.top), ToDisplay(kX, r.right), ToDisplay(kY, r.bottom)};
}

int32_t BlockTrackerGrid::ClampNear(const Axis& a, int32_t v) const {
    v = FloorTo(v, block_.*a.extent);
    const int32_t lo = bounds_.*a.nearEdge, hi = bounds_.*a.farEdge;
    return v < lo ? lo : (v > hi ? hi : v);
}

int32_t BlockTrackerGrid::ClampFar(const Axis& a, int32_t v) const {
    v = CeilTo(v, block_.*a.extent);
    const int32_t lo = bounds_.*a.nearEdge, hi = bounds_.*a.farEdge;
    return v > hi ? hi : (v < lo ? lo : v);
}

int32_t BlockTrackerGrid::SnapNear(const Axis& a, int32_t v) const {
    v = FloorTo(v, block_.*a.extent);
    // The limit of one block before the far edge keeps a drag from emptying or turning over the
    // rectangle: with blocks of 8 and the far edge at 32, a drag to 40 stops at 24.
    return v < bounds_.*a.nearEdge ? bounds_.*a.nearEdge
                                   : std::min(v, current_.*a.farEdge - block_.*a.extent);
}

int32_t BlockTrackerGrid::SnapFar(const Axis& a, int32_t v) const {
    v = CeilTo(v, block_.*a.extent);
    return v > bounds_.*a.farEdge ? bounds_.*a.farEdge : std::max(v, current_.*a.nearEdge + block_.*a.extent);
}

void BlockTrackerGrid::SnapMove(const Axis& a, SaRect& r) const {
    const int32_t block = block_.*a.extent;
    // The size comes from the held rectangle, not from r, whose converted edges may be off by
    // truncation. Rounding it up restores the full width after the bounds have cut it. With blocks
    // of 8, bounds 0..100 and size 24, the last near edge is 80 and the far edge is cut to 100;
    // moving back makes it 24 wide again.
    const int32_t size = CeilTo(current_.*a.farEdge - current_.*a.nearEdge, block);
    const int32_t last = CeilTo(bounds_.*a.farEdge, block) - size;
    const int32_t v = FloorTo(r.*a.nearEdge, block);
    r.*a.nearEdge = v < bounds_.*a.nearEdge ? bounds_.*a.nearEdge : std::min(v, last);
    r.*a.farEdge = std::min(r.*a.nearEdge + size, bounds_.*a.farEdge);
}

void BlockTrackerGrid::AdjustEdges(const Axis& a, bool nearMoved, bool farMoved, SaRect& r) {
    if (nearMoved) {
        current_.*a.nearEdge = SnapNear(a, ToImage(a, r.*a.nearEdge));
        r.*a.nearEdge = ToDisplay(a, current_.*a.nearEdge);
        // The opposite edge is taken from the last display rectangle, so a drag that also shifted
        // it in r has no effect on it.
        r.*a.farEdge = base_.*a.farEdge;
    }
    if (farMoved) {
        current_.*a.farEdge = SnapFar(a, ToImage(a, r.*a.farEdge));
        r.*a.farEdge = ToDisplay(a, current_.*a.farEdge);
        r.*a.nearEdge = base_.*a.nearEdge;
    }
}

void BlockTrackerGrid::AdjustRect(int handle, SaRect& r) {
    if (handle < 0 || handle > kHandleBody) return;
    if (handle == kHandleBody) {
        SaRect moved{ToImage(kX, r.left), ToImage(kY, r.top), ToImage(kX, r.right), ToImage(kY, r.bottom)};
        // Only the near edges of the converted rectangle matter; SnapMove overwrites the far ones.
        SnapMove(kX, moved);
        SnapMove(kY, moved);
        current_ = moved;
        r = ToDisplay(current_);
    } else {
        // The edges a handle does not move stay as r has them.
        AdjustEdges(kX, handle == 0 || handle == 3 || handle == 7, handle == 1 || handle == 2 || handle == 5,
                    r);
        // A corner handle moves an edge in both directions. A side handle such as 5 passes false
        // twice here, which leaves current_ unchanged in y.
        AdjustEdges(kY, handle == 0 || handle == 1 || handle == 4, handle == 2 || handle == 3 || handle == 6,
                    r);
    }
    // Stored last, because AdjustEdges still needs the previous display rectangle for the edges
    // that did not move.
    base_ = r;
}
