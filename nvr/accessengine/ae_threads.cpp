// Running-thread table: ids enter when a thread starts and leave when its routine returns.
#include "nvr/accessengine/ae_threads.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "nvr/lib/support/log.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_ended;
std::set<uint32_t> g_running;

bool all_ended_locked(std::span<const uint32_t> ids) {
    return std::none_of(ids.begin(), ids.end(), [](uint32_t id) { return g_running.count(id) != 0; });
}

}  // namespace

int ae_thread_start(const char* name, std::function<void()> routine, uint32_t* id) {
    try {
        // Shared, so that the promise outlives set_value on the new thread.
        auto started = std::make_shared<std::promise<uint32_t>>();
        std::future<uint32_t> started_id = started->get_future();
        std::thread thread([started, name, routine = std::move(routine)] {
            const uint32_t self = uint32_t(::gettid());
            {
                std::lock_guard lock(g_mutex);
                g_running.insert(self);
            }
            if (name) (void)log_thread_name_set(self, name);
            started->set_value(self);
            routine();
            if (name) log_thread_name_remove(self);
            std::lock_guard lock(g_mutex);
            g_running.erase(self);
            g_ended.notify_all();
        });
        const uint32_t tid = started_id.get();
        thread.detach();
        if (id) *id = tid;
        return 1;
    } catch (const std::system_error&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

bool ae_thread_running(uint32_t id) {
    std::lock_guard lock(g_mutex);
    return g_running.count(id) != 0;
}

bool ae_thread_wait(std::span<const uint32_t> ids, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(g_mutex);
    return g_ended.wait_until(lock, deadline, [&] { return all_ended_locked(ids); });
}
