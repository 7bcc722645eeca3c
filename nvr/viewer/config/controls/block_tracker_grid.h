// BlockTrackerGrid: the arithmetic of the block tracker (CBlockTracker), toolkit-free. A
// rectangle held in image units (the owner's space: the motion area selector's window pixels)
// on a grid of blocks and inside bounds, its display rectangle (display = offset + image x
// display size / image size, truncating), and its frame blocks: the 8 x 8 blocks of a 640 x 480
// frame (80 columns, 60 rows) in which the motion detector takes its region.
//
// Every setter that refuses (false) changes nothing. Right and bottom edges are outside the
// rectangle, as in SaRect.
#pragma once

#include <cstdint>

#include "nvr/viewer/foundation/slate/geometry.h"

// The frame the block rectangle counts in, and its block side.
inline constexpr int32_t kBlockFrameWidth = 640;
inline constexpr int32_t kBlockFrameHeight = 480;
inline constexpr int32_t kBlockFrameBlock = 8;

class BlockTrackerGrid {
  public:
    // Which edges a drag moves: handles 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left,
    // 4 top, 5 right, 6 bottom, 7 left; 8 the body.
    static constexpr int kHandleBody = 8;

    // Block size, image and display sizes 1 x 1; bounds and rectangles empty.
    BlockTrackerGrid() = default;

    // False when either component is 0 or less.
    bool SetBlockSize(int32_t cx, int32_t cy);
    SaSize BlockSize() const { return block_; }
    void SetDisplayOffset(SaPoint offset) { offset_ = offset; }
    SaPoint DisplayOffset() const { return offset_; }

    // The image size and the size it is displayed at. Null for either: both 1 x 1. Equal
    // sizes: refused when smaller than a block either way. Different sizes: refused when either
    // is smaller than a block either way; the display rectangle follows unless the rectangle is
    // empty.
    bool SetScale(const SaSize* image, const SaSize* display);
    SaSize ImageSize() const { return image_; }
    SaSize DisplaySize() const { return display_; }

    // The area the rectangle stays in (left and top rounded down to the blocks); the rectangle
    // becomes the bounds. False for an empty rectangle.
    bool SetBounds(const SaRect& r);
    const SaRect& Bounds() const { return bounds_; }
    // The rectangle, snapped outward to the blocks and clamped into the bounds. False for an
    // empty rectangle or empty bounds.
    bool SetImageRect(const SaRect& r);
    const SaRect& ImageRect() const { return current_; }
    // The rectangle in frame blocks, scaled to image units, then as SetImageRect.
    bool SetBlockRect(const SaRect& blocks);
    // The rectangle in frame blocks, left and top rounded down, right and bottom up;
    // (-1, -1, -1, -1) while the image width is not positive.
    SaRect GetBlockRect() const;

    // The rectangle as displayed.
    const SaRect& DisplayRect() const { return base_; }

    // A step of a drag of `handle` that asks for the display rectangle `r`: the edges the
    // handle moves snap to the blocks and stay in the bounds and a block apart, the body keeps
    // its size; `r` receives the display rectangle of the result. Any other handle changes
    // nothing.
    void AdjustRect(int handle, SaRect& r);

  private:
    // One direction of the grid: x (left, right, widths) or y (top, bottom, heights).
    struct Axis {
        int32_t SaRect::*nearEdge;
        int32_t SaRect::*farEdge;
        int32_t SaSize::*extent;
        int32_t SaPoint::*origin;
    };
    static const Axis kX;
    static const Axis kY;

    int32_t ToImage(const Axis& a, int32_t v) const;
    int32_t ToDisplay(const Axis& a, int32_t v) const;
    SaRect ToDisplay(const SaRect& r) const;
    // A near edge rounded down to the blocks, a far edge rounded up, each then kept within the
    // bounds (SetImageRect).
    int32_t ClampNear(const Axis& a, int32_t v) const;
    int32_t ClampFar(const Axis& a, int32_t v) const;
    // A dragged near edge: rounded down, from the bounds' near edge to a block before the far
    // edge. A dragged far edge (SnapRight, SnapBottom): rounded up, at most the bounds' far
    // edge, else at least a block after the near edge.
    int32_t SnapNear(const Axis& a, int32_t v) const;
    int32_t SnapFar(const Axis& a, int32_t v) const;
    // The body's near edge along `a` (SnapMove): rounded down, from the bounds' near edge to
    // where the rectangle, its size rounded up to the blocks, still ends within the bounds'
    // far edge rounded up; the far edge follows, at most the bounds' far edge.
    void SnapMove(const Axis& a, SaRect& r) const;
    void AdjustEdges(const Axis& a, bool nearMoved, bool farMoved, SaRect& r);

    SaSize block_{1, 1};
    SaPoint offset_;
    SaSize image_{1, 1};
    SaSize display_{1, 1};
    SaRect bounds_;
    SaRect current_;  // image units
    SaRect base_;     // display units
};
