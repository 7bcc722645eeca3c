// Named worker threads, each owning a message queue. Starting one returns
// only once the thread runs, carries its name and has registered it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/thread/message_queue.h"

namespace platform::thread {

// Longest thread name the kernel keeps (pthread_setname_np); longer names
// are cut there at a UTF-8 character boundary. Hooks receive the full name.
inline constexpr size_t kKernelNameMax = 15;

// Where the owner of a thread-name table (the log writer) learns of threads.
// Both run on the thread itself, so a table keyed by thread id can take the
// caller's id.
struct ThreadNameHooks {
    // Before the thread is reported ready: its first log line already
    // carries the name.
    std::function<void(std::string_view name)> registered;
    // After the body has returned.
    std::function<void(std::string_view name)> unregistered;
};

// Starts `body` on a new thread whose kernel name is `name` (cut as above)
// and returns once the thread runs: `started` runs on it first, with its
// kernel id, before this call returns. The thread is joinable through
// `handle`. False when the system cannot start another thread.
[[nodiscard]] bool start_thread(std::string_view name, std::function<void(pid_t tid)> started,
                                std::function<void()> body, std::thread& handle);

// As std::thread's constructor (std::system_error when the system cannot start
// another thread), but the thread carries `name` as start_thread gives it and
// runs once this returns: for owners that keep a plain std::thread.
[[nodiscard]] std::thread named_thread(std::string_view name, std::function<void()> body);

struct ThreadOptions {
    std::string name;
    size_t post_limit = kPostedMessageLimit;
    clock::Clock* clock = nullptr;  // the real clock when none
    ThreadNameHooks hooks;
};

class Thread {
  public:
    // The body reads its messages from `queue` and returns on WM_QUIT.
    using Body = std::function<void(MessageQueue& queue)>;

    // Starts the thread and waits without limit until it is ready: its
    // queue exists, its name is set and registered. Nothing when the system
    // cannot start another thread.
    [[nodiscard]] static std::unique_ptr<Thread> start(ThreadOptions options, Body body);

    // Posts WM_QUIT and waits for the body to return.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    const std::string& name() const { return name_; }
    MessageQueue& queue() { return queue_; }

    [[nodiscard]] PostResult post(uint32_t message, Param wparam = 0, Param lparam = 0,
                                  Payload payload = {}) {
        return queue_.post(message, wparam, lparam, std::move(payload));
    }
    [[nodiscard]] PostResult post(Message m) { return queue_.post(std::move(m)); }
    [[nodiscard]] PostResult post_quit(int32_t exit_code = 0) { return queue_.post_quit(exit_code); }

    // True from start until the body has returned.
    bool running() const { return running_.load(std::memory_order_acquire); }
    // True when called on this thread: a thread posting to itself can run
    // the work in place instead of waiting on its own queue.
    bool is_current() const { return std::this_thread::get_id() == id_; }
    // Kernel thread id, for log tags.
    pid_t tid() const { return tid_.load(std::memory_order_acquire); }

    // Waits for the body to return (after a WM_QUIT posted by someone).
    void join();

  private:
    Thread(ThreadOptions options, Body body);
    void started(pid_t tid);
    void run();

    const std::string name_;
    const ThreadNameHooks hooks_;
    Body body_;
    MessageQueue queue_;
    std::atomic<bool> running_{false};
    std::atomic<pid_t> tid_{0};
    std::thread::id id_;

    std::mutex join_mutex_;
    std::thread thread_;
};

}  // namespace platform::thread
