/*
 * Holds the X11 pointer in a rectangle with an invisible window and a pointer grab, and passes
 * requests for this to the widget's thread. Confine turns the screen rectangle into native pixels,
 * creates or moves the window, then grabs; Release undoes both, also after a refused grab. The
 * window id and the grab flag carry the state between these calls. SaConfinementRequest stores the
 * wanted rectangle under its lock before it runs or queues the callback.
 */
#include "nvr/viewer/foundation/slate/qt/x11_pointer_confinement.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform-qt/posted_message.h"

namespace {

xcb_connection_t* Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

}  // namespace

bool X11PointerConfinement::Available() {
    return Connection() != nullptr;
}

bool X11PointerConfinement::Confine(QWidget* widget, const SaRect& screen) {
    xcb_connection_t* c = Connection();
    if (!c || !widget) return false;
    QWidget* top = widget->window();
    // The grab is made on this window, and the X server refuses one on a window that is not
    // viewable.
    if (!top || !top->isVisible()) return false;
    const xcb_window_t parent = xcb_window_t(top->winId());
    if (parent == 0) return false;
    // The rectangle in the top-level window's native pixels.
    const qreal ratio = top->devicePixelRatioF();
    const QPoint local = top->mapFromGlobal(QPoint(screen.left, screen.top));
    // Widget units become native pixels: at a ratio of 1.5 a width of 200 becomes 300, and an
    // offset of 101 becomes 152.
    const auto scaled = [ratio](int v) { return int32_t(std::lround(v * ratio)); };
    const int32_t x = scaled(local.x()), y = scaled(local.y());
    // X does not accept a window of zero width or height, so an empty rectangle becomes one pixel.
    const uint32_t w = uint32_t(std::max(1, scaled(screen.right - screen.left)));
    const uint32_t h = uint32_t(std::max(1, scaled(screen.bottom - screen.top)));
    if (window_ == 0) {
        window_ = xcb_generate_id(c);
        xcb_create_window(c, 0, window_, parent, int16_t(std::clamp(x, -32768, 32767)),
                          int16_t(std::clamp(y, -32768, 32767)), uint16_t(std::min<uint32_t>(w, 65535)),
                          uint16_t(std::min<uint32_t>(h, 65535)), 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
    } else {
        // The values must stand in the order of the mask's bits: x, y, width, height.
        const uint32_t values[] = {uint32_t(x), uint32_t(y), std::min<uint32_t>(w, 65535),
                                   std::min<uint32_t>(h, 65535)};
        xcb_configure_window(c, window_,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    }
    // The confine-to window has to be mapped before the grab names it, or the server answers "not
    // viewable".
    xcb_map_window(c, window_);
    // Owner events: the application's windows under the pointer get their events as usual.
    const uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                          XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
    // The press that starts a drag holds the pointer for the application already (an implicit
    // grab of another kind, which the server would not let this grab replace): it is let go
    // first, and this grab keeps the pointer for the application from then on.
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    const xcb_grab_pointer_cookie_t cookie =
        xcb_grab_pointer(c, 1, parent, mask, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, window_, XCB_NONE,
                         XCB_CURRENT_TIME);
    xcb_grab_pointer_reply_t* reply = xcb_grab_pointer_reply(c, cookie, nullptr);
    grabbed_ = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    // grabbed_ is false here, so this just removes the window.
    if (!grabbed_) Release();
    xcb_flush(c);
    return grabbed_;
}

void X11PointerConfinement::Release() {
    xcb_connection_t* c = Connection();
    if (c) {
        if (grabbed_) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        if (window_ != 0) xcb_destroy_window(c, window_);
        xcb_flush(c);
    }
    grabbed_ = false;
    window_ = 0;
}

void SaConfinementRequest::Ask(const SaRect* screen) {
    {
        // The lock is let go before apply_ runs: apply_ calls Current(), which takes the same
        // non-recursive mutex and would deadlock.
        std::lock_guard lock(lock_);
        rect_ = screen != nullptr ? std::optional<SaRect>(*screen) : std::nullopt;
    }
    if (QThread::currentThread() == widget_->thread())
        apply_();
    else
        (void)platform::qt::invoke_queued(widget_, [this] { apply_(); });
}

std::optional<SaRect> SaConfinementRequest::Current() const {
    std::lock_guard lock(lock_);
    return rect_;
}
