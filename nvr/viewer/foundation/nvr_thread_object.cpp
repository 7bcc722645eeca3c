// Worker thread base (see nvr_thread_object.h).
//
// The kill and dead events are manual reset and never reset, so a wait that
// starts after the mutex was released cannot miss them: releasing the mutex
// and then waiting is as good as one atomic step.
#include "nvr/viewer/foundation/nvr_thread_object.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "nvr/lib/support/log.h"
#include "platform/thread/thread.h"

namespace {

std::chrono::milliseconds timeout_of(int ms) {
    return ms < 0 ? platform::thread::kWaitForever : std::chrono::milliseconds{ms};
}

// Windows' steps as nice values relative to the process's own: two per step,
// the idle class at the bottom.
int nice_delta(int priority) {
    if (priority <= NVR_THREAD_PRIORITY_IDLE) return 19;
    return std::clamp(-2 * priority, -19, 19);
}

void apply_priority(int priority) {
    if (priority == NVR_THREAD_PRIORITY_NORMAL) return;
    const id_t tid = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    const int wanted = std::clamp(current + nice_delta(priority), -20, 19);
    if (::setpriority(PRIO_PROCESS, tid, wanted) != 0) {
        // Raising a thread's priority needs a right the viewer usually lacks; it runs at normal then.
        log_detail("nvr_CThreadObject: priority %d not set: %s\n", priority, log_format_error(errno).c_str());
    }
}

}  // namespace

nvr_CThreadObject::nvr_CThreadObject() {
    log_detail("nvr_CThreadObject::nvr_CThreadObject()\n");
}

nvr_CThreadObject::~nvr_CThreadObject() {
    log_detail("nvr_CThreadObject::~nvr_CThreadObject()\n");
    (void)WaitForDeath(NVR_INFINITE);
    log_detail("nvr_CThreadObject::~nvr_CThreadObject()\n");
    std::thread t;
    {
        std::lock_guard lock(mutex_);
        t = std::move(thread_);
    }
    // The thread has set the dead event; only its return is left.
    if (t.joinable()) t.join();
}

bool nvr_CThreadObject::startLocked(std::string_view name, int priority) {
    if (!platform::thread::start_thread(
            name, nullptr, [this, priority] { doThreadMain(priority); }, thread_))
        return false;
    running_ = true;
    return true;
}

bool nvr_CThreadObject::StartThread(std::string_view name, int priority) {
    std::lock_guard lock(mutex_);
    if (running_) return false;
    return startLocked(name, priority);
}

bool nvr_CThreadObject::RestartThread(std::string_view name, int priority) {
    std::lock_guard lock(mutex_);
    if (running_) {
        if (!dead_.is_set()) return false;
        // The run has set its death event; only its return is left.
        if (thread_.joinable()) thread_.join();
        running_ = false;
    }
    kill_.reset();
    dead_.reset();
    return startLocked(name, priority);
}

void nvr_CThreadObject::doThreadMain(int priority) {
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    apply_priority(priority);
    try {
        MainLoop();
    } catch (...) {
        // The thread ends normally: its death is still announced below.
        log_warnw(u"nvr_CThreadObject::doThreadMain() has caught an unhandled exception! Error %d\n", errno);
    }
    // The last touch of the object: once the dead event is set, it may be destroyed.
    dead_.set();
}

bool nvr_CThreadObject::IsRunning() {
    std::lock_guard lock(mutex_);
    return running_;
}

bool nvr_CThreadObject::SendKillAndWait(int ms) {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return true;
        kill_.set();
    }
    OnKillRequested();
    log_detail("nvr_CThreadObject::SendKillAndWait() - set m_hEventKill\n");
    return dead_.wait(timeout_of(ms));
}

bool nvr_CThreadObject::SendKill() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return false;
        kill_.set();
    }
    OnKillRequested();
    return true;
}

bool nvr_CThreadObject::WaitForDeath(int ms) {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return true;
    }
    return dead_.wait(timeout_of(ms));
}

int nvr_CThreadObject::CheckKill() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return NVR_THREAD_NOT_RUNNING_CHECK;
    }
    return kill_.is_set() ? NVR_THREAD_KILLED : NVR_THREAD_RUNNING;
}

int nvr_CThreadObject::WaitForKillOr(platform::thread::Event* other, int ms) {
    {
        std::lock_guard lock(mutex_);
        if (!running_) return NVR_THREAD_NOT_RUNNING;
    }
    platform::thread::Event* const events[] = {&kill_, other};
    const size_t count = other != nullptr ? 2 : 1;
    switch (platform::thread::Event::wait_any(std::span(events, count), timeout_of(ms))) {
        case 0:
            return NVR_THREAD_KILLED;
        case 1:
            return NVR_THREAD_OTHER_EVENT;
        case platform::thread::kWaitTimedOut:
            return NVR_THREAD_TIMEOUT;
        default:
            return NVR_THREAD_RUNNING;
    }
}

bool nvr_CThreadObject::WaitForKill(int ms) {
    return WaitForKillOr(nullptr, ms) == NVR_THREAD_KILLED;
}
