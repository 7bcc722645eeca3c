// An epoll event loop owned by one thread: timers with ids (timerfd),
// wake-ups that run posted work (eventfd), file-descriptor watches and
// notice of wall-clock changes. Every callback runs on the loop's thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::loop {

using TimerId = uint32_t;
using WatchId = uint64_t;
inline constexpr WatchId kNoWatch = 0;

// Watch events, given to add_watch/modify_watch (kReadable, kWritable) and
// reported to callbacks (all four; kError and kHangup need not be asked for).
inline constexpr uint32_t kReadable = 1u << 0;
inline constexpr uint32_t kWritable = 1u << 1;
inline constexpr uint32_t kError = 1u << 2;
inline constexpr uint32_t kHangup = 1u << 3;

using Task = std::function<void()>;
using TimerCallback = std::function<void(TimerId id)>;
using WatchCallback = std::function<void(int fd, uint32_t events)>;
using TimeChangeCallback = std::function<void()>;

enum class TimerMode { kPeriodic, kOnce };

// Shortest timer interval; shorter ones are raised to it.
inline constexpr std::chrono::milliseconds kLoopTimerMinimum{1};

// Every member may be called from any thread, callbacks included.
//
// Removal (kill_timer, remove_watch) is final: once it returns, the entry's
// callback does not start again, even for an event the loop has already
// collected. Called from another thread while that callback is running, it
// waits for the callback to return, so that the caller may free what the
// callback uses; such a caller must therefore not hold a lock the callback
// takes. Called on the loop thread (from a callback) it never waits.
class Loop {
  public:
    // Nothing when the kernel refuses an epoll set or an eventfd (errno says why).
    [[nodiscard]] static std::unique_ptr<Loop> create();
    // Must not be running. Posted work that never ran is dropped.
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Runs callbacks on the calling thread until stop(). Returns 0, or an
    // errno value when waiting failed or the loop already runs elsewhere.
    // A stop() that came before run() ends it at once.
    [[nodiscard]] int run();
    // Ends run() after the callback in progress, if any.
    void stop();
    bool on_loop_thread() const;

    // Runs task on the loop thread, in posting order.
    void post(Task task);

    // Starts timer `id`, or re-arms it with the new interval and callback.
    // A periodic timer that fell behind calls back once. A one-shot timer
    // ends after its callback. False (errno set) when the kernel refuses.
    [[nodiscard]] bool set_timer(TimerId id, std::chrono::milliseconds interval, TimerCallback callback,
                                 TimerMode mode = TimerMode::kPeriodic);
    // False when no such timer runs.
    bool kill_timer(TimerId id);

    // Watches fd (one watch per fd; the fd stays the caller's, to close
    // after removing the watch). Level-triggered. kNoWatch (errno set) on
    // failure.
    [[nodiscard]] WatchId add_watch(int fd, uint32_t events, WatchCallback callback);
    [[nodiscard]] bool modify_watch(WatchId id, uint32_t events);
    bool remove_watch(WatchId id);

    // Calls back whenever the wall clock is set (by an administrator or time
    // sync), as the time-change broadcast did: schedules on wall time must
    // then be recomputed. Monotonic timers are not affected. Removed with
    // remove_watch(). kNoWatch (errno set) on failure.
    [[nodiscard]] WatchId add_time_change_watch(TimeChangeCallback callback);

  private:
    enum class Kind { kTimer, kWatch, kTimeChange };
    struct Entry;

    Loop(int epoll_fd, int wake_fd);
    void wake();
    void run_tasks();
    void dispatch(uint64_t key, uint32_t epoll_events);
    bool remove_locked(std::unique_lock<std::mutex>& lock, uint64_t key);
    void forget_locked(uint64_t key);

    const int epoll_fd_;
    const int wake_fd_;
    std::atomic<std::thread::id> owner_{};

    std::mutex mutex_;
    std::condition_variable callback_done_;
    std::unordered_map<uint64_t, std::shared_ptr<Entry>> entries_;
    std::unordered_map<TimerId, uint64_t> timer_keys_;
    std::vector<Task> tasks_;
    uint64_t next_key_ = 1;
    uint64_t running_key_ = 0;  // the entry whose callback is running, if any
    bool stop_ = false;
    bool running_ = false;
};

}  // namespace platform::loop
