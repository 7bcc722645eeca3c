// TileLayoutCore: what every layout slate of video tiles shares, whatever shows it: a slate core
// whose tiles live in one layout group, the selection answers over those tiles, and a window
// timer's expiry handed to every tile. The window's side of TileHost (repaints, timers, the main
// view) stays with the host that derives from it.
//
// A derived host deletes the tiles in its own destructor (DeleteTiles()): a tile detaches from
// its camera session as it goes and asks its host to kill its timers, so the host must still be
// whole then.
#pragma once

#include <cstdint>
#include <vector>

#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/video/tile/tile_host.h"
#include "nvr/viewer/video/tile/tile_selection.h"

class TileLayoutCore : public SaSlateCore, public TileHost {
  public:
    // The layout group covers `extent` (slate units).
    explicit TileLayoutCore(const SaRect& extent);

    // The layout group the tiles are placed in.
    IconGroup* Group() const { return group_; }
    // Puts the tile into the layout group (the group owns it).
    template <class T>
    T* Place(T* tile) {
        group_->AddChild(tile, false, -1);
        return tile;
    }
    // Deletes every tile: the group's and those pasted onto the slate itself.
    void DeleteTiles();
    // The group's tiles, in the group's order.
    std::vector<IoPointIcon*> Tiles() const;
    // Every tile's OnTimer with `id`: each tile sees every timer of the slate window.
    void FireTileTimer(uintptr_t id);

    IoPointIcon* FirstSelectedTile() override;
    int32_t SelectedTileCount() override;
    void CaptureTilePointer(IoPointIcon* tile) override;
    void ReleaseTilePointer(IoPointIcon* tile) override;
    IoPointIcon* PointerTile() const { return pointer_tile_; }
    // The selection the windows that follow the tiles observe; told of every change.
    TileSelection& SelectionSubject() { return selection_subject_; }
    void OnSelectionChanged() override { selection_subject_.notifyChanged(); }

    // The pointer: a tile holding it gets every move and the release; otherwise the slate's
    // own handling (a hover reaches the tile under the pointer). The right button reaches the
    // tile under it before the slate's menu.
    void OnMouseMove(uint32_t flags, SaPoint device) override;
    void OnLButtonUp(uint32_t flags, SaPoint device) override;
    void OnRButtonDown(uint32_t flags, SaPoint device) override;

  private:
    // A slate point in the tile's parent group's coordinates.
    SaPoint InGroupOf(const IoPointIcon* tile, SaPoint p) const;

    IconGroup* group_ = nullptr;
    IoPointIcon* pointer_tile_ = nullptr;
    TileSelection selection_subject_{*this};
};
