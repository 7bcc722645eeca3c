// The system's steady clock as the engine's clock.
#include "nvr/lib/framedecoder/engine_clock.h"

#include <chrono>

namespace framedecoder::playback {
namespace {

class SteadyEngineClock final : public EngineClock {
  public:
    int64_t NowMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void Sleep(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t ms,
               const std::function<bool()>& wake) override {
        // The wait releases the lock, so another thread can change what wake() reads. A duration
        // of 0 or less returns without waiting.
        if (ms > 0) cv.wait_for(lock, std::chrono::milliseconds(ms), wake);
    }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t ms,
                 const std::function<bool()>& ready) override {
        // A negative limit becomes 0, which still answers with the current value of ready().
        return cv.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), ready);
    }
};

}  // namespace

EngineClock& RealEngineClock() {
    // Built on the first call, so static objects elsewhere can use it while they are constructed.
    static SteadyEngineClock clock;
    return clock;
}

}  // namespace framedecoder::playback
