// Requests nobody waits for (a camera session's close): each runs on a thread
// of its own with its own connection, gives up after a bound without
// progress, and is aborted and joined at shutdown_background_requests() or
// at process exit, so none outlives the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::http {

struct BackgroundGet {
    std::string host;
    uint16_t port = 80;
    std::string user, password;  // offered to a Basic or Digest challenge, empty ones included
    std::string object;          // path and query
    std::chrono::milliseconds bound{5000};  // connect, send and receive time-out
};

// Starts the GET; false when it cannot start (no thread, shutting down).
[[nodiscard]] bool start_background_get(BackgroundGet get);
// Aborts every background request still running and waits for their threads.
void shutdown_background_requests();
// Background requests started and not yet finished.
size_t background_requests_running();
// Waits until none runs, at most `limit`; true when none runs.
bool wait_background_requests(std::chrono::milliseconds limit);

}  // namespace platform::http
