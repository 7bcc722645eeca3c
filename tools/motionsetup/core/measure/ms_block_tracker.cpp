// The block tracker's geometry.
#include "tools/motionsetup/core/measure/ms_block_tracker.h"

#include <algorithm>

namespace {

// Keeps one rectangle in three coordinate systems: the area in space units, its tracker in window
// pixels, and 8 x 8 blocks of a reference picture. The area is the master copy; the tracker is
// recomputed from it whenever the spaces, display size, origin or area change, and blocks are
// derived on request. A drag goes through Adjust, which converts window positions to space units,
// snaps them to the kMin grid, holds them to the limits and hands the resulting tracker back.
// Spaces and display size must be set before dragging, since the conversions divide by them.
int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}
// Rounds towards minus infinity, so positions left of or above the origin snap outward too:
// down(-3, 8) is -8, where plain division would give 0.
int64_t down(int64_t v, int64_t m) {
    return floor_div(v, m) * m;
}
// Multiples stay put: up(8, 8) is 8, up(9, 8) is 16. m must be positive.
int64_t up(int64_t v, int64_t m) {
    return floor_div(v + m - 1, m) * m;
}
int32_t clamp32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
bool empty(const MS_BlockRect& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

}  // namespace

// Refused sizes leave the old state untouched. Accepted ones reset the limits to the whole space,
// but the area keeps its coordinates; only its tracker is recomputed.
bool MS_BlockTracker::SetSpaces(int32_t w, int32_t h, int32_t reference_w, int32_t reference_h) {
    if (w < kMin || h < kMin || reference_w <= 0 || reference_h <= 0) return false;
    space_w_ = w;
    space_h_ = h;
    limits_ = MS_BlockRect{0, 0, w, h};
    reference_w_ = reference_w;
    reference_h_ = reference_h;
    UpdateTracker();
    return true;
}

bool MS_BlockTracker::SetDisplaySize(int32_t w, int32_t h) {
    if (w < kMin || h < kMin) return false;
    display_w_ = w;
    display_h_ = h;
    UpdateTracker();
    return true;
}

void MS_BlockTracker::SetOrigin(int32_t x, int32_t y) {
    origin_x_ = x;
    origin_y_ = y;
    UpdateTracker();
}

bool MS_BlockTracker::SetAreaRect(const MS_BlockRect& r) {
    if (empty(r) || space_w_ <= 0 || space_h_ <= 0) return false;
    const auto keep = [](int64_t v, int32_t lo, int32_t hi) { return int32_t(std::clamp<int64_t>(v, lo, std::max(lo, hi))); };
    // Left and top round down, right and bottom round up, so the snapped area still covers the
    // requested one within the limits. A limit off the grid wins over the grid.
    area_.left = keep(down(r.left, kMin), limits_.left, limits_.right);
    area_.top = keep(down(r.top, kMin), limits_.top, limits_.bottom);
    area_.right = keep(up(r.right, kMin), limits_.left, limits_.right);
    area_.bottom = keep(up(r.bottom, kMin), limits_.top, limits_.bottom);
    UpdateTracker();
    return true;
}

bool MS_BlockTracker::SetAreaBlocks(const MS_BlockRect& b) {
    if (empty(b)) return false;
    // In a space 320 wide against a reference of 640, block 10 starts at 10 * 8 * 320 / 640 = 40.
    const auto x = [&](int32_t v) { return clamp32(int64_t(v) * 8 * space_w_ / reference_w_); };
    const auto y = [&](int32_t v) { return clamp32(int64_t(v) * 8 * space_h_ / reference_h_); };
    return SetAreaRect(MS_BlockRect{x(b.left), y(b.top), x(b.right), y(b.bottom)});
}

MS_BlockRect MS_BlockTracker::GetBlockRect() const {
    if (space_w_ <= 0 || space_h_ <= 0) return {};
    // Start edges round down and end edges round up, so a partly covered block counts. With space
    // 320 and reference 640, edges 40 and 50 scale to 80 and 100 and give blocks 10 to 13, the end
    // exclusive.
    const auto lo = [](int64_t v, int64_t reference, int64_t space) { return clamp32(floor_div(v * reference / space, 8)); };
    const auto hi = [](int64_t v, int64_t reference, int64_t space) {
        return clamp32(floor_div(v * reference / space + 7, 8));
    };
    return MS_BlockRect{lo(area_.left, reference_w_, space_w_), lo(area_.top, reference_h_, space_h_),
                        hi(area_.right, reference_w_, space_w_), hi(area_.bottom, reference_h_, space_h_)};
}

void MS_BlockTracker::UpdateTracker() {
    // An empty area leaves the previous tracker in place.
    if (empty(area_)) return;
    tracker_ = MS_BlockRect{ToWindowX(area_.left), ToWindowY(area_.top), ToWindowX(area_.right),
                            ToWindowY(area_.bottom)};
}

// Inverse of ToWindowX apart from truncation: with space 640, display 320 and origin 10, window x
// 170 is space x 320.
int32_t MS_BlockTracker::ToSpaceX(int32_t x) const {
    return clamp32(int64_t(space_w_) * (int64_t(x) - origin_x_) / display_w_);
}
int32_t MS_BlockTracker::ToSpaceY(int32_t y) const {
    return clamp32(int64_t(space_h_) * (int64_t(y) - origin_y_) / display_h_);
}
int32_t MS_BlockTracker::ToWindowX(int32_t x) const {
    return clamp32(int64_t(x) * display_w_ / space_w_ + origin_x_);
}
int32_t MS_BlockTracker::ToWindowY(int32_t y) const {
    return clamp32(int64_t(y) * display_h_ / space_h_ + origin_y_);
}

// Takes the dragged rectangle in window pixels and overwrites it with the snapped tracker, so the
// caller draws what was really accepted.
bool MS_BlockTracker::Adjust(Handle handle, MS_BlockRect* r) {
    const MS_BlockRect before = GetBlockRect();
    if (handle == kMiddle) {
        // Moving keeps the size, rounded up to the grid because an area cut by an off-grid limit
        // is short. On a grid of 8 with limit 180, an area 136 to 180 counts as 48 wide and
        // regains that width when moved away from the edge.
        const int64_t w = up(int64_t(area_.right) - area_.left, kMin), h = up(int64_t(area_.bottom) - area_.top, kMin);
        // Rounding the limit up as well lets that area return to 136; its right edge, 184, is then
        // cut to 180.
        const int64_t right_limit = up(limits_.right, kMin), bottom_limit = up(limits_.bottom, kMin);
        const int64_t left = std::clamp<int64_t>(down(ToSpaceX(r->left), kMin), limits_.left,
                                                 std::max<int64_t>(limits_.left, right_limit - w));
        const int64_t top = std::clamp<int64_t>(down(ToSpaceY(r->top), kMin), limits_.top,
                                                std::max<int64_t>(limits_.top, bottom_limit - h));
        area_ = MS_BlockRect{clamp32(left), clamp32(top), clamp32(std::min<int64_t>(left + w, limits_.right)),
                             clamp32(std::min<int64_t>(top + h, limits_.bottom))};
        tracker_ = MS_BlockRect{ToWindowX(area_.left), ToWindowY(area_.top), ToWindowX(area_.right),
                                ToWindowY(area_.bottom)};
    } else {
        // A corner handle sets two of these flags and a side handle one; the edges not named stay
        // fixed.
        const bool left = handle == kTopLeft || handle == kBottomLeft || handle == kLeft;
        const bool right = handle == kTopRight || handle == kBottomRight || handle == kRight;
        const bool top = handle == kTopLeft || handle == kTopRight || handle == kTop;
        const bool bottom = handle == kBottomLeft || handle == kBottomRight || handle == kBottom;
        // The inner max keeps the bounds ordered, as std::clamp requires; when they cross, the
        // lower one wins.
        const auto keep = [](int64_t v, int64_t lo, int64_t hi) { return clamp32(std::clamp(v, lo, std::max(lo, hi))); };
        if (left) {
            // The opposite edge acts as a stop one kMin away, so dragging past it cannot turn the
            // area inside out.
            area_.left = keep(down(ToSpaceX(r->left), kMin), limits_.left, int64_t(area_.right) - kMin);
            tracker_.left = ToWindowX(area_.left);
        }
        if (right) {
            area_.right = keep(up(ToSpaceX(r->right), kMin), int64_t(area_.left) + kMin, limits_.right);
            tracker_.right = ToWindowX(area_.right);
        }
        if (top) {
            area_.top = keep(down(ToSpaceY(r->top), kMin), limits_.top, int64_t(area_.bottom) - kMin);
            tracker_.top = ToWindowY(area_.top);
        }
        if (bottom) {
            area_.bottom = keep(up(ToSpaceY(r->bottom), kMin), int64_t(area_.top) + kMin, limits_.bottom);
            tracker_.bottom = ToWindowY(area_.bottom);
        }
    }
    *r = tracker_;
    // Reports a change in reference blocks, not in pixels: in a space of 1280 against a reference
    // of 640, a left edge going from 0 to 8 is still in block 0.
    const MS_BlockRect after = GetBlockRect();
    return after.left != before.left || after.top != before.top || after.right != before.right ||
           after.bottom != before.bottom;
}
