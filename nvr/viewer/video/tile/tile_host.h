// TileHost: what a video tile needs of the layout slate that shows it and of the main view around
// that slate: repainting, the slate's grid rules and stacking, the selection, the slate window's
// timers and posted timer messages, the main view's painting flags, its modal dialogs and its
// selection refresh, the viewer window table, the UI language, camera display names, the frame-rate
// log switch and the event priority colours.
//
// The layout slate implements it beside its slate core; a tile finds it as its slate (dynamic_cast
// of Icon::GetSlate()). Every operation belongs to the UI thread except InvalidateTile,
// RepaintTileRect, FlushTileRect and PostTileTimer, which any thread may call (off the UI thread
// the host posts the request to it), LiveVideoSurface and IsModalDialogOpen. A host destroys its
// tiles before its own parts go: a tile detaches from its camera session in its destructor, and
// until then the session's threads may call it.
//
// A tile's optional TileVideoSurface is its region of the window's picture, which the receiving
// thread draws live pictures into while the tile's last draw left them alone; then only a flush
// (FlushTileRect) follows. The host also answers painting suspension and the caption bar's time and
// date texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "nvr/viewer/foundation/slate/geometry.h"

class Camera;
class Dc;
class IoPointIcon;
class IoPointPosition;

// A tile's own region of the window's picture, which the tile's receiving thread draws its live
// pictures into while the tile's last draw left part of its video area to the picture alone (no
// caption, event bar or selection over it). Offered by a host whose tiles never overlap, where
// nothing else is drawn over a tile, and whose picture maps slate units 1:1: `bits` is the pixel
// of slate point `origin`, 32-bit rows `stride` bytes apart, `bounds` the picture's extent (slate
// units). Whoever writes pixels inside `open` holds `lock`; the tile's draw empties `open` before
// it draws and sets it again after, and the host empties it before anything else draws there or
// the picture changes, so a draw never meets a copy. The host changes the other fields only
// under the lock with `open` empty.
struct TileVideoSurface {
    std::mutex lock;
    uint8_t* bits = nullptr;
    int32_t stride = 0;
    SaPoint origin;  // the slate point at `bits`
    SaRect bounds;
    SaRect open;  // under the lock: where the receiving thread may write (slate units); empty for nowhere
    // Under the lock: counts the tile's draws that set `open`, so a receiving thread sees the
    // area closed and opened again (drawn over) since it began decoding the picture it writes.
    uint64_t openings = 0;
    // The UI thread's takers of `lock` waiting for it: a receiving thread about to hold it for a
    // picture waits until they have had it (notified when the count falls to 0), so a tile
    // streaming frame after frame never keeps the UI thread's paints and copies waiting longer
    // than one picture.
    std::atomic<int> ui_waiting{0};
};

// `lock` as the UI thread takes it (see ui_waiting).
class TileSurfaceUiLock {
  public:
    explicit TileSurfaceUiLock(TileVideoSurface& surface) : surface_(surface) {
        surface_.ui_waiting.fetch_add(1, std::memory_order_acq_rel);
        surface_.lock.lock();
        if (surface_.ui_waiting.fetch_sub(1, std::memory_order_acq_rel) == 1) surface_.ui_waiting.notify_all();
    }
    ~TileSurfaceUiLock() { surface_.lock.unlock(); }
    TileSurfaceUiLock(const TileSurfaceUiLock&) = delete;
    TileSurfaceUiLock& operator=(const TileSurfaceUiLock&) = delete;

  private:
    TileVideoSurface& surface_;
};

class TileHost {
  public:
    virtual ~TileHost() = default;

    // ---- live pictures drawn off the UI thread ----
    // The tile's surface, or null (the default: every picture waits for a repaint). Any thread;
    // a surface lives as long as its tile.
    virtual TileVideoSurface* LiveVideoSurface(IoPointIcon* tile) {
        (void)tile;
        return nullptr;
    }
    // The receiving thread drew a picture into `rect` (slate units) of its tile's surface: the
    // window shows it (a flush on the UI thread, no draw). Any thread; the default repaints.
    virtual void FlushTileRect(const SaRect& rect) { RepaintTileRect(rect); }
    // The tile goes (its receiving thread is done with it): its surface goes too. UI thread.
    virtual void ReleaseLiveVideoSurface(IoPointIcon* tile) { (void)tile; }

    // ---- drawing and placement ----
    // Marks the tile's area (with its frame) for repainting. Any thread.
    virtual void InvalidateTile(IoPointIcon* tile) = 0;
    // Repaints `rect` (slate units) with a dc of the slate view. Any thread: off the UI thread
    // the host posts the request to it.
    virtual void RepaintTileRect(const SaRect& rect) = 0;
    // The rectangle (slate units) kept to the slate's grid rules: minimum size and aspect.
    virtual SaRect AdjustTileRect(const SaRect& rect) = 0;
    // Moves the tile and its position to the end of their lists (the front) and repaints it.
    virtual void BringTileToFront(IoPointIcon* tile) = 0;
    // Slate units to the slate view's device units (the view's dc, LPtoDP).
    virtual SaPoint SlateToDevice(SaPoint p) = 0;

    // ---- selection ----
    virtual IoPointIcon* FirstSelectedTile() = 0;
    virtual int32_t SelectedTileCount() = 0;
    // The slate's current icon (the one a press went to) is forgotten when it is `tile`.
    virtual void ForgetCurrentTile(IoPointIcon* tile) = 0;
    // The tile takes the slate's pointer: moves and the release go to it until released.
    virtual void CaptureTilePointer(IoPointIcon* tile) = 0;
    // Releases the pointer when `tile` holds it.
    virtual void ReleaseTilePointer(IoPointIcon* tile) = 0;

    // ---- the slate window's timers (ids unique per tile; every tile's OnTimer sees every
    // WM_TIMER of the window) ----
    // Starts or restarts timer `id`; false when the window cannot (no window).
    virtual bool SetTileTimer(uintptr_t id, uint32_t milliseconds) = 0;
    virtual void KillTileTimer(uintptr_t id) = 0;
    // Posts WM_TIMER with `id` to the slate window, from any thread.
    virtual bool PostTileTimer(uintptr_t id) = 0;
    virtual bool HasWindow() = 0;

    // ---- the main view ----
    // Tile painting is suspended (the main view's paint-suspension flags).
    virtual bool IsTilePaintingSuspended() = 0;
    // A modal dialog or a message box of the application is up: live frames are neither
    // decoded nor repainted meanwhile. Any thread.
    virtual bool IsModalDialogOpen() { return false; }
    // Message 1589: the main view selects a selected tile once more, so that the windows that
    // follow the selection refresh. Any thread.
    virtual bool PostSelectionRefresh(IoPointIcon* tile) = 0;
    // The layout's kind (0 free, 1 .., 5 a custom grid, whose cell width is set); 0 when unknown.
    virtual int32_t LayoutKind(int32_t& cellWidth) {
        cellWidth = 0;
        return 0;
    }
    // The viewer window table's entry of the tile follows its position.
    virtual void UpdateWindowTable(IoPointIcon* tile, IoPointPosition* position) = 0;
    // An error text for the operator (a failed manual trigger's): the main view shows it in an
    // error box once the caller's work is done, each text in its turn.
    virtual void ShowErrorText(const std::u16string& text) = 0;
    // The UI language (1041 Japanese, 1033 English, ...).
    virtual uint32_t UiLanguage() = 0;
    // The camera's display name; `defaultLanguage` tells whether it is the default-language one.
    virtual std::u16string CameraDisplayName(Camera* camera, bool& defaultLanguage) = 0;
    // The program was started with -fpsrec=1: tiles log their frame rates.
    virtual bool RecordFrameRates() = 0;
    // The colour of an event priority 1..5, bright or dim.
    virtual SaColor EventPriorityColor(int32_t priority, bool bright) = 0;
    // Asks the operator where a snapshot goes: the viewer's save dialog for pictures (default
    // extension "bmp", the filter "Bitmap files (*.bmp)|*.bmp||", no initial name, asking before
    // a file is replaced), run modally from the main view. False when the operator cancels (and
    // by default, without a main view).
    virtual bool AskSnapshotFileName(std::string& path) {
        (void)path;
        return false;
    }
    // A snapshot's time stamp text for `timeMs` (milliseconds since the epoch, shown in local
    // time): the long date, a space, the 24-hour time, the locale's decimal separator and three
    // digits of milliseconds. Empty when the host cannot format it (no stamp then).
    virtual std::u16string SnapshotTimeText(int64_t timeMs) {
        (void)timeMs;
        return {};
    }
    // The caption bar's texts of a picture time (seconds since 1970, shown in local time): the
    // 24-hour time without a marker and the short date. By default "HH:MM:SS" and "YYYY/MM/DD".
    virtual void CaptionTimeTexts(int64_t seconds, std::u16string& time, std::u16string& date);
    // Runs `draw` with a dc over a 24-bit picture (top-down BGR rows `stride` bytes apart, one
    // logical unit a pixel) and keeps what it drew. False when the host cannot draw on pictures.
    virtual bool DrawOnPicture(uint8_t* bgr, int32_t stride, int32_t width, int32_t height,
                               const std::function<void(Dc&)>& draw) {
        (void)bgr, (void)stride, (void)width, (void)height, (void)draw;
        return false;
    }

    // ---- the event timeline ----
    // Its mode (temporary play rates apply in mode 2).
    virtual int32_t TimelineMode() { return 0; }
    // The timeline follows `tile` (its current tile).
    virtual bool IsTimelineCurrentTile(IoPointIcon* tile) {
        (void)tile;
        return true;
    }
};
