// What stream callbacks received, for the stream client's tests: frames,
// state codes and notices as they came (on the data and command threads),
// with waits that end as soon as what the test needs has arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/viewer/model/stream/vsp_types.h"

namespace vsptest {

struct FrameCall {
    VSP_TimeStamp time;
    uint32_t info = 0;
    bool has_data = false;
    std::string data;
    uint32_t size = 0;  // the code when there is no data
};

// A frame callback's context: FrameRecorder::callback with the recorder.
class FrameRecorder {
  public:
    static int callback(void* context, const VSP_TimeStamp& time, uint32_t info, const uint8_t* data,
                        uint32_t size) {
        auto* self = static_cast<FrameRecorder*>(context);
        FrameCall c{time, info, data != nullptr, {}, size};
        if (data != nullptr) c.data.assign(reinterpret_cast<const char*>(data), size);
        std::lock_guard lock(self->mutex_);
        if (self->on_call_) self->on_call_(c);
        self->calls_.push_back(std::move(c));
        self->changed_.notify_all();
        return 0;
    }
    std::vector<FrameCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    size_t frames() const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const FrameCall& c : calls_) n += c.has_data;
        return n;
    }
    bool has_code(uint32_t code) const {
        std::lock_guard lock(mutex_);
        for (const FrameCall& c : calls_)
            if (!c.has_data && c.size == code) return true;
        return false;
    }
    bool wait(const std::function<bool(const std::vector<FrameCall>&)>& done,
              std::chrono::milliseconds bound = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return done(calls_); });
    }
    bool wait_frames(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) const {
        return wait(
            [&](const std::vector<FrameCall>& cs) {
                size_t k = 0;
                for (const FrameCall& c : cs) k += c.has_data;
                return k >= n;
            },
            bound);
    }
    bool wait_code(uint32_t code, std::chrono::milliseconds bound = std::chrono::seconds(30)) const {
        return wait(
            [&](const std::vector<FrameCall>& cs) {
                for (const FrameCall& c : cs)
                    if (!c.has_data && c.size == code) return true;
                return false;
            },
            bound);
    }
    // Runs on the callback's thread, under the connection's client lock.
    void on_call(std::function<void(const FrameCall&)> f) {
        std::lock_guard lock(mutex_);
        on_call_ = std::move(f);
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<FrameCall> calls_;
    std::function<void(const FrameCall&)> on_call_;
};

// A notification callback's context: the codes in order.
class NotifyRecorder {
  public:
    static void callback(void* context, int32_t code) {
        auto* self = static_cast<NotifyRecorder*>(context);
        std::lock_guard lock(self->mutex_);
        self->codes_.push_back(code);
        self->changed_.notify_all();
    }
    std::vector<int32_t> codes() const {
        std::lock_guard lock(mutex_);
        return codes_;
    }
    // Waits for `code` among the codes from position `from` on.
    bool wait_code(int32_t code, size_t from = 0,
                   std::chrono::milliseconds bound = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] {
            for (size_t i = from; i < codes_.size(); ++i)
                if (codes_[i] == code) return true;
            return false;
        });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<int32_t> codes_;
};

// An event callback's context: bodies as received ("" for the end notice).
class EventTextRecorder {
  public:
    static int callback(void* context, const uint8_t* data, uint32_t size) {
        auto* self = static_cast<EventTextRecorder*>(context);
        std::lock_guard lock(self->mutex_);
        self->bodies_.push_back(data ? std::string(reinterpret_cast<const char*>(data), size)
                                     : std::string());
        self->changed_.notify_all();
        return 1;
    }
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    bool wait_count(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return bodies_.size() >= n; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> bodies_;
};

}  // namespace vsptest
