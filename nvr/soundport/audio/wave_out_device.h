// WaveOutDevice: the plain output the player falls back to when the jitter
// device cannot open: blocks queue (at most 1000) for a feeder thread that
// hands them to a PcmOutput. A backlog of more than 100 blocks (one second) is
// thrown away; a write waits at most 1 s for room, so a paused device never
// holds the player's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nvr/soundport/audio/jitter_sound_device.h"

namespace soundport {

class WaveOutDevice final : public OutputDevice {
  public:
    static constexpr size_t kBuffers = 1000;
    static constexpr size_t kBacklog = 100;

    explicit WaveOutDevice(platform::clock::Clock& clock = platform::clock::real_clock()) : clock_(clock) {}
    ~WaveOutDevice() override { Close(); }

    void UseOutput(std::unique_ptr<PcmOutput> output) { output_ = std::move(output); }
    bool Open(const SampleFormat& format) override;
    bool Pause() override;
    bool Restart() override;
    // Waits until what is queued has played (not while paused: then it is dropped).
    bool Stop() override;
    bool Clear() override;
    bool Close() override;
    bool Write(const SampleBlock& block) override;
    bool SetVolume(int value) override;
    int GetVolume() override { return volume_; }
    bool SetNoiseLevel(int) override { return true; }

    size_t Queued() const;
    uint64_t Dropped() const;

  private:
    void Feeder();

    platform::clock::Clock& clock_;
    std::unique_ptr<PcmOutput> output_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::vector<int16_t>> queue_;
    bool paused_ = false;
    bool quit_ = false;
    bool feeding_ = false;  // a block is with the output
    int volume_ = 0;
    uint64_t dropped_ = 0;
    std::thread feeder_;
};

}  // namespace soundport
