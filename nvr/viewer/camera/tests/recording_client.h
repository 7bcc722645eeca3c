// A session client that records every callback it receives, in order, as
// text ("conn 0 0", "control 1", "time 2", "image 3 1"), and waits on them.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_client.h"
#include "platform/testing/tools.h"

namespace kxc_testing {

using namespace std::chrono_literals;

using platform::testing::kArrives;

// Waits until `done` holds, checked every 10 ms while the session's threads
// work; false when it still does not after kArrives.
template <class Pred>
bool eventually(Pred done) {
    const auto give_up = std::chrono::steady_clock::now() + kArrives;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class Client : public KXC_CameraClient {
  public:
    explicit Client(std::string name = "") : name_(std::move(name)) {}
    void ConnectionCallback(int32_t status, int32_t reason) override {
        add("conn " + std::to_string(status) + " " + std::to_string(reason));
    }
    void PtzCallback() override { add("ptz"); }
    void ControlCallback(int32_t state) override { add("control " + std::to_string(state)); }
    void ImageCallback(IB_ImageBuffer*, int32_t camera, int32_t first) override {
        add("image " + std::to_string(camera) + " " + std::to_string(first));
    }
    void FocusCallback() override { add("focus"); }
    void CameraInfoCallback() override { add("info"); }
    void ControlTimeCallback(int32_t seconds) override { add("time " + std::to_string(seconds)); }

    // Waits until `pred` holds over what arrived.
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds bound = kArrives) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, bound, [&] { return pred(events_); });
    }
    bool wait_event(const std::string& e) {
        return wait_for([&](const std::vector<std::string>& v) { return std::count(v.begin(), v.end(), e) > 0; });
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> times() {
        std::vector<std::string> out;
        for (const std::string& e : events())
            if (e.rfind("time ", 0) == 0) out.push_back(e);
        return out;
    }
    // Every event of all clients in one order, tagged by client.
    std::vector<std::string>* shared = nullptr;
    std::mutex* shared_mutex = nullptr;

  private:
    void add(const std::string& e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        }
        if (shared != nullptr) {
            std::lock_guard lock(*shared_mutex);
            shared->push_back(name_ + ":" + e);
        }
        cv_.notify_all();
    }
    std::string name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

}  // namespace kxc_testing
