// The thread an object was created on, as that object sees it: workers post
// pointer-sized {message, wparam, lparam} to it, and every handler, timer and
// nested wait runs there. A host gives each such object its own dispatcher;
// the headless one below serves tests and command-line hosts, a GUI toolkit
// provides its own over its event loop.
#pragma once

#include <functional>

#include "platform/clock/clock.h"
#include "platform/thread/message_queue.h"

namespace platform::thread {

class Dispatcher {
  public:
    using Handler = std::function<void(const Message&)>;

    virtual ~Dispatcher() = default;

    // On the creator's thread: messages go to `handler` from now on.
    virtual void attach(Handler handler) = 0;
    // On the creator's thread: the target is gone. Later posts are refused
    // (kClosed, payload freed), waiting messages are dropped, timers stop.
    virtual void detach() = 0;

    // From any thread.
    [[nodiscard]] virtual PostResult post(uint32_t message, Param wparam = 0, Param lparam = 0,
                                          Payload payload = {}) = 0;

    // The rest on the creator's thread only.
    // Starts or restarts timer `id`: WM_TIMER with wparam = id.
    [[nodiscard]] virtual bool set_timer(uint32_t id, clock::Millis interval) = 0;
    virtual bool kill_timer(uint32_t id) = 0;
    // Handles now every waiting message numbered `message`, oldest first;
    // the others keep their places.
    virtual void dispatch_now(uint32_t message) = 0;
    // Handles every waiting message (before the target goes away).
    virtual void dispatch_all() = 0;
    // Handles messages and timers until done() holds or `timeout` passed;
    // true when done() held.
    [[nodiscard]] virtual bool wait_until(const std::function<bool()>& done, clock::Millis timeout) = 0;
};

// A dispatcher over a MessageQueue: the host's thread runs pump().
class HeadlessDispatcher final : public Dispatcher {
  public:
    explicit HeadlessDispatcher(size_t limit = kPostedMessageLimit,
                                clock::Clock& clock = clock::real_clock());

    void attach(Handler handler) override;
    void detach() override;
    [[nodiscard]] PostResult post(uint32_t message, Param wparam = 0, Param lparam = 0,
                                  Payload payload = {}) override;
    [[nodiscard]] bool set_timer(uint32_t id, clock::Millis interval) override;
    bool kill_timer(uint32_t id) override;
    void dispatch_now(uint32_t message) override;
    void dispatch_all() override;
    [[nodiscard]] bool wait_until(const std::function<bool()>& done, clock::Millis timeout) override;

    // The host's loop: as wait_until, with no condition when done is empty.
    bool pump(clock::Millis timeout, const std::function<bool()>& done = {});
    // Messages waiting, for hosts that watch the queue's length.
    size_t pending() const { return queue_.pending(); }

  private:
    void handle(const Message& m);

    clock::Clock& clock_;
    MessageQueue queue_;
    Handler handler_;
};

}  // namespace platform::thread
