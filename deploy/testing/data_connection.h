// A client's data connection to the access engine, kept as a viewer keeps
// it: the data request streamed into a file by its own curl, and a
// "keepalive" command every interval beside it. A keep-alive that is not
// answered "200 OK" (Apache answers 503 once the engine behind it is gone)
// means the connection is lost: the client gives the data request up then,
// instead of waiting for Apache to notice the dead engine.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "deploy/testing/storage_server.h"
#include "deploy/testing/subprocess.h"

namespace nvr::e2e {

class DataConnection {
  public:
    DataConnection(const StorageServer& server, std::chrono::milliseconds keepalive_interval);
    DataConnection(const DataConnection&) = delete;
    DataConnection& operator=(const DataConnection&) = delete;
    ~DataConnection();

    // Opens the data connection of setup `connection_id` into `body` and
    // starts the keep-alives; false when curl did not start.
    bool open(const std::filesystem::path& body, int connection_id,
              const std::string& credentials = kStorageOperator);
    // Waits until the connection is lost (then the data request is given up)
    // or the data request ends by itself, at most `bound`; true when lost.
    bool wait_lost(std::chrono::milliseconds bound);
    // Waits for the data request to end: curl's exit code, -2 at the bound.
    int wait(std::chrono::milliseconds bound) { return curl_.wait(bound); }
    // Keep-alives answered "200 OK" so far, and the HTTP status of the last one.
    int keepalives_answered() const { return answered_; }
    int last_status() const { return last_status_; }

  private:
    void keep_alive();

    const StorageServer& server_;
    const std::chrono::milliseconds interval_;
    std::string credentials_;
    BackgroundProcess curl_;
    std::thread keeper_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;  // under mutex_
    std::atomic<bool> lost_{false};
    std::atomic<int> answered_{0};
    std::atomic<int> last_status_{0};
};

}  // namespace nvr::e2e
