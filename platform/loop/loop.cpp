// epoll loop with timerfd timers, an eventfd for posted work and fd watches (see loop.h).
#include "platform/loop/loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>

namespace platform::loop {

// Waits in epoll on the thread that calls run() and calls back for timers, ready descriptors,
// wall-clock changes and posted tasks. An Entry is stored in entries_ under a key that is also its
// epoll event data, so an event leads back to its entry or, after removal, to nothing; timer_keys_
// maps timer ids to those keys. mutex_ guards the tables, the task queue and the run state, and is
// released while callbacks run. Other threads change the tables and the epoll set directly, and
// use the eventfd to announce tasks or a stop.
struct Loop::Entry {
    Kind kind;
    int fd;  // owned by the loop, except for a watch's
    TimerId timer_id = 0;
    TimerMode mode = TimerMode::kPeriodic;
    uint64_t armed = 0;  // counts set_timer calls, so a re-arm is noticed
    // Held through shared pointers: a callback replaced or removed while it
    // runs stays alive until it returns.
    std::shared_ptr<const TimerCallback> on_timer;
    std::shared_ptr<const WatchCallback> on_watch;
    std::shared_ptr<const TimeChangeCallback> on_time_change;
};

namespace {

constexpr uint64_t kWakeKey = 0;  // entries count from 1
constexpr int kMaxEvents = 64;

// The close could overwrite errno, which has to keep telling the caller why the earlier call
// failed.
void close_keeping_errno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

timespec to_timespec(std::chrono::milliseconds ms) {
    timespec ts{};
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500,000,000 ns.
    ts.tv_sec = static_cast<time_t>(ms.count() / 1000);
    ts.tv_nsec = static_cast<long>(ms.count() % 1000) * 1'000'000L;
    return ts;
}

// Errors and hang-ups have no mapping here because epoll reports them unasked; from_epoll passes
// them on.
uint32_t to_epoll(uint32_t events) {
    uint32_t e = 0;
    if (events & kReadable) e |= EPOLLIN;
    if (events & kWritable) e |= EPOLLOUT;
    return e;
}

uint32_t from_epoll(uint32_t e) {
    uint32_t events = 0;
    if (e & EPOLLIN) events |= kReadable;
    if (e & EPOLLOUT) events |= kWritable;
    if (e & EPOLLERR) events |= kError;
    if (e & EPOLLHUP) events |= kHangup;
    return events;
}

// An absolute wall-clock timer at the end of time never expires; what it
// gives is TFD_TIMER_CANCEL_ON_SET: reading it fails with ECANCELED once the
// wall clock has been set.
bool arm_time_change(int fd) {
    itimerspec spec{};
    spec.it_value.tv_sec = std::numeric_limits<time_t>::max();
    return timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

}  // namespace

// On failure returns null, with everything opened so far closed and errno left from the failing
// call.
std::unique_ptr<Loop> Loop::create() {
    const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) return nullptr;
    const int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
        close_keeping_errno(epoll_fd);
        return nullptr;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev) != 0) {
        close_keeping_errno(wake_fd);
        close_keeping_errno(epoll_fd);
        return nullptr;
    }
    return std::unique_ptr<Loop>(new Loop(epoll_fd, wake_fd));
}

Loop::Loop(int epoll_fd, int wake_fd) : epoll_fd_(epoll_fd), wake_fd_(wake_fd) {}

Loop::~Loop() {
    for (auto& [key, entry] : entries_) {
        if (entry->kind != Kind::kWatch) ::close(entry->fd);
    }
    ::close(wake_fd_);
    ::close(epoll_fd_);
}

bool Loop::on_loop_thread() const {
    // After run() ends the owner is the empty thread id, which no running thread has, so the
    // answer is then false everywhere.
    return owner_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void Loop::wake() {
    const uint64_t one = 1;
    // Fails only when the counter is near 2^64, when a wake-up is pending anyway.
    (void)!::write(wake_fd_, &one, sizeof one);
}

void Loop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake();
}

void Loop::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake();
}

void Loop::run_tasks() {
    // Reading resets the eventfd, so many posts may share one wake-up. It has to come before the
    // swap: a task posted after the swap then leaves the eventfd readable for the next round,
    // whereas reading last could swallow its wake-up and leave it waiting.
    uint64_t count;
    (void)!::read(wake_fd_, &count, sizeof count);
    std::vector<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        // Taking the whole queue lets the tasks run without the mutex, so they may call post()
        // themselves.
        tasks.swap(tasks_);
    }
    // Work posted while these run waits for the next round, after the
    // events that are due by then.
    for (Task& task : tasks) task();
}

int Loop::run() {
    {
        std::lock_guard lock(mutex_);
        if (running_) return EBUSY;
        running_ = true;
    }
    owner_.store(std::this_thread::get_id(), std::memory_order_release);
    int result = 0;
    epoll_event events[kMaxEvents];
    for (bool stopping = false; !stopping;) {
        {
            std::lock_guard lock(mutex_);
            // A stop() made before run() is still set here and ends the run at once; the flag is
            // cleared only when a run finishes.
            if (stop_) break;
        }
        const int n = epoll_wait(epoll_fd_, events, kMaxEvents, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = errno;
            break;
        }
        for (int i = 0; i < n && !stopping; ++i) {
            if (events[i].data.u64 == kWakeKey) {
                run_tasks();
            } else {
                dispatch(events[i].data.u64, events[i].events);
            }
            std::lock_guard lock(mutex_);
            // Checked after each event, so a stop from a callback leaves the rest of the batch
            // undelivered. The watches are level-triggered, so whatever is still pending is
            // reported again in a later run.
            stopping = stop_;
        }
    }
    owner_.store(std::thread::id{}, std::memory_order_release);
    std::lock_guard lock(mutex_);
    stop_ = false;
    running_ = false;
    return result;
}

void Loop::dispatch(uint64_t key, uint32_t epoll_events) {
    std::unique_lock lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;  // removed after the loop collected the event
    // Own reference, because the callback may remove the entry and it is still read afterwards.
    const std::shared_ptr<Entry> entry = it->second;
    // Compared after the callback: if a one-shot timer sets itself again, armed goes from 0 to 1
    // and the entry is kept.
    const uint64_t armed = entry->armed;
    Task call;
    // Missed periods are merged: a 100 ms timer held up for 350 ms reads 3 here and still gets one
    // callback.
    uint64_t expirations = 0;
    switch (entry->kind) {
        case Kind::kTimer:
            // Nothing to read when the timer was re-armed since it expired.
            if (::read(entry->fd, &expirations, sizeof expirations) != sizeof expirations) return;
            call = [cb = entry->on_timer, id = entry->timer_id] { (*cb)(id); };
            break;
        case Kind::kTimeChange:
            if (::read(entry->fd, &expirations, sizeof expirations) >= 0 || errno != ECANCELED) return;
            // Re-armed before the callback, so that a change during it is seen too.
            (void)arm_time_change(entry->fd);
            call = [cb = entry->on_time_change] { (*cb)(); };
            break;
        case Kind::kWatch:
            call = [cb = entry->on_watch, fd = entry->fd, ev = from_epoll(epoll_events)] { (*cb)(fd, ev); };
            break;
    }
    // Set before the mutex is released, so that a removal from another thread sees which callback
    // to wait for.
    running_key_ = key;
    lock.unlock();
    call();
    lock.lock();
    running_key_ = 0;
    // A one-shot timer ends here, unless its callback removed or re-armed it.
    if (entry->kind == Kind::kTimer && entry->mode == TimerMode::kOnce && entry->armed == armed &&
        entries_.count(key) != 0) {
        forget_locked(key);
    }
    callback_done_.notify_all();
}

// Drops the entry: out of the tables and the epoll set, its own fd closed.
void Loop::forget_locked(uint64_t key) {
    auto it = entries_.find(key);
    const std::shared_ptr<Entry> entry = it->second;
    entries_.erase(it);
    if (entry->kind == Kind::kTimer) timer_keys_.erase(entry->timer_id);
    // A watched fd the caller closed already has left the set by itself.
    (void)epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, entry->fd, nullptr);
    if (entry->kind != Kind::kWatch) ::close(entry->fd);
}

bool Loop::remove_locked(std::unique_lock<std::mutex>& lock, uint64_t key) {
    if (entries_.count(key) == 0) return false;
    forget_locked(key);
    // From another thread, returns only once a running callback has finished, so what the callback
    // uses may then be freed; the caller must hold no lock that the callback needs. On the loop
    // thread the callback would be waiting for itself, so there is no wait.
    if (!on_loop_thread()) {
        callback_done_.wait(lock, [&] { return running_key_ != key; });
    }
    return true;
}

bool Loop::set_timer(TimerId id, std::chrono::milliseconds interval, TimerCallback callback, TimerMode mode) {
    itimerspec spec{};
    // A zero expiry would disarm a timerfd instead of firing it, so short intervals are raised to
    // the minimum.
    spec.it_value = to_timespec(std::max(interval, kLoopTimerMinimum));
    if (mode == TimerMode::kPeriodic) spec.it_interval = spec.it_value;
    auto cb = std::make_shared<const TimerCallback>(std::move(callback));

    std::lock_guard lock(mutex_);
    if (auto found = timer_keys_.find(id); found != timer_keys_.end()) {
        Entry& e = *entries_.at(found->second);
        // Done before the entry is touched, so on failure the old callback and mode stay in force.
        // The key and descriptor are kept for the life of the id.
        if (timerfd_settime(e.fd, 0, &spec, nullptr) != 0) return false;
        e.on_timer = std::move(cb);
        e.mode = mode;
        ++e.armed;
        return true;
    }
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return false;
    const uint64_t key = next_key_++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = key;
    // The timer may expire before its entry is stored, but dispatch needs the mutex held here and
    // so finds the entry.
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0 || timerfd_settime(fd, 0, &spec, nullptr) != 0) {
        close_keeping_errno(fd);
        return false;
    }
    auto entry =
        std::make_shared<Entry>(Entry{Kind::kTimer, fd, id, mode, 0, std::move(cb), nullptr, nullptr});
    entries_.emplace(key, std::move(entry));
    timer_keys_.emplace(id, key);
    return true;
}

bool Loop::kill_timer(TimerId id) {
    std::unique_lock lock(mutex_);
    auto found = timer_keys_.find(id);
    if (found == timer_keys_.end()) return false;
    return remove_locked(lock, found->second);
}

WatchId Loop::add_watch(int fd, uint32_t events, WatchCallback callback) {
    auto cb = std::make_shared<const WatchCallback>(std::move(callback));
    std::lock_guard lock(mutex_);
    // Keys only count up and are not reused, so a late event for a removed entry cannot reach a
    // newer one.
    const uint64_t key = next_key_++;
    epoll_event ev{};
    ev.events = to_epoll(events);
    ev.data.u64 = key;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return kNoWatch;
    entries_.emplace(key, std::make_shared<Entry>(Entry{Kind::kWatch, fd, 0, TimerMode::kPeriodic, 0, nullptr,
                                                        std::move(cb), nullptr}));
    return key;
}

bool Loop::modify_watch(WatchId id, uint32_t events) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    // Timers and time-change entries share the key space, so the kind is checked too, not just the
    // key.
    if (it == entries_.end() || it->second->kind != Kind::kWatch) {
        errno = ENOENT;
        return false;
    }
    epoll_event ev{};
    ev.events = to_epoll(events);
    ev.data.u64 = id;
    return epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, it->second->fd, &ev) == 0;
}

bool Loop::remove_watch(WatchId id) {
    std::unique_lock lock(mutex_);
    auto it = entries_.find(id);
    // Time-change watches are removed here as well; timers are refused and go through kill_timer.
    if (it == entries_.end() || it->second->kind == Kind::kTimer) return false;
    return remove_locked(lock, id);
}

WatchId Loop::add_time_change_watch(TimeChangeCallback callback) {
    auto cb = std::make_shared<const TimeChangeCallback>(std::move(callback));
    // Cancelling on a clock change works for wall-clock timers only, hence CLOCK_REALTIME and not
    // the monotonic clock of set_timer.
    const int fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return kNoWatch;
    if (!arm_time_change(fd)) {
        close_keeping_errno(fd);
        return kNoWatch;
    }
    std::lock_guard lock(mutex_);
    const uint64_t key = next_key_++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = key;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        close_keeping_errno(fd);
        return kNoWatch;
    }
    entries_.emplace(key, std::make_shared<Entry>(Entry{Kind::kTimeChange, fd, 0, TimerMode::kPeriodic, 0,
                                                        nullptr, nullptr, std::move(cb)}));
    return key;
}

}  // namespace platform::loop
