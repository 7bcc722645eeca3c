// Window handles of QObjects and messages posted to them.
//
// The handle table's lock is held across QCoreApplication::postEvent, and an
// object leaves the table (on its destroyed signal, on its own thread) under
// the same lock: a post either reaches a live object, whose destruction then
// discards the queued event, or finds the handle gone. Lock order: the
// table's lock, then Qt's own event-queue lock; nothing is called under the
// table's lock on the receiving side.
//
// Qt hands an event to the receiving thread under its own queue lock, which
// ThreadSanitizer cannot see (Qt is not instrumented). So every post adds to
// a counter (release) once its event is made, and the receiving side reads
// the counter (acquire) before it touches an event, or frees one: the
// hand-over Qt makes, stated where the sanitizer sees it.
#include "platform-qt/posted_message.h"

#include <QCoreApplication>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace platform::qt {

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, QObject*> objects;
    std::unordered_map<QObject*, uintptr_t> ids;
    uintptr_t next = 1;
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
    return true;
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
