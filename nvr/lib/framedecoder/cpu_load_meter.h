// CpuLoadMeter: the busiest processor's load in percent, from the per-processor counters of
// /proc/stat, sampled at most every 500 ms and shared by every session of the module.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nvr/lib/framedecoder/engine_clock.h"

namespace framedecoder::playback {

class CpuLoadMeter {
  public:
    // The text of /proc/stat, or nothing when it cannot be read.
    using StatReader = std::function<std::optional<std::string>()>;

    // Reads /proc/stat on the real clock.
    CpuLoadMeter();
    CpuLoadMeter(StatReader reader, EngineClock& clock);

    // The last result; a fresh one when more than 500 ms passed since the last sample. A
    // caller that finds another thread sampling gets the last result at once.
    int32_t Sample();

    struct Counters {
        uint64_t idle = 0;
        uint64_t total = 0;  // every state, idle included
    };
    // The per-processor lines ("cpuN ...") of a /proc/stat text, in order.
    static std::vector<Counters> Parse(const std::string& text);

  private:
    void Take();

    StatReader reader_;
    EngineClock& clock_;
    std::mutex mutex_;
    std::vector<Counters> last_;
    int64_t lastMs_ = 0;
    std::atomic<int32_t> result_{0};  // read without the lock by callers that find it busy
};

}  // namespace framedecoder::playback
