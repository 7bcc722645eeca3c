// What the access engine's threads share: the connection registry, the queues
// of the long-lived threads, the registry limits and the hooks later layers fill.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "nvr/accessengine/ae_links.h"
#include "nvr/lib/support/mqueue.h"

class NvrFcgiRequest;
namespace platform::clock {
class Clock;
}
struct AeContext;

// Everything a stream thread starts with (from the data command).
struct AeStreamParams {
    AeContext* context = nullptr;
    std::shared_ptr<MQueue> queue;  // the stream thread's own queue
    int32_t connection_id = 0;
    int32_t data_connection_id = 0;
    std::unique_ptr<NvrFcgiRequest> request;
    MQueue* mreader_queue = nullptr;
    MQueue* event_queue = nullptr;
    // An audio stream: its body is the audio records, not the packet stream.
    bool audio = false;
    // The request URI the stream checks, when the command rewrote it (the
    // FastCGI request's own parameters cannot be changed); empty: the request's.
    std::string request_uri;
};

// Starts the thread of a data connection; 1 with its id, 0 when it could not
// start (the parameters, request included, are then given back in `params`).
using AeStreamStart = int (*)(std::unique_ptr<AeStreamParams>& params, uint32_t* thread_id);

struct AeContext {
    AeLinks links;
    std::unique_ptr<MQueue> mreader_queue;
    std::unique_ptr<MQueue> event_queue;
    uint32_t max_links = AE_MAX_LINKS;
    uint32_t max_unopened_per_user = AE_MAX_UNOPENED_PER_USER;
    std::chrono::steady_clock::duration unopened_timeout = AE_UNOPENED_LINK_TIMEOUT;
    AeStreamStart start_stream = nullptr;
    // The monotonic clock that paces playback; null: the system's.
    platform::clock::Clock* clock = nullptr;
};
