// MS_SensitivitySampler: five largest samples, then a proposal.
#include "tools/motionsetup/core/measure/ms_sensitivity_sampler.h"

#include <algorithm>
#include <chrono>

// Between Start and Propose, keeps the kSamples largest samples offered, in descending order with
// -1 in free places, and derives a proposal from them. Offer reports when a proposal is due;
// Propose ends the run once it succeeds or gives up, and Start is refused while a run is active.
void MS_SensitivitySampler::Clear() {
    running_ = armed_ = false;
    count_ = 0;
    std::fill(std::begin(samples_), std::end(samples_), -1);
}

bool MS_SensitivitySampler::Start() {
    if (running_) return false;
    Clear();
    running_ = armed_ = true;
    start_ = clock_->monotonic_now();
    return true;
}

int64_t MS_SensitivitySampler::ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->monotonic_now() - start_).count();
}

bool MS_SensitivitySampler::Offer(int32_t sample) {
    if (!running_ || sample < 0 || sample < samples_[kSamples - 1]) return false;
    if (count_ < kSamples) ++count_;
    // Before the first smaller sample; a sample no larger than all kept ones stays out.
    for (int i = 0; i < kSamples; ++i) {
        if (samples_[i] < sample) {
            // Shifts the smaller samples down and drops the last: 50, 40, 30, -1, -1 offered 45
            // becomes 50, 45, 40, 30, -1.
            std::copy_backward(samples_ + i, samples_ + kSamples - 1, samples_ + kSamples);
            samples_[i] = sample;
            break;
        }
    }
    return count_ == kSamples && armed_ && ElapsedMs() > kMinMs;
}

// Samples 90, 40, 38, 36, 34 propose (40 + 38 + 36 + 34) / 4 + 5 = 42. With too few samples it
// waits until kGiveUpMs, then fails and leaves `proposal` untouched.
MS_SensitivitySampler::Outcome MS_SensitivitySampler::Propose(int32_t* proposal) {
    if (!running_) return Outcome::kNotRunning;
    const int64_t elapsed = ElapsedMs();
    if (!armed_ || elapsed < kMinMs) return Outcome::kWait;
    if (count_ < kSamples) {
        if (elapsed < kGiveUpMs) return Outcome::kWait;
        Clear();
        return Outcome::kFailed;
    }
    // The largest sample is left out.
    const int64_t sum = int64_t(samples_[1]) + samples_[2] + samples_[3] + samples_[4];
    *proposal = int32_t(std::clamp<int64_t>(sum / 4 + 5, 1, 256));
    Clear();
    return Outcome::kProposed;
}
