// Background GETs: a registry of running requests, each on its own thread.
#include "platform/http/background.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/http/http.h"
#include "platform/thread/thread.h"

namespace platform::http {

namespace {

// Sends GETs whose answers nobody reads: each entry has a thread that sends the request, throws
// the body away and marks the entry done. One mutex guards the list and the done flags, and a
// condition variable tells waiters of each change. Finished threads are joined by the next start()
// or by shutdown(), which first aborts those still running.
struct Running {
    std::unique_ptr<Request> request;  // set before the thread starts; aborted from shutdown
    std::thread thread;
    bool done = false;
};

class Registry {
  public:
    // Runs at process exit for the one static registry. Destroying a std::thread that is still
    // joinable would end the program through std::terminate.
    ~Registry() { shutdown(); }

    bool start(BackgroundGet get) {
        std::unique_lock lock(mutex_);
        if (closing_) return false;
        reap_locked(lock);
        SessionOptions options;
        options.timeouts = {get.bound, get.bound, get.bound};
        auto session = std::make_shared<Session>(options);
        // The last argument lets empty credentials answer a challenge too.
        auto connection = session->connect(get.host, get.port, get.user, get.password, true);
        auto& r = running_.emplace_back();
        r.request = connection->open_request("GET", get.object);
        // A list never moves its elements, so this pointer holds while other entries come and go.
        Running* self = &r;
        try {
            r.thread =
                thread::named_thread("http-background", [this, self, session, connection] { run(*self); });
        } catch (const std::system_error&) {
            // The lock has been held since the entry was added, so it is still the last one. Left
            // in the list it would never become done, and shutdown() would wait for ever.
            running_.pop_back();
            return false;
        }
        return true;
    }

    void shutdown() {
        std::unique_lock lock(mutex_);
        // The wait below releases the mutex, so this flag is what keeps start() from adding
        // entries meanwhile.
        closing_ = true;
        for (Running& r : running_) r.request->abort();
        changed_.wait(lock, [&] { return std::all_of(running_.begin(), running_.end(), [](auto& r) { return r.done; }); });
        reap_locked(lock);
        closing_ = false;
    }

    size_t running() const {
        std::lock_guard lock(mutex_);
        return size_t(std::count_if(running_.begin(), running_.end(), [](auto& r) { return !r.done; }));
    }

    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return std::all_of(running_.begin(), running_.end(), [](auto& r) { return r.done; });
        });
    }

  private:
    void run(Running& r) {
        if (r.request->send()) {
            char sink[4096];
            size_t got = 0;
            while (r.request->read(sink, sizeof sink, got) && got > 0) {
            }
        }
        // The request is closed before done is set, because a done entry may be erased as soon as
        // the lock is free; r must not be used after that.
        r.request->close();
        std::lock_guard lock(mutex_);
        r.done = true;
        changed_.notify_all();
    }

    // Joins and forgets the finished requests.
    void reap_locked(std::unique_lock<std::mutex>& lock) {
        for (auto it = running_.begin(); it != running_.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            std::thread t = std::move(it->thread);
            it = running_.erase(it);
            lock.unlock();
            if (t.joinable()) t.join();
            lock.lock();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Running> running_;
    bool closing_ = false;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

bool start_background_get(BackgroundGet get) { return registry().start(std::move(get)); }
void shutdown_background_requests() { registry().shutdown(); }
size_t background_requests_running() { return registry().running(); }
bool wait_background_requests(std::chrono::milliseconds limit) { return registry().wait(limit); }

}  // namespace platform::http
