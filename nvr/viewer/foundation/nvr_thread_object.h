// nvr_CThreadObject: the base of every long-running worker of the viewer. The
// object owns its thread's start, the kill request (an event the worker may
// wait on together with its own events) and the death notice; a derived class
// supplies MainLoop. StartThread runs it at most once.
//
// The thread starts with its name (StartThread, through platform/thread's starter: what ps -L and a
// debugger show); RestartThread runs MainLoop again once an earlier run has ended.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/thread/event.h"

// Answers of CheckKill and WaitForKillOr.
inline constexpr int NVR_THREAD_NOT_RUNNING_CHECK = 0;  // CheckKill: never started
inline constexpr int NVR_THREAD_NOT_RUNNING = 1;        // WaitForKillOr: never started
inline constexpr int NVR_THREAD_KILLED = 2;
inline constexpr int NVR_THREAD_OTHER_EVENT = 3;
inline constexpr int NVR_THREAD_TIMEOUT = 4;
inline constexpr int NVR_THREAD_RUNNING = 5;  // CheckKill: no kill request; WaitForKillOr: any other result

// Time-outs in milliseconds; a negative one (NVR_INFINITE) waits without limit.
inline constexpr int NVR_INFINITE = -1;

// Thread priorities in the Windows steps; below normal lowers the thread's
// nice value, above normal raises it only where the process may.
inline constexpr int NVR_THREAD_PRIORITY_IDLE = -15;
inline constexpr int NVR_THREAD_PRIORITY_LOWEST = -2;
inline constexpr int NVR_THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int NVR_THREAD_PRIORITY_NORMAL = 0;
inline constexpr int NVR_THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int NVR_THREAD_PRIORITY_HIGHEST = 2;

class nvr_CThreadObject {
  public:
    nvr_CThreadObject();
    // Waits without limit for the thread's death, so a derived object must
    // have asked its thread to end (or never started it) before its own
    // destructor runs: MainLoop belongs to the derived part.
    virtual ~nvr_CThreadObject();
    nvr_CThreadObject(const nvr_CThreadObject&) = delete;
    nvr_CThreadObject& operator=(const nvr_CThreadObject&) = delete;

    // Starts MainLoop on a new thread named `name` (what ps -L and a debugger
    // show; at most 15 bytes are kept). False when the thread already ran (or
    // runs) or the system refuses a thread.
    bool StartThread(std::string_view name, int priority = NVR_THREAD_PRIORITY_NORMAL);
    // For an object whose work runs again after it ended (a session's main
    // thread, one run per connection): once the previous run has died (or
    // when none ran), joins it, clears the kill and death events and starts
    // MainLoop anew. False while a run is still alive or when the system
    // refuses a thread. Callers must not wait on the events meanwhile.
    bool RestartThread(std::string_view name, int priority = NVR_THREAD_PRIORITY_NORMAL);
    // True from the start on, also after the thread has ended.
    bool IsRunning();

    // Sets the kill request and waits at most `ms` for the thread's death:
    // true when it died (at once when never started); the request stays set.
    bool SendKillAndWait(int ms);
    // Sets the kill request; false when never started.
    bool SendKill();
    // Waits at most `ms` for the thread's death; true when it died or never started.
    bool WaitForDeath(int ms);

    // For MainLoop. CheckKill: 0 never started, 2 kill requested, 5 running.
    int CheckKill();
    // Waits for the kill request or `other` (an auto-reset `other` is consumed
    // when it wins; the kill request wins a tie): 1 never started, 2 kill,
    // 3 other, 4 time-out.
    int WaitForKillOr(platform::thread::Event* other, int ms);
    // True when the kill request came within `ms`.
    bool WaitForKill(int ms);

    // The two events, manual reset and never reset, for waits that join them
    // with others (a thread's death ends a wait for its answer, say).
    platform::thread::Event& KillEvent() { return kill_; }
    platform::thread::Event& DeadEvent() { return dead_; }

  protected:
    // The thread's work; returns when the kill request is seen. The base does nothing.
    virtual void MainLoop() {}
    // Runs on the killing thread right after the kill request is set, so a
    // worker blocked in a request can have it aborted. The base does nothing.
    virtual void OnKillRequested() {}

  private:
    // Starts the thread; mutex_ is held.
    bool startLocked(std::string_view name, int priority);
    void doThreadMain(int priority);

    std::mutex mutex_;  // guards running_ and the std::thread
    platform::thread::Event kill_{platform::thread::Event::Reset::kManual};
    platform::thread::Event dead_{platform::thread::Event::Reset::kManual};
    bool running_ = false;
    std::thread thread_;
};
