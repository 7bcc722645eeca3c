// MS_SensitivitySampler: the automatic sensitivity proposal of the selected area. It keeps the
// five largest maxima of the measured frames; after at least 2 s with five samples it proposes
// the mean of the second to fifth largest plus 5 (1 to 256); without five samples in 10 s it
// fails. The image frame control owns it on the user-interface thread and runs its 1000 ms
// timer (kTimerMs) while IsRunning().
#pragma once

#include <cstdint>

#include "platform/clock/clock.h"

class MS_SensitivitySampler {
  public:
    static constexpr int kSamples = 5;
    static constexpr int64_t kTimerMs = 1000, kMinMs = 2000, kGiveUpMs = 10000;

    enum class Outcome {
        kNotRunning,  // no proposal; the timer goes
        kWait,        // keep sampling
        kFailed,      // too few samples in time; the sampler is cleared
        kProposed,    // `proposal` holds the level; the sampler is cleared
    };

    explicit MS_SensitivitySampler(platform::clock::Clock& clock = platform::clock::real_clock())
        : clock_(&clock) {
        Clear();
    }

    // Starts sampling; false while running (the request is ignored).
    bool Start();
    void Stop() { Clear(); }
    bool IsRunning() const { return running_; }

    // Offers one frame's maximum in the selected area. True when the proposal is due at once.
    bool Offer(int32_t sample);
    // Tries the proposal (on every timer tick, and when Offer asks for it).
    Outcome Propose(int32_t* proposal);

    int Count() const { return count_; }
    int32_t Sample(int i) const { return samples_[i]; }

  private:
    void Clear();
    int64_t ElapsedMs() const;

    platform::clock::Clock* clock_;
    bool running_ = false, armed_ = false;
    int count_ = 0;
    int32_t samples_[kSamples];
    platform::clock::MonoTime start_{};
};
