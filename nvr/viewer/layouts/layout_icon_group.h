// LayoutIconGroup: the one top-level icon of the layout slate; every tile of the shown layout is
// its child, in z-order (the last child on top). It makes the tiles for placements (registering
// them with the working layout, the event timeline and, while the outside interface runs, the
// viewer window table) and, when a tile is removed, takes its placement out of the working
// layout and the tile's own record out of the window table. UI thread only: drawing too, so the
// group needs no lock of its own.
#pragma once

#include <cstdint>

#include "nvr/viewer/foundation/slate/icon.h"

class IoPointIcon;
class IoPointPosition;
class LayoutSlateCore;
struct ViewerWindowInfo;

class LayoutIconGroup : public IconGroup {
  public:
    LayoutIconGroup(SaSlateCore* slate, const SaRect& bounds);

    // When the model still knows the placement's IoPoint, CreateTile; otherwise nothing is made
    // and 0 answered. The group takes the placement either way.
    int32_t AddTileForPlacement(IoPointPosition* placement);
    // A tile for the placement, appended selected (on top); the placement joins the working
    // layout and the event timeline shows its IoPoint. 1, or 0 when no tile could be made (the
    // placement is deleted then).
    int32_t CreateTile(IoPointPosition* placement);
    // CreateTile while the outside interface runs: the tile made as above, then `record` (cleared
    // by the caller) takes its placement, tile, camera server host and camera number and joins
    // the viewer window table, which numbers it and makes it live.
    int32_t CreateRegisteredTile(IoPointPosition* placement, ViewerWindowInfo& record);
    // The tile removed: its placement leaves the working layout (and is deleted), the timeline
    // drops the IoPoint when no other placement shows it, and the tile's own window-table record
    // goes.
    void RemoveChild(Icon* icon) override;
    // The union of the tiles' rectangles (group coordinates; empty without tiles): the slate's
    // content and drawing test shift it by the origin. The origin itself stays the group's own.
    SaRect GetBounds() const override;
    // Only the tiles are hit: the group itself is never a target of a press.
    Icon* HitTest(SaPoint p) override;
    std::u16string GetTypeName() override { return u"LayoutIconGroup"; }

  private:
    LayoutSlateCore* Core() const;
    // The tile made, appended selected, its placement in the working layout and the timeline;
    // null (the placement deleted) when none could be made.
    IoPointIcon* AppendTile(IoPointPosition* placement);
};
