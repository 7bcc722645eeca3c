// Window handles of QObjects and messages posted to them.
//
// The handle table's lock is held across QCoreApplication::postEvent, and an
// object leaves the table (on its destroyed signal, on its own thread) under
// the same lock: a post either reaches a live object, whose destruction then
// discards the queued event, or finds the handle gone. Lock order: the
// table's lock, then Qt's own event-queue lock; nothing is called under the
// table's lock on the receiving side.
//
// A pump of one target (pump_target_messages) registers a waiter in the
// table; a post to that target bumps the waiter's count under the waiter's
// own lock (a leaf taken inside the table's) and wakes it.
//
// Qt hands an event to the receiving thread under its own queue lock, which
// ThreadSanitizer cannot see (Qt is not instrumented). So every post adds to
// a counter (release) once its event is made, and the receiving side reads
// the counter (acquire) before it touches an event, or frees one: the
// hand-over Qt makes, stated where the sanitizer sees it.
#include "platform-qt/posted_message.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform::qt {

namespace {

// One pump of one target: woken by posts to the target and by changes of its clock.
class TargetWaiter final : public clock::ClockListener {
  public:
    explicit TargetWaiter(QObject* target) : target_(target) {}
    QObject* target() const { return target_; }
    // A post to the target (under the table's lock) or a clock change.
    void wake() {
        {
            std::lock_guard lock(mutex_);
            ++wakes_;
        }
        woken_.notify_all();
    }
    void clock_changed() override { wake(); }
    uint64_t wakes() {
        std::lock_guard lock(mutex_);
        return wakes_;
    }
    // Sleeps until a wake after `seen`, or `timeout`.
    void sleep(uint64_t seen, std::chrono::nanoseconds timeout) {
        std::unique_lock lock(mutex_);
        woken_.wait_for(lock, timeout, [&] { return wakes_ != seen; });
    }

  private:
    QObject* const target_;
    std::mutex mutex_;
    std::condition_variable woken_;
    uint64_t wakes_ = 0;
};

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, QObject*> objects;
    std::unordered_map<QObject*, uintptr_t> ids;
    uintptr_t next = 1;
    std::vector<TargetWaiter*> waiters;
};

std::atomic<uint64_t> handed_over{0};

void acquire_handed_over() {
    (void)handed_over.load(std::memory_order_acquire);
}

HandleTable& table() {
    static HandleTable t;
    return t;
}

ui::WindowHandle as_handle(uintptr_t id) {
    return reinterpret_cast<ui::WindowHandle>(id);
}

}  // namespace

ui::WindowHandle window_handle(QObject* object) {
    if (!object) return nullptr;
    HandleTable& t = table();
    uintptr_t id;
    {
        std::lock_guard lock(t.mutex);
        auto it = t.ids.find(object);
        if (it != t.ids.end()) return as_handle(it->second);
        id = t.next++;
        t.objects[id] = object;
        t.ids[object] = id;
    }
    QObject::connect(object, &QObject::destroyed, [id, object] {
        HandleTable& t = table();
        std::lock_guard lock(t.mutex);
        t.objects.erase(id);
        t.ids.erase(object);
    });
    return as_handle(id);
}

QObject* object_for_handle(ui::WindowHandle handle) {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool post_message(ui::WindowHandle target, uint32_t message, thread::Param wparam, thread::Param lparam,
                  thread::Payload payload) {
    auto event =
        std::make_unique<PostedMessageEvent>(thread::Message{message, wparam, lparam, std::move(payload)});
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(target));
    if (it == t.objects.end()) return false;  // the event, and its payload, go here
    handed_over.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(it->second, event.release());
    for (TargetWaiter* waiter : t.waiters)
        if (waiter->target() == it->second) waiter->wake();
    return true;
}

PumpResult pump_target_messages(QObject* target, const std::function<bool()>& done, clock::Clock& clock,
                                const std::function<clock::MonoTime()>& deadline) {
    if (!target) return PumpResult::kTargetGone;
    const QPointer<QObject> alive(target);
    TargetWaiter waiter(target);
    HandleTable& t = table();
    {
        std::lock_guard lock(t.mutex);
        t.waiters.push_back(&waiter);
    }
    // The clock only wakes the waiter; both registrations end with the pump.
    clock.add_listener(&waiter);
    PumpResult result;
    for (;;) {
        // Counted before the deliveries: a post made meanwhile is not slept through.
        const uint64_t seen = waiter.wakes();
        QCoreApplication::sendPostedEvents(target, PostedMessageEvent::kind());
        if (alive.isNull()) {
            result = PumpResult::kTargetGone;
            break;
        }
        if (done()) {
            result = PumpResult::kDone;
            break;
        }
        const clock::MonoTime now = clock.monotonic_now();
        const clock::MonoTime until = deadline();
        if (now >= until) {
            result = PumpResult::kDeadline;
            break;
        }
        // A far deadline is slept towards in steps (a wait's end must stay representable).
        waiter.sleep(seen, std::min<std::chrono::nanoseconds>(until - now, std::chrono::minutes(1)));
    }
    clock.remove_listener(&waiter);
    {
        std::lock_guard lock(t.mutex);
        std::erase(t.waiters, &waiter);
    }
    return result;
}

// ---- PostedMessageEvent ----

PostedMessageEvent::PostedMessageEvent(thread::Message message)
    : QEvent(kind()), message_(std::move(message)) {}

PostedMessageEvent::~PostedMessageEvent() {
    // Also for an event Qt discards undelivered (its target was destroyed).
    acquire_handed_over();
}

QEvent::Type PostedMessageEvent::kind() {
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

PostedMessageEvent* PostedMessageEvent::from(QEvent* event) {
    if (!event) return nullptr;
    acquire_handed_over();
    return event->type() == kind() ? static_cast<PostedMessageEvent*>(event) : nullptr;
}

// ---- MessageReceiver ----

void MessageReceiver::customEvent(QEvent* event) {
    PostedMessageEvent* posted = PostedMessageEvent::from(event);
    if (!posted) return;
    thread::Message& m = posted->message();
    auto it = handlers_.find(m.message);
    if (it != handlers_.end()) it->second(m);
}

std::mutex& detail::queued_call_handoff() {
    static std::mutex handoff;
    return handoff;
}

}  // namespace platform::qt
