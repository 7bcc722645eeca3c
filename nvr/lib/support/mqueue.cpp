// Message queue: a mutex-guarded deque, a condition variable for waiting threads
// and an eventfd mirroring the event for threads that wait in a poll set.
#include "nvr/lib/support/mqueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "nvr/lib/support/log.h"

std::unique_ptr<MQueue> MQueue::create() {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    std::unique_ptr<MQueue> q(new (std::nothrow) MQueue(fd));
    if (!q) ::close(fd);
    return q;
}

MQueue::~MQueue() {
    for (auto& m : messages_)
        if (m.size != 0) std::free(m.data);
    if (event_fd_ >= 0) ::close(event_fd_);
}

void MQueue::set_event_locked() {
    if (event_set_) return;
    event_set_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(event_fd_, &one, sizeof one);
    cv_.notify_all();
}

void MQueue::reset_event_locked() {
    if (!event_set_) return;
    event_set_ = false;
    uint64_t value;
    [[maybe_unused]] const ssize_t r = ::read(event_fd_, &value, sizeof value);
}

int MQueue::post(MQueue* sender, uint32_t code, void* data, uint32_t size) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        if (size != 0) std::free(data);
        return MQ_CLOSED;
    }
    try {
        messages_.push_back({sender, code, data, size});
    } catch (const std::bad_alloc&) {
        return MQ_NO_MEMORY;
    }
    set_event_locked();
    return MQ_OK;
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
    bool emptied;
    {
        std::lock_guard lock(mutex_);
        if (messages_.empty()) return MQ_EMPTY;
        out = messages_.front();
        messages_.pop_front();
        emptied = messages_.empty();
        if (emptied) reset_event_locked();
    }
    log_trace(emptied ? "Resetting mqueue event\n" : "Leaving mqueue event set\n");
    return MQ_OK;
}

bool MQueue::is_empty() {
    std::lock_guard lock(mutex_);
    return messages_.empty();
}

uint32_t MQueue::count() {
    std::lock_guard lock(mutex_);
    return uint32_t(messages_.size());
}

void MQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

bool MQueue::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return event_set_; });
}

void MQueue::wait() {
    std::unique_lock lock(mutex_);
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
