// Fake slate windows for tests and benchmarks: a FakeDesktop places
// windows on a screen; a FakeWindow is the window services of one slate
// core, with a client area at a screen rectangle, a scroll position, its
// own recording dc bound to its overlay, a clipboard given by the test,
// and a record of what the core asked of it (cursor, capture, boxes,
// invalidations, menus). Input methods feed the core as a window would,
// with points in client device units. Drag messages go synchronously to
// the core of the window found under a screen point.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/slate/overlay.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/foundation/slate/window_services.h"

class FakeWindow;

class FakeDesktop {
  public:
    void Add(FakeWindow* window) { windows_.push_back(window); }
    void Remove(FakeWindow* window);
    // The topmost (last added) window whose rectangle holds the point.
    FakeWindow* WindowAt(SaPoint screen) const;
    FakeWindow* Find(platform::ui::WindowHandle handle) const;

  private:
    std::vector<FakeWindow*> windows_;
};

class FakeWindow final : public WindowServices {
  public:
    struct Box {
        std::u16string text;
        std::u16string caption;
        uint32_t type = 0;
    };

    // Shows `core` (deleted with the window when `ownsCore`) and links the
    // core's services to this window. `desktop` may be null.
    FakeWindow(FakeDesktop* desktop, const SaRect& screenRect, SaSlateCore* core, bool ownsCore = false);
    ~FakeWindow() override;

    SaSlateCore* core() const { return core_; }

    // ---- input, in client device units ----
    void Press(SaPoint p, uint32_t flags = 0);
    void Move(SaPoint p, uint32_t flags = 0);
    void Release(SaPoint p, uint32_t flags = 0);
    void DoubleClick(SaPoint p, uint32_t flags = 0);
    void RightPress(SaPoint p, uint32_t flags = 0);
    void KeyPress(uint32_t keyCode, uint32_t flags = 0);
    void TypeChar(char16_t ch);
    // A screen point in this window's client units.
    SaPoint FromScreen(SaPoint screen) const { return screen - screenRect_.TopLeft(); }

    // ---- the window's state ----
    void SetScrollPosition(SaPoint p) { scroll_ = p; }
    SaPoint ScrollPosition() const { return scroll_; }
    void SetClipboard(ClipboardService* clipboard) { clipboard_ = clipboard; }
    // Answers the context menus tracked: the command chosen, 0 for none.
    void SetMenuChooser(std::function<int32_t(SaMenu&)> chooser) { menuChooser_ = std::move(chooser); }
    // Draws the core into `dc` as a paint would (background to band), then
    // notes the overlay's rectangles ("overlay L T R B").
    void Paint(RecordingDc& dc);

    // ---- what the core asked for ----
    SaCursorSpec Cursor() const { return cursor_; }
    bool Captured() const { return captured_; }
    const std::vector<Box>& Boxes() const { return boxes_; }
    const std::u16string& Title() const { return title_; }
    int InvalidateAllCount() const { return invalidateAll_; }
    int UpdateCount() const { return updates_; }
    // The union of the device rectangles invalidated since the last reset.
    SaRect InvalidArea() const { return invalidArea_; }
    void ResetInvalidArea() { invalidArea_ = {}; }
    int MenusTracked() const { return menusTracked_; }
    SaPoint LastMenuPoint() const { return lastMenuPoint_; }
    SaSize ScrollSize() const { return scrollSize_; }
    SaOverlay& Overlay() { return overlay_; }
    RecordingDc& WindowDc() { return dc_; }
    // The screen rectangle the pointer is confined to; empty when free.
    SaRect Confinement() const { return confinement_; }
    // The error ConfinePointer answers (0: it succeeds).
    void SetConfineError(int32_t error) { confineError_ = error; }
    // The pointer's screen position as GetCursorPos answers it (none: unreadable).
    void PlacePointer(std::optional<SaPoint> screen) { cursorPos_ = screen; }
    // The positions SetCursorPos put the pointer at, in order.
    const std::vector<SaPoint>& PointerSets() const { return pointerSets_; }
    // A child window over the client rectangle `client` (device units), shown or hidden.
    void AddChild(const SaRect& client, bool visible) { children_.push_back({client, visible}); }

    // ---- WindowServices ----
    void ForgetCore() override { core_ = nullptr; }
    bool InvalidateAll() override;
    int MessageBox(std::u16string_view text, std::u16string_view caption, uint32_t type) override;
    platform::ui::WindowHandle GetWindowHandle() override;
    Dc* GetDC() override { return &dc_; }
    void ShowSlateDialog(SaSlateCore* core) override { (void)core; }
    int ShowTextAlignmentDialog() override { return 2; }
    int ShowFontDialog() override { return 2; }
    void SetTitle(std::u16string_view text) override { title_ = text; }
    void UpdateWindow() override { ++updates_; }
    void SetSystemCursor(int32_t id) override { cursor_ = {true, id}; }
    void SetResourceCursor(int32_t id) override { cursor_ = {false, id}; }
    void SetCapture() override { captured_ = true; }
    void ReleaseCapture() override { captured_ = false; }
    void UpdateScrollSizes() override;
    bool IsScrollingEnabled() override;
    void ScrollTo(SaPoint p) override { scroll_ = p; }
    void CentreOnContent() override;
    void PrepareDC(Dc& dc) override;
    void CloseWindow() override {}
    void BringToTop() override {}
    bool InvalidateDeviceRect(const SaRect& deviceRect, bool erase) override;
    SaRect GetClientRect() override { return {0, 0, screenRect_.Width(), screenRect_.Height()}; }
    SaPoint ClientToScreen(SaPoint client) override { return client + screenRect_.TopLeft(); }
    SaPoint ScreenToClient(platform::ui::WindowHandle window, SaPoint screen) override;
    platform::ui::WindowHandle WindowFromPoint(SaPoint screen) override;
    bool SendDragMessage(platform::ui::WindowHandle target, SaDragMessage message, DragData& record) override;
    int32_t TrackPopupMenu(SaMenu& menu, SaPoint screen, bool rightButton) override;
    ClipboardService* Clipboard() override { return clipboard_; }
    int32_t ConfinePointer(const SaRect* screenRect) override {
        if (confineError_ != 0) return confineError_;
        confinement_ = screenRect ? *screenRect : SaRect{};
        return 0;
    }
    bool GetCursorPos(SaPoint& screen) override {
        if (cursorPos_) screen = *cursorPos_;
        return cursorPos_.has_value();
    }
    bool SetCursorPos(SaPoint screen) override {
        cursorPos_ = screen;
        pointerSets_.push_back(screen);
        return true;
    }
    // The topmost window there is this one, and none of its shown children covers the point.
    bool IsClientAreaAt(SaPoint screen) override;

  private:
    FakeDesktop* desktop_;
    SaRect screenRect_;
    SaSlateCore* core_;
    bool ownsCore_;
    SaOverlay overlay_;
    RecordingDc dc_;
    SaPoint scroll_;
    ClipboardService* clipboard_ = nullptr;
    std::function<int32_t(SaMenu&)> menuChooser_;
    SaCursorSpec cursor_;
    bool captured_ = false;
    std::vector<Box> boxes_;
    std::u16string title_;
    int invalidateAll_ = 0;
    int updates_ = 0;
    SaRect invalidArea_;
    int menusTracked_ = 0;
    SaPoint lastMenuPoint_;
    SaSize scrollSize_;
    SaRect confinement_;
    int32_t confineError_ = 0;
    std::optional<SaPoint> cursorPos_;
    std::vector<SaPoint> pointerSets_;
    struct Child {
        SaRect client;
        bool visible;
    };
    std::vector<Child> children_;
};
