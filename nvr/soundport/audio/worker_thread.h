// Worker threads of the control: an event with time-out outcomes, and a
// worker object that runs its owner's Run and reports reliably when the
// thread started and ended.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>

#include "nvr/soundport/http/base_types.h"
#include "platform/thread/event.h"

namespace soundport {

// Wait outcomes.
enum WaitOutcome : int { kWaitSignalled = 0, kWaitAbandoned = 128, kWaitTimeout = 258, kWaitFailed = -1 };
// A negative time-out waits without limit.
inline constexpr int kInfinite = -1;

class WaitableEvent {
  public:
    explicit WaitableEvent(bool manual_reset = false)
        : event_(manual_reset ? platform::thread::Event::Reset::kManual
                              : platform::thread::Event::Reset::kAuto) {}
    void Set() { event_.set(); }
    void Reset() { event_.reset(); }
    bool IsSet() const { return event_.is_set(); }
    // True when signalled or timed out; the outcome says which.
    bool Wait(int ms, int* outcome = nullptr);
    platform::thread::Event& Raw() { return event_; }

  private:
    platform::thread::Event event_;
};

class Runnable {
  public:
    virtual void Run() = 0;

  protected:
    ~Runnable() = default;
};

class WorkerThread : public LockableObject {
  public:
    explicit WorkerThread(Runnable* owner) : owner_(owner) {}
    // Joins the thread: the owner must have asked Run to return first.
    ~WorkerThread() override;

    // Starts the owner's Run on a thread named `name` (what ps -L and a
    // debugger show; at most 15 bytes are kept). False while a thread runs,
    // or when none could start or it did not report "started" within 1000 ms.
    bool Start(std::string_view name);
    // True when the thread ended within `ms` (negative: without limit);
    // false without a thread.
    bool WaitForEnd(int ms);
    bool IsRunning() const;
    // Waits for the end and joins; safe without a thread.
    void Join();

  private:
    void Entry();

    Runnable* const owner_;
    std::mutex thread_mutex_;
    std::thread thread_;
    std::atomic<bool> has_thread_{false};
    WaitableEvent started_{true};
    WaitableEvent ended_{true};
};

}  // namespace soundport
