// AudioPlayer: turns a receive session's audio records into sound. Each
// record is decoded into a 10-ms block, measured, queued (at most 200 blocks)
// and fed from the player's own thread to the output device and to the store
// of the last second, faded in there after a silence; the forwarded copy
// (the files' sound) is the block as received. RecentSoundStore is that
// store.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nvr/soundport/audio/jitter_sound_device.h"
#include "nvr/soundport/audio/voice_detector.h"
#include "nvr/soundport/http/base_types.h"

namespace soundport {

// The newest second of received sound (8000 samples).
class RecentSoundStore final : public OutputDevice {
  public:
    static constexpr size_t kRecentSamples = 8000;
    bool Open(const SampleFormat& format) override;
    bool Pause() override { return true; }
    bool Restart() override { return true; }
    bool Stop() override { return true; }
    bool Clear() override;
    bool Close() override { return true; }
    bool Write(const SampleBlock& block) override;
    bool SetVolume(int) override { return true; }
    int GetVolume() override { return 0; }
    bool SetNoiseLevel(int) override { return true; }
    std::vector<int16_t> Samples() const;
    // Removes and returns up to n samples from the front (the oldest); the
    // store fills up again from its end.
    std::vector<int16_t> Take(size_t n);

  private:
    mutable std::mutex mutex_;
    std::deque<int16_t> samples_;
};

// The devices a player can play through, best first.
enum class PlayerOutput {
    kJitter,   // the jitter device over ALSA's looping buffer
    kWaveOut,  // the plain wave-out device over ALSA
    kDiscard,  // the wave-out device over a sink that keeps the clock's pace and discards
};

// The player's device for a receive, opened: the jitter device (comfort
// noise while the buffer runs low when `live`); when it cannot open, the
// wave-out device; when that cannot open either, the wave-out device over a
// sink paced by `clock` that throws the sound away. A machine without a
// usable sound output thus still receives: the stored second, the bit rate
// and level and the files all work. `chosen` tells which it is.
std::unique_ptr<OutputDevice> OpenPlayerDevice(bool live, platform::clock::Clock& clock,
                                               PlayerOutput* chosen = nullptr);
// The device of a receive that plays nothing (an extraction): the discarding
// sink, without opening a sound device.
std::unique_ptr<OutputDevice> OpenSilentPlayerDevice(platform::clock::Clock& clock);

struct PlayerCounters {
    std::atomic<uint64_t> audio_dropped{0};
    std::atomic<uint64_t> silence_ignored{0};
};

class AudioPlayer {
  public:
    static constexpr size_t kQueueLimit = 200;

    AudioPlayer();
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Takes the output device (the jitter device, opened by the caller) and
    // opens the store.
    bool Prepare(std::unique_ptr<OutputDevice> device);
    bool StartThread();
    // Asks the thread to end, joins it; the device and store are stopped.
    void StopThread();
    void Close();

    // Decodes n bytes of codec 1..3 (else false); *level_out gets the level in tenths.
    bool AddAudio(const uint8_t* bytes, int n, int codec, int* level_out = nullptr);
    bool AddSilence(int level);

    void SetPlay(bool on) { play_ = on; }
    void SetAcceptSilence(bool on) { accept_silence_ = on; }
    void SetFadeIn(bool on) { fade_in_ = on; }
    // A copy of every played block, as received (never faded), goes here (the
    // control's window in place of a posted message).
    void SetForward(std::function<void(std::unique_ptr<SampleBlock>)> forward);

    OutputDevice* Device() { return device_.get(); }
    RecentSoundStore* Store() { return store_.get(); }
    const PlayerCounters& Counters() const { return counters_; }
    size_t Queued() const;
    int LastSilenceLevel() const { return last_silence_.load(); }

  private:
    void ThreadLoop();

    mutable std::mutex mutex_;  // the queue; taken before the device's own lock
    std::condition_variable wake_;
    struct Entry {
        std::unique_ptr<SampleBlock> block;  // as received
        int fade;                            // its place in a fade-in (1..4), 0 when whole
    };
    std::deque<Entry> queue_;
    std::unique_ptr<OutputDevice> device_;
    std::unique_ptr<RecentSoundStore> store_;
    std::atomic<bool> accept_silence_{true};
    std::atomic<bool> fade_in_{true};
    int fade_counter_ = 1;
    std::atomic<bool> stop_{false};
    std::atomic<int> last_silence_{-1};
    std::atomic<bool> play_{false};
    std::function<void(std::unique_ptr<SampleBlock>)> forward_;
    EnergyEstimator level_meter_;
    std::thread thread_;
    PlayerCounters counters_;
};

}  // namespace soundport
