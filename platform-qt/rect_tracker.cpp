// The rectangle tracker: drawing, hit tests and the steps of a drag.
#include "platform-qt/rect_tracker.h"

#include <QPainter>
#include <QPen>
#include <algorithm>

namespace platform::qt {

// Raising the minimum leaves the present rectangle alone; it counts from the next sizing step of
// TrackTo. A size of (0, 20) is kept as 1 by 20.
void RectTracker::SetMinimumSize(QSize size) {
    minimum_ = QSize(std::max(size.width(), 1), std::max(size.height(), 1));
}

// Corners show at any size. With 6-pixel handles the top and bottom middles need a width of at
// least 19, so that they stay clear of the corners. HitMiddle and HitNothing have no handle.
bool RectTracker::HandleShown(int hit) const {
    switch (hit) {
        case HitTop:
        case HitBottom:
            return rect_.width() > 3 * handleSize_;
        case HitLeft:
        case HitRight:
            return rect_.height() > 3 * handleSize_;
        default:
            return hit >= HitTopLeft && hit <= HitBottomLeft;
    }
}

// The handles lie against the inside of the edges: with x 10, width 100 and handle size 6, the
// left ones start at 10, the middle ones at 57 and the right ones at 104, covering pixels up to
// 109.
QRect RectTracker::HandleRect(int hit) const {
    const int s = handleSize_;
    const int l = rect_.x(), t = rect_.y();
    const int r = l + rect_.width() - s, b = t + rect_.height() - s;
    const int midX = l + (rect_.width() - s) / 2, midY = t + (rect_.height() - s) / 2;
    switch (hit) {
        case HitTopLeft:
            return {l, t, s, s};
        case HitTopRight:
            return {r, t, s, s};
        case HitBottomRight:
            return {r, b, s, s};
        case HitBottomLeft:
            return {l, b, s, s};
        case HitTop:
            return {midX, t, s, s};
        case HitRight:
            return {r, midY, s, s};
        case HitBottom:
            return {midX, b, s, s};
        case HitLeft:
            return {l, midY, s, s};
        default:
            return {};
    }
}

void RectTracker::Draw(QPainter& painter) const {
    if (rect_.width() <= 0 || rect_.height() <= 0) return;
    painter.save();
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws drawRect's right and bottom lines at x + width and y + height, so one
    // less keeps them inside the rectangle.
    const QRect frame(rect_.x(), rect_.y(), rect_.width() - 1, rect_.height() - 1);
    if (style_ & DottedLine) {
        // Black dots over white, seen on any picture.
        painter.setPen(QPen(Qt::white, 0));
        painter.drawRect(frame);
        painter.setPen(QPen(Qt::black, 0, Qt::DotLine));
        painter.drawRect(frame);
    } else if (style_ & SolidLine) {
        painter.setPen(QPen(Qt::black, 0));
        painter.drawRect(frame);
    }
    if (style_ & ResizeInside) {
        // Relies on the eight handles being numbered without gaps from HitTopLeft to HitLeft.
        for (int hit = HitTopLeft; hit <= HitLeft; ++hit)
            if (HandleShown(hit)) painter.fillRect(HandleRect(hit), Qt::black);
    }
    painter.restore();
}

int RectTracker::HitTest(QPoint point) const {
    if (rect_.width() <= 0 || rect_.height() <= 0) return HitNothing;
    if (style_ & ResizeInside) {
        // The same test as in Draw, so a handle that is not drawn cannot be grabbed. Where handles
        // overlap in a small rectangle, the corners win.
        for (int hit = HitTopLeft; hit <= HitLeft; ++hit)
            if (HandleShown(hit) && HandleRect(hit).contains(point)) return hit;
    }
    return rect_.contains(point) ? HitMiddle : HitNothing;
}

Qt::CursorShape RectTracker::CursorShape(int hit) {
    switch (hit) {
        case HitTopLeft:
        case HitBottomRight:
            return Qt::SizeFDiagCursor;
        case HitTopRight:
        case HitBottomLeft:
            return Qt::SizeBDiagCursor;
        case HitTop:
        case HitBottom:
            return Qt::SizeVerCursor;
        case HitLeft:
        case HitRight:
            return Qt::SizeHorCursor;
        case HitMiddle:
            return Qt::SizeAllCursor;
        default:
            return Qt::ArrowCursor;
    }
}

bool RectTracker::BeginTrack(QPoint point) {
    const int hit = HitTest(point);
    if (hit == HitNothing) return false;
    handle_ = hit;
    pressPoint_ = point;
    // Both the base that TrackTo measures from and what CancelTrack restores.
    pressRect_ = rect_;
    return true;
}

bool RectTracker::TrackTo(QPoint point) {
    if (!IsTracking()) return false;
    // Measured from the press, not the last step, so what the limits or AdjustRect held back in
    // one step does not add up over the drag.
    const QPoint d = point - pressPoint_;
    const int pl = pressRect_.x(), pt = pressRect_.y();
    const int pr = pl + pressRect_.width(), pb = pt + pressRect_.height();
    // Edges the handle does not move stay where the last step left them.
    int l = rect_.x(), t = rect_.y();
    int r = l + rect_.width(), b = t + rect_.height();
    if (handle_ == HitMiddle) {
        l = pl + d.x();
        t = pt + d.y();
        r = l + pressRect_.width();
        b = t + pressRect_.height();
    } else {
        const int h = handle_;
        const bool left = h == HitTopLeft || h == HitBottomLeft || h == HitLeft;
        const bool right = h == HitTopRight || h == HitBottomRight || h == HitRight;
        const bool top = h == HitTopLeft || h == HitTopRight || h == HitTop;
        const bool bottom = h == HitBottomLeft || h == HitBottomRight || h == HitBottom;
        // The opposite edge is the limit, so the rectangle never flips: with edges 10 and 110 and
        // minimum width 20, a pull of 200 to the right stops the left edge at 90.
        if (left) l = std::min(pl + d.x(), r - minimum_.width());
        if (right) r = std::max(pr + d.x(), l + minimum_.width());
        if (top) t = std::min(pt + d.y(), b - minimum_.height());
        if (bottom) b = std::max(pb + d.y(), t + minimum_.height());
    }
    QRect next(QPoint(l, t), QSize(r - l, b - t));
    // Runs after the minimum size is applied, so its result is not limited again, and before the
    // comparison, so the return value tells of the final rectangle.
    AdjustRect(handle_, next);
    const bool changed = next != rect_;
    rect_ = next;
    return changed;
}

bool RectTracker::EndTrack(QPoint point) {
    // Must come before the handle is cleared, as TrackTo does nothing without a drag.
    const bool changed = TrackTo(point);
    handle_ = HitNothing;
    return changed;
}

void RectTracker::CancelTrack() {
    if (!IsTracking()) return;
    rect_ = pressRect_;
    handle_ = HitNothing;
}

void RectTracker::AdjustRect(int, QRect&) {}

}  // namespace platform::qt
