/*
 * Forwards the tiles' window requests to the window side set on the core and answers neutrally
 * when there is none. The rest works on the slate itself: it finds, counts and deletes tiles,
 * hands timers to them, and decides whether something is drawn over a tile. A tile that captures
 * the pointer is remembered in pointer_tile_, and from then on moves and the left button's release
 * bypass the slate's own handling until the tile lets go.
 */
#include "nvr/viewer/video/tile/tile_layout_core.h"

#include "nvr/viewer/video/tile/io_point_icon.h"

// The factory runs while a deriving core is still unbuilt, so it may store the core pointer but
// must not rely on the derived class's members or overrides. An empty factory gives a plain
// IconGroup.
TileLayoutCore::TileLayoutCore(const SaRect& extent, const GroupFactory& makeGroup) {
    group_ = makeGroup ? makeGroup(this, extent) : new IconGroup(this, extent, nullptr);
    AddIcon(group_, false);
}

void TileLayoutCore::InvalidateTile(IoPointIcon* tile) {
    // The atomic pointer is read once into a local, so the null test and the call use the same
    // value even if another thread clears the side in between. The other forwarders do the same.
    // The side object itself must still outlive the call.
    if (TileWindowSide* side = window_side_.load()) side->InvalidateTile(tile);
}

void TileLayoutCore::RepaintTileRect(const SaRect& rect) {
    if (TileWindowSide* side = window_side_.load()) side->RepaintTileRect(rect);
}

SaPoint TileLayoutCore::SlateToDevice(SaPoint p) {
    TileWindowSide* side = window_side_.load();
    // Without a window side, slate and device units count as equal.
    return side ? side->SlateToDevice(p) : p;
}

bool TileLayoutCore::SetTileTimer(uintptr_t id, uint32_t milliseconds) {
    TileWindowSide* side = window_side_.load();
    return side && side->SetTileTimer(id, milliseconds);
}

void TileLayoutCore::KillTileTimer(uintptr_t id) {
    if (TileWindowSide* side = window_side_.load()) side->KillTileTimer(id);
}

bool TileLayoutCore::PostTileTimer(uintptr_t id) {
    TileWindowSide* side = window_side_.load();
    return side && side->PostTileTimer(id);
}

bool TileLayoutCore::HasWindow() {
    TileWindowSide* side = window_side_.load();
    return side && side->HasWindow();
}

bool TileLayoutCore::IsModalDialogOpen() {
    TileWindowSide* side = window_side_.load();
    return side && side->IsModalDialogOpen();
}

bool TileLayoutCore::AskSnapshotFileName(std::string& path) {
    TileWindowSide* side = window_side_.load();
    return side && side->AskSnapshotFileName(path);
}

void TileLayoutCore::CaptionTimeTexts(int64_t seconds, std::u16string& time, std::u16string& date) {
    // The qualified call picks the base formatting; an unqualified one would come back to this
    // override and recurse.
    if (TileWindowSide* side = window_side_.load())
        side->CaptionTimeTexts(seconds, time, date);
    else
        TileHost::CaptionTimeTexts(seconds, time, date);
}

std::u16string TileLayoutCore::SnapshotTimeText(int64_t timeMs) {
    TileWindowSide* side = window_side_.load();
    return side ? side->SnapshotTimeText(timeMs) : std::u16string();
}

bool TileLayoutCore::DrawOnPicture(uint8_t* bgr, int32_t stride, int32_t width, int32_t height,
                                   const std::function<void(Dc&)>& draw) {
    TileWindowSide* side = window_side_.load();
    return side && side->DrawOnPicture(bgr, stride, width, height, draw);
}

TileVideoSurface* TileLayoutCore::LiveVideoSurface(IoPointIcon* tile) {
    TileWindowSide* side = window_side_.load();
    return side ? side->LiveVideoSurface(tile) : nullptr;
}

void TileLayoutCore::FlushTileRect(const SaRect& rect) {
    // Without a window side nothing happens; TileHost's default, which turns a flush into a
    // repaint, is not used here.
    if (TileWindowSide* side = window_side_.load()) side->FlushTileRect(rect);
}

void TileLayoutCore::ReleaseLiveVideoSurface(IoPointIcon* tile) {
    if (TileWindowSide* side = window_side_.load()) side->ReleaseLiveVideoSurface(tile);
}

namespace {

// Whether an icon drawn after the tile (at `origin`, its parent's place in the slate) paints over
// `area` (slate units): the icon itself, or a group's visible children.
bool PaintsOver(const Icon* icon, SaPoint origin, const SaRect& area) {
    // A hidden group ends the search here, so its children count as hidden too, whatever their own
    // flags say.
    if (!icon->IsVisible()) return false;
    if (const auto* group = dynamic_cast<const IconGroup*>(icon)) {
        // The group paints nothing that counts by itself. Its bounds only rule out the whole
        // subtree quickly, which relies on children lying inside them.
        if (!group->GetBounds().Offset(origin).Intersects(area) || !group->Children()) return false;
        const SaPoint children = group->GetOrigin();
        for (const Icon* child : *group->Children())
            if (PaintsOver(child, children, area)) return true;
        return false;
    }
    return icon->GetBounds().Offset(origin).Intersects(area);
}

// Walks the icons in drawing order from `icons` (children of a parent at `origin`); once `tile`
// was passed, true when a later one paints over `area`.
bool CoveredAfter(const std::vector<Icon*>& icons, SaPoint origin, const IoPointIcon* tile, const SaRect& area,
                  bool& passed) {
    // `passed` is shared by all recursion levels. For the slate list [group[A, B], C] and tile A,
    // the walk enters the group, passes A, tests B, returns false with `passed` still true, and
    // then tests C. Icons ahead of the tile are never tested, as they are drawn under it.
    for (const Icon* icon : icons) {
        if (passed) {
            if (PaintsOver(icon, origin, area)) return true;
            continue;
        }
        if (icon == tile) {
            passed = true;
            continue;
        }
        // Only reached before the tile is found: the group may contain it, so its children are
        // walked in place. A later group goes to PaintsOver as a whole instead.
        if (const auto* group = dynamic_cast<const IconGroup*>(icon); group && group->Children()) {
            const std::vector<Icon*> children(group->Children()->begin(), group->Children()->end());
            if (CoveredAfter(children, group->GetOrigin(), tile, area, passed)) return true;
        }
    }
    return false;
}

}  // namespace

bool TileLayoutCore::IsTileCovered(const IoPointIcon* tile) {
    const SaRect area = tile->GetSlateBounds();
    // While the rubber band is dragged, every tile counts as covered, wherever the band lies; its
    // position is not compared with the tile.
    if (BandByInvalidation() && MouseState() == SA_MOUSE_DRAGGING &&
        (DragMode() == SA_DRAG_BAND || DragMode() == SA_DRAG_SHIFT_BAND))
        return true;
    if (SelectionFramesDrawn())
        for (Icon* icon : Selection().Icons()) {
            if (icon == tile || dynamic_cast<IoPointIcon*>(icon)) continue;  // a tile draws no frame of its own
            // A frame reaches up to a twelfth of an inch outside its icon.
            if (icon->GetSlateBounds().Inflated(16, 16).Intersects(area)) return true;
        }
    const std::vector<Icon*> icons(Icons().begin(), Icons().end());
    bool passed = false;
    return CoveredAfter(icons, SaPoint{}, tile, area, passed);
}

void TileLayoutCore::DeleteTiles() {
    group_->DeleteAllChildren();
    // Pasted tiles are gathered first and deleted afterwards, so the slate's icon list is not
    // walked while icons leave it. Icons of other kinds stay.
    std::vector<Icon*> pasted;
    for (Icon* icon : Icons())
        if (dynamic_cast<IoPointIcon*>(icon)) pasted.push_back(icon);
    for (Icon* icon : pasted) DeleteIcon(icon);
}

std::vector<IoPointIcon*> TileLayoutCore::Tiles() const {
    // Looks at the group's direct children only; tiles pasted onto the slate are not listed, and
    // so neither are they counted by the selection answers built on this.
    std::vector<IoPointIcon*> tiles;
    if (const auto* children = group_->Children())
        for (Icon* icon : *children)
            if (auto* tile = dynamic_cast<IoPointIcon*>(icon)) tiles.push_back(tile);
    return tiles;
}

void TileLayoutCore::FireTileTimer(uintptr_t id) {
    // The loop runs over a copied list, so a tile that changes the group's order in its OnTimer
    // does not disturb it.
    for (IoPointIcon* tile : Tiles()) tile->OnTimer(id);
}

IoPointIcon* TileLayoutCore::FirstSelectedTile() {
    for (IoPointIcon* tile : Tiles())
        if (tile->IsSelected()) return tile;
    return nullptr;
}

int32_t TileLayoutCore::SelectedTileCount() {
    int32_t n = 0;
    for (IoPointIcon* tile : Tiles()) n += tile->IsSelected() ? 1 : 0;
    return n;
}

void TileLayoutCore::CaptureTilePointer(IoPointIcon* tile) {
    // The tile is recorded even when there are no window services, so moves that do arrive still
    // go to it.
    pointer_tile_ = tile;
    if (WindowServices* window = Services()) window->SetCapture();
}

void TileLayoutCore::ReleaseTilePointer(IoPointIcon* tile) {
    // A tile that does not hold the pointer cannot take it from the one that does, and a second
    // release is harmless. The holder is cleared before the window's capture is released, so
    // whatever that call sets off already finds no holder.
    if (!tile || pointer_tile_ != tile) return;
    pointer_tile_ = nullptr;
    if (WindowServices* window = Services()) window->ReleaseCapture();
}

SaPoint TileLayoutCore::InGroupOf(const IoPointIcon* tile, SaPoint p) const {
    // A tile without a parent group lies on the slate itself and takes the point unchanged. With a
    // group origin of (100, 50), slate point (130, 70) becomes (30, 20).
    const IconGroup* group = tile->GetParent();
    return group ? p - group->GetOrigin() : p;
}

void TileLayoutCore::OnMouseMove(uint32_t flags, SaPoint device) {
    if (IoPointIcon* tile = pointer_tile_) {
        const SaPoint p = InGroupOf(tile, ToSlate(device));
        tile->OnPointerMove(p);
        tile->SetCursorAt(p);
        return;
    }
    SaSlateCore::OnMouseMove(flags, device);
}

void TileLayoutCore::OnLButtonUp(uint32_t flags, SaPoint device) {
    if (IoPointIcon* tile = pointer_tile_) {
        // The tile releases the pointer as it handles its release.
        tile->OnCapturedButtonUp(InGroupOf(tile, ToSlate(device)), flags);
        // Makes sure the pointer is let go even if the tile did not do so; if it did, the holder
        // no longer matches and this does nothing.
        ReleaseTilePointer(tile);
        return;
    }
    SaSlateCore::OnLButtonUp(flags, device);
}

void TileLayoutCore::OnRButtonDown(uint32_t flags, SaPoint device) {
    const SaPoint p = ToSlate(device);
    // The tile sees the press first, but does not consume it: the slate's handling follows in
    // either case.
    if (auto* tile = dynamic_cast<IoPointIcon*>(HitTest(p))) tile->OnRightButtonDown(InGroupOf(tile, p));
    SaSlateCore::OnRButtonDown(flags, device);
}
