// Engine thread helper, dispatch tables and the start-up-complete event.
#include "nvr/recordingengine/re_threads.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "nvr/lib/support/log.h"
#include "platform/text/utf.h"

namespace {

// Starts the engine's named threads, routes messages to handlers and supplies an event that stays
// set until it is reset. re_CreateThread runs a body on a platform thread; a body can hand its
// queue to re_RunMessageThread, which looks up each message in a ReDispatch table until the queue
// gives no more. The names of started threads go into one list guarded by g_order_mutex. A
// dispatch table takes no lock, so its rows must be set before other threads read it.
std::mutex g_order_mutex;
std::vector<std::string> g_order;

// Windows' one step above and below normal, as nice values.
constexpr int kNiceAboveNormal = -2;
constexpr int kNiceBelowNormal = 2;

int nice_of(ReThreadPriority p) {
    switch (p) {
        case ReThreadPriority::AboveNormal:
            return kNiceAboveNormal;
        case ReThreadPriority::BelowNormal:
            return kNiceBelowNormal;
        case ReThreadPriority::Normal:
            break;
    }
    return 0;
}

}  // namespace

EngineThread::~EngineThread() = default;

// Polls every 5 ms and joins only once the thread is no longer running, which keeps the wait close
// to the bound. Having no thread counts as ended. After false the thread may still be running and
// using this record.
bool EngineThread::join_for(std::chrono::milliseconds bound) {
    if (!thread_) return true;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (thread_->running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log_error("Thread %s did not end within %u ms; going on without it\n", name_.c_str(),
                      static_cast<unsigned>(bound.count()));
            (void)log_note_error(log_now());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_->join();
    return true;
}

std::unique_ptr<EngineThread> re_CreateThread(EngineThread::Body body, std::string_view name,
                                              ReThreadPriority priority, size_t post_limit) {
    std::unique_ptr<EngineThread> rec(new EngineThread());
    // Cut at a character boundary, so that a long name does not end in half a UTF-8 sequence.
    rec->name_ = std::string(name.substr(0, platform::text::utf8_boundary(name, RE_THREAD_NAME_MAX)));
    platform::thread::ThreadOptions options;
    options.name = rec->name_;
    options.post_limit = post_limit;
    // The name is in the log's table before the thread reports ready, so its
    // first line already carries it.
    options.hooks.registered = [](std::string_view n) {
        (void)log_thread_name_set(log_current_thread_id(), n);
    };
    options.hooks.unregistered = [](std::string_view) { log_thread_name_remove(log_current_thread_id()); };
    EngineThread* self = rec.get();
    rec->thread_ = platform::thread::Thread::start(
        std::move(options), [self, body = std::move(body)](platform::thread::MessageQueue& q) {
            // Holds the body back until thread_ has been assigned below; without this wait it
            // could run while the record still lacks its thread.
            self->published_.wait();
            body(*self, q);
        });
    if (!rec->thread_) return nullptr;
    rec->published_.set();
    re_SetThreadPriority(rec->id(), priority);
    {
        std::lock_guard lock(g_order_mutex);
        g_order.push_back(rec->name_);
    }
    return rec;
}

void re_SetThreadPriority(uint32_t tid, ReThreadPriority priority) {
    // setpriority takes 0 to mean the caller, so a missing id would change the wrong thread.
    if (tid == 0) return;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_of(priority)) != 0) {
        log_detail("Thread priority %d not set: %s\n", nice_of(priority), log_format_error(errno).c_str());
    }
}

std::vector<std::string> re_ThreadStartOrder() {
    std::lock_guard lock(g_order_mutex);
    return g_order;
}

void re_NoteThreadStarted(std::string_view name) {
    std::lock_guard lock(g_order_mutex);
    g_order.emplace_back(name);
}

void re_ResetThreadStartOrder() {
    std::lock_guard lock(g_order_mutex);
    g_order.clear();
}

// Keeps one row per message: a second call for the same message replaces the handler in place.
void ReDispatch::set(uint32_t message, ReHandler handler) {
    for (auto& r : rows_) {
        if (r.message == message) {
            r.handler = handler;
            return;
        }
    }
    rows_.push_back({message, handler});
}

ReHandler ReDispatch::find(uint32_t message) const {
    for (const auto& r : rows_) {
        if (r.message == message) return r.handler;
    }
    return unknown_;
}

// Looks at the rows only, so a message that just the fallback handler would take gives false.
bool ReDispatch::has(uint32_t message) const {
    for (const auto& r : rows_) {
        if (r.message == message) return true;
    }
    return false;
}

bool ReDispatch::dispatch(EngineThread* self, ReMessage& m) const {
    ReHandler h = find(m.message);
    if (h == nullptr) return false;
    h(self, m);
    return true;
}

void re_RunMessageThread(EngineThread& self, platform::thread::MessageQueue& queue, const ReDispatch& table) {
    ReMessage m;
    while (queue.get(m)) {
        (void)table.dispatch(&self, m);
        m = ReMessage{};  // frees the payload the handler left behind
    }
}

void ReManualEvent::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

// A waiter that has not yet rechecked the flag when this runs finds it clear and goes on waiting.
void ReManualEvent::reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool ReManualEvent::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

void ReManualEvent::wait() const {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return set_; });
}

// The result is the flag's state at the end, so an event set just as the time runs out still gives
// true.
bool ReManualEvent::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return set_; });
}
