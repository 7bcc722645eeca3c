// The block tracker's arithmetic (see block_tracker_grid.h).
#include "nvr/viewer/config/controls/block_tracker_grid.h"

#include <algorithm>

namespace {

// v rounded down / up to a multiple of `step` (> 0), negative values included.
int32_t FloorTo(int32_t v, int32_t step) {
    const int32_t q = v / step;
    return (q * step > v ? q - 1 : q) * step;
}

int32_t CeilTo(int32_t v, int32_t step) {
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
    if (cx <= 0 || cy <= 0) return false;
    block_ = {cx, cy};
    return true;
}

bool BlockTrackerGrid::SetScale(const SaSize* image, const SaSize* display) {
    const auto smallerThanBlock = [this](const SaSize& s) { return s.cx < block_.cx || s.cy < block_.cy; };
    if (!image || !display) {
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
    bounds_ = {FloorTo(r.left, block_.cx), FloorTo(r.top, block_.cy), r.right, r.bottom};
    current_ = bounds_;
    base_ = ToDisplay(current_);
    return true;
}

bool BlockTrackerGrid::SetImageRect(const SaRect& r) {
    if (r.IsEmpty() || bounds_.IsEmpty()) return false;
    const SaRect& b = bounds_;
    // A near edge below the bounds is raised to them, one beyond the far side lowered to it;
    // a far edge the other way round.
    const auto nearEdge = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
    const auto farEdge = [](int32_t v, int32_t lo, int32_t hi) { return v > hi ? hi : (v < lo ? lo : v); };
    current_ = {nearEdge(FloorTo(r.left, block_.cx), b.left, b.right),
                nearEdge(FloorTo(r.top, block_.cy), b.top, b.bottom),
                farEdge(CeilTo(r.right, block_.cx), b.left, b.right),
                farEdge(CeilTo(r.bottom, block_.cy), b.top, b.bottom)};
    base_ = ToDisplay(current_);
    return true;
}

bool BlockTrackerGrid::SetBlockRect(const SaRect& blocks) {
    if (blocks.IsEmpty() || bounds_.IsEmpty()) return false;
    const int32_t w = kBlockFrameBlock * image_.cx, h = kBlockFrameBlock * image_.cy;
    return SetImageRect({MulDiv(blocks.left, w, kBlockFrameWidth), MulDiv(blocks.top, h, kBlockFrameHeight),
                         MulDiv(blocks.right, w, kBlockFrameWidth), MulDiv(blocks.bottom, h, kBlockFrameHeight)});
}

SaRect BlockTrackerGrid::GetBlockRect() const {
    if (image_.cx <= 0 || image_.cy <= 0) return {-1, -1, -1, -1};
    const auto frameX = [this](int32_t x) { return MulDiv(x, kBlockFrameWidth, image_.cx); };
    const auto frameY = [this](int32_t y) { return MulDiv(y, kBlockFrameHeight, image_.cy); };
    const int32_t last = kBlockFrameBlock - 1;
    return {FloorDiv(frameX(current_.left), kBlockFrameBlock), FloorDiv(frameY(current_.top), kBlockFrameBlock),
            FloorDiv(frameX(current_.right) + last, kBlockFrameBlock),
            FloorDiv(frameY(current_.bottom) + last, kBlockFrameBlock)};
}

int32_t BlockTrackerGrid::ToImageX(int32_t x) const {
    return MulDiv(x - offset_.x, image_.cx, display_.cx);
}

int32_t BlockTrackerGrid::ToImageY(int32_t y) const {
    return MulDiv(y - offset_.y, image_.cy, display_.cy);
}

int32_t BlockTrackerGrid::ToDisplayX(int32_t x) const {
    return offset_.x + MulDiv(x, display_.cx, image_.cx);
}

int32_t BlockTrackerGrid::ToDisplayY(int32_t y) const {
    return offset_.y + MulDiv(y, display_.cy, image_.cy);
}

SaRect BlockTrackerGrid::ToDisplay(const SaRect& r) const {
    return {ToDisplayX(r.left), ToDisplayY(r.top), ToDisplayX(r.right), ToDisplayY(r.bottom)};
}

int32_t BlockTrackerGrid::SnapRight(int32_t right) const {
    const int32_t x = CeilTo(right, block_.cx);
    return x > bounds_.right ? bounds_.right : std::max(x, current_.left + block_.cx);
}

int32_t BlockTrackerGrid::SnapBottom(int32_t bottom) const {
    const int32_t y = CeilTo(bottom, block_.cy);
    return y > bounds_.bottom ? bounds_.bottom : std::max(y, current_.top + block_.cy);
}

SaRect BlockTrackerGrid::SnapMove(SaRect r) const {
    const int32_t w = CeilTo(current_.Width(), block_.cx), h = CeilTo(current_.Height(), block_.cy);
    const int32_t lastLeft = CeilTo(bounds_.right, block_.cx) - w;
    const int32_t lastTop = CeilTo(bounds_.bottom, block_.cy) - h;
    r.left = FloorTo(r.left, block_.cx);
    r.left = r.left < bounds_.left ? bounds_.left : std::min(r.left, lastLeft);
    r.top = FloorTo(r.top, block_.cy);
    r.top = r.top < bounds_.top ? bounds_.top : std::min(r.top, lastTop);
    r.right = std::min(r.left + w, bounds_.right);
    r.bottom = std::min(r.top + h, bounds_.bottom);
    return r;
}

void BlockTrackerGrid::AdjustRect(int handle, SaRect& r) {
    if (handle < 0 || handle > kHandleBody) return;
    if (handle == kHandleBody) {
        current_ = SnapMove({ToImageX(r.left), ToImageY(r.top), ToImageX(r.right), ToImageY(r.bottom)});
        r = ToDisplay(current_);
        base_ = r;
        return;
    }
    const bool left = handle == 0 || handle == 3 || handle == 7;
    const bool right = handle == 1 || handle == 2 || handle == 5;
    const bool top = handle == 0 || handle == 1 || handle == 4;
    const bool bottom = handle == 2 || handle == 3 || handle == 6;
    if (left) {
        const int32_t x = FloorTo(ToImageX(r.left), block_.cx);
        current_.left = x < bounds_.left ? bounds_.left : std::min(x, current_.right - block_.cx);
        r.left = ToDisplayX(current_.left);
        r.right = base_.right;
    }
    if (right) {
        current_.right = SnapRight(ToImageX(r.right));
        r.right = ToDisplayX(current_.right);
        r.left = base_.left;
    }
    if (top) {
        const int32_t y = FloorTo(ToImageY(r.top), block_.cy);
        current_.top = y < bounds_.top ? bounds_.top : std::min(y, current_.bottom - block_.cy);
        r.top = ToDisplayY(current_.top);
        r.bottom = base_.bottom;
    }
    if (bottom) {
        current_.bottom = SnapBottom(ToImageY(r.bottom));
        r.bottom = ToDisplayY(current_.bottom);
        r.top = base_.top;
    }
    base_ = r;
}
