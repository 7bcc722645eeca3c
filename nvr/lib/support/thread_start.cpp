// Thread start helper over std::thread.
#include "nvr/lib/support/thread_start.h"

#include <unistd.h>

#include <future>
#include <system_error>

// Runs routine in a wrapper that first publishes its kernel id through a promise, for which the
// caller waits only if thread_id is given. The handle must not be joinable on entry, because
// assigning over a joinable std::thread ends the program.
int UT_start_thread(std::function<void()> routine, std::thread& handle, uint32_t* thread_id) {
    try {
        // Shared ownership keeps the promise alive when the caller returns without waiting.
        auto started = std::make_shared<std::promise<uint32_t>>();
        std::future<uint32_t> id = started->get_future();
        handle = std::thread([started, routine = std::move(routine)] {
            started->set_value(uint32_t(::gettid()));
            routine();
        });
        if (thread_id) *thread_id = id.get();
    } catch (const std::system_error&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}
