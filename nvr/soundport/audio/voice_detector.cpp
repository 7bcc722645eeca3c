// Voice activity detector: block energy, weighted history, noise floor and
// the four-state machine.
#include "nvr/soundport/audio/voice_detector.h"

#include <algorithm>
#include <cmath>

namespace soundport {

// Turns sample blocks into voice classes and a logarithmic level. Each block's energy enters a
// five-block history whose weighted sum is compared with a threshold that stays fixed until a
// reset; the state machine needs several loud blocks to reach voice and a long quiet run to fall
// back to silence. The lowest sum since warm-up becomes the noise floor from which the next reset
// derives its threshold. VoiceActivityDetector guards one estimator with a mutex and needs Init
// before Classify can return a real class.
EnergyEstimator::EnergyEstimator(int sensitivity, int hangover)
    : sensitivity_(sensitivity), hangover_length_(hangover) {
    Reset();
}

int64_t EnergyEstimator::BlockEnergy(const int16_t* samples, int count) {
    if (count <= 0) return 0;
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += samples[i];
    const int64_t mean = sum / count;
    int64_t energy = 0;
    for (int i = 0; i < count; ++i) {
        const int16_t d = int16_t(uint16_t(samples[i] - mean));  // wraps like a 16-bit difference
        energy += int64_t(d) * d;
    }
    return energy / 1024;
}

// The weights add up to 9, so a steady block energy of 100 gives 900; the block two back counts
// most.
int64_t EnergyEstimator::Weighted() const {
    return history_[0] + 2 * history_[1] + 3 * history_[2] + 2 * history_[3] + history_[4];
}

float EnergyEstimator::Level() const {
    return float(std::log(double(Weighted()) + 1.0));
}

void EnergyEstimator::Reset() {
    std::fill(std::begin(history_), std::end(history_), 0);
    // Must run before floor_ goes back to its initial value below, or the learned floor would be
    // lost. Floor 8350 with sensitivity 50 gives a threshold of about 75,000; floors under 652
    // count as 652.
    const double t = double(sensitivity_) * std::pow(double(std::max<int64_t>(floor_, 652)), 0.81);
    threshold_ = int64_t(std::min(t, 1073741824.0));
    state_ = kSilence;
    counter_ = 0;
    warmup_ = 0;
    floor_ = kInitialFloor;
}

int EnergyEstimator::Process(const int16_t* samples, int count) {
    std::copy_backward(history_, history_ + 4, history_ + 5);
    history_[0] = BlockEnergy(samples, count);
    const int64_t b = Weighted();

    if (warmup_ < 5) {
        // Earlier sums still contain zeros from the reset, so the fifth sets the floor and later
        // ones can only lower it.
        if (++warmup_ == 5) floor_ = b;
    } else if (b < floor_) {
        floor_ = b;
    }

    const int64_t t = threshold_;
    switch (state_) {
        case kSilence:
            if (b >= t) {
                state_ = kOnset;
                counter_ = 0;
                return kVoiceOnset;
            }
            return kVoiceSilence;
        case kOnset:
            if (b < t) {
                state_ = kSilence;
                counter_ = 0;
                return kVoiceSilence;
            }
            // With onset_length_ 1, the third loud block in a row is the first reported as voice.
            if (++counter_ > onset_length_) {
                state_ = kVoice;
                counter_ = 0;
                return kVoiceActive;
            }
            return kVoiceOnset;
        case kVoice:
            if (b > t) return kVoiceActive;
            state_ = kHangover;
            counter_ = 0;
            return kVoiceHangover;
        case kHangover:
            if (b > t) {
                state_ = kVoice;
                counter_ = 0;
                return kVoiceActive;
            }
            if (++counter_ > hangover_length_) {
                // This also clears the history, so the level Classify reads right after is 0.
                Reset();
                return kVoiceSilence;
            }
            return kVoiceHangover;
    }
    return kVoiceSilence;
}

bool VoiceActivityDetector::Init() {
    std::lock_guard lock(mutex_);
    estimator_ = std::make_unique<EnergyEstimator>(sensitivity_, hangover_);
    last_level_ = 0;
    return true;
}

int VoiceActivityDetector::Classify(const int16_t* samples, int count) {
    std::lock_guard lock(mutex_);
    if (!estimator_) return kVoiceNoDetector;
    last_class_ = estimator_->Process(samples, count);
    last_level_ = estimator_->Level();
    return last_class_;
}

void VoiceActivityDetector::SetSensitivity(int value) {
    std::lock_guard lock(mutex_);
    sensitivity_ = value;
    if (estimator_) estimator_->SetSensitivity(value);
}

void VoiceActivityDetector::SetHangover(int value) {
    std::lock_guard lock(mutex_);
    // Reaches an estimator only through its constructor, so a running one keeps its old hangover
    // until Init.
    hangover_ = value;
}

float VoiceActivityDetector::GetLevel() const {
    std::lock_guard lock(mutex_);
    return last_level_;
}

bool VoiceActivityDetector::Close() {
    std::lock_guard lock(mutex_);
    estimator_.reset();
    return true;
}

}  // namespace soundport
