// TileLayoutCore: what every layout slate of video tiles shares, whatever shows it: a slate core
// whose tiles live in one layout group, the selection answers over those tiles, and a window
// timer's expiry handed to every tile. The window's side of TileHost (repaints, timers, the main
// view) stays with the host that derives from it.
//
// The window's side may also come from outside: a TileWindowSide set on the core answers the
// window's operations (repaints, timers, the modal state, picture drawing and time texts), so a
// slate core with logic of its own and the toolkit's window side combine without a second host.
//
// A derived host deletes the tiles in its own destructor (DeleteTiles()): a tile detaches from
// its camera session as it goes and asks its host to kill its timers, so the host must still be
// whole then.
//
// The layout group is made by the deriving core when it gives a factory. Place, Tiles, DeleteTiles
// (the group's and those pasted onto the slate), the selection answers and a selection subject a
// derived core may replace, FireTileTimer to every tile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/video/tile/tile_host.h"
#include "nvr/viewer/video/tile/tile_selection.h"

// The window's part of TileHost, as a window toolkit gives it. InvalidateTile, RepaintTileRect,
// PostTileTimer and IsModalDialogOpen are called from any thread; the rest on the UI thread.
class TileWindowSide {
  public:
    virtual ~TileWindowSide() = default;
    virtual void InvalidateTile(IoPointIcon* tile) = 0;
    virtual void RepaintTileRect(const SaRect& rect) = 0;
    // The whole window is repainted (a tile went to the front).
    virtual void RepaintAll() = 0;
    virtual SaPoint SlateToDevice(SaPoint p) = 0;
    virtual bool SetTileTimer(uintptr_t id, uint32_t milliseconds) = 0;
    virtual void KillTileTimer(uintptr_t id) = 0;
    virtual bool PostTileTimer(uintptr_t id) = 0;
    virtual bool HasWindow() = 0;
    virtual bool IsModalDialogOpen() = 0;
    virtual bool AskSnapshotFileName(std::string& path) = 0;
    virtual void CaptionTimeTexts(int64_t seconds, std::u16string& time, std::u16string& date) = 0;
    virtual std::u16string SnapshotTimeText(int64_t timeMs) = 0;
    virtual bool DrawOnPicture(uint8_t* bgr, int32_t stride, int32_t width, int32_t height,
                               const std::function<void(Dc&)>& draw) = 0;
    // The tiles' surfaces in the window's picture (TileHost's); by default none.
    virtual TileVideoSurface* LiveVideoSurface(IoPointIcon* tile) {
        (void)tile;
        return nullptr;
    }
    virtual void FlushTileRect(const SaRect& rect) { RepaintTileRect(rect); }
    virtual void ReleaseLiveVideoSurface(IoPointIcon* tile) { (void)tile; }
};

class TileLayoutCore : public SaSlateCore, public TileHost {
  public:
    // Makes the layout group of a core: the core, then the group's extent.
    using GroupFactory = std::function<IconGroup*(SaSlateCore*, const SaRect&)>;

    // The layout group covers `extent` (slate units); `makeGroup` (when given) makes it, else a
    // plain icon group.
    explicit TileLayoutCore(const SaRect& extent, const GroupFactory& makeGroup = {});

    // The window's side (not owned; null: none, and the window's operations answer neutrally).
    // Set it before tiles are made and clear it after they are gone.
    void SetWindowSide(TileWindowSide* side) { window_side_ = side; }
    TileWindowSide* WindowSide() const { return window_side_.load(); }
    // ---- TileHost's window operations, through the window's side ----
    void InvalidateTile(IoPointIcon* tile) override;
    void RepaintTileRect(const SaRect& rect) override;
    SaPoint SlateToDevice(SaPoint p) override;
    bool SetTileTimer(uintptr_t id, uint32_t milliseconds) override;
    void KillTileTimer(uintptr_t id) override;
    bool PostTileTimer(uintptr_t id) override;
    bool HasWindow() override;
    bool IsModalDialogOpen() override;
    bool AskSnapshotFileName(std::string& path) override;
    void CaptionTimeTexts(int64_t seconds, std::u16string& time, std::u16string& date) override;
    std::u16string SnapshotTimeText(int64_t timeMs) override;
    bool DrawOnPicture(uint8_t* bgr, int32_t stride, int32_t width, int32_t height,
                       const std::function<void(Dc&)>& draw) override;
    TileVideoSurface* LiveVideoSurface(IoPointIcon* tile) override;
    void FlushTileRect(const SaRect& rect) override;
    void ReleaseLiveVideoSurface(IoPointIcon* tile) override;

    // Whether the slate draws anything over part of the tile: a visible icon drawn after it that
    // meets it (another tile, an icon of the slate's own), the frame of another selected icon, or
    // the rubber band. UI thread.
    bool IsTileCovered(const IoPointIcon* tile);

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
    // The selection the windows that follow the tiles observe; told of every change. A derived
    // core may keep its own subject in its place.
    virtual TileSelection& SelectionSubject() { return selection_subject_; }
    void OnSelectionChanged() override { SelectionSubject().notifyChanged(); }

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
    std::atomic<TileWindowSide*> window_side_{nullptr};
    TileSelection selection_subject_{*this};
};
