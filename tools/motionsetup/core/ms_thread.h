// CMotionSetupThread: the base of every MotionSetup worker (camera main,
// watch, control, decode, setting, player, movement end). It starts one named
// thread on demand and keeps three manual-reset events: quit (the owner asks
// the worker to end), idle (no body runs) and started; a derived worker
// supplies the body (Run) and, when its waits need more than the quit event
// to end, Wake.
//
// Threading contract: the owner's thread calls Start, Stop and the queries;
// the body runs on the worker's thread and returns once quit is set. A
// worker that does not stop within Stop's bound is kept, never forgotten:
// Start is refused until its body has returned and the thread was joined,
// and the destructor waits for it. A derived worker's destructor must call
// Shutdown() first, since Run and Wake belong to the derived part.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/thread/event.h"

class CMotionSetupThread {
  public:
    // Stop's bound: this many waits of kStopWait for idle, with Wake between them.
    static constexpr int kStopRounds = 30;
    static constexpr std::chrono::milliseconds kStopWait{1000};

    // `name`: the thread's name (at most 15 bytes: "msMain", "msPlayer" ...).
    // Waits run on `clock`.
    explicit CMotionSetupThread(std::string name, platform::clock::Clock& clock = platform::clock::real_clock());
    virtual ~CMotionSetupThread();
    CMotionSetupThread(const CMotionSetupThread&) = delete;
    CMotionSetupThread& operator=(const CMotionSetupThread&) = delete;

    // Clears quit, starts the thread and sets started. False while a worker
    // exists (a body that has not returned), or when no thread can be had.
    bool Start();
    // Sets quit and waits for idle: up to kStopRounds waits of kStopWait,
    // calling Wake between them (one wait while the object is destroyed).
    // A worker that has ended is joined; one that has not is kept (logged).
    // Always 1.
    virtual int Stop();
    // Stop as the destructor does (one wait), then waits without limit for
    // the body to return and joins the thread. For the destructors of
    // derived workers.
    void Shutdown();

    // A worker exists and idle is not set.
    bool IsBusy() const;
    // A worker exists and quit is set.
    bool IsQuitRequested() const;
    // A worker exists and idle becomes set within `ms`.
    bool WaitIdle(std::chrono::milliseconds ms);
    // A worker exists and started is set.
    bool IsStarted() const;
    // A thread was started and not yet joined.
    bool HasWorker() const;

    const std::string& name() const { return name_; }

  protected:
    // The worker's body; its waits include QuitEvent() and it returns once
    // quit is set. Its result is the thread's.
    virtual int Run() = 0;
    // Called by Stop between its waits to interrupt a blocking wait of the body.
    virtual void Wake() {}

    platform::thread::Event& QuitEvent() { return quit_; }
    platform::clock::Clock& clock() { return clock_; }

  private:
    void Procedure();
    // Joins the thread when its body has returned; true when no thread is left.
    bool JoinIfEnded();

    const std::string name_;
    platform::clock::Clock& clock_;
    platform::thread::Event quit_{platform::thread::Event::Reset::kManual};
    platform::thread::Event idle_{platform::thread::Event::Reset::kManual, true};
    platform::thread::Event started_{platform::thread::Event::Reset::kManual};
    std::atomic<bool> destroying_{false};
    std::atomic<bool> ended_{true};  // the body has returned (or none was started)
    std::atomic<int> result_{0};
    mutable std::mutex thread_mutex_;  // the owner's calls: the handle
    std::thread thread_;
};
