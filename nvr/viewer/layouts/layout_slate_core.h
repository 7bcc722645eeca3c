// LayoutSlateCore: the logic of the viewer's video area. A tiles' slate core that shows one layout
// of the model at a time as video tiles in its one tile group (LayoutIconGroup), through a
// displayer that decides which layout is shown. It keeps a working copy of the shown layout, asks
// whether to save changes, saves through the application's layout caches, keeps the current-item
// global, draws the layout grid and the header strip with the title, runs the paint and
// housekeeping timers, and ties the tile selection to the windows that follow it
// (LayoutSelectionState). What it needs of the main view goes through LayoutSlateHost; the
// window's side through the TileWindowSide the slate window sets. UI thread only, except the
// TileHost operations that TileHost lets any thread call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/layouts/layout_displayer.h"
#include "nvr/viewer/video/tile/tile_layout_core.h"

class Camera;
class IoPoint;
class IoPointer;
class IoPointPosition;
class Layout;
class LayoutBase;
class LayoutIconGroup;
class LayoutSelectionState;
class VideoInputIcon;

// Grid kinds of a layout and their cells.
inline constexpr int32_t kLayoutGridNone = 0;
inline constexpr int32_t kLayoutGridAlignment = 1;  // 32 x 24, drawn as dots
inline constexpr int32_t kLayoutGridCustom = 5;
// The header strip above the layout area.
inline constexpr int32_t kLayoutHeaderHeight = 23;
// More tiles than this ask first.
inline constexpr int32_t kLayoutTileLimit = 8;
// The layout group's extent.
inline constexpr int32_t kLayoutGroupExtent = 32000;
// The housekeeping timer's period (ms).
inline constexpr uint32_t kLayoutHousekeepingMs = 500;
// How long a discard waits, all tiles together, for their streams to stop (ms), and its step.
inline constexpr uint32_t kLayoutStopWaitMs = 2100;
inline constexpr uint32_t kLayoutStopStepMs = 100;

// Colours of the video area.
inline constexpr SaColor kLayoutBackground = SaRgb(65, 65, 65);
inline constexpr SaColor kLayoutGridDot = SaRgb(90, 90, 90);
inline constexpr SaColor kLayoutGridLine = SaRgb(75, 75, 75);
inline constexpr SaColor kLayoutTitleColour = SaRgb(200, 200, 200);
// The header's picture and where it and the title go.
inline constexpr uint32_t kLayoutHeaderPicture = 224;
inline constexpr SaPoint kLayoutHeaderPicturePos = {13, 0};
inline constexpr int32_t kLayoutTitleX = 40;
inline constexpr int32_t kLayoutTitleBaseline = 14;

// String ids of the slate's texts.
inline constexpr uint32_t IDS_LAYOUT_FONT_FACE = 385;  // "Verdana"
inline constexpr uint32_t IDS_TOO_MANY_TILES = 503;
inline constexpr uint32_t IDS_NEW_TILE_QUESTION = 518;
inline constexpr uint32_t IDS_SAVE_LAYOUT_QUESTION = 519;
inline constexpr uint32_t IDS_SAVE_CHANGES = 580;
inline constexpr uint32_t IDS_UNTITLED = 582;

// What the slate needs of the main view, the application and the event views. Every default
// answers as a viewer without those windows would: questions go to the application's message box,
// saves to its layout caches, the event views hear nothing, nothing covers the slate.
class LayoutSlateHost {
  public:
    virtual ~LayoutSlateHost() = default;

    // A question or message (MB_* type); the button pressed.
    virtual int ShowMessage(std::u16string_view text, uint32_t type);
    // A message box or a modal dialog of the main view is open (the paint timer waits).
    virtual bool IsMessageBoxOpen() { return false; }
    virtual bool IsModalDialogPending() { return false; }
    // The save dialog in its save-layout mode over `copy`: true when the operator chose a place
    // (the dialog has put the copy into a folder of the model), false on cancel.
    virtual bool RunSaveLayoutDialog(Layout& copy) {
        (void)copy;
        return false;
    }
    virtual bool IsAdministrator();
    virtual bool UsesStorageServer();
    // The layout caches (the shared one only for administrators).
    virtual void SaveSharedLayouts();
    virtual void SavePersonalLayouts();

    // The event panel resets its timeline and buttons for a newly shown layout.
    virtual void ResetEventViewsForLayout() {}
    // The event timeline shows, or no longer shows, an IoPoint's events.
    virtual void RegisterIoPoint(const IoPointer& point) { (void)point; }
    virtual void UnregisterIoPoint(const IoPointer& point) { (void)point; }
    // The selection changed: the event panel and its timeline refresh; `tile` is the selected tile
    // (null when none), with its playback time (seconds) and live flag.
    virtual void OnTileSelectionChanged(VideoInputIcon* tile, int64_t time, bool live) {
        (void)tile, (void)time, (void)live;
    }
    // The audio window hears of a play mode set on a tile of `camera`.
    virtual void NotifyAudioWindow(Camera* camera) { (void)camera; }
    // The viewer window table registers each tile made (while its outside interface runs).
    virtual bool IsDdeServerActive() { return false; }
    // The share (percent) of a screen rectangle that the main view's floating windows and open
    // dialogs cover; -1 when it cannot be told.
    virtual int32_t CoveredPercent(const SaRect& screenRect);
    // Message 1589: a selected tile is selected once more (the windows that follow refresh).
    virtual bool PostSelectionRefresh(IoPointIcon* tile) {
        (void)tile;
        return true;
    }
    // A message for the operator from a tile.
    virtual void ShowErrorText(const std::u16string& text) { (void)text; }
};

class LayoutSlateCore : public TileLayoutCore {
  public:
    // Makes a tile for a placement of an IoPoint the model knows (`camera`: the IoPoint as a
    // camera, or null). The default makes a video tile.
    using TileFactory = std::function<IoPointIcon*(LayoutSlateCore*, IoPointPosition*, Camera*)>;

    // `host` (not owned, outlives the core; null: the defaults).
    explicit LayoutSlateCore(LayoutSlateHost* host = nullptr);
    // Sets destroying, closes the layout without a question, destroys the selection state
    // (observers hear kind 1), releases the displayer and the items the slate took.
    ~LayoutSlateCore() override;

    LayoutSlateHost& Host() { return *host_; }
    void SetTileFactory(TileFactory factory) { tile_factory_ = std::move(factory); }
    LayoutIconGroup* TileGroup() const;

    // ---- showing ----
    // Shows a layout (through a new LayoutDisplayer), or for any other item the first layout of
    // the personal folder, else of the shared one. False for null or when the close was refused.
    bool ShowLayoutItem(LayoutBase* item, bool ask);
    // The displayer's layout becomes the shown one (the show-layout message).
    void ShowDisplayerLayout(Layout* layout);
    // Closes the shown layout; with `ask` the save question comes first (`asked` tells whether it
    // was put). False when the operator cancelled.
    bool CloseLayout(bool& asked, bool ask);
    // The save question on a changed or untitled layout (Yes saves, No drops the changes); false
    // when the operator cancelled. `asked`: the question was put; `saved`: the save went through.
    bool QuerySaveChanges(bool& asked, bool& saved);
    // Closes without asking: every tile stops, then all are waited for under one bound, deleted,
    // and the working layout goes; the timers stop.
    void DiscardLayout();
    // A new untitled layout, shown with asking.
    void NewLayout();
    bool SaveLayout();
    bool SaveLayoutAs();
    void SaveLayoutCaches();
    // The viewer window table anew from the shown tiles (while the outside interface runs).
    void RebuildWindowTable();
    // Pauses the displayer (a press on the slate, a question).
    void pauseLayoutDisplayer();
    // Kind 1 (a tile is added) or 2 (saving): the operator's answer (IDYES, IDNO) when the tiles
    // would exceed kLayoutTileLimit, else -1.
    int ConfirmTileCount(int kind);
    // An item no folder holds (an untitled layout, an item a dialog replaced): the slate owns it
    // and destroys it once neither the slate nor its displayer refers to it.
    void AdoptItem(LayoutBase* item);

    // ---- queries ----
    Layout* GetWorkingLayout() const { return working_; }
    Layout* GetModelLayout() const { return model_; }
    LayoutBase* GetDisplayedItem() const { return displayer_ ? displayer_->GetLayout() : nullptr; }
    LayoutBaseDisplayer* GetDisplayer() const { return displayer_.get(); }
    bool IsShowingItem(uint64_t id) const { return displayer_ && displayer_->IsShowing(id); }
    // No sequence displayer exists yet: false.
    bool SequenceContainsLayout(uint64_t id) const;
    bool IsSaved() const { return saved_; }
    bool IsClosing() const { return closing_ != 0; }
    SaPoint GetOrigin() const { return origin_; }
    bool IsHeaderShown() const { return header_shown_; }
    void SetHeaderShown(bool shown);
    // The displayer's title, drawn in the header.
    std::u16string GetTitle() const;

    // ---- tiles ----
    // Every tile re-lays its caption, then a redraw.
    void RefreshCaptions();
    void SetPlayModeOnSelection(int64_t time, int32_t mode, int32_t extra);
    void SetPlayModeOnSelectionWithAudio(int64_t time, int32_t mode);
    void SwitchCaughtUpTilesToLive(int64_t now);
    int64_t GetSelectedTileTime();
    int64_t GetSelectedTileTimeMs();
    int32_t GetSelectedTileStreamKind();
    bool IsSelectedTilePaused();
    bool IsSelectedTileLive();
    // The selected tile (the first), else the last selected one while it still is a tile.
    VideoInputIcon* SelectedOrLastTile();
    // True when no tile is selected or a selected tile shows `point`; with null: whether any tile
    // is selected.
    bool IsIoPointSelectedOrNone(const IoPoint* point);
    // The tiles showing live video with an active stream and receiving MPEG-4 do not exceed the
    // [MPEG-4] MaxReceiveNumber (0: no limit).
    bool IsMpeg4LimitKept();
    // The share of a rectangle of the layout (group coordinates) that the main view's windows
    // hide; -1 when it cannot be told.
    int32_t HiddenPercent(const SaRect& layoutRect);
    // A point of the layout (group coordinates) lies inside the slate window's visible area.
    bool IsPointVisible(SaPoint layoutPoint);

    // ---- timers ----
    // Every timer of the slate window: the paint timer repaints, the others go to every tile (the
    // housekeeping timer first repaints a changed slate).
    void OnSlateTimer(uintptr_t id);
    uintptr_t PaintTimerId() const { return uintptr_t(&paint_timer_); }
    uintptr_t HousekeepingTimerId() const { return uintptr_t(&housekeeping_timer_); }
    bool IsPaintTimerArmed() const { return paint_timer_ != 0; }
    bool IsHousekeepingTimerArmed() const { return housekeeping_timer_ != 0; }
    bool IsTimerPainting() const { return timer_painting_.load(); }
    bool IsMouseDown() const { return mouse_down_; }

    // ---- the selection the control and audio windows follow ----
    TileSelection& SelectionSubject() override;
    LayoutSelectionState& SelectionState() { return *selection_state_; }

    // ---- the slate framework's operations ----
    void OnInitialUpdate() override;
    void Draw(Dc& dc, uint32_t flags, const SaRect& clip) override;
    void DrawBackground(Dc& dc, uint32_t flags, const SaRect& clip) override;
    SaSize GetGridSize() const override;
    bool HasGrid() const override;
    void GetContentRect(SaRect& r) override;
    // Each visible icon whose rectangle, shifted by the origin, meets the clip (an empty one, or
    // all with whole-icon drawing, regardless).
    void DrawIcons(Dc& dc, uint32_t flags, const SaRect& clip) override;
    void SelectAll() override;
    // Select all is enabled by the tiles, not the slate's one group.
    bool HasIcons() const override;
    // Pasting placements comes with the paste hook: nothing to paste here yet.
    bool Paste() override { return false; }
    void OnUpdatePaste(SaCmdUI& cmd) override { cmd.Enable(false); }
    void OnLButtonDown(uint32_t flags, SaPoint device) override;
    void OnLButtonUp(uint32_t flags, SaPoint device) override;
    void OnRButtonDown(uint32_t flags, SaPoint device) override;
    void OnSelectionChanged() override;
    bool OnSelectionConfirmed() override;
    void BringToFront(Icon* icon) override;

    // ---- TileHost (the rest comes from the window's side) ----
    // Skipped while timer painting runs: the paint timer repaints everything.
    void RepaintTileRect(const SaRect& rect) override;
    // The layout's snapping is not built yet: the rectangle stays.
    SaRect AdjustTileRect(const SaRect& rect) override { return rect; }
    void BringTileToFront(IoPointIcon* tile) override;
    void ForgetCurrentTile(IoPointIcon* tile) override;
    bool IsTilePaintingSuspended() override { return false; }
    bool PostSelectionRefresh(IoPointIcon* tile) override { return host_->PostSelectionRefresh(tile); }
    int32_t LayoutKind(int32_t& cellWidth) override;
    void UpdateWindowTable(IoPointIcon* tile, IoPointPosition* position) override;
    void ShowErrorText(const std::u16string& text) override { host_->ShowErrorText(text); }
    uint32_t UiLanguage() override;
    std::u16string CameraDisplayName(Camera* camera, bool& defaultLanguage) override;
    bool RecordFrameRates() override;
    SaColor EventPriorityColor(int32_t priority, bool bright) override;

  protected:
    // The tile's recorded stream still runs (a discard waits for it).
    virtual bool IsTileStreamActive(IoPointIcon* tile);
    // One step of a discard's wait.
    virtual void PauseForTiles(uint32_t milliseconds);

  private:
    friend class LayoutIconGroup;
    // Kills the tiles' timers, camera control and streams, then waits for every stream together.
    void StopTiles();
    // The shown layout becomes `layout` (owned; null forgets the model and working layouts).
    void BuildTiles(Layout* layout);
    // The group follows the origin (below the header while it is shown).
    void ApplyGridOrigin();
    // Arms the paint or housekeeping timer by the settings; KillTimers stops both.
    void ArmTimers();
    void KillTimers();
    // Items adopted that nothing refers to any more are destroyed.
    void SweepAdopted();
    // A tile's window-table record takes the state of `mode`.
    void StoreTileState(VideoInputIcon* tile, int32_t mode);
    IoPointIcon* MakeTile(IoPointPosition* placement, Camera* camera);

    LayoutSlateHost default_host_;
    LayoutSlateHost* host_;
    TileFactory tile_factory_;
    IoPointIcon* last_tile_ = nullptr;
    std::atomic<int32_t> closing_{0};
    bool destroying_ = false;
    LayoutSelectionState* selection_state_ = nullptr;  // owned (destroyed through destroySelf)
    bool mouse_down_ = false;
    SaPoint origin_{0, kLayoutHeaderHeight};
    Layout* model_ = nullptr;
    bool header_shown_ = true;
    std::atomic<bool> timer_painting_{false};
    Layout* working_ = nullptr;  // owned
    LayoutDisplayerPtr displayer_;
    bool saved_ = true;
    bool timer_painting_suspended_ = false;  // a press suspends timer painting until its release
    int32_t paint_timer_ = 0, housekeeping_timer_ = 0;
    std::vector<std::unique_ptr<LayoutBase>> adopted_;
};

// The item last shown through ShowLayoutItem (a layout or a sequence), or null.
LayoutBase* GetCurrentLayout();
void ClearCurrentLayout();

// The paint timer's period from the [Viewer Framerate] values (EnableTimerPaint 1): 1000 / rate
// when the rounded MaxRate reaches the rounded threshold and is at least 1, else 0 (no paint
// timer). Rounding: x + 0.50001, then floor.
uint32_t LayoutPaintPeriod(double maxRate, double minRateForTimerPaint);
