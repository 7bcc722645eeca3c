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

std::mutex g_mutex;
std::condition_variable g_ended;
std::set<uint32_t> g_running;

bool all_ended_locked(std::span<const uint32_t> ids) {
    return std::none_of(ids.begin(), ids.end(), [](uint32_t id) { return g_running.count(id) != 0; });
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
                std::lock_guard lock(g_mutex);
                g_running.insert(tid);
            }
            if (name) (void)log_thread_name_set(tid, name);
        },
        [name, routine = std::move(routine)] {
            const uint32_t self = uint32_t(::gettid());
            routine();
            if (name) log_thread_name_remove(self);
            std::lock_guard lock(g_mutex);
            g_running.erase(self);
            g_ended.notify_all();
        },
        thread);
    if (!started) return 0;
    thread.detach();
    if (id) *id = tid;
    return 1;
}

bool ae_thread_running(uint32_t id) {
    std::lock_guard lock(g_mutex);
    return g_running.count(id) != 0;
}

bool ae_thread_wait(std::span<const uint32_t> ids, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(g_mutex);
    return g_ended.wait_until(lock, deadline, [&] { return all_ended_locked(ids); });
}
