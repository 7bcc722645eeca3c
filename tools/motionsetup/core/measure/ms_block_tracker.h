// The geometry of `CBlockTracker`, the rectangle with which the picture control moves and sizes
// a detection area in whole blocks, without widgets: the area in "area space" (w x h, in which a
// block of the reference picture is 8 x 8 scaled), its tracker rectangle in window pixels (the
// picture shown at the display size from the origin), block rectangles rounded outward, and the
// adjustment while a handle or the whole area is dragged: edges snap to multiples of the
// minimum size (8) within the limits, a move keeps the size. 64-bit intermediates throughout.
#pragma once

#include <cstdint>

#include "tools/motionsetup/core/data/ms_area_sizes.h"

class MS_BlockTracker {
  public:
    static constexpr int32_t kMin = 8;  // one block, the smallest area and display
    // The handle dragged: the corners, the edges, the middle (a move).
    enum Handle : int32_t {
        kTopLeft = 0, kTopRight, kBottomRight, kBottomLeft, kTop, kRight, kBottom, kLeft, kMiddle
    };

    // False below 8 x 8; the limits become the whole space.
    bool SetSpaces(int32_t width, int32_t height, int32_t reference_width, int32_t reference_height);
    bool SetDisplaySize(int32_t width, int32_t height);
    void SetOrigin(int32_t x, int32_t y);
    // In area space; false for an empty rectangle or space. Snapped to whole blocks within the limits.
    bool SetAreaRect(const MS_BlockRect& r);
    // In blocks of the reference picture.
    bool SetAreaBlocks(const MS_BlockRect& blocks);
    // The area in blocks, left and top rounded down, right and bottom up; empty without a space.
    MS_BlockRect GetBlockRect() const;

    const MS_BlockRect& AreaRect() const { return area_; }
    const MS_BlockRect& TrackerRect() const { return tracker_; }

    // While dragging `handle` to the proposed window rectangle `r`: the adjusted rectangle goes
    // back in `r` and becomes the tracker's; true when the block rectangle changed.
    bool Adjust(Handle handle, MS_BlockRect* r);

  private:
    void UpdateTracker();
    int32_t ToSpaceX(int32_t x) const;
    int32_t ToSpaceY(int32_t y) const;
    int32_t ToWindowX(int32_t x) const;
    int32_t ToWindowY(int32_t y) const;

    int32_t origin_x_ = 1, origin_y_ = 1;
    int32_t display_w_ = 1, display_h_ = 1;
    int32_t space_w_ = 1, space_h_ = 1;
    int32_t reference_w_ = 640, reference_h_ = 480;
    MS_BlockRect limits_{}, area_{}, tracker_{};
};
