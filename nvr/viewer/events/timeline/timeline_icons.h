// The event timeline's own icons: the base of the event markers
// (TimelineIcon: an event of a camera with its highlight flag) and the group
// that holds markers in an order of its own (TimelineIconGroup), and what
// every timeline icon asks of its timeline (TimelineIconHost).
//
// Times are seconds since 1970 (UTC) held in 64 bits; the timeline draws in
// logical x = time - visible start, one unit a second. UI thread only.
//
// TimelineIconHost answers the visible start, span, anchor, pixels to seconds, the layout's
// highlight answer, and the play head and selection hooks. TimelineIconGroup keeps its children
// sorted, refreshes the highlight, moves the highlighted ones merged into another group's order and
// removes a camera's markers in one pass. PlayheadIcon: the timeline's position, 15 pixels wide,
// hit within 10 pixels of its centre, drawn only within a day of the view, dragged horizontally as
// an overlay outline and dropped into the timeline and the selected tiles at mode 7 (live beyond
// now). VideoExtractIcon: the export selection in RGB(130,33,33), hidden with two or more video
// tiles selected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/icon_observer.h"
#include "nvr/viewer/model/events/mdl_event_record.h"
#include "nvr/viewer/model/iopoints/io_pointer.h"

class IoPoint;
class TimelineMgr;

// What the timeline's icons need of the timeline they lie on.
class TimelineIconHost {
  public:
    virtual ~TimelineIconHost() = default;

    // The visible range's start (logical x 0) and the anchor the play head
    // and the selection are kept against.
    virtual int64_t VisibleStart() const = 0;
    virtual int64_t Anchor() const = 0;
    // A horizontal length in device pixels as logical units, truncated.
    virtual int32_t PixelsToLogical(int32_t pixels) const = 0;
    // The layout highlights the camera: no tile selected, or a selected tile shows it.
    virtual bool IsHighlighted(const IoPointer& camera) = 0;
    virtual int32_t SelectedTileCount() = 0;
    // The layout shows the camera (a tile is made for it when none does).
    virtual void BringCameraIntoLayout(const IoPointer& camera) = 0;
    // The play head's centre goes to an anchored position (time - anchor).
    virtual void MovePlayheadTo(int64_t anchored) = 0;
    // A camera's name and a time of day as the operator reads them.
    virtual std::u16string CameraDisplayName(const IoPoint& point) = 0;
    virtual std::u16string FormatTimeOfDay(int64_t t) = 0;

    // ---- for the play head and the extract marker ----
    // The visible span in seconds.
    virtual int64_t VisibleSpan() const { return 0; }
    // The export selection as times; false when nothing is selected.
    virtual bool SelectionTimes(int64_t& from, int64_t& to) const {
        (void)from, (void)to;
        return false;
    }
    // A new selection, in selection values (time - visible start + anchor).
    virtual void SetSelection(int64_t from, int64_t to) { (void)from, (void)to; }
    virtual int32_t SelectedVideoTileCount() { return SelectedTileCount(); }
    // The play head was dropped at `t`: the selected tiles take `mode` there.
    virtual void SetPlayModeOnSelection(int64_t t, int32_t mode) { (void)t, (void)mode; }
    // The panel refreshes its buttons (its play button's face follows the timeline's mode).
    virtual void ButtonsChanged() {}
};

// A logical x of a time, held in 32 bits: far-off times stop at a bound no
// slate reaches.
int32_t TimelineLogicalX(int64_t t, int64_t visibleStart);

class TimelineIcon : public Icon {
  public:
    // `point` and `record` belong to the model and its event manager; they
    // outlive the icon (the timeline drops its markers before it lets go of
    // the event managers).
    TimelineIcon(SaSlateCore* slate, TimelineIconHost* host, const MDL_EventRecord* record, const SaRect& bounds,
                 IoPoint* point);

    void SetHighlight(bool on) { highlight_ = on ? 1 : 0; }
    bool GetHighlight() const { return highlight_ != 0; }
    IoPoint* GetIoPoint() const { return point_; }
    const MDL_EventRecord* GetRecord() const { return record_; }
    TimelineIconHost* Host() const { return host_; }

  private:
    TimelineIconHost* host_;
    IoPoint* point_;
    const MDL_EventRecord* record_;
    uint8_t highlight_ = 0;
};

class TimelineIconGroup : public IconGroup {
  public:
    // The child list exists from the start; children are re-sorted whenever
    // the update lock is released.
    TimelineIconGroup(SaSlateCore* slate, TimelineIconHost* host, const SaRect& bounds, IconGroup* parent);

    // Orders the children by OrderBefore, equal ones keeping their order.
    void SortChildren() override;
    // The order of the children: by order value (GetSortKey) here.
    virtual bool OrderBefore(Icon* a, Icon* b) const;

    // Every marker takes the layout's highlight answer for its camera; when
    // any changed and no update lock is held, the children are re-sorted.
    virtual void RefreshHighlight();
    // The children whose highlight equals `flag` go, in their order, to
    // `other`, merged there into its order.
    virtual void MoveHighlighted(bool flag, TimelineIconGroup& other);
    // Deletes every marker of the camera.
    virtual void RemoveIoPoint(const IoPointer& camera);

    TimelineIconHost* Host() const { return host_; }

    // The children, their order, their highlights or their visibility changed.
    virtual void OnChildrenChanged() {}

  protected:
    // The markers, as TimelineIcons, in child order.
    TimelineIcon* Marker(size_t i) const;

  private:
    TimelineIconHost* host_;
};

// The play head: where the recorded video of the selected tiles stands (now
// while live), a line with a triangle at each end of the event band and a
// handle below it. Dragged horizontally it repositions the selected tiles;
// dropped beyond now it sends them live.
class PlayheadIcon : public IconObserver {
  public:
    static constexpr uint32_t kHighlightedPicture = 554;
    static constexpr uint32_t kNormalPicture = 630;
    static constexpr int32_t kWidthPixels = 15;
    static constexpr int32_t kPictureHeight = 19;
    static constexpr int32_t kHitBandPixels = 10;
    static constexpr int32_t kBottom = 83;
    static constexpr uint32_t kStyle = 0x118;  // selectable, horizontal moves only
    // Drawn only within a day of the visible range.
    static constexpr int64_t kDrawReach = 86400;

    PlayheadIcon(SaSlateCore* slate, TimelineIconHost* host, TimelineMgr* timeline);

    // The timeline's current position: the play head in recorded mode, now while live.
    int64_t Position() const;
    // (position - h - start, 0) - (position + h - start, 83), h half the width in logical units.
    SaRect ComputeRect() const;
    // The rectangle at the timeline's position.
    void Place() { bounds_ = ComputeRect(); }
    // The rectangle at its anchored position `anchored` and the move carried out.
    void MoveCentreTo(int64_t anchored);

    int32_t GetSortKey() override { return 100; }
    uint32_t GetStyle() override { return kStyle; }
    Icon* HitTest(SaPoint p) override;
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override;
    // Draws the play head into `r`: its centre line, the triangles and the handle picture.
    void DrawAt(Dc& dc, const SaRect& r);
    void DragFeedback(Dc& dc, SaPoint p, uint32_t flags, int32_t oldDx, int32_t oldDy, int32_t newDx, int32_t newDy,
                      int32_t phase) override;
    // Moves by the drag's offset into anchored positions, then Moved.
    void MoveBy(Dc* dc, int32_t dx, int32_t dy, bool commit, bool snap) override;
    // The timeline and the selected tiles go to the time under the centre.
    void Moved();
    void SetCursorAt(SaPoint p) override;
    // Kind 1 forgets the timeline (the icon stays the slate's); every other
    // notice places the rectangle anew and refreshes the panel's buttons.
    void update(UpdateData* data) override;
    std::u16string GetTypeName() override { return u"PlayheadIcon"; }

  private:
    TimelineMgr* Timeline() const;
    int32_t HalfWidth() const;

    TimelineIconHost* host_;
};

// The export selection on the timeline: a dark red band over the event band,
// shown while a range is selected and fewer than two video tiles are.
class VideoExtractIcon : public Icon {
  public:
    static constexpr SaColor kColour = SaRgb(130, 33, 33);

    VideoExtractIcon(SaSlateCore* slate, TimelineIconHost* host, const SaRect& bounds);

    SaRect GetBounds() const override;
    bool IsVisible() const override;
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override;
    // Not hit: a press on the selection is a press on the timeline.
    uint32_t GetStyle() override { return 0; }
    // The band's ends become the selection.
    void Moved();
    // Sets the rectangle's left and right.
    void SetExtent(int32_t left, int32_t right);
    std::u16string GetTypeName() override { return u"VideoExtractIcon"; }

  private:
    TimelineIconHost* host_;
};
