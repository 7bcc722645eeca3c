// X11PointerConfinement: keeps the real pointer inside a screen rectangle under X11. An
// input-only child window of the widget's top-level window covers the rectangle, and an active
// pointer grab of the application's own X connection names it as the confine-to window, so the
// server holds the pointer inside it (moves and warps alike). Events keep reaching the
// application's windows as before (the grab reports them to their owners). On any other platform
// nothing is done. UI thread only.
//
// tests/qt/x11_confinement_test.cpp (viewer_foundation_x11_tests) starts its own Xvfb and checks
// with xdotool that a drag past the window leaves the pointer at the rectangle's nearest point.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "nvr/viewer/foundation/slate/geometry.h"

class QObject;
class QWidget;

class X11PointerConfinement {
  public:
    X11PointerConfinement() = default;
    ~X11PointerConfinement() { Release(); }
    X11PointerConfinement(const X11PointerConfinement&) = delete;
    X11PointerConfinement& operator=(const X11PointerConfinement&) = delete;

    // The application runs on an X server (the xcb platform).
    static bool Available();
    // Confines the pointer to `screen` (right and bottom excluded, in the widgets' screen
    // coordinates) over `widget`'s top-level window; a confinement in force moves to the new
    // rectangle. False when not on X11 or the server refused the grab (nothing is left behind).
    bool Confine(QWidget* widget, const SaRect& screen);
    // Ends the grab and removes the window; nothing when none is in force.
    void Release();
    bool Active() const { return grabbed_; }

  private:
    uint32_t window_ = 0;  // the confine-to window (an xcb window id), 0 none
    bool grabbed_ = false;
};

// SaConfinementRequest: the screen rectangle a window's pointer is to be kept in (nothing: free),
// asked for from any thread (a drag may end when the control right goes, on a camera session
// thread) and carried out by `apply` on the thread of the window's widget: at once when asked
// there, else queued. `apply` reads Current(), so a late queued call carries out the newest
// request.
class SaConfinementRequest {
  public:
    // Requests queued to `widget` that are still pending when it goes are dropped with it; the
    // request outlives the widget's last event.
    SaConfinementRequest(QObject* widget, std::function<void()> apply)
        : widget_(widget), apply_(std::move(apply)) {}
    SaConfinementRequest(const SaConfinementRequest&) = delete;
    SaConfinementRequest& operator=(const SaConfinementRequest&) = delete;

    // Null frees the pointer.
    void Ask(const SaRect* screen);
    std::optional<SaRect> Current() const;

  private:
    QObject* widget_;
    std::function<void()> apply_;
    mutable std::mutex lock_;
    std::optional<SaRect> rect_;  // guarded by lock_
};
