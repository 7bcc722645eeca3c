// The event markers of the timeline: EventIcon, one event as a thin bar in
// the event band coloured by priority (bright for highlighted cameras, dark
// for the others); EventIconGroup, the markers of one priority and one
// highlight state in time order, drawn with neighbouring bars merged;
// EventIconMgr, the ten groups, bright over dark and priority 1 over the
// lower ones. UI thread only.
//
// An EventIcon is a 4-pixel bar at its time from y 10 to 50; its tooltip is cut at 511 characters
// with "&" doubled; selecting it moves the play head. EventIconGroup draws neighbouring bars of one
// colour as one, its hit test tolerates one miss, and it counts what it drew. EventIconMgr keeps
// the ten groups at (highlighted ? 5 : 0) + 5 - priority, regroups and removes markers, under its
// update lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvr/viewer/events/timeline/timeline_icons.h"

// The marker's style while it is active, and while not.
inline constexpr uint32_t kEventIconActiveStyle = 0xC38;
inline constexpr uint32_t kEventIconInactiveStyle = 0x800;
// A marker's width in device pixels.
inline constexpr int32_t kEventIconPixels = 4;
// The longest tooltip, in characters, before "&" is doubled.
inline constexpr size_t kEventTooltipLimit = 511;

class EventIcon : public TimelineIcon {
  public:
    // `bounds`: x from the event time, y 10 to 50.
    EventIcon(SaSlateCore* slate, TimelineIconHost* host, const MDL_EventRecord* record, const SaRect& bounds,
              IoPoint* point);

    // kEventIconPixels wide, centred on the event's x; the stored top and bottom.
    SaRect GetBounds() const override;
    // GetBounds for a visible start and a marker width in logical units (a group drawing its
    // markers finds them once).
    SaRect BoundsAt(int64_t visibleStart, int32_t width) const;
    // "<camera>: <description> <time of day>", cut at 511 characters, every
    // "&" doubled so that it shows literally.
    std::u16string GetToolTipText() override;
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override;
    // Not during a rubber band; a marker of a camera that is not highlighted
    // (or with no tile selected) clears the other selections and brings its
    // camera into the layout; the play head goes to the event.
    bool SetSelected(bool selected) override;
    uint32_t GetStyle() override { return IsActive() ? kEventIconActiveStyle : kEventIconInactiveStyle; }
    // Against GetBounds (the marker follows the visible range).
    Icon* HitTest(SaPoint p) override;
    // The selection frame and the repainted area at the marker's current place.
    void DrawSelection(Dc& dc) override;
    void Invalidate() override;
    void SetVisible(bool visible) override;
    std::u16string GetTypeName() override { return u"EventIcon"; }

    // The event's seconds.
    int64_t GetTime() const { return GetRecord()->time; }
    int32_t GetPriority() const { return GetRecord()->priority; }
};

class EventIconGroup : public TimelineIconGroup {
  public:
    EventIconGroup(SaSlateCore* slate, TimelineIconHost* host, const SaRect& bounds, IconGroup* parent);

    // By event time (then milliseconds); equal times keep their order.
    bool OrderBefore(Icon* a, Icon* b) const override;
    // The index of the first marker not before second t; -1 for an empty group.
    int32_t LowerBoundByTime(int64_t t) const;
    // Inserts after the markers of its time or earlier.
    void AddMarker(EventIcon* marker);

    // The last marker that contains the point of the walk from the lower bound;
    // the walk ends at its second miss.
    Icon* HitTest(SaPoint p) override;
    // Neighbouring markers of one colour drawn as one bar.
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override;
    // Draw, adding the markers drawn to `index` (-1 counts as 0).
    void DrawRegion(Dc& dc, const SaRect& clip, std::vector<SaRect>* regions, int32_t& index,
                    int32_t flag) override;
    std::u16string GetTypeName() override { return u"EventIconGroup"; }

    EventIcon* MarkerAt(size_t i) const;
    void DeleteAllChildren() override;
    // The markers' bars were worked out anew for the next paint.
    void OnChildrenChanged() override {
        runsWidth_ = -1;
        times_.clear();
    }

  private:
    // Markers [first, last] drawn as one bar: each one's distance to the next
    // is below the marker width and they share one colour.
    struct Run {
        size_t first;
        size_t last;
    };
    int32_t DrawMarkers(Dc& dc, const SaRect& clip);
    // The walk over the markers themselves (a group with hidden markers).
    int32_t WalkMarkers(Dc& dc, int32_t first, int64_t last, int32_t w);
    // The runs for marker width `w`, made when the markers or the width changed.
    const std::vector<Run>& Runs(int32_t w);

    std::vector<Run> runs_;
    int32_t runsWidth_ = -1;  // -1: to be made
    // The markers' times in their order, made when first searched after a change: a search
    // through them reads one array, not a marker and its record at each step.
    mutable std::vector<int64_t> times_;
    bool anyHidden_ = false;
};

class EventIconMgr : public IconGroup {
  public:
    static constexpr int32_t kPriorities = 5;
    static constexpr int32_t kGroups = 2 * kPriorities;

    // Makes the ten groups; `bounds` is (0, 0, INT_MAX, 50), given by the timeline.
    EventIconMgr(SaSlateCore* slate, TimelineIconHost* host, const SaRect& bounds);

    // true suspends the groups' redraws; false resumes them (each restores
    // its time order and redraws once).
    void SetUpdateLock(bool lock);
    // Deletes every marker.
    void Clear();
    // (highlighted ? 5 : 0) + 5 - priority.
    static int32_t GroupIndex(bool highlighted, int32_t priority);
    EventIconGroup* GetGroup(int32_t index) const;
    // Every marker takes its camera's highlight anew and moves to the group of its state.
    void Regroup();
    // A marker of priority 1 to 5 (others are deleted); the group takes it over.
    void AddMarker(EventIcon* marker);
    void RemoveIoPoint(const IoPointer& camera);
    // Markers held by all groups.
    size_t MarkerCount() const;
    std::u16string GetTypeName() override { return u"EventIconMgr"; }

  private:
    TimelineIconHost* host_;
};
