// Connection registry: the engine-wide table of client connections ("links"),
// their ids, the task ids, and lifetimes kept by reference counts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "nvr/lib/support/mqueue.h"
#include "nvr/lib/support/ut_list.h"

// One connection. Fields other than the count and the deleted flag are written
// before the link is found by anyone (ids, user, created) or by the one thread
// that owns that step, always under the registry lock (stream queue, thread id,
// data connection open); holders of a reference read them through the registry.
struct AeLink {
    int32_t refcount = 1;
    bool deleted = false;
    int32_t connection_id = 0;
    int32_t data_connection_id = 0;
    // Shared, so that a command holding the link can still post after the
    // stream thread has ended: the post then meets a closed queue.
    std::shared_ptr<MQueue> stream_queue;
    bool data_open = false;
    uint32_t stream_thread_id = 0;
    std::string user;  // REMOTE_USER of the setup: the only user who may use the link
    std::chrono::steady_clock::time_point created;
};

class AeLinks {
  public:
    AeLinks() = default;
    AeLinks(const AeLinks&) = delete;
    AeLinks& operator=(const AeLinks&) = delete;
    ~AeLinks();

    // A new link (count 1) with two fresh consecutive ids N, N+1, owned by
    // `user`; null when memory runs out.
    AeLink* new_link(const std::string& user, std::chrono::steady_clock::time_point now);
    int32_t next_connection_id();
    uint32_t next_task_id();

    // Lookups raise the count of what they return; null when none.
    AeLink* find_control(int32_t connection_id);
    AeLink* find_stream(int32_t data_connection_id);
    // find_control for the user who set the link up; another user's link is
    // released at once and answered as missing.
    AeLink* find_control_for(int32_t connection_id, const std::string& user);
    void release(AeLink* link);
    // Unlinks the link; freed now, or by the last release when others hold it.
    void del_link(AeLink* link);
    AeLink* first();
    // Releases `link`, then returns the next live link (from the head when
    // `link` was unlinked meanwhile).
    AeLink* next(AeLink* link);
    uint32_t count();
    // Links of `user` whose data request has not come (yet).
    uint32_t count_unopened(const std::string& user);

    // Reading and writing the fields that change after publication.
    std::shared_ptr<MQueue> stream_queue(AeLink* link);
    bool data_open(AeLink* link);
    uint32_t stream_thread_id(AeLink* link);
    // Records the stream of a data request; false when the link has one already.
    bool claim_stream(AeLink* link, std::shared_ptr<MQueue> queue);
    // Gives the claim back when the stream could not start.
    void unclaim_stream(AeLink* link);
    void set_stream_thread(AeLink* link, uint32_t thread_id);
    void set_data_open(AeLink* link);
    // Waits until the link's data connection is open (true) or the link is
    // deleted or `timeout` passes (false).
    bool wait_data_open(AeLink* link, std::chrono::milliseconds timeout);

    // Deletes links whose data request never came within `timeout` of their
    // setup; the number deleted.
    uint32_t reap_unopened(std::chrono::steady_clock::time_point now,
                           std::chrono::steady_clock::duration timeout);

  private:
    using Node = UtList<AeLink*>::Node;
    Node find_node_locked(AeLink* link);
    AeLink* take_locked(Node from, const char* how);
    void del_locked(AeLink* link);

    std::mutex mutex_;
    std::condition_variable opened_;  // data_open set or a link deleted
    UtList<AeLink*> list_;
    int32_t next_connection_id_ = 1;
    uint32_t next_task_id_ = 1;
};

// Limits of the registry the control thread applies at setup.
inline constexpr uint32_t AE_MAX_LINKS = 256;
// Connections one user may hold without their data connection: a viewer opens
// it right after its setup, so more than a few means setups nobody uses,
// which would otherwise fill the cap for every user.
inline constexpr uint32_t AE_MAX_UNOPENED_PER_USER = 8;
inline constexpr std::chrono::seconds AE_UNOPENED_LINK_TIMEOUT{120};
