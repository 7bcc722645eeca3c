// Energy-based voice activity detector: classifies each 10 ms block as
// silence, onset, voice or hangover and measures its level. Every detector
// keeps its own sensitivity and hangover, so one control's settings never
// reach another's detectors.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace soundport {

// Classes a detector returns.
enum VoiceClass : int {
    kVoiceHangover = 0,  // sound has just stopped
    kVoiceSilence = 1,
    kVoiceOnset = 2,  // sound has just started
    kVoiceActive = 3,
    kVoiceNoDetector = 4,
};

inline constexpr int kDefaultSensitivity = 50;
inline constexpr int kDefaultHangover = 150;  // blocks, 1.5 s

class EnergyEstimator {
  public:
    static constexpr int kInitialFloor = 8350;

    EnergyEstimator(int sensitivity = kDefaultSensitivity, int hangover = kDefaultHangover);

    // Energy of one block: squares of the 16-bit differences from the
    // truncated mean, divided by 1024.
    static int64_t BlockEnergy(const int16_t* samples, int count);

    int Process(const int16_t* samples, int count);
    // ln(weighted energy + 1) of the current history.
    float Level() const;
    void Reset();

    // Used at the next reset.
    void SetSensitivity(int value) { sensitivity_ = value; }

    int64_t Threshold() const { return threshold_; }
    int64_t Floor() const { return floor_; }
    int64_t Weighted() const;

  private:
    enum State { kSilence = 0, kVoice = 1, kOnset = 2, kHangover = 3 };

    int sensitivity_;
    int64_t floor_ = kInitialFloor;
    int64_t threshold_ = 0;
    int onset_length_ = 1;
    int hangover_length_;
    int64_t history_[5]{};
    State state_ = kSilence;
    int counter_ = 0;
    int warmup_ = 0;
};

class VoiceActivityDetector {
  public:
    bool Init();
    int Classify(const int16_t* samples, int count);
    // Take effect at the detector's next reset or Init.
    void SetSensitivity(int value);
    void SetHangover(int value);
    float GetLevel() const;
    bool Close();

  private:
    mutable std::mutex mutex_;
    std::unique_ptr<EnergyEstimator> estimator_;
    int sensitivity_ = kDefaultSensitivity;
    int hangover_ = kDefaultHangover;
    int last_class_ = kVoiceNoDetector;
    float last_level_ = 0;
};

}  // namespace soundport
