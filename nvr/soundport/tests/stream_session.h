// A session for tests that reads one stream with the streaming reader and
// signals its first record, so a test can stop it mid-stream.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "nvr/soundport/http/http_session.h"
#include "platform/thread/event.h"

namespace soundport::testing {

class StreamSession : public HttpSession {
  public:
    ~StreamSession() override { StopWorker(); }
    void SetUrl(const std::string& url) { url_ = url; }
    void Run() override {
        ApplyConnectionSettings(true);
        state_ = kSessionRequesting;
        HttpHeaderMap headers;
        last_status_ = connection_->Get(url_, &headers, this);
        state_ = kSessionFinished;
    }
    bool OnRecord(bool complete, const uint8_t* data, int length) override {
        if (complete) {
            std::lock_guard lock(mutex_);
            records_.emplace_back(reinterpret_cast<const char*>(data), size_t(length));
        }
        first_record_.set();
        return HttpSession::OnRecord(complete, data, length);
    }
    void OnConnectionId(const std::string&) override {
        head_at_ = std::chrono::steady_clock::now().time_since_epoch().count();
    }
    // When the reply's head (its Connection-id) arrived; 0 before.
    std::chrono::steady_clock::time_point HeadAt() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(head_at_.load()));
    }
    std::vector<std::string> Records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    platform::thread::Event first_record_{platform::thread::Event::Reset::kManual};

  private:
    std::atomic<std::chrono::steady_clock::rep> head_at_{0};
    std::mutex mutex_;
    std::vector<std::string> records_;
};

}  // namespace soundport::testing
