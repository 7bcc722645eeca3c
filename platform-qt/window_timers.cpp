#include "platform-qt/window_timers.h"

#include <QTimer>

#include "platform-qt/posted_message.h"

namespace platform::qt {

// Takes the posted requests on the window's thread.
class WindowTimers::Receiver final : public MessageReceiver {
  public:
    Receiver(QObject* parent, WindowTimers* owner) : MessageReceiver(parent) {
        on(kSetMessage, [owner](thread::Message& m) { owner->Set(uintptr_t(m.wparam), int32_t(intptr_t(m.lparam))); });
        on(kKillMessage, [owner](thread::Message& m) { owner->Kill(uintptr_t(m.wparam)); });
    }
};

WindowTimers::WindowTimers(QObject* window, Hook hook) : window_(window), hook_(std::move(hook)) {
    auto* receiver = new Receiver(window_, this);
    receiver_ = receiver;
    handle_ = receiver->handle();
}

WindowTimers::~WindowTimers() {
    KillAll();
    delete receiver_;  // its handle dies with it: later posts answer false
}

void WindowTimers::Set(uintptr_t id, int32_t interval_ms) {
    QPointer<QTimer>& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(window_);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id] {
            if (hook_) hook_(id);
        });
    }
    timer->start(interval_ms < 0 ? 0 : interval_ms);
}

bool WindowTimers::Kill(uintptr_t id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    QPointer<QTimer> timer = it->second;
    timers_.erase(it);
    if (!timer) return true;  // went with its window
    timer->stop();
    // The hook may kill its own timer: the object goes once control is back in the event loop.
    timer->deleteLater();
    return true;
}

bool WindowTimers::IsSet(uintptr_t id) const {
    return timers_.count(id) != 0;
}

void WindowTimers::KillAll() {
    while (!timers_.empty()) Kill(timers_.begin()->first);
}

bool WindowTimers::PostSet(ui::WindowHandle service, uintptr_t id, int32_t interval_ms) {
    return post_message(service, kSetMessage, thread::Param(id), thread::Param(intptr_t(interval_ms)));
}

bool WindowTimers::PostKill(ui::WindowHandle service, uintptr_t id) {
    return post_message(service, kKillMessage, thread::Param(id), 0);
}

}  // namespace platform::qt
