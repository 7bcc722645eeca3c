// CMotionSetupThread (see ms_thread.h).
#include "tools/motionsetup/core/ms_thread.h"

#include <cstdio>

#include "platform/thread/thread.h"

CMotionSetupThread::CMotionSetupThread(std::string name, platform::clock::Clock& clock)
    : name_(std::move(name)), clock_(clock) {}

CMotionSetupThread::~CMotionSetupThread() {
    // A derived worker has shut down already; this covers a base used alone.
    Shutdown();
}

bool CMotionSetupThread::HasWorker() const {
    std::lock_guard lock(thread_mutex_);
    return thread_.joinable();
}

bool CMotionSetupThread::JoinIfEnded() {
    std::lock_guard lock(thread_mutex_);
    if (!thread_.joinable()) return true;
    if (!ended_.load(std::memory_order_acquire)) return false;
    thread_.join();
    return true;
}

bool CMotionSetupThread::Start() {
    // Never a second body beside one that has not returned: the old run is joined first.
    if (!JoinIfEnded()) return false;
    std::lock_guard lock(thread_mutex_);
    quit_.reset();
    idle_.reset();  // busy from here on, so a Stop right after the start waits for the body
    started_.reset();
    ended_.store(false, std::memory_order_release);
    if (!platform::thread::start_thread(name_, nullptr, [this] { Procedure(); }, thread_)) {
        ended_.store(true, std::memory_order_release);
        idle_.set();
        return false;
    }
    started_.set();
    return true;
}

void CMotionSetupThread::Procedure() {
    if (!quit_.is_set()) result_ = Run();
    // In this order: whoever sees idle may find the thread ended and join it.
    ended_.store(true, std::memory_order_release);
    idle_.set();
}

int CMotionSetupThread::Stop() {
    if (!HasWorker()) return 1;
    quit_.set();
    for (int round = 0; round < kStopRounds; ++round) {
        if (idle_.wait(kStopWait, clock_) || destroying_) break;
        Wake();
        std::this_thread::yield();
    }
    if (!JoinIfEnded())
        std::fprintf(stderr, "MotionSetup: worker %s did not stop in time; it is kept until its body returns\n",
                     name_.c_str());
    return 1;
}

void CMotionSetupThread::Shutdown() {
    destroying_ = true;  // one wait of Stop's, then the join
    Stop();
    // A body that ignores quit is waited for: nothing it uses may go before it returns.
    // Joined outside the lock, so the body may still ask for its state meanwhile.
    std::thread worker;
    {
        std::lock_guard lock(thread_mutex_);
        worker.swap(thread_);
    }
    if (worker.joinable()) worker.join();
}

bool CMotionSetupThread::IsBusy() const {
    return HasWorker() && !idle_.is_set();
}

bool CMotionSetupThread::IsQuitRequested() const {
    return HasWorker() && quit_.is_set();
}

bool CMotionSetupThread::WaitIdle(std::chrono::milliseconds ms) {
    return HasWorker() && idle_.wait(ms, clock_);
}

bool CMotionSetupThread::IsStarted() const {
    return HasWorker() && started_.is_set();
}
