// The clock the playback engine paces and times out by: millisecond readings, pacing sleeps
// that a stop request cuts short, and waits for another thread's signal with a time limit.
// Tests inject a fake clock whose sleeps advance it at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace framedecoder::playback {

class EngineClock {
  public:
    virtual ~EngineClock() = default;
    // Monotonic milliseconds.
    virtual int64_t NowMs() = 0;
    // Sleeps ms (under lock, on cv) unless wake() is or becomes true first.
    virtual void Sleep(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t ms,
                       const std::function<bool()>& wake) = 0;
    // Waits until ready() or until ms of this clock have passed; answers ready().
    virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t ms,
                         const std::function<bool()>& ready) = 0;
};

// The steady clock of the system.
EngineClock& RealEngineClock();

}  // namespace framedecoder::playback
