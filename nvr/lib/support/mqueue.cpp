// Message queue: the engines' message form over a platform thread queue, and the
// event as a condition variable, mirrored in an eventfd for threads that wait in
// a poll set (made when one first asks for it: posts to a queue nobody polls make
// no system call of their own).
#include "nvr/lib/support/mqueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "nvr/lib/support/log.h"

namespace {

using platform::thread::Message;
using platform::thread::Param;
using platform::thread::Payload;
using platform::thread::PostResult;

constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

// Set while this thread posts a run of messages (post_each): the event is set
// once after the run instead of after each post.
thread_local bool t_posting_run = false;

void free_sized(const MqMessage& m) {
    if (m.size != 0) std::free(m.data);
}

MqMessage from_platform(Message& m) {
    return MqMessage{reinterpret_cast<MQueue*>(m.wparam), m.message, m.payload.release(),
                     static_cast<uint32_t>(m.lparam)};
}

}  // namespace

std::unique_ptr<MQueue> MQueue::create() {
    return std::unique_ptr<MQueue>(new (std::nothrow) MQueue);
}

MQueue::MQueue() : queue_(kUnbounded) {
    queue_.set_post_notifier([this] {
        if (!t_posting_run) set_event();
    });
}

MQueue::~MQueue() {
    while (std::optional<Message> m = queue_.peek()) free_sized(from_platform(*m));
    queue_.close();
    if (event_fd_ >= 0) ::close(event_fd_);
}

int MQueue::event_fd() {
    std::lock_guard lock(event_mutex_);
    if (event_fd_ < 0) {
        event_fd_ = ::eventfd(event_set_ ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (event_fd_ < 0) log_error("MQueue: no event descriptor (%s)\n", std::strerror(errno));
    }
    return event_fd_;
}

void MQueue::set_event() {
    std::lock_guard lock(event_mutex_);
    if (event_set_) return;
    event_set_ = true;
    if (event_fd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(event_fd_, &one, sizeof one);
    }
    cv_.notify_all();
}

void MQueue::reset_event() {
    std::lock_guard lock(event_mutex_);
    if (!event_set_) return;
    event_set_ = false;
    if (event_fd_ >= 0) {
        uint64_t value;
        [[maybe_unused]] const ssize_t r = ::read(event_fd_, &value, sizeof value);
    }
}

int MQueue::post(MQueue* sender, uint32_t code, void* data, uint32_t size) {
    PostResult r;
    try {
        r = queue_.post(code, reinterpret_cast<Param>(sender), size, Payload(data));
    } catch (const std::bad_alloc&) {
        return MQ_NO_MEMORY;
    }
    if (r == PostResult::kPosted) return MQ_OK;  // the notifier set the event
    if (size != 0) std::free(data);
    return MQ_CLOSED;  // the only refusal of an unbounded queue
}

size_t MQueue::post_each(MQueue* sender, uint32_t code, std::span<void* const> data) {
    size_t posted = 0;
    t_posting_run = true;
    try {
        // The run under one look at the queue (a reader's frames of a fetch).
        std::vector<Message> run;
        run.reserve(data.size());
        for (void* d : data) run.push_back(Message{code, reinterpret_cast<Param>(sender), 0, Payload(d)});
        // Those not posted stay with the caller (their payloads free nothing).
        posted = queue_.post_run(run);
    } catch (const std::bad_alloc&) {
    }
    t_posting_run = false;
    if (posted) set_event();
    return posted;
}

int MQueue::post_copy(MQueue* sender, uint32_t code, const void* source, uint32_t size) {
    void* copy = std::malloc(size == 0 ? 1 : size);
    if (copy == nullptr) return MQ_NO_MEMORY;
    if (size != 0) std::memcpy(copy, source, size);
    // A zero-size copy would not be freed by its receiver; it carries nothing anyway.
    const int r = post(sender, code, size != 0 ? copy : nullptr, size);
    if (size == 0 || r == MQ_NO_MEMORY) std::free(copy);
    return r;
}

int MQueue::take(MqMessage& out) {
    size_t left = 0;
    std::optional<Message> m = queue_.peek(left);
    if (!m) return MQ_EMPTY;
    out = from_platform(*m);
    const bool emptied = left == 0;
    if (emptied) {
        reset_event();
        // A post between the count and the reset set the event just before it
        // was reset: set it again, as that post would have.
        if (queue_.pending() != 0) set_event();
    }
    log_trace(emptied ? "Resetting mqueue event\n" : "Leaving mqueue event set\n");
    return MQ_OK;
}

bool MQueue::is_empty() {
    return queue_.pending() == 0;
}

uint32_t MQueue::count() {
    return uint32_t(queue_.pending());
}

void MQueue::close() {
    queue_.stop_posting();
}

bool MQueue::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(event_mutex_);
    return cv_.wait_for(lock, timeout, [this] { return event_set_; });
}

void MQueue::wait() {
    std::unique_lock lock(event_mutex_);
    cv_.wait(lock, [this] { return event_set_; });
}

int UT_mqueue_post(MQueue* queue, MQueue* sender, uint32_t code, void* data, uint32_t size) {
    if (queue == nullptr) {
        if (size != 0) std::free(data);
        return MQ_OK;
    }
    return queue->post(sender, code, data, size);
}

int UT_mqueue_destroy(std::unique_ptr<MQueue>& queue) {
    if (!queue) return MQ_OK;
    if (!queue->is_empty()) return MQ_ERROR;
    queue.reset();
    return MQ_OK;
}
