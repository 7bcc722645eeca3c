// LayoutSlateCore: the logic of the viewer's video area. A tiles' slate core that shows one layout
// of the model at a time as video tiles in its one tile group (LayoutIconGroup), through a
// displayer that decides which layout is shown. It keeps a working copy of the shown layout, asks
// whether to save changes, saves through the application's layout caches, keeps the current-item
// global, draws the layout grid and the header strip with the title, runs the paint and
// housekeeping timers, and ties the tile selection to the windows that follow it
// (LayoutSelectionState). What it needs of the main view goes through LayoutSlateHost; the
// window's side through the TileWindowSide the slate window sets. UI thread only, except the
// TileHost operations that TileHost lets any thread call.
//
// Its parts: the core is a TileLayoutCore, so the tiles' TileHost is the slate itself.
// ShowLayoutItem shows a layout through a LayoutDisplayer, a sequence through a
// LayoutSequenceDisplayer after its missing entries are removed (155/156 with their names; none
// left: 157 with 159, OK edits, Cancel returns to the layout shown before); another item shows the
// first personal, else shared layout. EditLayoutSequence and OrganizeLayouts: the displayer holds a
// private copy of its sequence while the dialog runs. The tiles are built from a working copy of
// the layout (ShowDisplayerLayout; placements of cameras the model no longer knows are dropped from
// the copy).
//
// CloseLayout asks the save question (QuerySaveChanges, also asked by the main view before the
// program closes or the view is rebuilt): ConfirmSaved, untitled, and a non-administrator's shared
// layout goes to Save As. NewLayout is "Untitled". SaveLayout, SaveLayoutAs and SaveLayoutCaches
// save through the host; RebuildWindowTable fills the viewer window table from the shown tiles
// while the outside interface runs.
//
// Drawing: header and origin (0, 23), or (0, 0) without the header; the grid (alignment dots
// RGB(90,90,90), double lines RGB(75,75,75)) on RGB(65,65,65); the header's picture and title. The
// paint and housekeeping timers run by [Viewer Framerate] (LayoutPaintPeriod) into OnSlateTimer.
// The selection: the last tile, the host's event views, the selection subject. Play modes on the
// selection with the window-table states, caught-up tiles to live, the selected tile's time, kind,
// paused and live answers; bring to front (the placement follows); the edit commands' enabling.
//
// LayoutSlateHost: what the core needs of the main view (questions, the save dialog, rights,
// caches, the event views, the audio window, the covered share, the window table's switch), with
// defaults over the application object. GetCurrentLayout / ClearCurrentLayout: the current-item
// global.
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
class PlatformMenu;
class SaMenu;
class DragData;
class IoPoint;
class IoPointer;
class IoPointPosition;
class KXC_CameraMgr;
class Layout;
class LayoutBase;
class LayoutIconGroup;
class LayoutSelectionState;
class LayoutSequence;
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
// The 16 x 16 pictures of the stored items, in the layout menu and in the layout dialogs' trees.
inline constexpr uint32_t kLayoutItemPicture = 227;
inline constexpr uint32_t kLayoutFolderPicture = 226;
inline constexpr uint32_t kLayoutSequencePicture = 693;
inline constexpr int kLayoutItemPictureSide = 16;

// String ids of the slate's texts.
inline constexpr uint32_t IDS_LAYOUT_FONT_FACE = 385;  // "Verdana"
inline constexpr uint32_t IDS_TOO_MANY_TILES = 503;
inline constexpr uint32_t IDS_NEW_TILE_QUESTION = 518;
inline constexpr uint32_t IDS_SAVE_LAYOUT_QUESTION = 519;
inline constexpr uint32_t IDS_SAVE_CHANGES = 580;
inline constexpr uint32_t IDS_UNTITLED = 582;
inline constexpr uint32_t IDS_SEQUENCE_PURGED = 155;
inline constexpr uint32_t IDS_SEQUENCE_PURGED_PROTECTED = 156;
inline constexpr uint32_t IDS_SEQUENCE_EMPTIED = 157;
inline constexpr uint32_t IDS_SEQUENCE_CONTINUE = 158;
inline constexpr uint32_t IDS_SEQUENCE_EDIT_OR_RETURN = 159;

// The layout menu. Its named sections, the values of the "manageLayouts" section (the grid
// kinds are 0 to 5), and the command ids of its plain form.
inline constexpr const char16_t* kManageLayoutsSection = u"manageLayouts";
inline constexpr const char16_t* kOpenLayoutsSection = u"openLayouts";
enum LayoutMenuValue : int32_t {
    kLayoutMenuRevert = 20,
    kLayoutMenuNewLayout,
    kLayoutMenuNewSequence,
    kLayoutMenuEditSequence,
    kLayoutMenuPause,
    kLayoutMenuResume,
    kLayoutMenuSave,
    kLayoutMenuSaveAs,
    kLayoutMenuOrganize,
};
enum LayoutPlainMenuId : int32_t {
    kLayoutPlainNewLayout = 23002,
    kLayoutPlainOrganize = 23004,
    kLayoutPlainGridFirst = 23005,  // grid kinds 0 to 5: 23005 to 23010
    kLayoutPlainSave = 23011,
    kLayoutPlainSaveAs = 23012,
    kLayoutPlainNewSequence = 23013,
    kLayoutPlainEditSequence = 23014,
    kLayoutPlainPause = 23015,
    kLayoutPlainResume = 23016,
    kLayoutPlainRevert = 23017,
};
// What decides the layout menu's entries.
struct LayoutMenuState {
    bool layout_shown = false;
    int32_t grid_kind = -1;  // the working layout's, -1 without one
    bool sequence = false;   // the displayer shows a sequence
    bool paused = false;
    bool sequence_editable = true;  // not a shared sequence for a user who is no administrator
};
// The header's picture as a menu button.
inline constexpr SaRect kLayoutMenuButton = {13, 0, 32, 19};

class LayoutSlateCore;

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
    // The sequence dialog over `sequence` (null: a new one): the sequence to show afterwards, or
    // null when the operator cancelled.
    virtual LayoutSequence* RunSequenceDialog(LayoutSequence* sequence) {
        (void)sequence;
        return nullptr;
    }
    // The organize dialog.
    virtual void RunOrganizeDialog() {}
    // The custom grid dialog over the cell size (previewing on the slate): true on OK, with the
    // size chosen.
    virtual bool RunCustomGridDialog(int32_t& width, int32_t& height) {
        (void)width, (void)height;
        return false;
    }
    // The timer service of sequences (null: the camera manager's).
    virtual KXC_CameraMgr* SequenceTimers() { return nullptr; }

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
    // The default: the outside interface's socket listens.
    virtual bool IsDdeServerActive();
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
    // A camera pops up: a drag from the camera picker ends as if the button had been released.
    virtual void EndCameraPickerDrag() {}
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
    // was put). False when the operator cancelled, or a save chosen there did not go through.
    bool CloseLayout(bool& asked, bool ask);
    // The save question on a changed or untitled layout (Yes saves, No drops the changes); false
    // when the operator cancelled, or answered Yes and the save did not go through (the layout
    // stays with its edits). `asked`: the question was put; `saved`: the save went through.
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
    // An untitled layout first passes the save question; then the displayer resumes (after the
    // organize dialog: the current item is shown again when it still exists).
    void ResumeLayoutDisplayer();
    // The sequence dialog on `sequence`; on OK its result is shown and the caches are saved.
    bool EditLayoutSequence(LayoutSequence* sequence);
    // The organize dialog; afterwards the current item is shown again when it still exists, else
    // the first layout or sequence of the tree.
    void OrganizeLayouts();
    // "Custom Grid...": the custom cell size chosen in the dialog (OK keeps it, Cancel restores
    // the grid as it was).
    void ChooseCustomGrid();
    // The working layout's custom cell size, redrawn (the custom grid dialog previews with it).
    void SetCustomCellSize(int32_t width, int32_t height);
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
    bool IsReshowAfterOrganize() const { return reshow_after_organize_; }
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
    // The tiles showing live video with an active stream and receiving MPEG-4 (a window-free
    // tile: receiving it), with `counted` counted whatever its state, do not exceed the [MPEG-4]
    // MaxReceiveNumber (0: no limit).
    bool IsMpeg4LimitKept(const IoPointIcon* counted = nullptr);
    // The share of a rectangle of the layout (group coordinates) that the main view's windows
    // hide; -1 when it cannot be told.
    int32_t HiddenPercent(const SaRect& layoutRect);
    // A point of the layout (group coordinates) lies inside the slate window's visible area.
    bool IsPointVisible(SaPoint layoutPoint);

    // ---- the layout menu ----
    LayoutMenuState GetLayoutMenuState() const;
    // The named-section menu: "manageLayouts" (grids, revert, new, the sequence commands, save,
    // save as, organize) and "openLayouts" (the stored layouts and sequences, numbered from 100
    // depth first, the shared folder's first when a storage server is used).
    void BuildLayoutMenu(SaMenu& menu);
    // The background's menu is the layout menu.
    bool BuildContextMenu(SaMenu* menu, SaPoint p) override;
    void OnMenuCommand(SaMenu* menu, SaPoint p) override;
    // The layout menu tracked at `p` (slate units), as a press on the header's picture opens it.
    void OpenLayoutMenu(SaPoint p);
    // The plain form into `menu` with the fixed command ids (23002 to 23017); its grid submenu
    // lives until the next call.
    void AddPlainLayoutMenu(PlatformMenu& menu);
    // A plain-form command id carried out; false for any other id.
    bool OnPlainMenuCommand(int32_t id);
    // A "manageLayouts" value carried out.
    void RunLayoutMenuCommand(int32_t value);

    // ---- placing cameras ----
    // The drop of a camera at `point` (slate units): the displayer pauses, the tile-count
    // question, a 160 x 120 tile, then the MPEG-4 question when the new tile is one too many.
    // The new tile, or null when none was made.
    VideoInputIcon* DropCamera(Camera* camera, SaPoint point);
    // A 160 x 120 placement of `camera` at `point` (slate units) and its tile. 1 when made.
    int32_t AddTileAtPoint(Camera* camera, SaPoint point);
    // A camera shown on request: its tile focused, else a 320 x 240 tile at the first free place
    // from (160, 120) in steps of (32, 24). No question is asked.
    void ShowIoPoint(const IoPointer& point);
    // A tile of the IoPoint brought forward and selected; false when it has none.
    bool FocusIoPointTile(const IoPointer& point);
    // Selects alone the first tile showing the IoPoint.
    bool SelectIoPointTile(const IoPointer& point);
    // A camera popped up for an event: its most visible tile, or a new 320 x 240 tile at the most
    // visible free place of a 32 x 24 raster over the visible area, goes live, selected alone and
    // in front. The visibility (percent) of the tile shown before; -1 when the share hidden by
    // the main view's windows cannot be told (nothing happens then).
    int32_t PopUpIoPoint(const IoPointer& point);
    // The most visible tile of the IoPoint whose corners lie in the window (a tile with a later
    // tile wholly inside it is passed over; later tiles win ties): its visibility (0 without
    // one), or -1 when it cannot be told.
    int32_t FindBestVisibleTile(const IoPointer& point, IoPointIcon*& best);
    // The first tile whose rectangle (layout coordinates) is exactly `layoutRect`.
    IoPointIcon* FindTileInRect(const SaRect& layoutRect);
    // The MPEG-4 question (message 555 with the limit, warning icon); the answer.
    int AskMpeg4Question();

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
    // Pastes the clipboard's placements as tiles, each asking as a dropped camera would (the
    // tile-count and MPEG-4 answers kept for the rest of the paste). False without a layout.
    bool Paste() override;
    void OnUpdatePaste(SaCmdUI& cmd) override;
    // A copy writes each selected tile's placement.
    Pobject* ClipboardObjectOf(Icon* icon) override;
    // A pasted placement becomes a tile (taken either way); anything else is not taken.
    bool AddModelObject(Subject* model) override;
    // Grid points measured from the origin, never left of or above it.
    void SnapToGrid(SaPoint& p) override;
    // A thumbnail from the camera picker is accepted (its outline drawn) while a layout is shown.
    void OnDragCanAccept(DragData* record) override;
    // The dropped camera gets a 160 x 120 tile at the drop point.
    void OnDragDrop(DragData* record) override;
    SaSize GetDragExtent(DragData* record) override;
    void OnLButtonDown(uint32_t flags, SaPoint device) override;
    void OnLButtonUp(uint32_t flags, SaPoint device) override;
    void OnRButtonDown(uint32_t flags, SaPoint device) override;
    void OnSelectionChanged() override;
    bool OnSelectionConfirmed() override;
    void BringToFront(Icon* icon) override;

    // ---- TileHost (the rest comes from the window's side) ----
    // Skipped while timer painting runs: the paint timer repaints everything.
    void RepaintTileRect(const SaRect& rect) override;
    // The layout's grid rules on a tile placed or resized (slate units); on grids of whole
    // cells (kinds 2 to 5) the size is then a square number of cells.
    SaRect AdjustTileRect(const SaRect& rect) override;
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
    // The tile receives MPEG-4, or will once connected (its choice or its camera's stream).
    virtual bool TileReceivesMpeg4(IoPointIcon* tile);
    // Switches the tile to JPEG (the camera's default image).
    virtual void SwitchTileToJpeg(IoPointIcon* tile);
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
    // A sequence through its displayer, its missing entries removed first (with the messages);
    // false when nothing of it could be shown.
    void ShowSequence(LayoutSequence* sequence, bool ask);
    // The layout shown before (the model layout), else a new one.
    void ReturnToPreviousLayout(bool ask);
    // A shown sequence is handed to its displayer as a private copy with the same id, so a dialog
    // may change or delete the model's; the copy goes when the displayer is pointed back.
    LayoutSequence* GivePrivateSequenceCopy();
    void DropPrivateSequenceCopy(LayoutBase* item);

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
    bool reshow_after_organize_ = false;
    uint64_t reshow_id_ = 0;
    std::unique_ptr<LayoutSequence> private_sequence_;
    // The ids of the numbered entries of the last layout menu.
    std::vector<uint64_t> menu_items_;
    std::vector<std::unique_ptr<PlatformMenu>> plain_grid_menus_;
    // The answers given during one paste (-1: not asked yet).
    int32_t paste_count_answer_ = -1, paste_mpeg4_answer_ = -1;
};

// The item last shown through ShowLayoutItem (a layout or a sequence), or null.
LayoutBase* GetCurrentLayout();
void ClearCurrentLayout();

// The paint timer's period from the [Viewer Framerate] values (EnableTimerPaint 1): 1000 / rate
// when the rounded MaxRate reaches the rounded threshold and is at least 1, else 0 (no paint
// timer). Rounding: x + 0.50001, then floor.
uint32_t LayoutPaintPeriod(double maxRate, double minRateForTimerPaint);
