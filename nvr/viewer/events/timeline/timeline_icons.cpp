// The timeline's icons (see timeline_icons.h).
#include "nvr/viewer/events/timeline/timeline_icons.h"

#include <algorithm>
#include <limits>

#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/foundation/slate/window_services.h"
#include "nvr/viewer/model/iopoints/io_point.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"

// Places, draws and moves the timeline's icons by reducing 64-bit times to 32-bit logical x
// through one clamp. Marker groups keep their children in sort order and take them out by camera
// or by highlight. The play head's rectangle normally holds logical x, but a move rewrites it as
// time minus anchor; Moved adds the anchor back, hands the time to the timeline and the host, and
// restores logical x. The extract band asks the host for its extent each time instead of keeping
// it.
int32_t TimelineLogicalX(int64_t t, int64_t visibleStart) {
    // A quarter of the 32-bit range leaves room for widths added to an x.
    constexpr int64_t kLimit = std::numeric_limits<int32_t>::max() / 4;
    return int32_t(std::clamp(t - visibleStart, -kLimit, kLimit));
}

TimelineIcon::TimelineIcon(SaSlateCore* slate, TimelineIconHost* host, const MDL_EventRecord* record,
                           const SaRect& bounds, IoPoint* point)
    : Icon(slate, bounds, nullptr), host_(host), point_(point), record_(record) {}

TimelineIconGroup::TimelineIconGroup(SaSlateCore* slate, TimelineIconHost* host, const SaRect& bounds,
                                     IconGroup* parent)
    : IconGroup(slate, bounds, parent), host_(host) {
    // Called for its effect: the list has to exist because Marker dereferences Children() without
    // a check.
    ChildList();
    SetAutoSort(true);
}

bool TimelineIconGroup::OrderBefore(Icon* a, Icon* b) const { return a->GetSortKey() < b->GetSortKey(); }

void TimelineIconGroup::SortChildren() {
    ChildList().Sort([this](Icon* a, Icon* b) { return OrderBefore(a, b); });
    OnChildrenChanged();
}

// The index must be below ChildCount(). A child that is not a TimelineIcon gives null, so callers
// test the result.
TimelineIcon* TimelineIconGroup::Marker(size_t i) const { return dynamic_cast<TimelineIcon*>((*Children())[i]); }

// Markers without a camera keep the highlight they have. Derived groups hear of a change through
// OnChildrenChanged even when sorting has to wait.
void TimelineIconGroup::RefreshHighlight() {
    bool changed = false;
    for (size_t i = 0; i < ChildCount(); ++i) {
        TimelineIcon* icon = Marker(i);
        if (!icon || !icon->GetIoPoint()) continue;
        const bool on = host_->IsHighlighted(icon->GetIoPoint()->GetPointer());
        if (on != icon->GetHighlight()) {
            icon->SetHighlight(on);
            changed = true;
        }
    }
    if (!changed) return;
    OnChildrenChanged();
    // While an update lock is held the order may be stale; releasing the lock sorts the children.
    if (LockCount() == 0) SortChildren();
}

// Ownership passes with the icons: they leave this list, get the new parent, and only then enter
// the other list.
void TimelineIconGroup::MoveHighlighted(bool flag, TimelineIconGroup& other) {
    if (&other == this) return;
    std::vector<Icon*> moved = ChildList().TakeIf([flag](Icon* child) {
        auto* icon = dynamic_cast<TimelineIcon*>(child);
        return icon && icon->GetHighlight() == flag;
    });
    if (moved.empty()) return;
    for (Icon* icon : moved) icon->SetParent(&other);
    // The receiving group's OrderBefore decides, since a derived group may order its children
    // differently from this one.
    other.ChildList().MergeIn(moved, [&other](Icon* a, Icon* b) { return other.OrderBefore(a, b); });
    OnChildrenChanged();
    other.OnChildrenChanged();
    Invalidate();
    other.Invalidate();
}

// Cameras are compared by IoPointer value, so markers match even when they hold different IoPoint
// objects for one camera.
void TimelineIconGroup::RemoveIoPoint(const IoPointer& camera) {
    // One pass: every marker of the camera goes, neighbours included.
    std::vector<Icon*> removed = ChildList().TakeIf([&camera](Icon* child) {
        auto* icon = dynamic_cast<TimelineIcon*>(child);
        return icon && icon->GetIoPoint() && icon->GetIoPoint()->GetPointer() == camera;
    });
    if (removed.empty()) return;
    // Sent while the removed icons are out of the list but still alive, so whatever a derived
    // group rebuilds here no longer includes them when they are deleted below.
    OnChildrenChanged();
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        (*it)->OnRemoved();
        delete *it;
    }
    Invalidate();
}

// ---- PlayheadIcon ----

PlayheadIcon::PlayheadIcon(SaSlateCore* slate, TimelineIconHost* host, TimelineMgr* timeline)
    : IconObserver(slate, timeline, SaRect{0, 0, INT32_MAX, INT32_MAX}, nullptr), host_(host) {}

// The cast relies on the constructor passing a TimelineMgr as subject. The result is null once
// update has seen the timeline deleted.
TimelineMgr* PlayheadIcon::Timeline() const { return static_cast<TimelineMgr*>(GetSubject()); }

// Without a timeline the position falls back to the visible start, which puts the play head at x
// 0.
int64_t PlayheadIcon::Position() const {
    const TimelineMgr* timeline = Timeline();
    return timeline ? timeline->GetCurrentTime() : host_->VisibleStart();
}

// Depends on the zoom: at 60 seconds a pixel, 15 pixels are 900 units and the half is 450. Zoomed
// in far enough, it truncates to 0.
int32_t PlayheadIcon::HalfWidth() const { return host_->PixelsToLogical(kWidthPixels) / 2; }

SaRect PlayheadIcon::ComputeRect() const {
    const int32_t x = TimelineLogicalX(Position(), host_->VisibleStart());
    const int32_t h = HalfWidth();
    return SaRect{x - h, 0, x + h, kBottom};
}

void PlayheadIcon::MoveCentreTo(int64_t anchored) {
    // The old place is invalidated first, while the rectangle still holds logical x; the lines
    // below replace it with anchored values.
    Invalidate();
    const int32_t h = HalfWidth();
    // With a start of 0 the call only clamps the anchored value to 32 bits.
    const int32_t centre = TimelineLogicalX(anchored, 0);
    bounds_ = SaRect{centre - h, 0, centre + h, kBottom};
    Moved();
}

Icon* PlayheadIcon::HitTest(SaPoint p) {
    if (!Icon::HitTest(p)) return nullptr;
    const int32_t centre = bounds_.left + (bounds_.right - bounds_.left) / 2;
    // At least one unit on either side stays hittable when ten pixels come to less than two units.
    const int32_t half = std::max(1, host_->PixelsToLogical(kHitBandPixels) / 2);
    return p.x >= centre - half && p.x <= centre + half && p.y >= 0 && p.y <= kBottom ? this : nullptr;
}

void PlayheadIcon::Draw(Dc& dc, const SaRect& clip, int32_t flag) {
    (void)clip;
    (void)flag;
    SaSlateCore* slate = GetSlate();
    // During a move drag the play head is not painted; DragFeedback shows its outline instead.
    if (slate && slate->DragMode() == SA_DRAG_MOVE && slate->MouseState() != SA_MOUSE_IDLE) return;
    const int32_t left = TimelineLogicalX(Position(), host_->VisibleStart()) - HalfWidth();
    DrawAt(dc, SaRect{left, 0, left + host_->PixelsToLogical(kWidthPixels), 50});
}

void PlayheadIcon::DrawAt(Dc& dc, const SaRect& r) {
    const int64_t position = Position();
    const int64_t start = host_->VisibleStart();
    // The test uses the timeline's position, not the rectangle passed in, so a caller's rectangle
    // cannot bring back a play head that is too far away.
    if (position < start - kDrawReach || position > start + host_->VisibleSpan() + kDrawReach) return;
    const bool bright = IsVisible() && IsSelected();
    const SaColor colour = bright ? SaRgb(181, 181, 181) : SaRgb(120, 120, 120);
    const int32_t c = r.left + (r.right - r.left) / 2;
    dc.Line(SaPoint{c, 6}, SaPoint{c, 45}, colour, 1);
    // The two triangles, row by row: five rows narrowing towards the line.
    const int32_t d = (r.right - r.left) * 5 / 15;
    for (int32_t row = 0; row < 5; ++row) {
        // With a width of 900 units d is 300, and the rows get halves of 300, 240, 180, 120 and
        // 60. The extra unit on the right keeps a row visible when its half is 0.
        const int32_t half = d * (5 - row) / 5;
        dc.FillSolidRect(SaRect{c - half, row, c + half + 1, row + 1}, colour);
        dc.FillSolidRect(SaRect{c - half, 49 - row, c + half + 1, 50 - row}, colour);
    }
    // The handle below, at its own size in device pixels.
    const SaPoint device = dc.LPtoDP(SaPoint{c, 50});
    // The offset is applied in device pixels and converted back, so the picture stays 7 pixels
    // left of the line and 2 below the band at any zoom.
    dc.DrawPicture(dc.DPtoLP(SaPoint{device.x - 7, device.y + 2}), bright ? kHighlightedPicture : kNormalPicture);
}

void PlayheadIcon::DragFeedback(Dc& dc, SaPoint p, uint32_t flags, int32_t oldDx, int32_t oldDy, int32_t newDx,
                                int32_t newDy, int32_t phase) {
    (void)p;
    (void)flags;
    SaSlateCore* slate = GetSlate();
    if (!slate || slate->MouseState() == SA_MOUSE_IDLE) return;
    GetResizableAxes(oldDx, oldDy);
    GetResizableAxes(newDx, newDy);
    // The outline of the play head's line and triangles, in the window's overlay.
    auto outline = [this](int32_t dx) {
        const SaRect r = ComputeRect();
        return SaRect{r.left + dx, 0, r.right + dx, 50};
    };
    // The phases are flags and are handled in this order because the outline is computed from the
    // timeline's position: a commit changes that position, so the old outline has to go first.
    if (phase & SA_FEEDBACK_ERASE) dc.DrawFocusRect(outline(oldDx));
    if (phase & SA_FEEDBACK_DRAW) dc.DrawFocusRect(outline(newDx));
    if (phase & SA_FEEDBACK_COMMIT) MoveBy(&dc, newDx, 0, true, false);
}

void PlayheadIcon::MoveBy(Dc* dc, int32_t dx, int32_t dy, bool commit, bool snap) {
    (void)dc;
    (void)dy;
    (void)snap;
    Invalidate();
    // The dragged rectangle, in anchored positions.
    const SaRect r = ComputeRect();
    // Turns logical x into an anchored position. With start 1000, anchor 400, centre 50 and dx 10,
    // the shift is 610 and the new centre 660; Moved adds 400 and gets time 1060, which is x 60.
    const int64_t shift = int64_t(dx) + host_->VisibleStart() - host_->Anchor();
    const int64_t centre = int64_t(r.left + (r.right - r.left) / 2) + shift;
    const int32_t h = HalfWidth();
    bounds_ = SaRect{TimelineLogicalX(centre, 0) - h, 0, TimelineLogicalX(centre, 0) + h, kBottom};
    if (commit) Moved();
}

void PlayheadIcon::Moved() {
    TimelineMgr* timeline = Timeline();
    if (!timeline) return;
    // Widened to 64 bits so that neither the width nor the later sum with the anchor can overflow.
    const int64_t centre = int64_t(bounds_.left) + (int64_t(bounds_.right) - bounds_.left) / 2;
    const int64_t t = timeline->ClampTime(centre + host_->Anchor(), 1);
    // The timeline now plays from t (or is live): the panel's play button follows its mode.
    timeline->SetPlayhead(t, 7);
    // The mode is read after SetPlayhead because that call can leave the timeline live; the tiles
    // then get the live mode instead of 7.
    if (timeline->GetMode() != TimelineMgr::kLive) {
        host_->SetPlayModeOnSelection(t, 7);
    } else {
        host_->SetPlayModeOnSelection(t, timeline->GetMode());
    }
    // The notice of the timeline has put the rectangle back into logical x;
    // without one (nothing changed) it is placed here.
    bounds_ = ComputeRect();
    Invalidate();
}

void PlayheadIcon::SetCursorAt(SaPoint p) {
    (void)p;
    if (SaSlateCore* slate = GetSlate()) slate->SetSystemCursor(SA_IDC_SIZEWE);
}

void PlayheadIcon::update(UpdateData* data) {
    if (data && data->kind() == UPDATE_DELETED) {
        // Detaching here makes Timeline() return null, so later calls do not reach the deleted
        // object.
        setSubject(nullptr);
        return;
    }
    // Invalidated before and after the rectangle changes, so both the old and the new place are
    // repainted.
    Invalidate();
    bounds_ = ComputeRect();
    Invalidate();
    host_->ButtonsChanged();
}

// ---- VideoExtractIcon ----

VideoExtractIcon::VideoExtractIcon(SaSlateCore* slate, TimelineIconHost* host, const SaRect& bounds)
    : Icon(slate, bounds, nullptr), host_(host) {
    SetVisible(false);
}

SaRect VideoExtractIcon::GetBounds() const {
    int64_t from = 0, to = 0;
    // With no selection the band has no width but keeps its top and bottom.
    if (!host_->SelectionTimes(from, to)) return SaRect{0, bounds_.top, 0, bounds_.bottom};
    const int64_t start = host_->VisibleStart();
    return SaRect{TimelineLogicalX(from, start), bounds_.top, TimelineLogicalX(to, start), bounds_.bottom};
}

bool VideoExtractIcon::IsVisible() const {
    int64_t from = 0, to = 0;
    if (!host_->SelectionTimes(from, to)) return false;
    return host_->SelectedVideoTileCount() < 2;
}

void VideoExtractIcon::Draw(Dc& dc, const SaRect& clip, int32_t flag) {
    (void)clip;
    (void)flag;
    const SaRect r = GetBounds();
    dc.FillSolidRect(SaRect{r.left, 0, r.right, 50}, kColour);
}

// Takes logical x. The drawn band does not follow these values until Moved passes them to the
// host, since GetBounds reads the host's selection.
void VideoExtractIcon::SetExtent(int32_t left, int32_t right) {
    bounds_.left = left;
    bounds_.right = right;
}

void VideoExtractIcon::Moved() {
    const int64_t anchor = host_->Anchor();
    // Adding the anchor turns logical x into selection values: with anchor 400, a band from 30 to
    // 90 becomes 430 to 490.
    host_->SetSelection(int64_t(bounds_.left) + anchor, int64_t(bounds_.right) + anchor);
}
