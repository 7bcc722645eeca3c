// Named worker threads with a ready handshake (see thread.h).
#include "platform/thread/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <system_error>

#include "platform/text/utf.h"

namespace platform::thread {

Thread::Thread(ThreadOptions options, Body body)
    : name_(std::move(options.name)),
      hooks_(std::move(options.hooks)),
      body_(std::move(body)),
      queue_(options.post_limit, options.clock != nullptr ? *options.clock : clock::real_clock()) {}

std::unique_ptr<Thread> Thread::start(ThreadOptions options, Body body) {
    std::unique_ptr<Thread> t(new Thread(std::move(options), std::move(body)));
    try {
        t->thread_ = std::thread([self = t.get()] { self->run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    std::unique_lock lock(t->ready_mutex_);
    t->ready_cv_.wait(lock, [&] { return t->ready_; });
    return t;
}

void Thread::run() {
    id_ = std::this_thread::get_id();  // read by others only after the ready signal
    tid_.store(static_cast<pid_t>(gettid()), std::memory_order_release);
    running_.store(true, std::memory_order_release);

    const std::string kernel_name = name_.substr(0, platform::text::utf8_boundary(name_, kKernelNameMax));
    // Only the name shown by ps/top/gdb; a failure changes nothing else.
    (void)pthread_setname_np(pthread_self(), kernel_name.c_str());
    if (hooks_.registered) hooks_.registered(name_);
    {
        std::lock_guard lock(ready_mutex_);
        ready_ = true;
    }
    ready_cv_.notify_all();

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
