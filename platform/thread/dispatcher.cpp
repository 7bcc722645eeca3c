// The headless dispatcher: a message queue read by the creator's thread.
#include "platform/thread/dispatcher.h"

namespace platform::thread {

HeadlessDispatcher::HeadlessDispatcher(size_t limit, clock::Clock& clock)
    : clock_(clock), queue_(limit, clock) {}

void HeadlessDispatcher::attach(Handler handler) {
    handler_ = std::move(handler);
}

void HeadlessDispatcher::detach() {
    handler_ = nullptr;
    queue_.close();
}

PostResult HeadlessDispatcher::post(uint32_t message, Param wparam, Param lparam, Payload payload) {
    return queue_.post(message, wparam, lparam, std::move(payload));
}

bool HeadlessDispatcher::set_timer(uint32_t id, clock::Millis interval) {
    return queue_.set_timer(id, interval);
}

bool HeadlessDispatcher::kill_timer(uint32_t id) {
    return queue_.kill_timer(id);
}

void HeadlessDispatcher::handle(const Message& m) {
    if (m.message == WM_QUIT || !handler_) return;
    // A copy: the handler may detach, which drops the stored one.
    Handler h = handler_;
    h(m);
}

void HeadlessDispatcher::dispatch_now(uint32_t message) {
    while (auto m = queue_.take(message)) handle(*m);
}

void HeadlessDispatcher::dispatch_all() {
    if (queue_.closed()) return;
    // Only what is waiting now: a handler's own posts wait for the next pass.
    size_t n = queue_.pending();
    while (n > 0) {
        auto m = queue_.peek();
        if (!m) break;
        if (m->message != WM_TIMER) --n;
        handle(*m);
    }
}

bool HeadlessDispatcher::wait_until(const std::function<bool()>& done, clock::Millis timeout) {
    return pump(timeout, done);
}

bool HeadlessDispatcher::pump(clock::Millis timeout, const std::function<bool()>& done) {
    const clock::MonoTime deadline = clock_.monotonic_now() + timeout;
    for (;;) {
        if (done && done()) return true;
        if (queue_.closed()) return false;
        // What is ready is handled even when the time is up.
        const clock::MonoTime now = clock_.monotonic_now();
        auto m = now >= deadline ? queue_.peek()
                                 : queue_.get_for(std::chrono::duration_cast<clock::Millis>(deadline - now));
        if (m) {
            handle(*m);
        } else if (clock_.monotonic_now() >= deadline) {
            return false;
        }
    }
}

}  // namespace platform::thread
