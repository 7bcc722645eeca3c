// SaMfcSlate: the Qt window of a slate core. A frameless scroll area whose
// viewport the core draws on (its overlay last); it forwards mouse,
// keyboard, size and edit commands to the core, shows the icons' tool tips,
// receives the drag messages of other slates, and runs the context menus.
// MfcWindowServices is the core's WindowServices on it. The camera list,
// event timeline, layout and schedule windows derive from SaMfcSlate and
// override its virtual operations.
//
// Device units are the viewport's pixels; Qt double-buffers the window, so
// the double-buffering flag of a core changes nothing here. A paint draws the
// core on the screen, the exclusive-or feedback last. While a picture sharer
// is set (something else, perhaps on other threads, writes into parts of the
// window's drawing), the window keeps its drawing in a picture of the
// viewport's size (at the screen's pixel ratio) instead: a paint draws the
// areas marked for repainting into the picture and copies the painted area
// from it to the screen, the exclusive-or feedback going over the copy only;
// an area only flushed (FlushView: the sharer drew into the picture) is
// copied without a draw. The window tells the sharer before it draws into the
// picture or changes it, and copies through it. Without a sharer no picture
// is kept (one copy less for every pixel painted).
//
// Posted window messages (platform-qt/posted_message.h) to the window's
// handle arrive in OnPostedMessage; QObject timers in OnTimer; the window's
// timers by id (Timers(), other threads post to its handle) in OnWindowTimer.
// Everything here belongs to the UI thread.
//
// The window's timers by id are platform-qt's WindowTimers (Timers()).
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QRegion>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nvr/viewer/foundation/slate/overlay.h"
#include "nvr/viewer/foundation/slate/qt/x11_pointer_confinement.h"
#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/foundation/slate/window_services.h"
#include "platform-qt/window_timers.h"
#include "platform/thread/message_queue.h"
#include "platform/ui/command_router.h"

class MfcWindowServices;
class SaQtDc;
class UpdateData;

// Whatever writes into parts of a slate window's picture besides the window (from any thread);
// the window calls it on its own thread.
class SaPictureSharer {
  public:
    virtual ~SaPictureSharer() = default;
    // The window is about to draw `area` (device units) of its picture: nothing else writes there
    // until the window has drawn.
    virtual void BeforeDraw(const QRegion& area) = 0;
    // The picture is about to be remade or the slate to move under it (resizing, scrolling):
    // nothing else writes into it until the next BeforeDraw.
    virtual void PictureChanging() = 0;
    // Copies `area` out of the picture by calling `copy` on its parts, each while nothing else
    // writes there.
    virtual void CopyOut(const QRegion& area, const std::function<void(const QRegion&)>& copy) = 0;
};

// The window's command ids.
inline constexpr int32_t SA_ID_EDIT_DELETE = 57632;
inline constexpr int32_t SA_ID_EDIT_COPY = 57634;
inline constexpr int32_t SA_ID_EDIT_CUT = 57635;
inline constexpr int32_t SA_ID_EDIT_PASTE = 57637;
inline constexpr int32_t SA_ID_EDIT_SELECT_ALL = 57642;
inline constexpr int32_t SA_ID_EDIT_UNDO = 57643;
inline constexpr int32_t SA_ID_EDIT_REDO = 57644;
inline constexpr int32_t SA_ID_SEND_TO_BACK = 25500;
inline constexpr int32_t SA_ID_BRING_TO_FRONT = 25501;
inline constexpr int32_t SA_ID_SLATE_DIALOG = 25600;
inline constexpr int32_t SA_ID_ALIGN_LEFT = 25070;
inline constexpr int32_t SA_ID_ALIGN_CENTRE = 25071;
inline constexpr int32_t SA_ID_ALIGN_RIGHT = 25072;

// The smallest side of a tool tip's rectangle.
inline constexpr int32_t SA_TOOL_MINIMUM = 10;

class SaMfcSlate : public QAbstractScrollArea {
  public:
    // A tool tip's icon, text and rectangle (device units).
    struct ToolInfo {
        Icon* icon = nullptr;
        std::u16string text;
        SaRect rect;
    };

    // Makes and owns its own core.
    explicit SaMfcSlate(QWidget* parent = nullptr);
    // Shows `core`; with `ownsCore` the window's services delete it.
    SaMfcSlate(SaSlateCore* core, bool ownsCore, QWidget* parent = nullptr);
    // Deletes the services (an owned core with them; a borrowed core forgets the window).
    ~SaMfcSlate() override;
    SaMfcSlate(const SaMfcSlate&) = delete;
    SaMfcSlate& operator=(const SaMfcSlate&) = delete;

    SaSlateCore* Core() const { return core_; }
    MfcWindowServices* Services() const { return services_.get(); }
    SaOverlay& Overlay() { return overlay_; }
    // The device units of the top-left of the viewport in the scrolled content.
    SaPoint ScrollPosition() const;
    SaSize ScrollSizes() const { return scrollTotal_; }
    bool IsInitialised() const { return initialised_; }

    // ---- commands: the edit, order, dialog, alignment and context-menu ids ----
    platform::ui::CommandRouter& Commands() { return router_; }
    bool ExecuteCommand(int32_t id) { return router_.execute(id); }
    platform::ui::CommandState CommandState(int32_t id) const { return router_.state(id); }

    // ---- the window's virtual operations (each does nothing without a core) ----
    // Becomes a child of `parent` with the name, at the rectangle or (0, 0, 300, 300), and shows.
    virtual bool CreateSlate(QWidget* parent, std::u16string_view name, const SaRect* rect);
    // Scroll sizes 10 x 10, core OnInitialUpdate.
    virtual void OnInitialCreate();
    virtual int OnCreate();
    virtual bool AddContextMenuItems(SaMenuHandle menu, int32_t x, int32_t y);
    virtual int AddIcon(Icon* icon);
    virtual void RemoveAllIcons();
    virtual void ResetBounds();
    // A context-menu command (23001 to 24000).
    virtual void OnMenuCommand(int32_t commandId);
    virtual void OnSubjectUpdate(UpdateData* update);
    virtual void ForwardToDelegate(int32_t value);
    virtual void OnViewRequest();
    virtual void EditSelection(int mode);
    virtual void OnEditCut();
    // Enabled with a selection.
    virtual void OnUpdateEditCut(SaCmdUI& cmd);
    virtual void OnEditCopy();
    virtual void OnUpdateEditCopy(SaCmdUI& cmd);
    virtual void OnEditPaste();
    virtual void OnUpdateEditPaste(SaCmdUI& cmd);
    virtual void OnEditDelete();
    virtual void OnUpdateEditDelete(SaCmdUI& cmd);
    virtual void OnEditUndo();
    virtual void OnUpdateEditUndo(SaCmdUI& cmd);
    virtual void OnEditRedo();
    virtual void OnUpdateEditRedo(SaCmdUI& cmd);
    virtual void OnEditSelectAll();
    virtual void OnUpdateEditSelectAll(SaCmdUI& cmd);
    virtual void OnSlateDialog();
    virtual void OnAlignTextCentre();
    virtual void OnAlignTextLeft();
    virtual void OnAlignTextRight();
    virtual void OnBringToFront();
    virtual void OnSendToBack();
    virtual void SetSlateSize(int32_t width, int32_t height, bool fixed);
    virtual void RemoveIcon(Icon* icon);
    virtual void OnDestroyClipboard();
    virtual void OnMove(int32_t x, int32_t y);
    virtual void OnMoving(int32_t side, SaRect& r);
    // A key press (SA_VK_* codes) and a typed character.
    virtual void OnKeyDown(uint32_t keyCode, uint32_t repeat, uint32_t flags);
    virtual void OnChar(char16_t ch, uint32_t repeat, uint32_t flags);
    virtual void OnMdiActivate(bool activate, platform::ui::WindowHandle activated,
                               platform::ui::WindowHandle deactivated);
    virtual void OnActivate(int32_t state, platform::ui::WindowHandle other, bool minimised);
    virtual std::u16string GetTypeName();
    virtual bool IsSlate();
    virtual void OnEnterIdle(uint32_t reason, platform::ui::WindowHandle window);
    virtual void DrawBorder(Dc& dc);
    virtual void DrawGrid(Dc& dc, uint32_t flags, SaSize size);
    // The scroll area's content size.
    virtual void SetScrollSizes(SaSize size);
    // What the window shows changed: scroll sizes from the core, then a repaint of it all.
    virtual void OnUpdate();
    // The icon whose tip shows at a device point, with its tip; null when
    // none (no icon, or an empty text). The rectangle is at least 10 x 10.
    virtual Icon* OnToolHitTest(SaPoint device, ToolInfo* info);
    // "SAS_DragCanAccept" and "SAS_DragDrop" from a slate, handed to the core.
    virtual void OnDragMessage(SaDragMessage message, DragData& record);
    // A message posted to the window's handle; its payload, unless taken,
    // is freed after the call.
    virtual void OnPostedMessage(platform::thread::Message& message) { (void)message; }
    // A timer started with QObject::startTimer on this window.
    virtual void OnTimer(int timerId) { (void)timerId; }
    // The window's timers by id, made on first use; each expiry calls OnWindowTimer.
    platform::qt::WindowTimers& Timers();
    virtual void OnWindowTimer(uintptr_t id) { (void)id; }

    // ---- the window's picture (UI thread) ----
    // Marks the whole view, or `r` (device units), for drawing and repainting.
    void InvalidateView();
    void InvalidateView(const QRect& r);
    // Shows `area` (device units) of the picture as it is, without drawing it: something else
    // drew there. A later invalidation of the same area draws it again. Without a sharer (no
    // picture) the area is drawn.
    void FlushView(const QRegion& area);
    // The picture (null without a sharer, and until the first paint after one was set) and its
    // ratio of pixels to device units.
    const QImage& Picture() const { return picture_; }
    uint8_t* PictureBits() { return picture_.isNull() ? nullptr : picture_.bits(); }
    // The sharer told of the picture's changes (not owned; null: none, and the picture goes at
    // the next paint). Setting one repaints the window into a new picture.
    void SetPictureSharer(SaPictureSharer* sharer);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void customEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    // Tab selects the next icon; it never moves the focus out of a slate.
    bool focusNextPrevChild(bool next) override;

  private:
    friend class MfcWindowServices;
    void Construct(SaSlateCore* core, bool ownsCore);
    void AddCommands();
    void UpdateScrollBars();

    SaSlateCore* core_ = nullptr;
    QWidget* parentWindow_ = nullptr;
    bool initialised_ = false;
    SaSize scrollTotal_{10, 10};
    SaOverlay overlay_;
    std::unique_ptr<MfcWindowServices> services_;
    platform::ui::CommandRouter router_;
    std::unique_ptr<platform::qt::WindowTimers> timers_;
    QImage picture_;       // what the window shows, drawn by its paints
    QRegion flushOnly_;    // flushed areas not marked for drawing since
    QRegion toDraw_;       // areas marked for drawing not painted yet
    SaPictureSharer* sharer_ = nullptr;
};

// The point of `r` nearest to `p`, as a confined pointer goes: right and bottom edges excluded
// (an empty rectangle gives its top-left corner).
SaPoint SaConfinedPoint(const SaRect& r, SaPoint p);

class MfcWindowServices final : public WindowServices {
  public:
    MfcWindowServices(SaMfcSlate* view, SaSlateCore* core, bool ownsCore);
    // Deletes an owned core, or clears a borrowed core's link to the window.
    ~MfcWindowServices() override;

    void ForgetCore() override;
    bool InvalidateAll() override;
    platform::ui::WindowHandle GetWindowHandle() override;
    Dc* GetDC() override;
    void ShowSlateDialog(SaSlateCore* core) override { (void)core; }
    int ShowTextAlignmentDialog() override;
    int ShowFontDialog() override;
    void SetTitle(std::u16string_view text) override;
    void UpdateWindow() override;
    void SetSystemCursor(int32_t id) override;
    void SetResourceCursor(int32_t id) override;
    void SetCapture() override;
    void ReleaseCapture() override;
    void UpdateScrollSizes() override;
    bool IsScrollingEnabled() override;
    void ScrollTo(SaPoint p) override;
    void CentreOnContent() override;
    void PrepareDC(Dc& dc) override;
    void CloseWindow() override;
    void BringToTop() override;
    bool InvalidateDeviceRect(const SaRect& deviceRect, bool erase) override;
    SaRect GetClientRect() override;
    SaPoint ClientToScreen(SaPoint client) override;
    SaPoint ScreenToClient(platform::ui::WindowHandle window, SaPoint screen) override;
    platform::ui::WindowHandle WindowFromPoint(SaPoint screen) override;
    bool SendDragMessage(platform::ui::WindowHandle target, SaDragMessage message, DragData& record) override;
    int32_t TrackPopupMenu(SaMenu& menu, SaPoint screen, bool rightButton) override;
    std::unique_ptr<SaImageList> MakeImageList(std::span<const uint32_t> pictures, int side) override;
    ClipboardService* Clipboard() override;
    bool GetCursorPos(SaPoint& screen) override;
    // QCursor::setPos: the move follows as the window system delivers it.
    bool SetCursorPos(SaPoint screen) override;
    // The widget under the point is the slate's viewport itself (no child widget on it, no
    // window above it).
    bool IsClientAreaAt(SaPoint screen) override;
    // Confines the pointer to a screen rectangle (null frees it); always 0. The window takes the
    // pointer while it is confined and moves reach the slate clamped into the rectangle; under
    // X11 a pointer grab confined to the rectangle keeps the real pointer inside it (where the
    // server refuses the grab, the pointer is put back at the clamped point). Elsewhere
    // (offscreen, Wayland) nothing moves the pointer, and the moves alone are clamped. Any
    // thread: the grab follows on the window's thread.
    int32_t ConfinePointer(const SaRect* screenRect) override;
    // The rectangle the pointer is confined to; nothing while it is free.
    std::optional<SaRect> Confinement() const;

    SaMfcSlate* View() const { return view_; }

  private:
    void ApplyConfinementGrab();

    SaMfcSlate* view_;
    SaSlateCore* core_;
    bool ownsCore_;
    SaConfinementRequest confine_;
    bool confine_grabbed_ = false;   // the window's thread's: the grab is the confinement's own
    X11PointerConfinement x11_confine_;  // the window's thread's
    std::unique_ptr<SaQtDc> dc_;  // the window's own dc, made on first use
};
