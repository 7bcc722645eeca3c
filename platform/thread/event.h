// An event inside the process, manual or auto reset, that a thread waits on
// alone or together with others (wait_any, the first set one wins), and that
// can join a poll set through an eventfd readable exactly while it is set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace platform::thread {

// Any negative time-out waits without limit.
inline constexpr std::chrono::milliseconds kWaitForever{-1};
// What wait_any answers when the time-out passed with no event set.
inline constexpr int kWaitTimedOut = -1;

class Event {
  public:
    enum class Reset {
        kManual,  // stays set until reset()
        kAuto,    // a successful wait takes it back to clear
    };

    explicit Event(Reset kind, bool initially_set = false);
    // No thread may still wait on it.
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();

    // The state, without consuming an auto-reset event.
    bool is_set() const;
    // True when the event is set; an auto-reset event is cleared by it. Never waits.
    bool try_consume();

    // True when the event was (or became) set within `timeout`; an auto-reset
    // event is cleared by it.
    bool wait(std::chrono::milliseconds timeout = kWaitForever);

    // Waits for the first of `events` to be set and answers its index: the
    // lowest index when several are set, so that an earlier event (a kill
    // request, say) wins over later ones. Only that event is consumed when it
    // is auto reset. kWaitTimedOut when `timeout` passed first. Time-outs run on
    // the monotonic clock. An empty list just waits out the time-out.
    static int wait_any(std::span<Event* const> events, std::chrono::milliseconds timeout = kWaitForever);

    // A descriptor that polls readable (POLLIN) exactly while the event is
    // set, for a poll or epoll set beside sockets; made on the first call and
    // owned by the event: never read or write it. -1 when the kernel refuses
    // one (errno says why); waits still work then. Readiness does not consume
    // an auto-reset event: call try_consume() after poll() reports it.
    int fd();

    Reset kind() const { return kind_; }

  private:
    // One waiting thread, registered with every event it waits on.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        bool woken = false;
    };

    // Registers w unless the event is set; then it is consumed (auto) and true answered.
    bool take_or_register(Waiter* w);
    void unregister(Waiter* w);
    void write_fd_locked();
    void drain_fd_locked();

    const Reset kind_;
    mutable std::mutex mutex_;
    bool set_ = false;
    int fd_ = -1;
    std::vector<Waiter*> waiters_;
};

}  // namespace platform::thread
