// CFG_PS_RS_MD_AreaSelector: the child window laid over the live picture of the motion detection
// settings dialog in which the administrator drags and resizes the detection region. It holds a
// CBlockTracker: bounds = its client rectangle, image = display = its size rounded up to whole
// blocks (image units are window pixels), dotted with handles inside (6 pixels), 8 x 8 blocks.
// It paints only the tracker (no background: the picture below shows through); a press on a
// handle or the body starts a drag, whose every step the tracker tells its notify window (1124).
#pragma once

#include <QWidget>

#include "nvr/viewer/config/controls/qt/block_tracker.h"

inline constexpr int kCFG_AreaSelectorId = 1370;

class CFG_PS_RS_MD_AreaSelector : public QWidget {
  public:
    // A visible child of `parent` at `r` (window text "areaselector", id 1370).
    CFG_PS_RS_MD_AreaSelector(QWidget* parent, const QRect& r);

    CBlockTracker& Tracker() { return tracker_; }
    const CBlockTracker& Tracker() const { return tracker_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    CBlockTracker tracker_;
};
