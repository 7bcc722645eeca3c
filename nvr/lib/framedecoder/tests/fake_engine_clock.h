// A clock for engine tests: pacing sleeps advance it at once (plus a chosen oversleep), and
// timed waits end only when the test moves it past their deadline.
#pragma once

#include <atomic>
#include <chrono>

#include "nvr/lib/framedecoder/engine_clock.h"

namespace framedecoder::playback::testing {

class FakeEngineClock final : public EngineClock {
  public:
    int64_t NowMs() override { return now_.load(); }
    void Advance(int64_t ms) { now_.fetch_add(ms); }
    // Every sleep lasts this much longer than asked, as a busy scheduler makes it.
    void SetOversleep(int64_t ms) { oversleep_.store(ms); }
    // Real-time slices spent in timed waits so far.
    uint64_t Polls() const { return polls_.load(); }

    void Sleep(std::unique_lock<std::mutex>&, std::condition_variable&, int64_t ms,
               const std::function<bool()>& wake) override {
        if (!wake() && ms > 0) now_.fetch_add(ms + oversleep_.load());
    }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t ms,
                 const std::function<bool()>& ready) override {
        const int64_t deadline = now_.load() + ms;
        while (!ready()) {
            if (now_.load() >= deadline) return false;
            cv.wait_for(lock, std::chrono::milliseconds(2));
            polls_.fetch_add(1);
        }
        return true;
    }

  private:
    std::atomic<int64_t> now_{1000000};
    std::atomic<int64_t> oversleep_{0};
    std::atomic<uint64_t> polls_{0};
};

}  // namespace framedecoder::playback::testing
