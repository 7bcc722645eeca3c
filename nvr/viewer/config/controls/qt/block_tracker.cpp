// The motion area's tracker (see block_tracker.h).
#include "nvr/viewer/config/controls/qt/block_tracker.h"

#include <QWidget>

#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"
#include "platform-qt/posted_message.h"

namespace {

// The tracker's rectangle as the grid's: the same edges, right and bottom outside.
SaRect ToSaRect(const QRect& r) {
    // QRect::right() is x + width - 1, so the outside edge is computed: x 10 and width 5 give 15.
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

}  // namespace

CBlockTracker::CBlockTracker() {
    SetMinimumSize(QSize(1, 1));
}

bool CBlockTracker::Sync(bool done) {
    // A change the grid refuses leaves the tracker's rectangle as it was.
    if (done) SetRect(SaToQRect(grid_.DisplayRect()));
    return done;
}

bool CBlockTracker::SetBlockSize(int32_t cx, int32_t cy) {
    if (!grid_.SetBlockSize(cx, cy)) return false;
    SetMinimumSize(QSize(cx, cy));
    return true;
}

bool CBlockTracker::SetScale(const SaSize* image, const SaSize* display) {
    return Sync(grid_.SetScale(image, display));
}

bool CBlockTracker::SetBounds(const SaRect& r) {
    return Sync(grid_.SetBounds(r));
}

bool CBlockTracker::SetImageRect(const SaRect& r) {
    return Sync(grid_.SetImageRect(r));
}

bool CBlockTracker::SetBlockRect(const SaRect& blocks) {
    return Sync(grid_.SetBlockRect(blocks));
}

bool CBlockTracker::BeginTrack(QPoint point) {
    if (!RectTracker::BeginTrack(point)) return false;
    // Copied only once the base class accepts the press, so a refused one keeps the earlier
    // snapshot.
    pressGrid_ = grid_;
    return true;
}

void CBlockTracker::CancelTrack() {
    // Outside a drag pressGrid_ is stale or still default, and restoring it would undo later
    // changes to the grid.
    if (!IsTracking()) return;
    grid_ = pressGrid_;
    RectTracker::CancelTrack();
}

void CBlockTracker::AdjustRect(int handle, QRect& r) {
    SaRect step = ToSaRect(r);
    grid_.AdjustRect(handle, step);
    // The grid's result replaces the proposed rectangle, so the drag continues from what the grid
    // allows.
    r = SaToQRect(step);
    if (!notify_) return;
    // A notify window that is gone hears nothing; the drag goes on.
    static_cast<void>(platform::qt::post_message(notify_, CFG_WM_TRACKER_CHANGED, 0, 0));
    if (auto* window = qobject_cast<QWidget*>(platform::qt::object_for_handle(notify_))) window->update();
}
