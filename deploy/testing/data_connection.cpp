// The data connection of a test client with its keep-alives.
#include "deploy/testing/data_connection.h"

namespace nvr::e2e {

// Runs a streaming curl beside a thread that sends a keepalive command after each interval. open
// starts both; the first reply other than the expected one sets lost_ and ends the thread, and
// wait_lost then stops curl. Both sides sleep on changed_ under mutex_, so destruction wakes the
// thread and a loss wakes the waiter.
DataConnection::DataConnection(const StorageServer& server, std::chrono::milliseconds keepalive_interval)
    : server_(server), interval_(keepalive_interval) {}

DataConnection::~DataConnection() {
    {
        // Set under the mutex, so the keeper cannot miss the wake-up between testing the flag and
        // going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (keeper_.joinable()) keeper_.join();
    curl_.stop(std::chrono::seconds(5));
}

bool DataConnection::open(const std::filesystem::path& body, int connection_id,
                          const std::string& credentials) {
    credentials_ = credentials;
    if (!server_.open_data(curl_, body, connection_id, credentials)) return false;
    keeper_ = std::thread([this] { keep_alive(); });
    return true;
}

void DataConnection::keep_alive() {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, interval_, [this] { return stopping_; })) {
        // Released during the request, so a slow reply does not block wait_lost or the
        // destructor's locking.
        lock.unlock();
        const EngineReply r = server_.control("command=keepalive", credentials_);
        lock.lock();
        last_status_ = r.status;
        if (r.status != 200 || r.body != "Reply: 200 OK\r\n") {
            lost_ = true;
            changed_.notify_all();
            return;
        }
        ++answered_;
    }
}

bool DataConnection::wait_lost(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(mutex_);
    // The keeper says when the connection is lost; the data request ending by
    // itself is seen by looking at curl in short steps.
    while (!lost_ && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        // -2 means curl is still running; any other result means the request ended by itself.
        if (curl_.wait(std::chrono::milliseconds(0)) != -2) return false;
        lock.lock();
        changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return lost_.load(); });
    }
    lock.unlock();
    if (!lost_) return false;
    curl_.stop(std::chrono::seconds(5));
    return true;
}

}  // namespace nvr::e2e
