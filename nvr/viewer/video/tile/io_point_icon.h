// IoPointIcon: the slate icon of one camera placement (IoPointPosition) of a live-view layout.
// It observes the placement, keeps its own rectangle and the placement's in step, draws the
// tile's dark background and frame, and carries the hooks the video tile fills in (timers,
// the video area, layout changes). Persistent: the IconObserver part, then the placement.
//
// The connection state is written by the camera session's threads through the video tile and read
// by the UI thread, and the host is read by those threads: atomics. Everything else belongs to the
// UI thread.
//
// The rectangle and the placement stay in step through the slate's grid; the video area is kept out
// of the clip. A record without a placement fails its read (RegisterTileClasses).
#pragma once

#include <atomic>
#include <cstdint>

#include "nvr/viewer/foundation/slate/icon_observer.h"

class IoPointPosition;
class TileHost;

// Resource ids of the tile's pictures.
inline constexpr uint32_t kTileGripPicture = 225;

// Caption bar heights of a tile.
inline constexpr int32_t kTileCaptionBarSmall = 17;
inline constexpr int32_t kTileCaptionBarLarge = 24;
// The caption bar height by the LargeVideoCaptions setting.
int32_t TileCaptionBarHeight();

// The tile's dark background and unselected frame.
inline constexpr SaColor kTileBackground = SaRgb(10, 10, 10);

class IoPointIcon : public IconObserver {
  public:
    static constexpr uint16_t kClassId = 20103;
    static constexpr uint32_t kStyle = 0x1F2B;  // resizable both ways, no handles drawn

    // Connection states.
    static constexpr int32_t kNotConnected = 0;
    static constexpr int32_t kConnecting = 1;
    static constexpr int32_t kConnected = 2;

    // The icon covers the placement's rectangle on `slate` (no group) and observes it.
    IoPointIcon(SaSlateCore* slate, IoPointPosition* position);
    explicit IoPointIcon(ObjInputStream& in);

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    // A record without a placement fails (VestaException): the icon is dropped, never kept
    // with nothing to show. The connection state starts at 0.
    Pobject* read(ObjInputStream& in) override;

    // No resize handles.
    void DrawSelection(Dc& dc) override { (void)dc; }
    bool SetSelected(bool selected) override { return IconObserver::SetSelected(selected); }
    uint32_t GetStyle() override { return kStyle; }

    // Fills the rectangle with the tile background when `erase` is set.
    virtual void DrawBackground(Dc& dc, const SaRect& clip, bool erase);
    // After a move or resize: the slate's grid rules (in slate units, through the group's
    // origin), the placement takes the rectangle, the tile goes to the front.
    virtual void UpdatePlacement();
    // The slate's report of a committed move, resize or size change: the placement follows
    // (UpdatePlacement), so the working layout and what is saved keep the tile where it is.
    void OnPlacementChanged(int handle, int32_t dx, int32_t dy) override;

    virtual int32_t GetVideoSize() const;
    virtual void SetVideoSize(int32_t choice);
    // Every WM_TIMER of the slate window comes to every tile.
    virtual void OnTimer(uintptr_t id) { (void)id; }
    // Keeps the video area (the rectangle above the caption bar) out of the dc's clip.
    virtual void ExcludeVideoArea(Dc& dc);
    int32_t GetConnectionState() const { return connection_.load(); }
    // Any thread: stores the state and asks for a repaint.
    virtual void SetConnectionState(int32_t state);
    // The border: one RGB(10,10,10) rectangle; selected, two white ones and the grip picture.
    virtual void DrawFrame(Dc& dc);
    virtual void Shutdown() {}
    virtual void OnLayoutChanged() {}
    // The pointer over the tile, and while the tile holds the slate's pointer (TileHost::
    // CaptureTilePointer) every move and the release; points in the parent group's coordinates.
    virtual void OnPointerMove(SaPoint p) { (void)p; }
    virtual void OnCapturedButtonUp(SaPoint p, uint32_t flags) {
        (void)p;
        (void)flags;
    }
    virtual void OnRightButtonDown(SaPoint p) { (void)p; }

    IoPointPosition* GetPosition() const { return position_; }
    // The slate as a TileHost, or null; read by the session's threads too.
    TileHost* Host() const { return host_.load(); }
    void SetSlate(SaSlateCore* slate) override;

  protected:
    // Repaints the tile through its host from any thread (the plain icon invalidation without one).
    void RequestRepaint();

  private:
    std::atomic<int32_t> connection_{kNotConnected};
    std::atomic<TileHost*> host_{nullptr};  // the slate's TileHost side, kept apart from the slate pointer
    IoPointPosition* position_ = nullptr;
};

// Registers the tile classes' readers (once).
void RegisterTileClasses();
