// The timeline's event markers (see event_icons.h).
#include "nvr/viewer/events/timeline/event_icons.h"

#include <algorithm>
#include <tuple>

#include "nvr/viewer/events/event_priority_colors.h"
#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/model/iopoints/io_point.h"

namespace {

// A marker's width in logical units: never less than one, so that a wide
// window still shows every marker.
int32_t MarkerWidth(const TimelineIconHost* host) {
    return std::max(1, host->PixelsToLogical(kEventIconPixels));
}

}  // namespace

// ---- EventIcon ----

EventIcon::EventIcon(SaSlateCore* slate, TimelineIconHost* host, const MDL_EventRecord* record, const SaRect& bounds,
                     IoPoint* point)
    : TimelineIcon(slate, host, record, bounds, point) {}

// Worked out anew on each call from the event's time, so a scroll or zoom needs no update of the
// markers. Only top and bottom come from the stored bounds_.
SaRect EventIcon::GetBounds() const { return BoundsAt(Host()->VisibleStart(), MarkerWidth(Host())); }

SaRect EventIcon::BoundsAt(int64_t visibleStart, int32_t width) const {
    // The right edge is left + width rather than centre plus half, which keeps odd widths whole:
    // centre 1000 and width 7 give 997 to 1004.
    const int32_t left = TimelineLogicalX(GetTime(), visibleStart) - width / 2;
    return SaRect{left, bounds_.top, left + width, bounds_.bottom};
}

std::u16string EventIcon::GetToolTipText() {
    std::u16string text = GetIoPoint() ? Host()->CameraDisplayName(*GetIoPoint()) : std::u16string();
    text += u": ";
    text += GetRecord()->description;
    text += u" ";
    text += Host()->FormatTimeOfDay(GetTime());
    // Cut before the ampersands are doubled, so the limit counts the text as composed and a
    // doubled pair is not split. The result can therefore be longer than the limit, and the time
    // at the end is the first to go.
    if (text.size() > kEventTooltipLimit) text.resize(kEventTooltipLimit);
    std::u16string shown;
    shown.reserve(text.size() + 8);
    for (char16_t c : text) {
        shown += c;
        if (c == u'&') shown += u'&';
    }
    return shown;
}

void EventIcon::Draw(Dc& dc, const SaRect& clip, int32_t flag) {
    (void)clip;
    (void)flag;
    dc.FillSolidRect(GetBounds(), GetEventPriorityBrush(GetPriority(), GetHighlight()).color);
}

bool EventIcon::SetSelected(bool selected) {
    SaSlateCore* slate = GetSlate();
    // A band drag can sweep over many markers, and each would otherwise rearrange the layout and
    // move the play head. The current state is returned unchanged.
    if (selected && slate && slate->DragMode() == SA_DRAG_BAND) return IsSelected();
    // Only the change from unselected to selected has side effects; selecting a selected marker
    // again does not move the play head.
    if (selected && !IsSelected()) {
        if (!GetHighlight() || Host()->SelectedTileCount() == 0) {
            if (slate) slate->Selection().DeselectAll(nullptr);
            if (GetIoPoint()) Host()->BringCameraIntoLayout(GetIoPoint()->GetPointer());
        }
        // The host takes times relative to its anchor: an event at 5000 with the anchor at 1000 is
        // passed as 4000.
        Host()->MovePlayheadTo(GetTime() - Host()->Anchor());
    }
    return Icon::SetSelected(selected);
}

void EventIcon::DrawSelection(Dc& dc) {
    bounds_ = GetBounds();
    TimelineIcon::DrawSelection(dc);
}

void EventIcon::Invalidate() {
    // The stored rectangle goes stale when the view scrolls or zooms, since GetBounds does not
    // write it back. It is refreshed here, as in DrawSelection, before the base class runs.
    bounds_ = GetBounds();
    TimelineIcon::Invalidate();
}

void EventIcon::SetVisible(bool visible) {
    TimelineIcon::SetVisible(visible);
    // Runs() notes whether a marker is hidden but checks only the width before reusing its result,
    // so the group has to be told of the change. Without such a parent the cast gives null and
    // nothing is done.
    if (auto* group = dynamic_cast<TimelineIconGroup*>(GetParent())) group->OnChildrenChanged();
}

Icon* EventIcon::HitTest(SaPoint p) {
    if (!IsActive() || !HitFilterAdmits(this)) return nullptr;
    return GetBounds().Contains(p) ? this : nullptr;
}

// ---- EventIconGroup ----

EventIconGroup::EventIconGroup(SaSlateCore* slate, TimelineIconHost* host, const SaRect& bounds, IconGroup* parent)
    : TimelineIconGroup(slate, host, bounds, parent) {}

// The cast is unchecked: these groups may hold nothing but EventIcon children, and i must be below
// ChildCount().
EventIcon* EventIconGroup::MarkerAt(size_t i) const { return static_cast<EventIcon*>((*Children())[i]); }

bool EventIconGroup::OrderBefore(Icon* a, Icon* b) const {
    const MDL_EventRecord* x = static_cast<EventIcon*>(a)->GetRecord();
    const MDL_EventRecord* y = static_cast<EventIcon*>(b)->GetRecord();
    // Markers with equal seconds and milliseconds rank as equal, so AddMarker's upper bound puts
    // the later arrival behind the earlier one.
    return std::tie(x->time, x->milliseconds) < std::tie(y->time, y->milliseconds);
}

// Returns the index of the first marker at or after t, the child count when all are earlier, and
// -1 only for an empty group. Milliseconds are not looked at.
int32_t EventIconGroup::LowerBoundByTime(int64_t t) const {
    const size_t n = ChildCount();
    if (n == 0) return -1;
    // times_ is a flat copy of the times for the binary search, refilled when its length differs
    // from the child count. A change that keeps the count is not noticed by this test.
    if (times_.size() != n) {
        times_.resize(n);
        for (size_t i = 0; i < n; ++i) times_[i] = MarkerAt(i)->GetTime();
    }
    return int32_t(std::lower_bound(times_.begin(), times_.end(), t) - times_.begin());
}

void EventIconGroup::AddMarker(EventIcon* marker) {
    const size_t at = ChildList().UpperBound(static_cast<Icon*>(marker),
                                             [this](Icon* a, Icon* b) { return OrderBefore(a, b); });
    // In place: the list stays in time order without a sort per marker.
    ChildList().Insert(at, marker);
    marker->SetParent(this);
    OnChildrenChanged();
    // While updates are locked, a bulk load does not invalidate once per marker.
    if (LockCount() == 0) marker->Invalidate();
}

Icon* EventIconGroup::HitTest(SaPoint p) {
    if (!IsActive()) return nullptr;
    const int32_t first = LowerBoundByTime(int64_t(p.x) + Host()->VisibleStart() - MarkerWidth(Host()));
    if (first < 0) return nullptr;
    Icon* hit = nullptr;
    int misses = 0;
    for (size_t i = size_t(first); i < ChildCount(); ++i) {
        EventIcon* marker = MarkerAt(i);
        if (marker->HitTest(p)) {
            // A later hit replaces an earlier one, so among overlapping markers met by the walk
            // the last in time order is returned.
            hit = marker;
        } else if (++misses == 2) {
            break;
        }
    }
    return hit;
}

void EventIconGroup::DeleteAllChildren() {
    TimelineIconGroup::DeleteAllChildren();
    // The cached runs are indexes into the list just emptied, so the group must be told after the
    // deletion.
    OnChildrenChanged();
}

// Groups neighbours of equal priority and highlight into index ranges, both ends included. Gaps
// are measured from the previous marker, so a run can grow far wider than w: with w = 10, times 0,
// 6, 12 and 30 give the runs 0 to 2 and 3 to 3. Scrolling reuses the result; another width
// rebuilds it.
const std::vector<EventIconGroup::Run>& EventIconGroup::Runs(int32_t w) {
    if (runsWidth_ == w) return runs_;
    runs_.clear();
    anyHidden_ = false;
    for (size_t i = 0; i < ChildCount(); ++i) {
        const EventIcon* marker = MarkerAt(i);
        // Hidden markers still join runs, so runs may be drawn only while this flag is false;
        // DrawMarkers otherwise walks the markers.
        if (!marker->IsVisible()) anyHidden_ = true;
        if (!runs_.empty()) {
            const EventIcon* previous = MarkerAt(runs_.back().last);
            // Bars of one width overlap exactly when their times are closer than the width.
            if (marker->GetTime() - previous->GetTime() < w && marker->GetPriority() == previous->GetPriority() &&
                marker->GetHighlight() == previous->GetHighlight()) {
                runs_.back().last = i;
                continue;
            }
        }
        runs_.push_back(Run{i, i});
    }
    runsWidth_ = w;
    return runs_;
}

int32_t EventIconGroup::WalkMarkers(Dc& dc, int32_t first, int64_t last, int32_t w) {
    const int64_t start = Host()->VisibleStart();
    struct Key {
        int32_t priority;
        bool bright;
        bool operator==(const Key&) const = default;
    };
    bool pending = false;
    SaRect bar;
    Key key{};
    auto flush = [&] {
        if (pending) dc.FillSolidRect(bar, GetEventPriorityBrush(key.priority, key.bright).color);
        pending = false;
    };
    int32_t drawn = 0;
    for (size_t i = size_t(first); i < ChildCount(); ++i) {
        EventIcon* marker = MarkerAt(i);
        if (!marker->IsVisible()) continue;
        // Ending the walk here relies on the children being in time order.
        if (marker->GetTime() > last) break;
        ++drawn;
        const SaRect b = marker->BoundsAt(start, w);
        const Key k{marker->GetPriority(), marker->GetHighlight()};
        // Bars that merely touch are not merged: with w = 10, times 0 and 9 give -5 to 5 and 4 to
        // 14, joined as -5 to 14, while time 10 begins at 5 and starts a new bar.
        if (pending && k == key && b.left < bar.right) {
            bar.right = std::max(bar.right, b.right);
            continue;
        }
        flush();
        bar = b;
        key = k;
        pending = true;
    }
    // The last bar has no successor to push it out, so it is painted here.
    flush();
    return drawn;
}

int32_t EventIconGroup::DrawMarkers(Dc& dc, const SaRect& clip) {
    if (GetDrawEnabled() == 0) return 0;
    const int64_t start = Host()->VisibleStart();
    const int32_t w = MarkerWidth(Host());
    // Going back a full width catches markers whose time lies left of the clip but whose bar
    // reaches into it.
    const int32_t first = LowerBoundByTime(int64_t(clip.left) + start - w);
    if (first < 0) return 0;
    const int64_t last = int64_t(clip.right) + start;
    // Must come before the test of anyHidden_, which Runs() sets when it rebuilds.
    const std::vector<Run>& runs = Runs(w);
    if (anyHidden_) return WalkMarkers(dc, first, last, w);

    // The markers walked are [first, end): the runs met draw what the walk
    // would, cut to that range; a paint costs the runs in view, not the markers.
    const int32_t end = LowerBoundByTime(last + 1);
    if (end <= first) return 0;
    // Runs are ascending and do not overlap, so this finds the first one that ends at or after the
    // first marker wanted.
    auto run = std::lower_bound(runs.begin(), runs.end(), size_t(first),
                                [](const Run& r, size_t index) { return r.last < index; });
    for (; run != runs.end() && run->first < size_t(end); ++run) {
        // Both ends are cut to the range: a run of markers 2 to 9 with first = 4 and end = 8 is
        // painted from marker 4 to marker 7.
        const EventIcon* from = MarkerAt(std::max(run->first, size_t(first)));
        const EventIcon* to = MarkerAt(std::min(run->last, size_t(end) - 1));
        const SaRect left = from->BoundsAt(start, w), right = to->BoundsAt(start, w);
        dc.FillSolidRect(SaRect{left.left, left.top, right.right, left.bottom},
                         GetEventPriorityBrush(from->GetPriority(), from->GetHighlight()).color);
    }
    // Counts markers, not fills, as WalkMarkers does.
    return end - first;
}

void EventIconGroup::Draw(Dc& dc, const SaRect& clip, int32_t flag) {
    (void)flag;
    DrawMarkers(dc, clip);
}

void EventIconGroup::DrawRegion(Dc& dc, const SaRect& clip, std::vector<SaRect>* regions, int32_t& index,
                                int32_t flag) {
    (void)regions;
    (void)flag;
    const int32_t drawn = DrawMarkers(dc, clip);
    // A negative index counts as 0 before the markers drawn are added.
    index = std::max(index, 0) + drawn;
}

// ---- EventIconMgr ----

EventIconMgr::EventIconMgr(SaSlateCore* slate, TimelineIconHost* host, const SaRect& bounds)
    : IconGroup(slate, bounds, nullptr), host_(host) {
    const SaRect inside{0, 0, bounds.Width(), bounds.Height()};
    // The order of creation matters: a group's position among the children is the index that
    // GroupIndex computes.
    for (int32_t i = 0; i < kGroups; ++i) AddChild(new EventIconGroup(slate, host, inside, this), false, -1);
}

int32_t EventIconMgr::GroupIndex(bool highlighted, int32_t priority) {
    // Groups without highlight come first, and within each half the highest priority number comes
    // first. With four priorities, for example, plain 4 is 0, plain 1 is 3, highlighted 4 is 4 and
    // highlighted 1 is 7.
    return (highlighted ? kPriorities : 0) + kPriorities - priority;
}

EventIconGroup* EventIconMgr::GetGroup(int32_t index) const {
    // The other methods use the result without a null check, so the manager must keep exactly the
    // kGroups children made in the constructor.
    if (index < 0 || index >= kGroups || ChildCount() != size_t(kGroups)) return nullptr;
    return static_cast<EventIconGroup*>((*Children())[size_t(index)]);
}

void EventIconMgr::SetUpdateLock(bool lock) {
    for (int32_t i = 0; i < kGroups; ++i) GetGroup(i)->LockUpdates(lock);
}

void EventIconMgr::Clear() {
    for (int32_t i = 0; i < kGroups; ++i) {
        // Markers leave the selection as they go.
        GetGroup(i)->DeleteAllChildren();
    }
    Invalidate();
}

void EventIconMgr::Regroup() {
    // The lock spans all the moves, so markers changing groups do not each cause an update.
    SetUpdateLock(true);
    for (bool bright : {false, true}) {
        for (int32_t priority = 1; priority <= kPriorities; ++priority) {
            EventIconGroup* group = GetGroup(GroupIndex(bright, priority));
            // The highlight is refreshed before the move, which selects markers by it. Priority
            // stays the same, so a marker's only other place is the group of equal priority in the
            // opposite half.
            group->RefreshHighlight();
            group->MoveHighlighted(!bright, *GetGroup(GroupIndex(!bright, priority)));
        }
    }
    SetUpdateLock(false);
}

void EventIconMgr::AddMarker(EventIcon* marker) {
    const int32_t priority = marker->GetPriority();
    // Checked before GroupIndex, because a bad priority can still give a valid index: an
    // unhighlighted 0 would land in the first highlighted group. The manager takes ownership, so
    // the caller must not use the pointer after a rejected marker is deleted.
    if (priority < 1 || priority > kPriorities) {
        delete marker;
        return;
    }
    GetGroup(GroupIndex(marker->GetHighlight(), priority))->AddMarker(marker);
}

void EventIconMgr::RemoveIoPoint(const IoPointer& camera) {
    // One camera's markers may be spread over priorities and both highlight states, so every group
    // is searched.
    for (int32_t i = 0; i < kGroups; ++i) GetGroup(i)->RemoveIoPoint(camera);
}

size_t EventIconMgr::MarkerCount() const {
    size_t n = 0;
    // Hidden markers are counted too.
    for (int32_t i = 0; i < kGroups; ++i) n += GetGroup(i)->ChildCount();
    return n;
}
