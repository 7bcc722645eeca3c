// SaSlateCore: the logic of a slate, the viewer's canvas of icons, free of
// any window system. It holds the icons (z-order, bottom first), draws them
// with their background, border, grid, selection frames and rubber band,
// turns mouse and keyboard input into selection, moving, resizing, banding,
// panning, border resizing, context menus and drags out to other slates,
// and copies and pastes icons through the clipboard. It reaches its window
// only through WindowServices; the camera list, event timeline, layout and
// schedule slates derive from it and override its virtual operations (a
// base operation answers a neutral value).
//
// Points given to the input handlers are device units of the window; the
// core converts them to slate units through the window's prepared dc.
// Everything here belongs to the UI thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/objectstore/pobject.h"
#include "nvr/viewer/foundation/slate/geometry.h"
#include "nvr/viewer/foundation/slate/icon_manager.h"
#include "nvr/viewer/foundation/slate/slate_menu.h"
#include "nvr/viewer/foundation/slate/window_services.h"
#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"

class Dc;
class DragData;
class Icon;
class IconGroup;
class Subject;
class UpdateData;

// The state of an edit command (enabled, checked), as the window's command
// router asks for it.
struct SaCmdUI {
    bool enabled = false;
    bool checked = false;
    void Enable(bool on) { enabled = on; }
};

// An in-place editor: while installed it receives the left button and the
// mouse moves, with points relative to its group's origin.
class SaSlateEditor {
  public:
    virtual ~SaSlateEditor() = default;
    virtual IconGroup* Group() { return nullptr; }
    virtual void OnLButtonDown(uint32_t flags, SaPoint p) = 0;
    virtual void OnMouseMove(uint32_t flags, SaPoint p) = 0;
    virtual void OnLButtonUp(uint32_t flags, SaPoint p) = 0;
};

// An optional object the core hands values on to; deleted with the core.
class SaSlateDelegate {
  public:
    virtual ~SaSlateDelegate() = default;
    virtual void Forward(int32_t value) = 0;
};

// Mouse states.
inline constexpr int32_t SA_MOUSE_IDLE = 0;
inline constexpr int32_t SA_MOUSE_PRESSED = 1;
inline constexpr int32_t SA_MOUSE_DRAGGING = 2;

// Border codes of a bounded slate's edges.
inline constexpr int32_t SA_BORDER_LEFT = 1;
inline constexpr int32_t SA_BORDER_RIGHT = 2;
inline constexpr int32_t SA_BORDER_TOP = 4;
inline constexpr int32_t SA_BORDER_BOTTOM = 8;

// Where moved icons may go with keep-inside.
inline constexpr int32_t SA_KEEP_INSIDE_LIMIT = 20000;

// Colours of the slate's own drawing.
inline constexpr SaColor SA_SLATE_SURROUND = SaRgb(100, 100, 100);
inline constexpr SaColor SA_GRID_DOT = 0x02808080;  // palette-relative grey
inline constexpr SaColor SA_HANDLE_CROSS = SaRgb(127, 127, 127);

// The unbounded slate's grid area.
inline constexpr SaSize SA_UNBOUNDED_GRID_SIZE = {2600, 2023};

class SaSlateCore : public Pobject {
  public:
    static constexpr uint16_t kClassId = 29128;

    SaSlateCore();
    // The reading constructor: a core is persistent by class only.
    explicit SaSlateCore(ObjInputStream& in);
    SaSlateCore(const SaSlateCore&) = delete;
    SaSlateCore& operator=(const SaSlateCore&) = delete;
    // Deletes the context menu and the icons, tells the window services to
    // forget the core, deletes the delegate and the drag record.
    ~SaSlateCore() override;

    // ---- persistence: writes and reads nothing ----
    uint16_t classId() const override { return kClassId; }

    // ---- virtual operations, in the order subclasses know them ----
    virtual void SetBackgroundColor(SaColor color) { background_ = color; }
    virtual SaColor GetBackgroundColor() const { return background_; }
    virtual bool AddContextMenuItems(SaMenuHandle menu, int32_t x, int32_t y);
    virtual bool BuildContextMenu(SaMenu* menu, SaPoint p);
    // Appends the icon; with `select` (and a visible, active icon) it
    // becomes the only selected one.
    virtual bool AddIcon(Icon* icon, bool select);
    // Takes an icon off the slate: through its group, through
    // RemoveModelObject when it has a model object, else DeleteIcon.
    virtual void RemoveIcon(Icon* icon);
    // Deselects the icon, takes it out of its list and deletes it.
    virtual void DeleteIcon(Icon* icon);
    virtual void ResetBounds() { SetSlateRect(slateRect_, true); }
    virtual void RemoveAllIcons();
    virtual void OnViewRequest() {}
    virtual void BeginDrag(Icon* icon);
    virtual void DrawDragFeedback(DragData* record);
    virtual SaSize GetDragExtent(DragData* record);
    // Refuses: clears the accepted flag. A slate taking drops overrides it.
    virtual void OnDragCanAccept(DragData* record);
    virtual void OnDragDrop(DragData* record) { (void)record; }
    virtual void EndDrag();
    virtual void Cut() { EditSelection(0); }
    virtual void Copy() { EditSelection(1); }
    virtual void OnUpdateCopy(SaCmdUI& cmd) { OnUpdateHasSelection(cmd); }
    // Reads the clipboard block and adds what it holds, selected; false
    // when the clipboard cannot be opened.
    virtual bool Paste();
    virtual void OnUpdatePaste(SaCmdUI& cmd);
    virtual void Delete() { EditSelection(3); }
    virtual void OnUpdateDelete(SaCmdUI& cmd) { OnUpdateHasSelection(cmd); }
    virtual void Undo();
    virtual bool CanUndo();
    virtual void Redo();
    virtual bool CanRedo();
    virtual void ShowSlateDialog();
    virtual bool HasGrid() const { return gridX_ != 0; }
    virtual void AlignTextCentre() { AlignText(0); }
    virtual void AlignTextLeft() { AlignText(-1); }
    virtual void AlignTextRight() { AlignText(1); }
    virtual void BringToFront(Icon* icon);
    virtual void SendToBack(Icon* icon);
    virtual void BringSelectionToFront();
    virtual void SendSelectionToBack();
    virtual void SelectAll();
    virtual bool HasIcons() const { return !icons_->empty(); }
    virtual void SetSlateSize(int32_t width, int32_t height, bool fixed);
    // A model object read from the clipboard. Answers whether the slate took
    // it over; the base takes nothing, and what is not taken is destroyed.
    virtual bool AddModelObject(Subject* model);
    virtual void RemoveModelObject(Subject* model) { (void)model; }
    virtual void DumpToFile(const std::string& path);
    virtual void Dump(std::ostream& out, int depth);
    virtual void NewContextMenu();
    // Shows the context menu at a slate point; answers the chosen command id (0 none).
    virtual int32_t TrackContextMenu(Dc& dc, SaPoint p, bool rightButton);
    virtual void OnLButtonDblClk(uint32_t flags, SaPoint device);
    virtual void OnLButtonDown(uint32_t flags, SaPoint device);
    virtual void OnLButtonUp(uint32_t flags, SaPoint device);
    virtual void OnMouseMove(uint32_t flags, SaPoint device);
    virtual void OnRButtonDown(uint32_t flags, SaPoint device);
    virtual void OnRButtonUp(uint32_t flags, SaPoint device);
    virtual void OnMove(SaPoint p) {
        (void)p;
        moveState_ = 1;
    }
    virtual bool OnMoving(SaRect& r);
    virtual void OnSize(int32_t type, SaSize client);
    // A key press: the arrow keys move the selection, Tab selects the next
    // icon. Takes key codes (SA_VK_*), never typed characters.
    virtual void OnKey(uint32_t keyCode, uint32_t repeat, uint32_t flags);
    // A typed character: nothing in the base.
    virtual void OnChar(char16_t ch, uint32_t repeat, uint32_t flags);
    virtual void OnMdiActivate(platform::ui::WindowHandle activated, platform::ui::WindowHandle deactivated) {
        (void)activated;
        (void)deactivated;
    }
    virtual void OnDestroyClipboard() {}
    virtual void OnActivate(int32_t state, bool minimised, platform::ui::WindowHandle other);
    virtual bool OnScrollBy(int32_t dx, int32_t dy, bool doScroll);
    virtual void SetEditor(SaSlateEditor* editor) { editor_ = editor; }
    virtual void ClearEditor() { editor_ = nullptr; }
    virtual void FitToContent() {}
    virtual SaPoint GetPressPoint() const { return pressPoint_; }
    virtual std::u16string GetTypeName() { return u"Slate"; }
    virtual bool IsSlate() const { return true; }
    virtual bool IsSnapToGrid() const { return snapToGrid_; }
    virtual SaSize GetGridSize() const { return {gridX_, gridY_}; }
    virtual void OnSlateCommand(int32_t commandId, SaPoint p) {
        (void)commandId;
        (void)p;
    }
    // OnSlateCommand with the command the menu's context manager recorded as chosen.
    virtual void OnMenuCommand(SaMenu* menu, SaPoint p);
    // (0, 0, 100, 20) without icons, else `r` united with every icon's bounds.
    virtual void GetContentRect(SaRect& r);
    // Right and bottom of the content rectangle started from (0, 0, 40, 40).
    virtual SaSize GetContentSize();
    virtual bool OnEnterIdle() { return true; }
    // The topmost active icon claiming the point (slate units), or null.
    virtual Icon* HitTest(SaPoint p);
    virtual bool CanPanAt(SaPoint p) {
        (void)p;
        return true;
    }
    virtual bool IsCovered(Icon* icon);
    virtual bool IsInSlate(SaPoint p);
    // No text frame class exists: nothing to align.
    virtual void AlignText(int alignment) { (void)alignment; }
    virtual void AttachIcons();
    virtual void RefreshIcons();
    virtual void OnSlateEvent() {}
    // 0 cut, 1 copy, 3 delete.
    virtual void EditSelection(int mode);
    virtual void Draw(Dc& dc, uint32_t flags, const SaRect& clip);
    virtual void DrawBackground(Dc& dc, uint32_t flags, const SaRect& clip);
    virtual void DrawBorder(Dc& dc);
    virtual void DrawGrid(Dc& dc, uint32_t flags, SaSize size);
    virtual void DrawIcons(Dc& dc, uint32_t flags, const SaRect& clip);
    // Fills `area` (slate units) with `color`, leaving out the bounds of the visible icons that
    // are opaque (Icon::IsOpaque) and drawn when `clip` is painted, top-level or in a group:
    // what the background is drawn with.
    void FillUnderIcons(Dc& dc, const SaRect& area, const SaRect& clip, SaColor color);
    virtual void NewIconList(std::unique_ptr<OwnedPtrVector<Icon>>& slot);
    virtual void SetSnapToGrid(bool on) { snapToGrid_ = on; }
    virtual void SetGridSize(int32_t x, int32_t y) {
        gridX_ = x;
        gridY_ = y;
    }
    virtual void SetMinimumSize(int32_t width, int32_t height) {
        minWidth_ = width;
        minHeight_ = height;
    }
    virtual void ForwardToDelegate(int32_t value);
    // Sets the window origin that centres a bounded slate in the window.
    virtual void CentreViewport(Dc& dc);
    virtual void OnInitialUpdate();
    virtual void UpdateScrollSizes();
    virtual void ScrollTo(SaPoint p);
    // false clears the grid and snapping; true does nothing.
    virtual void EnableGrid(bool on);
    virtual void SetName(const std::u16string& name) { name_ = name; }
    virtual void SnapToGrid(SaPoint& p);
    // Each icon sorts its children, then the icons are ordered by sort key.
    virtual void SortIcons();
    virtual std::u16string GetName() const { return name_; }
    // With normalise, moved to (0, 0); never smaller than the minimum size.
    virtual void SetSlateRect(const SaRect& r, bool normalise);
    virtual void OnSelectionChanged() {}
    virtual void OnViewRefresh() {}
    // Kind 1 (the subject observed is deleted): the core deletes itself.
    // A core observing a subject must therefore live on the heap, or override this.
    virtual void OnSubjectUpdate(UpdateData* data);
    virtual void Invalidate() { InvalidateAll(); }
    virtual int ShowMessage(std::u16string_view text, std::u16string_view caption, uint32_t type);
    virtual void UpdateWindow();
    virtual void SetCursorSpec(const SaCursorSpec& cursor);
    virtual void SetSystemCursor(int32_t id);
    virtual void SetHandleCursor(int handle, Icon* icon);
    virtual void InvalidateSlateRect(const SaRect& r, bool erase);
    virtual void InvalidateLogicalRect(const SaRect& r, bool grow);
    virtual void InvalidateAll();
    virtual void SetPointerMode(int32_t mode) { pointerMode_ = mode; }
    virtual int32_t GetPointerMode() const { return pointerMode_; }
    virtual void Pan(int32_t dx, int32_t dy) { PanBy(dx, dy); }
    virtual void PanBy(int32_t dx, int32_t dy) {
        (void)dx;
        (void)dy;
    }
    virtual bool OnSelectionConfirmed() { return false; }
    // The edges of a bounded slate's border under the point (SA_BORDER_*).
    virtual int32_t HitTestBorder(SaPoint p);
    // What a copy writes for a selected icon: its model object, else the icon itself.
    virtual Pobject* ClipboardObjectOf(Icon* icon);

    // ---- plain operations ----
    Icon* FirstSelectedIcon() const { return selection_.FirstSelectedIcon(); }
    Icon* GetFirstSelectedIcon() const { return FirstSelectedIcon(); }
    void OnUpdateHasSelection(SaCmdUI& cmd) const { cmd.Enable(!selection_.empty()); }
    // The window's handler of the context-menu commands (23001 to 24000).
    void ChooseMenuCommand(int32_t commandId);
    // The receiving side of the drag protocol: a window hands the core the
    // messages sent to it. Enter and over points arrive in the window's
    // device units and are converted to slate units first.
    void ReceiveDragMessage(SaDragMessage message, DragData& record);

    IconManager& Selection() { return selection_; }
    const IconManager& Selection() const { return selection_; }
    const OwnedPtrVector<Icon>& Icons() const { return *icons_; }
    WindowServices* Services() const { return services_; }
    void SetServices(WindowServices* services) { services_ = services; }
    // Slate units from the window's device units, through its prepared dc.
    SaPoint ToSlate(SaPoint device);
    SaPoint ToDevice(SaPoint slate);
    // The window's dc, prepared; null without a window.
    Dc* PreparedDc();

    bool IsScrollingEnabled() const { return scrollingEnabled_; }
    void SetScrollingEnabled(bool on) { scrollingEnabled_ = on; }
    bool IsScrollRequested() const { return scrollRequested_; }
    bool HasUnboundedHitArea() const { return unboundedHitArea_; }
    void SetUnboundedHitArea(bool on) { unboundedHitArea_ = on; }
    bool HasSelectionHitPriority() const { return selectionHitPriority_; }
    void SetSelectionHitPriority(bool on) { selectionHitPriority_ = on; }
    bool IsDoubleBuffered() const { return doubleBuffered_; }
    void SetDoubleBuffered(bool on) { doubleBuffered_ = on; }
    int32_t MouseState() const { return mouseState_; }
    int32_t DragMode() const { return dragMode_; }
    // A derived core may drop what a press started (0: a plain click).
    void SetDragMode(int32_t mode) { dragMode_ = mode; }
    int32_t LastDrawnIndex() const { return lastDrawnIndex_; }
    bool IsBounded() const { return bounded_; }
    bool HasFixedBounds() const { return fixedBounds_; }
    int32_t BorderTolerance() const { return borderTolerance_; }
    int32_t BorderGrabWidth() const { return borderGrabWidth_; }
    SaSize MinimumSize() const { return {minWidth_, minHeight_}; }
    void SetDelegate(std::unique_ptr<SaSlateDelegate> delegate) { delegate_ = std::move(delegate); }
    int32_t BorderCode() const { return borderCode_; }
    bool IsActiveWindow() const { return active_; }
    SaPoint LastPoint() const { return lastPoint_; }
    bool IsGridVisible() const { return gridVisible_; }
    void SetGridVisible(bool on) { gridVisible_ = on; }
    SaMenu* ContextMenu() const { return menu_.get(); }
    Icon* CurrentIcon() const { return currentIcon_; }
    void SetCurrentIcon(Icon* icon) { currentIcon_ = icon; }
    SaSlateEditor* Editor() const { return editor_; }
    Icon* MenuIcon() const { return menuIcon_; }
    bool IsModified() const { return modified_; }
    void SetModified(bool on) { modified_ = on; }
    bool SelectionFramesDrawn() const { return selectionFrames_ != 0; }
    void SetSelectionFramesDrawn(bool on) { selectionFrames_ = on ? 1 : 0; }
    int32_t MoveState() const { return moveState_; }
    bool RaisesOnClick() const { return raiseOnClick_; }
    void SetRaiseOnClick(bool on) { raiseOnClick_ = on; }
    bool KeepsInside() const { return keepInside_; }
    void SetKeepInside(bool on) { keepInside_ = on; }
    bool BandByInvalidation() const { return bandByInvalidation_; }
    void SetBandByInvalidation(bool on) { bandByInvalidation_ = on; }
    SaRect SlateRect() const { return slateRect_; }
    SaRect BandRect() const { return bandRect_; }
    bool IsMenuTracking() const { return menuTracking_; }
    DragData* GetDragRecord() const { return drag_.get(); }
    // Alt was held at the last mouse event (group hit tests look at it).
    bool IsAltHeld() const { return (keyFlags_ & SA_MK_ALT) != 0; }
    // When on, every paint draws every visible icon whole, without testing
    // it against the clip rectangle.
    bool DrawsWholeIcons() const { return drawWholeIcons_; }
    void SetDrawWholeIcons(bool on) { drawWholeIcons_ = on; }
    // Icons drawn since the last reset (the groups count their children).
    uint64_t DrawnIconCount() const { return drawnIcons_; }
    void CountDrawnIcon() { ++drawnIcons_; }
    void ResetDrawnIconCount() { drawnIcons_ = 0; }

    // ---- program-wide state shared by all slates ----
    // The resize handle being dragged, 0 none.
    static int DraggedHandle();
    static void SetDraggedHandle(int handle);
    // The icon whose deselection waits for the button's release.
    static Icon* DeferredDeselection();
    static SaRect BorderDragRect();
    // An icon about to be destroyed leaves the program-wide state.
    static void ForgetIcon(Icon* icon);
    // An icon of this slate about to be destroyed leaves the selection (with
    // notification) and the core's pointers.
    void OnIconDestroyed(Icon* icon);

  protected:
    // The rubber band and the border-drag frame, drawn or erased.
    void ToggleBand(const SaRect& band);
    void ToggleFocusRect(const SaRect& r);

  private:
    void PointerMove(uint32_t flags, SaPoint p, SaPoint device);
    void DragOutMove(SaPoint device);
    void FirstMove(uint32_t flags, SaPoint p, SaPoint device);
    void LaterMove(uint32_t flags, SaPoint p, SaPoint device);
    void Hover(SaPoint p);
    void CommitMove(uint32_t flags, SaPoint p);
    void FinishDragOut();
    void CarryOutDeferredDeselection();
    // Sends "SAS_DragCanAccept" or "SAS_DragDrop" to the record's target.
    void SendDrag(platform::ui::WindowHandle target, SaDragMessage message);
    void MoveSelectionBy(int32_t dx, int32_t dy);
    void SelectNextIcon();
    // Copies the selection to the clipboard; false when it could not be written.
    bool CopySelection();
    void PasteObjects(ObjInputStream& in, int count);
    void Construct();

    WindowServices* services_ = nullptr;
    IconManager selection_;
    bool scrollingEnabled_ = false;
    bool scrollRequested_ = false;
    bool unboundedHitArea_ = true;
    bool selectionHitPriority_ = false;
    bool doubleBuffered_ = false;
    int32_t mouseState_ = SA_MOUSE_IDLE;
    int32_t dragMode_ = 0;  // SA_DRAG_CLICK
    int32_t lastDrawnIndex_ = 0;
    bool fixedBounds_ = false;
    bool bounded_ = false;
    int32_t borderTolerance_ = 5;
    int32_t borderGrabWidth_ = 20;
    int32_t minWidth_ = 20;
    int32_t minHeight_ = 20;
    std::unique_ptr<SaSlateDelegate> delegate_;
    int32_t borderCode_ = 0;
    bool active_ = false;
    SaPoint pressPoint_;
    SaPoint lastPoint_;
    SaPoint pressDevice_;
    SaPoint lastDevice_;
    int32_t gridX_ = 25;
    int32_t gridY_ = 25;
    bool gridVisible_ = false;
    bool snapToGrid_ = false;
    std::unique_ptr<SaMenu> menu_;
    Icon* currentIcon_ = nullptr;
    SaSlateEditor* editor_ = nullptr;
    Icon* menuIcon_ = nullptr;
    bool modified_ = false;
    std::u16string name_;
    int32_t selectionFrames_ = 0;
    int32_t moveState_ = 2;
    SaColor background_ = SA_WHITE;
    bool raiseOnClick_ = false;
    bool keepInside_ = false;
    bool bandByInvalidation_ = false;
    SaRect slateRect_;
    SaRect bandRect_;
    int32_t pointerMode_ = 0;
    bool menuTracking_ = false;
    std::unique_ptr<OwnedPtrVector<Icon>> icons_;
    std::unique_ptr<DragData> drag_;
    uint32_t keyFlags_ = 0;
    bool drawWholeIcons_ = false;
    uint64_t drawnIcons_ = 0;
    int32_t pendingMenuCommand_ = 0;
};

// Registers the slate framework's persistent classes (Icon, IconGroup,
// IconObserver, SaSlateCore) with their readers; done by every core's
// construction, and safe to call again.
void RegisterSlateClasses();

// Shifts a dc's viewport origin to a group's origin for its lifetime;
// nothing without a group.
class SpaceTranslator {
  public:
    SpaceTranslator(Dc& dc, const IconGroup* group);
    ~SpaceTranslator();
    SpaceTranslator(const SpaceTranslator&) = delete;
    SpaceTranslator& operator=(const SpaceTranslator&) = delete;

  private:
    Dc& dc_;
    bool shifted_ = false;
    SaPoint previous_;
};
