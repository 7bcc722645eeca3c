// AudioCapture: the send session's source of 10-ms blocks. Its thread takes
// the host's sound first (SoundDataSource), else the microphone (WaveInDevice
// over ALSA capture or a null input), classifies every block with its own
// voice activity detector and keeps the newest 200 in a list; consumers fetch
// blocks by sequence number, encoded in the codec they ask for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "nvr/soundport/audio/voice_detector.h"
#include "nvr/soundport/http/base_types.h"
#include "platform/clock/clock.h"

namespace soundport {

class PcmInput {
  public:
    virtual ~PcmInput() = default;
    // Reads exactly `frames` samples, waiting at most timeout_ms; false on
    // failure, time-out or abort.
    virtual bool Read(int16_t* samples, int frames, int timeout_ms) = 0;
    virtual void Abort() = 0;
};

// ALSA's default capture device, S16_LE mono 8000 Hz through the plug layer,
// never read ahead of the monotonic clock (the file plug-in does not pace).
// *error 91 when the device is busy, 90 otherwise.
std::unique_ptr<PcmInput> OpenAlsaInput(const SampleFormat& format, int* error);

// The null microphone: silence, one period per 10 ms of `clock`.
class NullPcmInput final : public PcmInput, private platform::clock::ClockListener {
  public:
    explicit NullPcmInput(platform::clock::Clock& clock);
    ~NullPcmInput() override;
    bool Read(int16_t* samples, int frames, int timeout_ms) override;
    void Abort() override;

  private:
    void clock_changed() override;

    platform::clock::Clock& clock_;
    std::mutex mutex_;
    std::condition_variable cv_;
    platform::clock::MonoTime due_;
    bool aborted_ = false;
};

// Opens the input the environment asks for (SOUNDPORT_AUDIO, as the output).
std::unique_ptr<PcmInput> OpenPcmInput(const SampleFormat& format, platform::clock::Clock& clock, int* error);

// The microphone: 80-sample blocks from a PcmInput, one read waiting at most 1 s.
class WaveInDevice {
  public:
    explicit WaveInDevice(platform::clock::Clock& clock = platform::clock::real_clock()) : clock_(clock) {}
    bool SetFormat(const SampleFormat& format);
    // Opens the environment's input (ALSA or the null microphone), or uses
    // the given one. *error 91 when the device is busy, 90 otherwise.
    bool Open(std::unique_ptr<PcmInput> input = nullptr, int* error = nullptr);
    bool Stop();
    bool Close();
    std::optional<SampleBlock> Read();

  private:
    platform::clock::Clock& clock_;
    SampleFormat format_;
    std::mutex mutex_;
    std::unique_ptr<PcmInput> input_;
};

// Sound handed over by the host, read 80 samples at a time (zero-padded).
class SoundDataSource {
  public:
    void Put(const int16_t* samples, size_t count);
    // The source's sound becomes `samples`, read from their start.
    void Replace(std::vector<int16_t> samples);
    std::optional<SampleBlock> Read();
    void Close();
    size_t Pending() const;

  private:
    mutable std::mutex mutex_;
    std::vector<int16_t> samples_;
    size_t cursor_ = 0;
};

struct FetchResult {
    std::vector<uint8_t> bytes;  // 80 encoded bytes; empty: the capture stopped or no waiter slot was free
    bool voice = false;
    float level = 0;
};

class AudioCapture {
  public:
    static constexpr size_t kListLimit = 200;
    static constexpr int kWaiterSlots = 512;
    static constexpr int kFetchWaitMs = 2500;

    explicit AudioCapture(platform::clock::Clock& clock = platform::clock::real_clock());
    ~AudioCapture();

    bool Start();
    bool StartThread();
    // Signals the thread, joins it, then closes the devices.
    bool Stop();
    void SignalStop();
    void SetVadSensitivity(int value);

    void Push(SampleBlock block, bool from_host = false);
    // Empties the block list and wakes every waiting consumer.
    void ClearList();
    // The host's sound becomes `samples` and the list is emptied, at once:
    // no block of the sound replaced comes after, none of the new is cleared.
    void ReplaceHostSound(std::vector<int16_t> samples);
    // The block numbered *cursor (which it then holds); without it, while the
    // host's sound waits, the first block not yet fetched at once; else after
    // a wait of at most 2.5 s (on the clock) the newest block or, without
    // one, encoded silence with voice off (the cursor then holds the number
    // before the next block). The caller advances the cursor.
    FetchResult Fetch(uint32_t* cursor, int codec_id);

    // Reads the host's next block and adds it (waiting, as the capture
    // thread does, while the consumers are a list behind); false when the
    // host's sound is used up.
    bool PushHostBlock();
    // The microphone goes off: the host's sound becomes `tail` silent samples
    // and the list is emptied; this thread pushes that silence one block at
    // a time, `pause` after each, so consumers end with it; then the
    // microphone stops.
    void EndMicrophone(size_t tail, std::chrono::milliseconds pause);

    void SetMicrophone(bool on) { microphone_ = on; }
    WaveInDevice& Microphone() { return wave_in_; }
    SoundDataSource& HostSound() { return host_; }
    uint32_t NextSequence() const;
    size_t Size() const;
    // Consumers waiting in Fetch.
    int Waiting() const;

  private:
    void Loop();
    void Add(SampleBlock block, bool from_host, uint64_t host_epoch);
    // The host's sound not yet fetched is in the list (the lock held).
    bool HostSoundWaiting() const;

    platform::clock::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    struct Entry {
        SampleBlock block;
        uint32_t seq;
        int cls;
        float level;
        bool host;  // the host's sound (kept until fetched)
    };
    std::deque<Entry> list_;
    uint32_t next_seq_ = 0;
    uint32_t fetched_upto_ = 0;  // the host's sound waits until consumers come near
    uint64_t host_epoch_ = 0;    // moves when the host's sound is replaced
    int waiters_ = 0;
    bool stop_ = false;
    VoiceActivityDetector detector_;
    WaveInDevice wave_in_;
    SoundDataSource host_;
    std::atomic<bool> microphone_{false};
    std::thread thread_;
};

}  // namespace soundport
