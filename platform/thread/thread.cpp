// Named worker threads with a ready handshake (see thread.h).
#include "platform/thread/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/text/utf.h"

namespace platform::thread {

Thread::Thread(ThreadOptions options, Body body)
    : name_(std::move(options.name)),
      hooks_(std::move(options.hooks)),
      body_(std::move(body)),
      queue_(options.post_limit, options.clock != nullptr ? *options.clock : clock::real_clock()) {}

bool start_thread(std::string_view name, std::function<void(pid_t tid)> started, std::function<void()> body,
                  std::thread& handle) {
    std::mutex mutex;
    std::condition_variable cv;
    bool ready = false;
    const std::string kernel_name(name.substr(0, platform::text::utf8_boundary(name, kKernelNameMax)));
    try {
        handle = std::thread([&, body = std::move(body)] {
            // Only the name shown by ps/top/gdb; a failure changes nothing else.
            if (!kernel_name.empty()) (void)pthread_setname_np(pthread_self(), kernel_name.c_str());
            if (started) started(static_cast<pid_t>(gettid()));
            {
                std::lock_guard lock(mutex);
                ready = true;
                cv.notify_all();
            }
            // Nothing of the caller's frame is touched from here on.
            body();
        });
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ready; });
    return true;
}

std::thread named_thread(std::string_view name, std::function<void()> body) {
    std::thread handle;
    if (!start_thread(name, nullptr, std::move(body), handle))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "named_thread");
    return handle;
}

std::unique_ptr<Thread> Thread::start(ThreadOptions options, Body body) {
    std::unique_ptr<Thread> t(new Thread(std::move(options), std::move(body)));
    Thread* self = t.get();
    if (!start_thread(
            self->name_, [self](pid_t tid) { self->started(tid); }, [self] { self->run(); }, self->thread_))
        return nullptr;
    return t;
}

void Thread::started(pid_t tid) {
    id_ = std::this_thread::get_id();  // read by others only after the start returned
    tid_.store(tid, std::memory_order_release);
    running_.store(true, std::memory_order_release);
    if (hooks_.registered) hooks_.registered(name_);
}

void Thread::run() {
    body_(queue_);

    // Posts from now on fail, as they would to a thread that has ended, and
    // whatever is still queued is freed here.
    queue_.close();
    if (hooks_.unregistered) hooks_.unregistered(name_);
    running_.store(false, std::memory_order_release);
}

void Thread::join() {
    std::lock_guard lock(join_mutex_);
    if (thread_.joinable()) thread_.join();
}

Thread::~Thread() {
    (void)queue_.post_quit();  // refused only when the body has already ended
    join();
}

}  // namespace platform::thread
