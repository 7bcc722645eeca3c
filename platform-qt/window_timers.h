// WindowTimers: the timers of one window, by id (any number the owner picks, often the address
// of the field that stands for the timer). Set starts or restarts a repeating timer, Kill stops
// it; each expiry calls the window's hook with the id on the UI thread. The owner's timers die
// with the window or the service, whichever goes first.
//
// Threads: Set, Kill and IsSet belong to the window's (UI) thread. Any other thread posts its
// request with PostSet / PostKill to the service's handle; a request to a service that is gone
// answers false and does nothing.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/ui/ui_services.h"

class QTimer;

namespace platform::qt {

class WindowTimers {
  public:
    using Hook = std::function<void(uintptr_t id)>;

    // Timers owned by `window` (their parent), calling `hook` on its thread.
    WindowTimers(QObject* window, Hook hook);
    ~WindowTimers();
    WindowTimers(const WindowTimers&) = delete;
    WindowTimers& operator=(const WindowTimers&) = delete;

    // Starts the timer `id` with the interval (a running one restarts with the new interval).
    // An interval below 0 counts as 0.
    void Set(uintptr_t id, int32_t interval_ms);
    // Stops the timer; false when it was not set.
    bool Kill(uintptr_t id);
    bool IsSet(uintptr_t id) const;
    void KillAll();

    // The handle other threads post to.
    ui::WindowHandle handle() const { return handle_; }
    // From any thread: the request queued to the service's thread.
    static bool PostSet(ui::WindowHandle service, uintptr_t id, int32_t interval_ms);
    static bool PostKill(ui::WindowHandle service, uintptr_t id);

    // The message numbers of the posted requests.
    static constexpr uint32_t kSetMessage = 0x7F10;
    static constexpr uint32_t kKillMessage = 0x7F11;

  private:
    class Receiver;
    QObject* window_;
    Hook hook_;
    // Children of the window: a window that goes first takes them along.
    std::map<uintptr_t, QPointer<QTimer>> timers_;
    QPointer<Receiver> receiver_;
    ui::WindowHandle handle_{};
};

}  // namespace platform::qt
