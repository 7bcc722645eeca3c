// Engine threads: each a named thread with its own message queue, created by
// one helper that registers the name with the log and waits until the thread
// is ready; the work a thread does is a dispatch table of {message, handler}.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread/message_queue.h"
#include "platform/thread/thread.h"

using ReParam = platform::thread::Param;
using ReMessage = platform::thread::Message;

// Thread names are at most this many characters ("Repair", "Drive").
inline constexpr size_t RE_THREAD_NAME_MAX = 7;

// A manual-reset event inside the process (the start-up-complete event).
class ReManualEvent {
  public:
    void set();
    void reset();
    bool is_set() const;
    void wait() const;
    // True when set within `timeout`.
    [[nodiscard]] bool wait_for(std::chrono::milliseconds timeout) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

enum class ReThreadPriority { Normal, AboveNormal, BelowNormal };

// One engine thread. The record lives as long as the engine; the thread's
// own code reads its queue.
class EngineThread {
  public:
    using Body = std::function<void(EngineThread& self, platform::thread::MessageQueue& queue)>;

    const std::string& name() const { return name_; }
    bool running() const { return thread_ && thread_->running(); }
    bool is_current() const { return thread_ && thread_->is_current(); }
    // Kernel thread id (0 before start).
    uint32_t id() const { return thread_ ? static_cast<uint32_t>(thread_->tid()) : 0; }
    platform::thread::MessageQueue& queue() { return thread_->queue(); }

    [[nodiscard]] platform::thread::PostResult post(uint32_t message, ReParam wparam = 0, ReParam lparam = 0,
                                                    platform::thread::Payload payload = {}) {
        return thread_->post(message, wparam, lparam, std::move(payload));
    }
    [[nodiscard]] platform::thread::PostResult post_quit() { return thread_->post_quit(); }

    // Waits at most `bound` for the body to return. On expiry it logs the
    // thread's name (level 1, recorded) and leaves the thread running: the
    // record then must not be freed (release() it) as the thread may still use it.
    [[nodiscard]] bool join_for(std::chrono::milliseconds bound);

    ~EngineThread();

  private:
    friend std::unique_ptr<EngineThread> re_CreateThread(Body, std::string_view, ReThreadPriority, size_t);
    EngineThread() = default;
    std::string name_;
    std::unique_ptr<platform::thread::Thread> thread_;
    // Set once the record is complete: the body starts only then, so that it
    // may use its own record.
    ReManualEvent published_;
};

// Starts a thread, waits until it is ready (its queue exists and its name is
// registered with the log), then sets its priority. Nothing when the system
// cannot start a thread. `post_limit`: messages its queue holds before posts fail.
[[nodiscard]] std::unique_ptr<EngineThread> re_CreateThread(
    EngineThread::Body body, std::string_view name, ReThreadPriority priority,
    size_t post_limit = platform::thread::kPostedMessageLimit);

// Sets a thread's scheduling priority (nice value per thread). Raising it
// needs CAP_SYS_NICE: a refusal is logged (level 4) and otherwise ignored.
void re_SetThreadPriority(uint32_t tid, ReThreadPriority priority);

// The names of the threads started since the last reset, in start order.
std::vector<std::string> re_ThreadStartOrder();
void re_ResetThreadStartOrder();
// Records a thread started on its own (the Sock loop) in that order.
void re_NoteThreadStarted(std::string_view name);

// A handler of one message number on one thread.
using ReHandler = void (*)(EngineThread* self, ReMessage& m);

struct ReDispatchEntry {
    uint32_t message;
    ReHandler handler;
};

// The work of a message-driven thread: handlers by message number. Filled
// before the thread starts (each part of the engine sets its own rows);
// read only while the thread runs.
class ReDispatch {
  public:
    ReDispatch() = default;
    ReDispatch(std::initializer_list<ReDispatchEntry> rows) : rows_(rows) {}
    // Adds or replaces the handler of `message`.
    void set(uint32_t message, ReHandler handler);
    // The handler for messages without a row (none: such messages are dropped).
    void set_unknown(ReHandler handler) { unknown_ = handler; }
    ReHandler find(uint32_t message) const;
    // Whether `message` has a row of its own (the handler for unknown ones aside).
    [[nodiscard]] bool has(uint32_t message) const;
    // Runs the handler of m; false when there was none.
    bool dispatch(EngineThread* self, ReMessage& m) const;

  private:
    std::vector<ReDispatchEntry> rows_;
    ReHandler unknown_ = nullptr;
};

// The loop of a plain message thread: dispatches every message until WM_QUIT.
void re_RunMessageThread(EngineThread& self, platform::thread::MessageQueue& queue, const ReDispatch& table);
