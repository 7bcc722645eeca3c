// Worker threads started through platform/thread's starter; events over its Event.
#include "nvr/soundport/audio/worker_thread.h"

#include <chrono>

#include "platform/thread/thread.h"

namespace soundport {

bool WaitableEvent::Wait(int ms, int* outcome) {
    const bool set = event_.wait(ms < 0 ? platform::thread::kWaitForever : std::chrono::milliseconds(ms));
    if (outcome) *outcome = set ? kWaitSignalled : kWaitTimeout;
    return true;
}

WorkerThread::~WorkerThread() {
    Join();
}

void WorkerThread::Join() {
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) thread_.join();
    has_thread_.store(false, std::memory_order_release);
}

bool WorkerThread::Start(std::string_view name) {
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) {
        // A thread that has ended counts as gone, as its handle was cleared.
        if (has_thread_.load(std::memory_order_acquire)) return false;
        thread_.join();
    }
    started_.Reset();
    ended_.Reset();
    has_thread_.store(true, std::memory_order_release);
    if (!platform::thread::start_thread(
            name, nullptr, [this] { Entry(); }, thread_)) {
        has_thread_.store(false, std::memory_order_release);
        ended_.Set();
        return false;
    }
    // A Run that returns at once may reset "started" before this wait looks:
    // its "ended" counts as having started too.
    platform::thread::Event* const events[] = {&started_.Raw(), &ended_.Raw()};
    return platform::thread::Event::wait_any(events, std::chrono::milliseconds(1000)) !=
           platform::thread::kWaitTimedOut;
}

void WorkerThread::Entry() {
    started_.Set();
    if (owner_) owner_->Run();
    has_thread_.store(false, std::memory_order_release);
    started_.Reset();
    ended_.Set();
}

bool WorkerThread::WaitForEnd(int ms) {
    {
        std::lock_guard lock(thread_mutex_);
        if (!thread_.joinable()) return false;
    }
    if (ended_.IsSet()) return true;
    return ended_.Raw().wait(ms < 0 ? platform::thread::kWaitForever : std::chrono::milliseconds(ms));
}

bool WorkerThread::IsRunning() const {
    return has_thread_.load(std::memory_order_acquire) && started_.IsSet();
}

}  // namespace soundport
