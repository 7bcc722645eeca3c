// Message queue with posting limit, quit and thread timers (see message_queue.h).
#include "platform/thread/message_queue.h"

#include <algorithm>
#include <limits>
#include <new>

namespace platform::thread {

namespace {

constexpr size_t kNoBound = std::numeric_limits<size_t>::max();
constexpr clock::Millis kNoTimeout = std::chrono::hours{24 * 365 * 100};

clock::Millis clamp_interval(clock::Millis interval) {
    return std::clamp(interval, kTimerMinimum, kTimerMaximum);
}

}  // namespace

MessageQueue::MessageQueue(size_t limit, clock::Clock& clock) : limit_(limit), clock_(clock) {
    clock_.add_listener(this);
}

MessageQueue::~MessageQueue() {
    clock_.remove_listener(this);
}

void MessageQueue::clock_changed() {
    // Taking the lock orders the wake-up after any waiter's reading of the
    // clock, so no change is missed between reading and waiting.
    std::lock_guard lock(mutex_);
    ready_.notify_all();
}

PostResult MessageQueue::post_locked(Message& m, size_t bound) {
    if (closed_ || posting_stopped_) return PostResult::kClosed;
    if (m.message != WM_QUIT && (messages_.size() >= limit_ || messages_.size() > bound)) {
        return PostResult::kFull;
    }
    messages_.push_back(std::move(m));
    ready_.notify_one();
    return PostResult::kPosted;
}

// A refused message is destroyed, and its payload freed, when the by-value
// parameter goes out of scope: after the lock is released, so a payload's
// free function may itself post.
PostResult MessageQueue::post_bounded(Message m, size_t max_pending) {
    std::lock_guard lock(mutex_);
    const PostResult result = post_locked(m, max_pending);
    // Called under the lock, so that once the notifier is replaced or the
    // queue closed, no call to the old one is still under way.
    if (result == PostResult::kPosted && notifier_) notifier_();
    return result;
}

PostResult MessageQueue::post(Message m) {
    return post_bounded(std::move(m), kNoBound);
}

size_t MessageQueue::post_run(std::span<Message> run) {
    std::lock_guard lock(mutex_);
    size_t posted = 0;
    try {
        for (Message& m : run) {
            if (post_locked(m, kNoBound) != PostResult::kPosted) break;
            ++posted;
            if (notifier_) notifier_();
        }
    } catch (const std::bad_alloc&) {
        // Out of memory part way: what was posted stays posted, the rest with the caller.
    }
    return posted;
}

PostResult MessageQueue::post(uint32_t message, Param wparam, Param lparam, Payload payload) {
    return post(Message{message, wparam, lparam, std::move(payload)});
}

PostResult MessageQueue::post_quit(int32_t exit_code) {
    return post(WM_QUIT, static_cast<Param>(static_cast<uint32_t>(exit_code)));
}

void MessageQueue::set_post_notifier(std::function<void()> notifier) {
    std::function<void()> old;
    std::lock_guard lock(mutex_);
    old.swap(notifier_);
    notifier_ = std::move(notifier);
}

std::optional<clock::MonoTime> MessageQueue::next_timer_due_locked() const {
    std::optional<clock::MonoTime> next;
    for (const Timer& t : timers_) {
        if (!next || t.due < *next) next = t.due;
    }
    return next;
}

bool MessageQueue::take_locked(Message& out, clock::MonoTime now) {
    Timer* due = nullptr;
    for (Timer& t : timers_) {
        if (t.due <= now && (due == nullptr || t.due < due->due)) due = &t;
    }
    if (due != nullptr) {
        out = Message{WM_TIMER, due->id, 0, {}};
        // Keep the period's phase; after a stall skip the missed ticks.
        due->due += due->interval;
        if (due->due <= now) due->due = now + due->interval;
        return true;
    }
    if (messages_.empty()) {
        if (!closed_) return false;
        out = Message{WM_QUIT, 0, 0, {}};
        return true;
    }
    out = std::move(messages_.front());
    messages_.pop_front();
    return true;
}

bool MessageQueue::wait_next(Message& out, std::optional<clock::MonoTime> deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const clock::MonoTime now = clock_.monotonic_now();
        if (take_locked(out, now)) return true;
        std::optional<clock::MonoTime> wake = next_timer_due_locked();
        if (deadline) {
            if (*deadline <= now) return false;
            if (!wake || *deadline < *wake) wake = deadline;
        }
        if (wake) {
            ready_.wait_for(lock, *wake - now);
        } else {
            ready_.wait(lock);
        }
    }
}

bool MessageQueue::get(Message& out) {
    (void)wait_next(out, std::nullopt);  // without a deadline it always yields
    return out.message != WM_QUIT;
}

std::optional<Message> MessageQueue::get_for(clock::Millis timeout) {
    Message m;
    std::optional<clock::MonoTime> deadline;
    // A time-out beyond any real wait means no limit (and no overflow).
    if (timeout < kNoTimeout) deadline = clock_.monotonic_now() + std::max(timeout, clock::Millis{0});
    if (!wait_next(m, deadline)) return std::nullopt;
    return m;
}

std::optional<Message> MessageQueue::peek() {
    size_t left = 0;
    return peek(left);
}

std::optional<Message> MessageQueue::peek(size_t& left) {
    std::lock_guard lock(mutex_);
    Message m;
    const bool taken = take_locked(m, clock_.monotonic_now());
    left = messages_.size();
    if (!taken) return std::nullopt;
    return m;
}

std::optional<Message> MessageQueue::take(uint32_t message) {
    std::lock_guard lock(mutex_);
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (it->message != message) continue;
        Message m = std::move(*it);
        messages_.erase(it);
        return m;
    }
    return std::nullopt;
}

size_t MessageQueue::pending() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

bool MessageQueue::set_timer(uint32_t id, clock::Millis interval) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    const clock::Millis every = clamp_interval(interval);
    const clock::MonoTime due = clock_.monotonic_now() + every;
    auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
    if (it != timers_.end()) {
        *it = Timer{id, every, due};
    } else {
        timers_.push_back(Timer{id, every, due});
    }
    // A waiter may be sleeping towards a later wake-up than this timer's.
    ready_.notify_all();
    return true;
}

bool MessageQueue::kill_timer(uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
    if (it == timers_.end()) return false;
    timers_.erase(it);
    return true;
}

void MessageQueue::close() {
    std::deque<Message> dropped;
    std::function<void()> notifier;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        timers_.clear();
        notifier.swap(notifier_);  // what it wakes may end with the thread
        dropped.swap(messages_);
        ready_.notify_all();
    }
    // Payloads are freed here, outside the lock.
}

void MessageQueue::stop_posting() {
    std::lock_guard lock(mutex_);
    posting_stopped_ = true;
}

bool MessageQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace platform::thread
