// Message queue through which the engines' threads talk: any thread posts, the
// owner waits on the queue's event and takes messages until the queue is empty.
// The messages wait in a platform thread queue (platform/thread/message_queue.h);
// this class adds the engines' message form and the event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "nvr/lib/support/malloc_ptr.h"
#include "platform/thread/message_queue.h"

class MQueue;

// A message. With size != 0, data is malloc'd memory that belongs to the receiver
// from the moment the post succeeds; with size 0 it carries a pointer or integer
// that nobody frees.
struct MqMessage {
    MQueue* sender = nullptr;
    uint32_t code = 0;
    void* data = nullptr;
    uint32_t size = 0;
};

// Results of the queue operations.
inline constexpr int MQ_OK = 0;
inline constexpr int MQ_ERROR = -1;       // destroy: the queue still holds messages
inline constexpr int MQ_CLOSED = -2;      // post: the queue is closed (sized data was freed)
inline constexpr int MQ_NO_MEMORY = -3;   // post: memory ran out (the caller keeps the data)
inline constexpr int MQ_LIST_FAILED = -4; // post: kept for callers that test it; not produced here
inline constexpr int MQ_EMPTY = -5;       // take: nothing queued

class MQueue {
public:
    // Null when memory runs out.
    static std::unique_ptr<MQueue> create();
    ~MQueue();  // frees the sized data of messages still queued
    MQueue(const MQueue&) = delete;
    MQueue& operator=(const MQueue&) = delete;

    // MQ_OK, MQ_CLOSED (sized data freed) or MQ_NO_MEMORY. Sets the event.
    [[nodiscard]] int post(MQueue* sender, uint32_t code, void* data, uint32_t size);
    // Posts one unsized message (size 0) for each pointer, in order, and sets
    // the event once after the last: a receiver wakes once for the lot rather
    // than once a message. The number posted; a refusal (MQ_CLOSED, out of
    // memory) stops there and the pointers from it on stay with the caller.
    [[nodiscard]] size_t post_each(MQueue* sender, uint32_t code, std::span<void* const> data);
    // Posts a malloc'd copy of size bytes at source; the copy is freed when the post fails.
    [[nodiscard]] int post_copy(MQueue* sender, uint32_t code, const void* source, uint32_t size);
    // MQ_OK with the first message, or MQ_EMPTY. The event is reset once the queue is empty.
    [[nodiscard]] int take(MqMessage& out);

    bool is_empty();
    uint32_t count();
    // Later posts fail with MQ_CLOSED, so the owner can drain what came before.
    void close();

    // The event: set by every post, reset only when take empties the queue, so a
    // receiver that waits and then takes until MQ_EMPTY never misses a message.
    // wait_for answers whether the event is set.
    bool wait_for(std::chrono::milliseconds timeout);
    void wait();
    // Readable while the event is set, for poll/epoll sets; never read it directly.
    // Made on the first call (-1 when the system has none to give); from then on
    // every post writes it as well.
    int event_fd();

private:
    MQueue();
    void set_event();
    void reset_event();

    // A message waits as {code, wparam = sender, lparam = size} with data as
    // an unowned payload: the sized data is freed here (refused post,
    // destruction), never by the platform queue, so a post that runs out of
    // memory leaves it with the caller. Unbounded, as the engines' queues
    // always were; closed only on destruction.
    platform::thread::MessageQueue queue_;
    // The event. Lock order: the queue's lock (its post notifier), then this.
    std::mutex event_mutex_;
    std::condition_variable cv_;
    bool event_set_ = false;
    int event_fd_ = -1;
};

// Post to a queue that may be absent: a null queue answers MQ_OK and frees sized data,
// which would otherwise have no owner.
[[nodiscard]] int UT_mqueue_post(MQueue* queue, MQueue* sender, uint32_t code, void* data, uint32_t size);
// MQ_ERROR and the queue kept while it holds messages; else the queue is destroyed, MQ_OK.
[[nodiscard]] int UT_mqueue_destroy(std::unique_ptr<MQueue>& queue);
