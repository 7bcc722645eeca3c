// A thread's message queue: messages of {number, wparam, lparam} with an
// optional owned payload, a posting limit, a quit message and thread timers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/thread/messages.h"

namespace platform::thread {

// Wide enough for a pointer; message parameters often carry a record's address.
using Param = uintptr_t;

// Frees a payload with the function its owner gave; a payload without a free
// function is nothing to free.
struct PayloadDeleter {
    void (*free)(void*) = nullptr;
    void operator()(void* p) const noexcept {
        if (free != nullptr) free(p);
    }
};

// The data a message owns. It travels with the message and is freed with it:
// by the receiver when done, or by the queue when a post is refused or the
// queue goes away with the message undelivered.
using Payload = std::unique_ptr<void, PayloadDeleter>;

template <class T>
Payload make_payload(std::unique_ptr<T> owned) {
    return Payload(owned.release(), PayloadDeleter{[](void* p) { delete static_cast<T*>(p); }});
}

// Adopts a C-style object together with its module's free function.
inline Payload adopt_payload(void* object, void (*free_fn)(void*)) {
    return Payload(object, PayloadDeleter{free_fn});
}

struct Message {
    uint32_t message = WM_NULL;
    Param wparam = 0;
    Param lparam = 0;
    Payload payload;

    // The payload seen as the type it was made from.
    template <class T>
    T* payload_as() const {
        return static_cast<T*>(payload.get());
    }
};

enum class PostResult {
    kPosted,
    kFull,    // the queue is at its limit (or above the poster's own bound)
    kClosed,  // the owning thread has ended
};

// Timer intervals are kept within these bounds, as thread timers always were.
inline constexpr clock::Millis kTimerMinimum{10};
inline constexpr clock::Millis kTimerMaximum{0x7FFFFFFF};

// Safe to use from any thread. Usually owned by a Thread (thread.h); the
// thread's body is the one reader.
//
// Thread timers live in the queue itself rather than on an event loop: a
// due timer is produced as WM_TIMER (wparam = timer id) by the reading call,
// so it needs no slot, is never refused, and a timer that falls behind
// delivers one WM_TIMER, not a burst. A due timer goes ahead of posted
// messages; it can only do so once per interval, so a flood of posts cannot
// starve it nor it the posts. After kill_timer() returns no WM_TIMER of that
// id is delivered any more.
//
// All waits (get timeouts, timer due times) run on the queue's clock, so a
// test on a fake clock drives them by advancing it.
class MessageQueue final : private clock::ClockListener {
  public:
    explicit MessageQueue(size_t limit = kPostedMessageLimit, clock::Clock& clock = clock::real_clock());
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Appends m, or refuses it (and frees its payload) when `limit` messages
    // are already waiting or the queue is closed. WM_QUIT is never refused
    // for the limit: a full queue must still be stoppable.
    [[nodiscard]] PostResult post(Message m);
    [[nodiscard]] PostResult post(uint32_t message, Param wparam = 0, Param lparam = 0, Payload payload = {});
    // As post(), and also refused when more than max_pending messages are
    // waiting: lets a poster of bulk work keep room for other messages.
    [[nodiscard]] PostResult post_bounded(Message m, size_t max_pending);
    // Posts the messages in order under one look at the queue, each as post() would (the
    // notifier called after each accepted one); stops at the first refused (or when memory runs
    // out), whose payload and those after it stay in `run`. The number posted (moved out of
    // `run`).
    [[nodiscard]] size_t post_run(std::span<Message> run);
    // Posts WM_QUIT with the exit code in wparam, after what is already queued.
    [[nodiscard]] PostResult post_quit(int32_t exit_code = 0);

    // Waits without limit for the next message. Returns false when it is
    // WM_QUIT (out holds it); a closed, empty queue yields WM_QUIT.
    bool get(Message& out);
    // Waits at most `timeout`; nothing when it passed without a message.
    [[nodiscard]] std::optional<Message> get_for(clock::Millis timeout);
    // Takes the next message if there is one, without waiting.
    [[nodiscard]] std::optional<Message> peek();
    // The same, and `left` receives the messages still waiting after it (one look at the queue
    // for both: a reader that drains the queue learns that it is empty without asking again).
    [[nodiscard]] std::optional<Message> peek(size_t& left);

    // Takes the oldest waiting message numbered `message`, leaving the others
    // in their order; timers are not produced here.
    [[nodiscard]] std::optional<Message> take(uint32_t message);

    // Messages waiting (due timers not included).
    size_t pending() const;
    size_t limit() const { return limit_; }

    // Starts timer `id`, or restarts it with the new interval when it runs.
    // False when the queue is closed.
    [[nodiscard]] bool set_timer(uint32_t id, clock::Millis interval);
    // False when no timer of that id runs.
    bool kill_timer(uint32_t id);

    // Called after every accepted post, on the posting thread: lets a
    // thread that waits in an event loop rather than in get() learn of new
    // messages (typically by posting a task to its loop that takes them
    // with peek()). It runs under the queue's lock, so it must not use this
    // queue, and once replaced (or the queue closed) it is not running any
    // more. Messages queued before it was set are not announced: take them
    // once after setting it. Such a thread keeps its timers on the loop, as
    // due thread timers wake only a reader in get().
    void set_post_notifier(std::function<void()> notifier);

    // Refuses every later post, drops the waiting messages (freeing their
    // payloads) and stops the timers. Called when the owning thread ends.
    void close();
    bool closed() const;
    // Refuses every later post (kClosed) but keeps what is waiting, so that
    // the reader can take what came before; the queue is not closed by it.
    void stop_posting();

  private:
    struct Timer {
        uint32_t id;
        clock::Millis interval;
        clock::MonoTime due;
    };

    void clock_changed() override;
    PostResult post_locked(Message& m, size_t bound);
    bool take_locked(Message& out, clock::MonoTime now);
    bool wait_next(Message& out, std::optional<clock::MonoTime> deadline);
    std::optional<clock::MonoTime> next_timer_due_locked() const;

    const size_t limit_;
    clock::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Message> messages_;
    std::vector<Timer> timers_;
    std::function<void()> notifier_;
    bool closed_ = false;
    bool posting_stopped_ = false;
};

}  // namespace platform::thread
