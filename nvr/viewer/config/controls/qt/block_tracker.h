// CBlockTracker: the motion area's tracker. A rectangle tracker (platform-qt's RectTracker)
// whose rectangle keeps to the motion detector's blocks inside its bounds (BlockTrackerGrid
// does the arithmetic; its display rectangle is the tracker's rectangle), and which tells its
// notify window after every step of a drag: message 1124 (wparam 0, lparam 0) posted to it,
// then a repaint. The block size is also the smallest size a drag leaves. UI thread only.
#pragma once

#include <QPoint>
#include <QRect>
#include <cstdint>

#include "nvr/viewer/config/controls/block_tracker_grid.h"
#include "platform-qt/rect_tracker.h"
#include "platform/ui/ui_services.h"

// Posted to the notify window after each step of a drag.
inline constexpr uint32_t CFG_WM_TRACKER_CHANGED = 1124;

class CBlockTracker : public platform::qt::RectTracker {
  public:
    // Block, image and display sizes 1 x 1, bounds and rectangles empty, no notify window.
    CBlockTracker();

    // As BlockTrackerGrid's; each keeps the tracker's rectangle on the grid's display rectangle.
    bool SetBlockSize(int32_t cx, int32_t cy);
    void SetDisplayOffset(SaPoint offset) { grid_.SetDisplayOffset(offset); }
    bool SetScale(const SaSize* image, const SaSize* display);
    bool SetBounds(const SaRect& r);
    bool SetImageRect(const SaRect& r);
    bool SetBlockRect(const SaRect& blocks);
    SaRect GetBlockRect() const { return grid_.GetBlockRect(); }
    const BlockTrackerGrid& Grid() const { return grid_; }

    // The window told of every step (null: none).
    void SetNotifyWindow(platform::ui::WindowHandle window) { notify_ = window; }

    bool BeginTrack(QPoint point) override;
    // Puts the rectangle and the grid back where the press found them.
    void CancelTrack() override;

  protected:
    void AdjustRect(int handle, QRect& r) override;

  private:
    bool Sync(bool done);

    BlockTrackerGrid grid_;
    BlockTrackerGrid pressGrid_;  // the grid when the drag began
    platform::ui::WindowHandle notify_ = nullptr;
};
