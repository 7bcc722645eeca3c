// Window messages between threads: a QObject gets a window handle (the
// opaque platform::ui::WindowHandle that logic keeps), and a message posted
// to that handle from any thread arrives as a PostedMessageEvent on the
// object's own thread, in posting order. A post to an object that is gone
// answers false and frees its payload; a message still queued when its
// target is destroyed is freed, payload and all, with the queue's entry.
//
// Handles are numbers, never addresses: a handle stays dead when a new
// object is later made at the same address.
//
// A modal wait that must let one object's messages through and hold back
// everything else (input included) pumps that object alone
// (pump_target_messages).
#pragma once

#include <QEvent>
#include <QObject>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/thread/message_queue.h"
#include "platform/ui/ui_services.h"

namespace platform::qt {

// The object's handle, made on first use; the same object always answers
// the same handle. Null for null. Call on the object's thread.
ui::WindowHandle window_handle(QObject* object);
// The object of a live handle, else null. Call on the object's thread.
QObject* object_for_handle(ui::WindowHandle handle);

// Queues the message to the handle's object. Any thread.
bool post_message(ui::WindowHandle target, uint32_t message, thread::Param wparam, thread::Param lparam,
                  thread::Payload payload = {});

class PostedMessageEvent final : public QEvent {
  public:
    explicit PostedMessageEvent(thread::Message message);
    // Frees a payload the receiver left.
    ~PostedMessageEvent() override;

    // The event type, registered once.
    static QEvent::Type kind();
    // The event as a posted message, or null. Call it before anything
    // else touches an event that may come from another thread.
    static PostedMessageEvent* from(QEvent* event);
    // The message; the receiver may take its payload.
    thread::Message& message() { return message_; }

  private:
    thread::Message message_;
};

// A plain object that hands posted messages to handlers by message number;
// messages without a handler are dropped (their payloads freed).
class MessageReceiver : public QObject {
  public:
    using Handler = std::function<void(thread::Message& message)>;
    explicit MessageReceiver(QObject* parent = nullptr) : QObject(parent) {}
    void on(uint32_t message, Handler handler) { handlers_[message] = std::move(handler); }
    ui::WindowHandle handle() { return window_handle(this); }

  protected:
    void customEvent(QEvent* event) override;

  private:
    std::map<uint32_t, Handler> handlers_;
};

// How a pump of one target's messages ended.
enum class PumpResult {
    kDone,        // `done` answered true
    kDeadline,    // the deadline passed first
    kTargetGone,  // a message's handler destroyed the target
};

// Delivers the messages posted to `target` alone, in posting order, until `done()` answers true
// (asked first, then after every round of deliveries), the target is gone, or `deadline()` on
// `clock` has passed (asked every round, so a caller may move it on). Input and every other
// object's events stay queued, in their order, until the caller's event loop runs again.
// Between rounds it sleeps until a message is posted to `target`, `clock` is changed by hand,
// or the deadline comes; it never spins. `done` should turn true only through the target's
// messages or the clock. UI thread (the target's thread) only.
PumpResult pump_target_messages(QObject* target, const std::function<bool()>& done, clock::Clock& clock,
                                const std::function<clock::MonoTime()>& deadline);

namespace detail {
std::mutex& queued_call_handoff();
}  // namespace detail

// Runs `call` on `target`'s thread, queued, from any thread; false when it
// could not be queued. The call is handed over under a lock both sides take,
// so that a race checker sees it published before it runs: the locks inside
// Qt's own event queue are invisible to one, Qt not being instrumented.
template <class Call>
bool invoke_queued(QObject* target, Call&& call) {
    const std::lock_guard<std::mutex> publish(detail::queued_call_handoff());
    return QMetaObject::invokeMethod(
        target,
        [call = std::forward<Call>(call)] {
            { const std::lock_guard<std::mutex> received(detail::queued_call_handoff()); }
            call();
        },
        Qt::QueuedConnection);
}

}  // namespace platform::qt
