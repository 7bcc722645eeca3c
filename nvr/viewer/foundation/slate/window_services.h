// WindowServices: a slate core's only route to its window: the window's
// device context, invalidation, cursors, capture, message boxes, scrolling,
// the screen (which window lies under a point, and the synchronous drag
// messages to it), the context menu's tracking and the clipboard. The Qt
// slate window implements it; tests use FakeWindow (fake_window.h).
//
// Also here: the input vocabulary the window hands the core (key flags,
// key codes) and the cursor numbers the core asks for.
//
// Also the pointer: confinement to a screen rectangle, its position, putting it somewhere, and
// whether the window's own client area lies under a screen point.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "nvr/viewer/foundation/slate/geometry.h"
#include "platform/ui/ui_services.h"

class ClipboardService;
class Dc;
class DragData;
class SaImageList;
class SaMenu;
class SaSlateCore;

// Key-state flags of mouse events (the window system's), and Alt, which the
// window adds from its own key state.
inline constexpr uint32_t SA_MK_LBUTTON = 0x1;
inline constexpr uint32_t SA_MK_RBUTTON = 0x2;
inline constexpr uint32_t SA_MK_SHIFT = 0x4;
inline constexpr uint32_t SA_MK_CONTROL = 0x8;
inline constexpr uint32_t SA_MK_MBUTTON = 0x10;
inline constexpr uint32_t SA_MK_ALT = 0x1000;

// Key codes of key presses (virtual keys), as SaSlateCore::OnKey takes them.
inline constexpr uint32_t SA_VK_TAB = 9;
inline constexpr uint32_t SA_VK_LEFT = 37;
inline constexpr uint32_t SA_VK_UP = 38;
inline constexpr uint32_t SA_VK_RIGHT = 39;
inline constexpr uint32_t SA_VK_DOWN = 40;

// System cursors.
inline constexpr int32_t SA_IDC_ARROW = 32512;
inline constexpr int32_t SA_IDC_CROSS = 32515;
inline constexpr int32_t SA_IDC_SIZENWSE = 32642;
inline constexpr int32_t SA_IDC_SIZENESW = 32643;
inline constexpr int32_t SA_IDC_SIZEWE = 32644;
inline constexpr int32_t SA_IDC_SIZENS = 32645;
inline constexpr int32_t SA_IDC_NO = 32648;
// The program's own cursors.
inline constexpr int32_t SA_CURSOR_LEFT_EDGE = 30000;
inline constexpr int32_t SA_CURSOR_RIGHT_EDGE = 30001;
inline constexpr int32_t SA_CURSOR_MOVE = 30003;

// A cursor: a system cursor, or one of the program's own.
struct SaCursorSpec {
    bool system = true;
    int32_t id = SA_IDC_ARROW;
    bool operator==(const SaCursorSpec&) const = default;
};

// The two messages of the drag protocol between slate windows.
enum class SaDragMessage { kCanAccept, kDrop };
inline constexpr const char* SA_DRAG_CAN_ACCEPT_NAME = "SAS_DragCanAccept";
inline constexpr const char* SA_DRAG_DROP_NAME = "SAS_DragDrop";

class WindowServices {
  public:
    WindowServices() = default;
    virtual ~WindowServices() = default;
    WindowServices(const WindowServices&) = delete;
    WindowServices& operator=(const WindowServices&) = delete;

    // Invalidates a rectangle given in slate units: the window's dc is
    // prepared, the rectangle converted to device units and invalidated.
    virtual bool InvalidateRect(const SaRect& slateRect, bool erase);
    // The core is going away: the window must not reach it any more.
    virtual void ForgetCore() = 0;
    // Invalidates the whole window.
    virtual bool InvalidateAll() = 0;
    // A message box owned by the window; answers the button pressed.
    virtual int MessageBox(std::u16string_view text, std::u16string_view caption, uint32_t type);
    virtual platform::ui::WindowHandle GetWindowHandle() = 0;
    // The window's own dc (created on first use, kept by the window): for
    // conversions and for feedback outside painting, whose focus rectangles
    // go to the window's overlay. Null without a window.
    virtual Dc* GetDC() = 0;
    virtual void ShowSlateDialog(SaSlateCore* core) = 0;
    virtual int ShowTextAlignmentDialog() = 0;
    virtual int ShowFontDialog() = 0;
    virtual void SetTitle(std::u16string_view text) = 0;
    // Paints the invalid areas now.
    virtual void UpdateWindow() = 0;
    virtual void SetSystemCursor(int32_t id) = 0;
    virtual void SetResourceCursor(int32_t id) = 0;
    virtual void SetCapture() = 0;
    virtual void ReleaseCapture() = 0;
    // Scroll sizes from the core's content size.
    virtual void UpdateScrollSizes() = 0;
    virtual bool IsScrollingEnabled() = 0;
    virtual void ScrollTo(SaPoint p) = 0;
    virtual void CentreOnContent() = 0;
    // Sets the dc's mapping for the window's scroll position; the core then
    // centres a bounded slate (SaSlateCore::CentreViewport).
    virtual void PrepareDC(Dc& dc) = 0;
    virtual void CloseWindow() = 0;
    virtual void BringToTop() = 0;

    // ---- beyond the window's own slots ----
    // Invalidates a rectangle in device units.
    virtual bool InvalidateDeviceRect(const SaRect& deviceRect, bool erase) = 0;
    // The client area in device units.
    virtual SaRect GetClientRect() = 0;
    virtual SaPoint ClientToScreen(SaPoint client) = 0;
    // A screen point in the client coordinates of `window`.
    virtual SaPoint ScreenToClient(platform::ui::WindowHandle window, SaPoint screen) = 0;
    // The window under a screen point; null outside every window.
    virtual platform::ui::WindowHandle WindowFromPoint(SaPoint screen) = 0;
    // Sends a drag message synchronously to a window: a slate window hands it
    // to its core (SaSlateCore::ReceiveDragMessage); any other window leaves
    // the record as it is. False when there is no such window.
    virtual bool SendDragMessage(platform::ui::WindowHandle target, SaDragMessage message,
                                 DragData& record) = 0;
    // Shows the context menu at a screen point until the user closes it and
    // answers the chosen command id, 0 for none. The core passes the id to
    // its ChooseMenuCommand once the button press is handled; the window
    // routes nothing itself.
    virtual int32_t TrackPopupMenu(SaMenu& menu, SaPoint screen, bool rightButton) = 0;
    // An image list for the context menus: image i is the program's picture `pictures[i]` at
    // `side` x `side`. Null by default (a window that shows no menu images).
    virtual std::unique_ptr<SaImageList> MakeImageList(std::span<const uint32_t> pictures, int side);
    // The clipboard; null when the window has none.
    virtual ClipboardService* Clipboard() = 0;
    // Confines the pointer to a screen rectangle (null frees it): 0, or the system's error.
    // Where the window system cannot confine a pointer (offscreen, some compositors) the call
    // succeeds and the caller keeps its drag logically. Any thread (a drag may end when the
    // control right goes, on a camera session thread).
    virtual int32_t ConfinePointer(const SaRect* screenRect) {
        (void)screenRect;
        return 0;
    }
    // The pointer's screen position; false when it cannot be read.
    virtual bool GetCursorPos(SaPoint& screen) {
        (void)screen;
        return false;
    }
    // Puts the pointer at a screen position (the window system then delivers the move there);
    // false when it cannot be moved.
    virtual bool SetCursorPos(SaPoint screen) {
        (void)screen;
        return false;
    }
    // The window's own client area lies under a screen point: neither a visible child window of
    // it nor another window above it is there.
    virtual bool IsClientAreaAt(SaPoint screen) { return WindowFromPoint(screen) == GetWindowHandle(); }
};
