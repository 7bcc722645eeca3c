// QtDispatcher: a message queue drained on the UI thread, QTimers, a wait in Qt's event loop.
#include "platform-qt/qt_dispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <algorithm>
#include <chrono>

#include "platform/thread/messages.h"

namespace platform::qt {

namespace {
// Registered once and then shared, so the number the notifier posts is the one customEvent
// compares with.
QEvent::Type WakeEvent() {
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}
}  // namespace

QtDispatcher::QtDispatcher(QObject* parent) : QObject(parent) {
    // Each accepted post queues one wake-up; a wake-up drains what is waiting.
    queue_.set_post_notifier([this] { QCoreApplication::postEvent(this, new QEvent(WakeEvent())); });
}

QtDispatcher::~QtDispatcher() {
    // The notifier captures this, so it goes before the object does. Timers still running are
    // children of this object and are deleted by the QObject destructor.
    queue_.set_post_notifier({});
    queue_.close();
}

void QtDispatcher::attach(Handler handler) {
    handler_ = std::move(handler);
}

// Final for this object: nothing here reopens the queue, so set_timer answers false from now on,
// even after another attach.
void QtDispatcher::detach() {
    handler_ = nullptr;
    queue_.set_post_notifier({});
    queue_.close();
    for (auto& [id, timer] : timers_) delete timer.data();
    timers_.clear();
}

thread::PostResult QtDispatcher::post(uint32_t message, thread::Param wparam, thread::Param lparam,
                                      thread::Payload payload) {
    return queue_.post(message, wparam, lparam, std::move(payload));
}

bool QtDispatcher::set_timer(uint32_t id, clock::Millis interval) {
    if (queue_.closed()) return false;
    // An id already in use keeps its timer and its one connection; start() below only restarts it
    // with the new interval.
    QPointer<QTimer>& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(this);
        // A timeout goes straight to the handler and never enters queue_, so dispatch_now and
        // dispatch_all do not deliver timers; they need a running Qt event loop.
        QObject::connect(timer, &QTimer::timeout, this, [this, id] {
            thread::Message m;
            m.message = thread::WM_TIMER;
            m.wparam = id;
            handle(m);
        });
    }
    const auto ms = std::clamp(interval, thread::kTimerMinimum, thread::kTimerMaximum);
    timer->start(int(ms.count()));
    return true;
}

bool QtDispatcher::kill_timer(uint32_t id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    delete it->second.data();
    timers_.erase(it);
    return true;
}

// Handles only messages with this number, ahead of others that may have been posted earlier.
void QtDispatcher::dispatch_now(uint32_t message) {
    while (auto m = queue_.take(message)) handle(*m);
}

// Asks the queue again after each message, so one posted by a handler is handled in the same pass.
void QtDispatcher::dispatch_all() {
    while (auto m = queue_.peek()) handle(*m);
}

// Handles waiting messages before asking done, so even a zero timeout gives them one pass. With an
// empty done it waits out the timeout and answers false.
bool QtDispatcher::wait_until(const std::function<bool()>& done, clock::Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        dispatch_all();
        if (done && done()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return done ? done() : false;
        // Window events, timers and posts run from inside this call, so the handler can be entered
        // while the caller is still waiting. The time limit passed is at most 20 ms: 50 ms left
        // gives 20, 7 left gives 7.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents,
                                        int(std::min<int64_t>(left.count(), 20)));
    }
}

void QtDispatcher::customEvent(QEvent* event) {
    // Three posts queue three wake-ups; if the first drains all three messages, the other two find
    // the queue empty and do nothing.
    if (event->type() == WakeEvent()) dispatch_all();
}

void QtDispatcher::handle(const thread::Message& m) {
    // With no handler attached the message is dropped.
    if (handler_) handler_(m);
}

}  // namespace platform::qt
