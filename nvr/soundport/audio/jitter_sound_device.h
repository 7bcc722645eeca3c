// The player's output devices: the interface every device implements, the
// looping sound buffer (100 blocks of 160 bytes whose play cursor a feeder
// thread moves one 10-ms period at a time into a PcmOutput, replaying stale
// blocks when nobody refills them), and the jitter device that keeps that
// buffer 150 ms ahead of the play cursor: it drops non-voice blocks when the
// buffer fills, stretches with a cross-faded block when it runs low, and
// fills gaps with comfort noise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nvr/soundport/audio/audio_backend.h"
#include "nvr/soundport/audio/voice_detector.h"
#include "nvr/soundport/http/base_types.h"

namespace soundport {

class OutputDevice {
  public:
    virtual ~OutputDevice() = default;
    virtual bool Open(const SampleFormat& format) = 0;
    virtual bool Pause() = 0;
    virtual bool Restart() = 0;
    virtual bool Stop() = 0;
    virtual bool Clear() = 0;
    virtual bool Close() = 0;
    virtual bool Write(const SampleBlock& block) = 0;
    virtual bool SetVolume(int value) = 0;
    virtual int GetVolume() = 0;
    virtual void SetBufferValue(int value) { buffer_value_ = value; }
    virtual int GetBufferValue() { return buffer_value_; }
    virtual bool SetNoiseLevel(int level) = 0;
    virtual const SampleFormat* GetFormat() { return &format_; }

  protected:
    SampleFormat format_;
    int buffer_value_ = 0;
};

inline constexpr int kRingBlocks = 100;

class LoopingSoundBuffer {
  public:
    // Takes the output; the feeder thread starts with Play.
    // manual: no feeder thread; the owner calls FeedOne (tests on a fake clock).
    LoopingSoundBuffer(std::unique_ptr<PcmOutput> output, bool manual = false);
    ~LoopingSoundBuffer();

    // Copies n blocks of 80 samples into the ring from block `at` on (wrapping).
    void WriteBlocks(int at, const int16_t* samples, int n);
    // Play cursor: the next block the feeder hands over.
    int PlayBlock() const { return play_.load(); }
    // Write cursor: past what the output still holds, in whole blocks.
    int WriteCursorBlock() const;
    void Play();  // from the play cursor, looping
    void Stop();  // feeding stops; the output drops what it holds
    void SetPlayCursor(int block) { play_ = ((block % kRingBlocks) + kRingBlocks) % kRingBlocks; }
    // Hundredths of a decibel: 0 full, -10000 silent.
    void SetVolume(int value) { volume_ = value; }
    int Volume() const { return volume_.load(); }
    bool Playing() const { return playing_.load(); }
    // The feeder's step (also for tests without the thread): hands the block
    // at the play cursor over and advances it.
    bool FeedOne();
    std::vector<int16_t> Block(int index) const;

  private:
    void FeederLoop();

    std::unique_ptr<PcmOutput> output_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int16_t> ring_ = std::vector<int16_t>(kRingBlocks * kBlockSamples, 0);
    std::atomic<int> play_{0};
    std::atomic<int> volume_{0};
    std::atomic<bool> playing_{false};
    bool quit_ = false;
    const bool manual_;
    std::thread feeder_;
};

// Drop counts and the reason a block went.
struct JitterCounters {
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> stretched{0};
    std::atomic<uint64_t> noise_blocks{0};
};

class JitterSoundDevice final : public OutputDevice {
  public:
    // live: comfort noise while the buffer runs low (camera streams); else silence.
    // `seed` starts the device's own noise generator.
    JitterSoundDevice(bool live, platform::clock::Clock& clock, uint32_t seed = 1);
    ~JitterSoundDevice() override;

    // With an output given, no device is opened (tests hand a null output in).
    void UseOutput(std::unique_ptr<PcmOutput> output) { pending_output_ = std::move(output); }
    // Without the device thread: tests call Service themselves.
    void SetManualService(bool on) { manual_ = on; }

    bool Open(const SampleFormat& format) override;
    bool Pause() override;
    bool Restart() override;
    bool Stop() override;
    bool Clear() override;
    bool Close() override;
    bool Write(const SampleBlock& block) override;
    bool SetVolume(int value) override;
    int GetVolume() override;
    bool SetNoiseLevel(int level) override;

    // One pass of the device thread.
    void Service();
    // n blocks of comfort noise at level L (tenths) into out (n x 80 samples).
    void ComfortNoise(int level, int n, int16_t* out);
    static int NoiseAmplitude(int level);

    LoopingSoundBuffer* Buffer() { return buffer_.get(); }
    int Staged() const;
    int WritePosition() const;
    int StretchRequest() const;
    int PlayState() const;
    int FillMode() const;
    int CurrentNoiseLevel() const;
    const JitterCounters& Counters() const { return counters_; }
    // For tests: the fill counters and the drop counter.
    void SetFillCounters(int low, int high);
    VoiceActivityDetector& Detector() { return detector_; }

  private:
    enum PlayState { kStopped = 0, kPaused = 1, kWaiting = 2, kPlaying = 3 };
    int Rand();
    void Stage(const int16_t* samples);
    void WriteRing(const int16_t* samples, int n);
    void StepNoiseLevel();
    void ThreadLoop();

    const bool live_;
    platform::clock::Clock& clock_;
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<PcmOutput> pending_output_;
    std::unique_ptr<LoopingSoundBuffer> buffer_;
    int write_pos_ = 0;
    int play_state_ = kStopped;
    int fill_mode_ = 0;
    int stretch_ = 0;
    int low_fill_ = 0, high_fill_ = 0;
    std::vector<int16_t> staging_ = std::vector<int16_t>(kRingBlocks * kBlockSamples, 0);
    int staged_ = 0;
    int drop_counter_ = 0;
    int noise_current_ = 0, noise_target_ = -1;
    int last_class_ = kVoiceSilence;
    int noise_ahead_ = 0;  // W: noise blocks written ahead
    std::vector<int16_t> previous_ = std::vector<int16_t>(kBlockSamples, 0);
    uint32_t seed_;
    VoiceActivityDetector detector_;
    JitterCounters counters_;

    bool manual_ = false;
    std::thread thread_;
    std::mutex wake_mutex_;
    std::condition_variable wake_cv_;
    bool wake_ = false;
    std::atomic<bool> stop_{false};
};

}  // namespace soundport
