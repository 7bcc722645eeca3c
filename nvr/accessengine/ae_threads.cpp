// Running-thread table: ids enter when a thread starts and leave when its routine returns.
#include "nvr/accessengine/ae_threads.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "nvr/lib/support/log.h"
#include "platform/thread/thread.h"

namespace {

// Keeps a set of kernel thread ids behind one mutex. A start inserts an id, the end of its routine
// erases it and wakes every waiter, and each waiter then rechecks its own condition under that
// mutex.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    std::set<uint32_t> ids;
};

// Never destroyed: a detached thread leaves the table after its routine returns,
// which may be while static objects are torn down at exit.
Running& running() {
    static Running* const table = new Running;
    return *table;
}

// The caller holds the table's mutex. An empty list gives true, so a wait on it returns at once.
bool all_ended_locked(const Running& table, std::span<const uint32_t> ids) {
    return std::none_of(ids.begin(), ids.end(), [&](uint32_t id) { return table.ids.count(id) != 0; });
}

}  // namespace

int ae_thread_start(const char* name, std::function<void()> routine, uint32_t* id) {
    std::thread thread;
    uint32_t tid = 0;
    const bool started = platform::thread::start_thread(
        name ? name : "",
        [&tid, name](pid_t self) {
            tid = uint32_t(self);
            {
                std::lock_guard lock(running().mutex);
                running().ids.insert(tid);
            }
            if (name) (void)log_thread_name_set(tid, name);
        },
        [name, routine = std::move(routine)] {
            const uint32_t self = uint32_t(::gettid());
            routine();
            if (name) log_thread_name_remove(self);
            Running& table = running();
            std::lock_guard lock(table.mutex);
            table.ids.erase(self);
            table.ended.notify_all();
        },
        thread);
    if (!started) return 0;
    thread.detach();
    if (id) *id = tid;
    return 1;
}

bool ae_thread_running(uint32_t id) {
    Running& table = running();
    std::lock_guard lock(table.mutex);
    return table.ids.count(id) != 0;
}

bool ae_thread_wait(std::span<const uint32_t> ids, std::chrono::steady_clock::time_point deadline) {
    Running& table = running();
    std::unique_lock lock(table.mutex);
    // A deadline already past still gets one check of the table, so threads that have ended give
    // true.
    return table.ended.wait_until(lock, deadline, [&] { return all_ended_locked(table, ids); });
}

bool ae_thread_wait_all(std::chrono::steady_clock::time_point deadline) {
    Running& table = running();
    std::unique_lock lock(table.mutex);
    // A caller that is itself in the table keeps it non-empty and gets false at the deadline.
    return table.ended.wait_until(lock, deadline, [&] { return table.ids.empty(); });
}
